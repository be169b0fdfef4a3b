// The one translation unit that compiles the stb codecs. Everything of stb is
// static here, so none of it is exported from the shared object; the rest of
// the library reaches it only through the codec_* wrappers.
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>

// stb_image_write's PNG encoder does not check its reallocations (a failure
// is a null dereference), so its allocations go through a tracker that
// jumps back to codec_write_png_to_mem on failure and releases them there.
namespace ravelin {
namespace {
void *tracked_realloc(void *p, std::size_t n);
void tracked_free(void *p);
}  // namespace
}  // namespace ravelin
#define STBIW_MALLOC(sz) ravelin::tracked_realloc(nullptr, sz)
#define STBIW_REALLOC(p, newsz) ravelin::tracked_realloc(p, newsz)
#define STBIW_FREE(p) ravelin::tracked_free(p)

// stb_image leaves parts of its buffers unwritten on damaged files (the
// coefficients of a progressive JPEG that no scan reached) and reads them
// afterwards, so the pixels, or the failure, of one file depended on what
// the heap held before: another image, another caller's data. Zeroed blocks
// make the same bytes always decode the same way; its reallocations only
// grow buffers that it writes before reading.
#define STBI_MALLOC(sz) std::calloc(1, sz)
#define STBI_REALLOC(p, newsz) std::realloc(p, newsz)
#define STBI_FREE(p) std::free(p)

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#if defined(__GNUC__) && !defined(__clang__)
// At -O3 stb's loaders are inlined into the wrappers below, and g++ then
// takes fields of stb's stack context for uninitialised on paths stb never
// takes; the warning points into stb, not at this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "input/input.h"

