// Allocation-failure injection. The test binaries are linked with
// --wrap=malloc,realloc,calloc, so every allocation made by the library's
// objects (and stb's) passes through here.
#include <cstddef>

#include "fixtures.h"

namespace {
long g_countdown = 0;  // 0: disarmed; otherwise the allocation that fails
long g_calls = 0;
bool g_failed = false;

bool should_fail() {
    g_calls++;
    if (g_countdown > 0 && g_calls == g_countdown) {
        g_failed = true;
        return true;
    }
    return false;
}
}  // namespace

extern "C" {
void *__real_malloc(size_t);
void *__real_realloc(void *, size_t);
void *__real_calloc(size_t, size_t);

void *__wrap_malloc(size_t n) { return should_fail() ? nullptr : __real_malloc(n); }
void *__wrap_realloc(void *p, size_t n) { return should_fail() ? nullptr : __real_realloc(p, n); }
void *__wrap_calloc(size_t a, size_t b) { return should_fail() ? nullptr : __real_calloc(a, b); }
}

namespace fx {
void fail_alloc_at(long n) {
    g_countdown = n;
    g_calls = 0;
    g_failed = false;
}
long alloc_calls() { return g_calls; }
bool alloc_failed() { return g_failed; }
}  // namespace fx
