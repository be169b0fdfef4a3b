// The one translation unit that compiles the stb codecs. Everything of stb is
// static here, so none of it is exported from the shared object; the rest of
// the library reaches it only through the codec_* wrappers.
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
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
// At -O3 stb's loaders are inlined into the wrappers below, and g++ then
// takes fields of stb's stack context for uninitialised on paths stb never
// takes; the warning points into stb, not at this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "input/input.h"

namespace ravelin {

namespace {

// Every live block of the encoder, in a circular list behind a header that
// keeps the payload aligned as malloc would.
struct alignas(std::max_align_t) Tracked {
    Tracked *prev;
    Tracked *next;
};
Tracked s_tracked{&s_tracked, &s_tracked};
std::jmp_buf *s_encode_jmp;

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

// stb_image 2.27 builds a JPEG Huffman table from the 16 code counts of a
// DHT segment without checking that they add up to at most 256 (the symbols
// a table can hold), and then writes past its 257-entry size table. Such a
// table is invalid JPEG, so a stream that holds one is refused before stb
// sees it, with the reason later stb versions give. The walk visits every
// segment stb can reach: markers with their lengths, and after a scan header
// the entropy-coded data, passed over byte by byte up to the next marker
// (stuffed 0xFF bytes and restart markers are data). Bytes past the end
// read as 0, as they do in stb.
struct JpegBytes {
    const unsigned char *p;
    std::size_t n;
    unsigned at(std::size_t i) const { return i < n ? p[i] : 0; }
};

// The tables of the DHT segment whose payload of len bytes starts at i.
bool dht_counts_ok(const JpegBytes &b, std::size_t i, long len) {
    while (len > 0) {
        unsigned q = b.at(i);
        if ((q >> 4) > 1 || (q & 15) > 3) return true;  // stb refuses the header itself
        unsigned n = 0;
        for (std::size_t k = 1; k <= 16; k++) n += b.at(i + k);
        if (n > 256) return false;
        i += 17 + n;
        len -= 17 + static_cast<long>(n);
    }
    return true;
}

bool jpeg_tables_ok(const JpegBytes &b) {
    std::size_t i = 2;  // after SOI
    while (i + 1 < b.n) {
        if (b.p[i] != 0xFF) {
            // Entropy-coded data up to the next marker byte (i < b.n here).
            const void *ff = std::memchr(b.p + i, 0xFF, b.n - i);
            if (!ff) return true;
            i = static_cast<std::size_t>(static_cast<const unsigned char *>(ff) - b.p);
            continue;
        }
        std::size_t j = i + 1;
        while (j < b.n && b.at(j) == 0xFF) j++;  // fill bytes
        unsigned m = b.at(j);
        if (m == 0xD9) return true;  // end of image: stb stops here
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            i = j + 1;
            continue;
        }
        std::size_t len = (std::size_t{b.at(j + 1)} << 8) | b.at(j + 2);
        if (m == 0xC4 && !dht_counts_ok(b, j + 3, static_cast<long>(len) - 2)) return false;
        i = j + 1 + (len < 2 ? 2 : len);
    }
    return true;
}

// stb_image 2.27 keeps a PNG palette in an uninitialised 256-entry array
// and looks every index of the image up in it, so an index past the file's
// PLTE entries (invalid PNG) brings stale stack bytes into the pixels, and
// from there into files written from them. A paletted image whose first
// PLTE (the one stb reads first) is short is therefore decoded from a copy
// with that palette padded to 256 black entries: every index then has a
// colour, and valid files decode as before. stb checks no CRC, so the
// chunk's is left as it is.
constexpr std::size_t PNG_PALETTE_FULL = 256 * 3;
constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr unsigned char PNG_COLOR_PALETTE = 3;

// Offset of the head of the PLTE chunk to pad, or 0 when there is none.
std::size_t short_palette_at(const unsigned char *data, std::size_t len) {
    if (len < sizeof PNG_SIGNATURE || std::memcmp(data, PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0) return 0;
    PngWalk w;
    PngChunk c;
    png_begin(&w, data, len, SIZE_MAX);
    // stb wants IHDR first, and reads chunk types exactly.
    if (!png_next(&w, &c) || std::memcmp(c.type, "IHDR", 4) != 0 || c.len < 13 ||
        c.data[9] != PNG_COLOR_PALETTE)
        return 0;
    while (png_next(&w, &c)) {
        if (std::memcmp(c.type, "PLTE", 4) != 0) continue;
        // Palettes stb refuses (too long, not whole entries) stay as they are.
        if (c.len >= PNG_PALETTE_FULL || c.len % 3 != 0) return 0;
        return static_cast<std::size_t>(c.type - 4 - data);
    }
    return 0;
}

unsigned char *decode_with_full_palette(const unsigned char *data, std::size_t len, std::size_t at,
                                        int *w, int *h) {
    std::size_t pal_end = at + 8 + ((std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                                    (std::size_t{data[at + 2]} << 8) | data[at + 3]);
    std::size_t pad = PNG_PALETTE_FULL - (pal_end - at - 8);
    if (len > static_cast<std::size_t>(INT_MAX) - pad) {
        stbi__err("too large", "Image too large to decode");
        return nullptr;
    }
    auto *copy = static_cast<unsigned char *>(std::malloc(len + pad));
    if (!copy) {
        stbi__err("outofmem", "Out of memory");
        return nullptr;
    }
    std::memcpy(copy, data, pal_end);
    std::memset(copy + pal_end, 0, pad);
    std::memcpy(copy + pal_end + pad, data + pal_end, len - pal_end);
    copy[at] = 0;
    copy[at + 1] = 0;
    copy[at + 2] = PNG_PALETTE_FULL >> 8;
    copy[at + 3] = PNG_PALETTE_FULL & 0xFF;
    unsigned char *px = codec_decode_rgba_unchecked(copy, static_cast<int>(len + pad), w, h);
    std::free(copy);
    return px;
}

}  // namespace

unsigned char *codec_decode_rgba_unchecked(const unsigned char *data, int len, int *w, int *h) {
    int channels = 0;
    return stbi_load_from_memory(data, len, w, h, &channels, 4);
}

unsigned char *codec_decode_rgba(const unsigned char *data, int len, int *w, int *h) {
    if (len >= 2 && data[0] == 0xFF && data[1] == 0xD8 &&
        !jpeg_tables_ok(JpegBytes{data, static_cast<std::size_t>(len)})) {
        stbi__err("bad DHT header", "Corrupt JPEG");
        return nullptr;
    }
    std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
    if (std::size_t at = short_palette_at(data, n)) return decode_with_full_palette(data, n, at, w, h);
    return codec_decode_rgba_unchecked(data, len, w, h);
}

const char *codec_failure_reason() {
    const char *r = stbi_failure_reason();
    return r ? r : "unknown";
}

int codec_write_jpg(CodecWriteFn fn, void *context, int w, int h, int comp,
                    const unsigned char *pixels, int quality) {
    return stbi_write_jpg_to_func(fn, context, w, h, comp, pixels, quality);
}

unsigned char *codec_write_png_to_mem(const unsigned char *rgba, int stride, int w, int h,
                                      int *out_len) {
    std::jmp_buf jmp;
    s_encode_jmp = &jmp;
    if (setjmp(jmp)) {
        release_tracked();
        return nullptr;
    }
    unsigned char *png = stbi_write_png_to_mem(rgba, stride, w, h, 4, out_len);
    unsigned char *out = nullptr;
    if (png) {
        // Handed over as a plain malloc block: the payload moves to the
        // front of its own allocation.
        Tracked *b = reinterpret_cast<Tracked *>(png) - 1;
        untrack(b);
        out = reinterpret_cast<unsigned char *>(b);
        std::memmove(out, png, static_cast<std::size_t>(*out_len));
    }
    release_tracked();  // also what stb leaves behind on its own failure paths
    return out;
}

int codec_write_bmp(CodecWriteFn fn, void *context, int w, int h, const unsigned char *rgb) {
    return stbi_write_bmp_to_func(fn, context, w, h, 3, rgb);
}

}  // namespace ravelin
