// The context: its error setter, its growing buffers, the default context
// behind the calls without one, and the frame entry points.
#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/frame.h"
#include "ravelin.h"

namespace ravelin {

namespace {

// The default context's result text: static storage, so that it stays at
// one address for the life of the library; its pages cost nothing until a
// result reaches them.
char s_default_result[RESULT_SIZE];

// A read's code from the system's reason.
int32_t read_code(int errnum) {
    switch (errnum) {
        case ENOENT:
        case ENOTDIR: return RAVELIN_E_NOT_FOUND;
        case EACCES:
        case EPERM: return RAVELIN_E_PERMISSION;
        case EISDIR: return RAVELIN_E_NOT_REGULAR;
        default: return RAVELIN_E_READ;
    }
}

bool owns_result(const Ctx &cx) { return cx.result != cx.result_inline && cx.result != s_default_result; }

}  // namespace

Ctx &default_ctx() {
    static Ctx cx{s_default_result, RESULT_SIZE};
    return cx;
}

char *set_err(Ctx &cx, int32_t code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(cx.err, sizeof cx.err, fmt, ap);
    va_end(ap);
    cx.err_code = cx.err[0] ? code : 0;
    return cx.err;
}

int32_t set_err_sys(Ctx &cx, const char *verb, const char *name, int errnum, const char *why, int32_t code) {
    if (!code) code = std::strcmp(verb, "read") == 0 ? read_code(errnum) : RAVELIN_E_WRITE;
    char buf[128];
    const char *reason = errnum ? strerror_r(errnum, buf, sizeof buf) : nullptr;
    if (why)
        set_err(cx, code, "cannot %s %s: %s (%s)", verb, name, why, reason ? reason : "");
    else if (reason)
        set_err(cx, code, "cannot %s %s: %s", verb, name, reason);
    else
        set_err(cx, code, "cannot %s %s", verb, name);
    return 0;
}

char *result_clear(Ctx &cx) {
    cx.result[0] = 0;
    return cx.result;
}

char *result_room(Ctx &cx, std::size_t n) {
    if (n <= cx.result_cap) return cx.result;
    std::size_t cap = cx.result_cap;
    while (cap < n) cap *= 2;
    if (cap > RESULT_SIZE) cap = RESULT_SIZE;
    char *old = owns_result(cx) ? cx.result : nullptr;
    auto *p = static_cast<char *>(std::realloc(old, cap));
    if (!p) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return nullptr;
    }
    if (!old) std::memcpy(p, cx.result, cx.result_cap);
    cx.result = p;
    cx.result_cap = cap;
    return p;
}

unsigned char *file_room(Ctx &cx, std::size_t n) {
    if (n <= cx.file_cap) return cx.file;
    file_release(cx);
    // Mapped rather than taken from malloc: the pages come zeroed and
    // untouched, so a file read in part costs what is read, and they go
    // back to the system when released, whatever the heap keeps.
    void *p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return nullptr;
    }
    cx.file = static_cast<unsigned char *>(p);
    cx.file_cap = n;
    return cx.file;
}

void file_release(Ctx &cx) {
    if (cx.file) ::munmap(cx.file, cx.file_cap);
    cx.file = nullptr;
    cx.file_cap = 0;
}

}  // namespace ravelin

// The result text is released by ravelin_ctx_free: the default context's
// lies in static storage.
ravelin_ctx::~ravelin_ctx() { ravelin::file_release(*this); }

using namespace ravelin;

extern "C" {

RAVELIN_API int32_t ravelin_init(void) {
    Ctx &cx = default_ctx();
    clear_err(cx);
    result_clear(cx);
    return 1;
}

RAVELIN_API void ravelin_cleanup(void) {
    Ctx &cx = default_ctx();
    file_release(cx);
    clear_err(cx);
    result_clear(cx);
}

RAVELIN_API const char *ravelin_last_error(void) { return default_ctx().err; }

RAVELIN_API int32_t ravelin_last_error_code(void) { return default_ctx().err_code; }

RAVELIN_API ravelin_ctx *ravelin_ctx_new(void) { return new (std::nothrow) Ctx; }

RAVELIN_API void ravelin_ctx_free(ravelin_ctx *ctx) {
    if (!ctx || ctx == &default_ctx()) return;
    if (ctx->result != ctx->result_inline) std::free(ctx->result);
    delete ctx;
}

RAVELIN_API void ravelin_ctx_cleanup(ravelin_ctx *ctx) {
    if (!ctx) return;
    file_release(*ctx);
    clear_err(*ctx);
    result_clear(*ctx);
}

RAVELIN_API const char *ravelin_ctx_last_error(const ravelin_ctx *ctx) { return ctx ? ctx->err : "context is NULL"; }

RAVELIN_API int32_t ravelin_ctx_last_error_code(const ravelin_ctx *ctx) {
    return ctx ? ctx->err_code : RAVELIN_E_INVALID_ARGUMENT;
}

}  // extern "C"
