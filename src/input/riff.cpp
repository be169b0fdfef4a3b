// WebP files: a RIFF form of type "WEBP" whose chunks hold the bitstream
// (VP8, VP8L, or VP8X with its frames) and the EXIF and XMP blocks.
#include <cstring>

#include "input/input.h"

namespace ravelin {

namespace {

constexpr std::size_t RIFF_HEAD = 12;   // "RIFF", the form's size, "WEBP"
constexpr std::size_t CHUNK_HEAD = 8;   // fourcc, little-endian size
// The bytes of the VP8X, VP8 and VP8L chunks that give the image's size.
constexpr std::size_t VP8X_DIMS_END = 10, VP8_DIMS_END = 10, VP8L_DIMS_END = 5;
// The dimension fields hold 24 bits (VP8X), 14 bits (VP8, VP8L).
constexpr uint32_t VP8_DIM_MASK = 0x3FFF;
constexpr unsigned char VP8L_SIGNATURE = 0x2F;
constexpr unsigned char VP8_START_CODE[3] = {0x9D, 0x01, 0x2A};

uint32_t get_le24(const unsigned char *p) { return p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16); }

// How much of a chunk's data the scan, the report and the size reader use.
std::size_t wanted(const RiffChunk &c) {
    if (riff_is(c, "EXIF") || riff_is(c, "XMP ")) return c.data.size();
    if (riff_is(c, "VP8X")) return VP8X_DIMS_END;
    if (riff_is(c, "VP8 ")) return VP8_DIMS_END;
    if (riff_is(c, "VP8L")) return VP8L_DIMS_END;
    return 0;
}

}  // namespace

bool riff_begin(RiffWalk *w, ByteView file) {
    const unsigned char *p = file.data();
    if (file.size() < RIFF_HEAD || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WEBP", 4) != 0)
        return false;
    // The form's size counts from after its own field.
    uint64_t end = uint64_t{get_le32(p + 4)} + 8;
    *w = RiffWalk{file, RIFF_HEAD, end < file.size() ? static_cast<std::size_t>(end) : file.size()};
    return true;
}

bool riff_next(RiffWalk *w, RiffChunk *out) {
    if (w->off > w->end || w->end - w->off < CHUNK_HEAD) return false;
    const unsigned char *p = w->file.data() + w->off;
    std::size_t len = get_le32(p + 4);
    if (len > w->end - w->off - CHUNK_HEAD) return false;
    *out = RiffChunk{p, w->off, ByteView{p + CHUNK_HEAD, len}};
    // Odd-sized chunks are followed by a pad byte.
    w->off += CHUNK_HEAD + len + (len & 1);
    return true;
}

ByteView webp_exif_block(const RiffChunk &c) {
    ByteView d = c.data;
    if (d.size() >= sizeof WEBP_EXIF_HEAD && std::memcmp(d.data(), WEBP_EXIF_HEAD, sizeof WEBP_EXIF_HEAD) == 0)
        return d.subspan(sizeof WEBP_EXIF_HEAD);
    return d;
}

bool webp_dims(ByteView file, ImageDims *out) {
    *out = ImageDims{0, 0};
    RiffWalk w;
    RiffChunk c;
    if (!riff_begin(&w, file)) return false;
    while (riff_next(&w, &c)) {
        const unsigned char *d = c.data.data();
        std::size_t n = c.data.size();
        if (riff_is(c, "VP8X") && n >= VP8X_DIMS_END) {
            // Canvas width and height minus one, after the flags and reserved bytes.
            *out = ImageDims{get_le24(d + 4) + 1, get_le24(d + 7) + 1};
            return true;
        }
        if (riff_is(c, "VP8 ") && n >= VP8_DIMS_END && std::memcmp(d + 3, VP8_START_CODE, 3) == 0) {
            // A key frame: 3 bytes of frame tag, the start code, then the
            // 14-bit sizes (the top two bits are the scale).
            *out = ImageDims{get_le16(d + 6) & VP8_DIM_MASK, get_le16(d + 8) & VP8_DIM_MASK};
            return out->width && out->height;
        }
        if (riff_is(c, "VP8L") && n >= VP8L_DIMS_END && d[0] == VP8L_SIGNATURE) {
            uint32_t bits = get_le32(d + 1);
            *out = ImageDims{(bits & VP8_DIM_MASK) + 1, ((bits >> 14) & VP8_DIM_MASK) + 1};
            return true;
        }
    }
    return false;
}

bool webp_fetch_metadata(const unsigned char *file, const Fetch &fetch, std::size_t size) {
    if (!fetch(0, size < RIFF_HEAD ? size : RIFF_HEAD)) return false;
    RiffWalk w;
    RiffChunk c;
    if (!riff_begin(&w, ByteView{file, size})) return true;
    for (;;) {
        if (w.off <= w.end && w.end - w.off >= CHUNK_HEAD && !fetch(w.off, CHUNK_HEAD)) return false;
        if (!riff_next(&w, &c)) return true;
        std::size_t n = wanted(c);
        if (n > c.data.size()) n = c.data.size();
        if (n && !fetch(c.head + CHUNK_HEAD, n)) return false;
    }
}

}  // namespace ravelin