namespace ravelin {

namespace {

// Every live block of the encoder, in a circular list behind a header that
// keeps the payload aligned as malloc would. stb's allocation macros take
// no argument to carry a context, so the list and the jump target belong
// to the thread that encodes.
struct alignas(std::max_align_t) Tracked {
    Tracked *prev;
    Tracked *next;
};
thread_local Tracked s_tracked{&s_tracked, &s_tracked};
thread_local std::jmp_buf *s_encode_jmp;

void track(Tracked *b) {
    b->prev = &s_tracked;
    b->next = s_tracked.next;
    s_tracked.next->prev = b;
    s_tracked.next = b;
}

void untrack(Tracked *b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
}

void *tracked_realloc(void *p, std::size_t n) {
    Tracked *old = p ? static_cast<Tracked *>(p) - 1 : nullptr;
    if (old) untrack(old);
    void *q = n <= SIZE_MAX - sizeof(Tracked) ? std::realloc(old, sizeof(Tracked) + n) : nullptr;
    if (!q) {
        if (old) track(old);
        std::longjmp(*s_encode_jmp, 1);  // stb holds no resources of its own
    }
    auto *b = static_cast<Tracked *>(q);
    track(b);
    return b + 1;
}

void tracked_free(void *p) {
    if (!p) return;
    Tracked *b = static_cast<Tracked *>(p) - 1;
    untrack(b);
    std::free(b);
}

void release_tracked() {
    while (s_tracked.next != &s_tracked) tracked_free(s_tracked.next + 1);
}

// stb keeps the reason of its last failure, and some failures set none (a
// deflate block of the reserved type 3, for one): forgotten before each
// call, a failure never reports the reason of an earlier one.
void forget_failure() { stbi__g_failure_reason = nullptr; }

}  // namespace

unsigned char *codec_decode_rgba_unchecked(const unsigned char *data, int len, int *w, int *h) {
    forget_failure();
    int channels = 0;
    return stbi_load_from_memory(data, len, w, h, &channels, 4);
}

unsigned char *codec_decode_rgba(const unsigned char *data, int len, int *w, int *h, int32_t max_pixels,
                                 DecodeFailure *why) {
    DecodeGuard g;
    guard_decode(data, len > 0 ? static_cast<std::size_t>(len) : 0, max_pixels, &g);
    unsigned char *px = nullptr;
    if (!g.refusal && !g.patched) px = codec_decode_rgba_unchecked(data, len, w, h);
    if (!g.refusal && g.patched) px = codec_decode_rgba_unchecked(g.patched, static_cast<int>(g.patched_len), w, h);
    std::free(g.patched);
    if (!px && why) std::snprintf(why->text, sizeof why->text, "%s", g.refusal ? g.refusal : codec_failure_reason());
    return px;
}

bool codec_info(const unsigned char *data, std::size_t len, int *w, int *h, int *comp, int32_t max_pixels) {
    if (len == 0 || len > INT_MAX) return false;
    DecodeGuard g;
    guard_decode(data, len, max_pixels, &g);
    bool ok = false;
    if (!g.refusal) {
        const unsigned char *d = g.patched ? g.patched : data;
        std::size_t n = g.patched ? g.patched_len : len;
        ok = n <= INT_MAX && stbi_info_from_memory(d, static_cast<int>(n), w, h, comp) != 0;
    }
    std::free(g.patched);
    return ok;
}

const char *codec_failure_reason() {
    const char *r = stbi_failure_reason();
    return r && *r ? r : "corrupt image data";
}

int codec_write_jpg(CodecWriteFn fn, void *context, int w, int h, int comp,
                    const unsigned char *pixels, int quality) {
    return stbi_write_jpg_to_func(fn, context, w, h, comp, pixels, quality);
}

namespace {

// Runs an stb_image_write call that returns a block of *out_len bytes from
// its allocator: null when an allocation failed on the way (everything it
// allocated released), else the bytes moved to the front of a plain malloc
// block of their own.
template <class Call>
unsigned char *run_tracked(Call call, int *out_len) {
    std::jmp_buf jmp;
    // The jump target dies with this frame; no later allocation may find it.
    struct JmpScope {
        ~JmpScope() { s_encode_jmp = nullptr; }
    } scope;
    s_encode_jmp = &jmp;
    if (setjmp(jmp)) {
        release_tracked();
        return nullptr;
    }
    unsigned char *block = call();
    unsigned char *out = nullptr;
    if (block) {
        Tracked *b = reinterpret_cast<Tracked *>(block) - 1;
        untrack(b);
        out = reinterpret_cast<unsigned char *>(b);
        std::memmove(out, block, static_cast<std::size_t>(*out_len));
    }
    release_tracked();  // also what stb leaves behind on its own failure paths
    return out;
}

// The encoder's default PNG compression level.
constexpr int ZLIB_QUALITY = 8;

}  // namespace

unsigned char *codec_write_png_to_mem(const unsigned char *rgba, int stride, int w, int h,
                                      int *out_len) {
    return run_tracked([&] { return stbi_write_png_to_mem(rgba, stride, w, h, 4, out_len); }, out_len);
}

unsigned char *codec_zlib_compress(const unsigned char *data, std::size_t len, std::size_t *out_len) {
    if (len > INT_MAX) return nullptr;
    int n = 0;
    // stb takes the input as writable but only reads it.
    auto *in = const_cast<unsigned char *>(data);
    unsigned char *z = run_tracked([&] { return stbi_zlib_compress(in, static_cast<int>(len), &n, ZLIB_QUALITY); }, &n);
    *out_len = z ? static_cast<std::size_t>(n) : 0;
    return z;
}

unsigned char *codec_zlib_inflate(const unsigned char *data, std::size_t len, std::size_t max_out,
                                  std::size_t *out_len, bool *no_memory) {
    *no_memory = false;
    if (len > INT_MAX || max_out > INT_MAX) return nullptr;
    // stb's growing inflater has no ceiling, so the stream is inflated into
    // blocks of a fixed size, doubled until it fits or passes max_out.
    constexpr std::size_t FIRST_GUESS = 4096;
    std::size_t cap = len < FIRST_GUESS / 4 ? FIRST_GUESS : 4 * len;
    for (;;) {
        if (cap > max_out) cap = max_out;
        auto *out = static_cast<unsigned char *>(std::malloc(cap ? cap : 1));
        if (!out) {
            *no_memory = true;
            return nullptr;
        }
        forget_failure();
        int n = stbi_zlib_decode_buffer(reinterpret_cast<char *>(out), static_cast<int>(cap),
                                        reinterpret_cast<const char *>(data), static_cast<int>(len));
        if (n >= 0) {
            *out_len = static_cast<std::size_t>(n);
            return out;
        }
        std::free(out);
        // Any other failure is a broken stream.
        bool short_block = std::strcmp(codec_failure_reason(), "output buffer limit") == 0;
        if (!short_block || cap == max_out) return nullptr;
        cap *= 2;
    }
}

int codec_write_bmp(CodecWriteFn fn, void *context, int w, int h, const unsigned char *rgb) {
    return stbi_write_bmp_to_func(fn, context, w, h, 3, rgb);
}

}  // namespace ravelin
