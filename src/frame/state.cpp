// Static state of the library and the three frame entry points.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "ravelin.h"

namespace ravelin {

// Zero-initialised static storage: the arena's pages are touched only as far
// as a loaded file reaches, so it costs nothing until used.
unsigned char s_arena[ARENA_SIZE];
std::size_t s_arena_len;
char s_result[RESULT_SIZE];
char s_err[ERR_SIZE];

char *set_err(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_err, sizeof s_err, fmt, ap);
    va_end(ap);
    return s_err;
}

int32_t set_err_sys(const char *verb, const char *name, int errnum, const char *why) {
    char buf[128];
    const char *reason = errnum ? strerror_r(errnum, buf, sizeof buf) : nullptr;
    if (why)
        set_err("cannot %s %s: %s (%s)", verb, name, why, reason ? reason : "");
    else if (reason)
        set_err("cannot %s %s: %s", verb, name, reason);
    else
        set_err("cannot %s %s", verb, name);
    return 0;
}

}  // namespace ravelin

using namespace ravelin;

extern "C" {

RAVELIN_API int32_t ravelin_init(void) {
    clear_err();
    s_result[0] = 0;
    return 1;
}

RAVELIN_API void ravelin_cleanup(void) {
    s_arena_len = 0;
    clear_err();
    s_result[0] = 0;
}

RAVELIN_API const char *ravelin_last_error(void) { return s_err; }

}  // extern "C"
