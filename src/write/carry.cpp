// Copying out of a loaded file what re-encoding would otherwise lose: the
// ICC profile and the PNG chunks that describe the pixels, and the JPEG
// comments and Extended XMP segments that travel with the metadata.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "write/write.h"

namespace ravelin {

namespace {

// The ICC profile header is 128 bytes; bytes 16 to 19 name the colour
// space of the data it describes. The encoders write RGB only.
constexpr std::size_t ICC_PROFILE_HEADER = 128;
bool is_rgb_profile(const unsigned char *p, std::size_t n) {
    return n >= ICC_PROFILE_HEADER && std::memcmp(p + 16, "RGB ", 4) == 0;
}

// The profile of a JPEG: the APP2 ICC_PROFILE payloads after their 14-byte
// head, in sequence order. Every segment must give the same count and each
// number from 1 to the count must stand (the first of a number counts);
// anything less is no profile.
bool jpeg_profile(const LoadedImage *img, ByteBuf *icc) {
    const JpegSegment *part[256] = {};
    unsigned count = 0;
    for (int32_t i = 0; i < img->nseg; i++) {
        const JpegSegment &s = img->segs[i];
        const unsigned char *p = img->bytes + s.offset;
        bool is_icc = s.marker == JPEG_APP2 && s.len >= ICC_HEAD && std::memcmp(p, ICC_SIGNATURE, sizeof ICC_SIGNATURE) == 0;
        if (!is_icc) continue;
        unsigned seq = p[12], n = p[13];
        if (count == 0) count = n;
        if (n != count || seq == 0 || seq > n) return true;
        if (!part[seq]) part[seq] = &s;
    }
    for (unsigned k = 1; k <= count; k++)
        if (!part[k]) return true;
    ByteBuf whole{};
    for (unsigned k = 1; k <= count; k++)
        buf_put(&whole, img->bytes + part[k]->offset + ICC_HEAD, part[k]->len - ICC_HEAD);
    if (whole.failed || !is_rgb_profile(whole.data, whole.len)) {
        bool ok = !whole.failed;
        std::free(whole.data);
        return ok;
    }
    *icc = whole;
    return true;
}

// COM and Extended XMP segments whole, marker and length included: the
// loader's offset is that of the payload, 4 bytes after the marker.
bool jpeg_meta_segments(const LoadedImage *img, ByteBuf *out) {
    for (int32_t i = 0; i < img->nseg; i++) {
        const JpegSegment &s = img->segs[i];
        const unsigned char *p = img->bytes + s.offset;
        std::size_t from;
        bool ext_xmp = s.marker == JPEG_APP1 && app1_kind(p, s.len, &from) == App1::xmp_extension;
        if (s.marker == JPEG_COM || ext_xmp) buf_put(out, p - 4, s.len + 4);
    }
    return !out->failed;
}

}  // namespace

bool xmp_names_extension(const Model *m, const unsigned char *payload, std::size_t n) {
    // The GUID follows the signature and its NUL: 32 hex digits, the
    // digest the main packet's xmpNote:HasExtendedXMP gives.
    constexpr std::size_t GUID_AT = sizeof XMP_EXT_SIGNATURE, GUID_LEN = 32;
    if (!has_xmp(m) || n < GUID_AT + GUID_LEN) return false;
    std::string_view packet(reinterpret_cast<const char *>(m->xmp), m->xmp_len);
    return packet.find(std::string_view(reinterpret_cast<const char *>(payload + GUID_AT), GUID_LEN)) !=
           std::string_view::npos;
}

void put_carried_meta(const Carried *c, const Model *m, bool comments, ByteBuf *out) {
    const ByteBuf &b = c->meta_segments;
    for (std::size_t i = 0; i + 4 <= b.len;) {
        std::size_t n = 2 + std::size_t{get_be16(b.data + i + 2)};
        if (n < 4 || i + n > b.len) break;
        std::size_t from;
        const unsigned char *payload = b.data + i + 4;
        bool ext = b.data[i + 1] == JPEG_APP1 && app1_kind(payload, n - 4, &from) == App1::xmp_extension;
        if (ext ? xmp_names_extension(m, payload, n - 4) : comments) buf_put(out, b.data + i, n);
        i += n;
    }
}

namespace {

// iCCP: profile name (1 to 79 bytes), NUL, compression method 0 (zlib),
// the zlib stream. A profile that does not inflate is no profile.
bool png_profile(const PngChunk &c, Carried *out) {
    const unsigned char *nul = static_cast<const unsigned char *>(std::memchr(c.data, 0, c.len));
    std::size_t name = nul ? static_cast<std::size_t>(nul - c.data) : c.len;
    if (name == 0 || name > PNG_KEYWORD_MAX || name + 2 > c.len || c.data[name + 1] != 0) return true;
    std::size_t n = 0;
    bool no_memory;
    unsigned char *icc = codec_zlib_inflate(c.data + name + 2, c.len - name - 2, MAX_ICC_PROFILE, &n, &no_memory);
    if (!icc || !is_rgb_profile(icc, n)) {
        std::free(icc);
        return !no_memory;
    }
    out->icc = ByteBuf{icc, n, n, 0};
    buf_put(&out->iccp, c.data, c.len);
    return !out->iccp.failed;
}

// The chunks that say how to show the pixels, each type once, from before
// the image data where PNG puts them.
bool png_parts(const LoadedImage *img, Carried *out) {
    static constexpr char KEPT[][5] = {"gAMA", "cHRM", "sRGB", "pHYs"};
    bool seen[std::size(KEPT)] = {};
    bool profile_seen = false;
    PngWalk w;
    png_begin(&w, img->bytes, img->file_size, SIZE_MAX);
    PngChunk c;
    while (png_next(&w, &c) && !png_type_exact(c, "IDAT")) {
        if (png_type_exact(c, "iCCP") && !profile_seen) {
            profile_seen = true;
            if (!png_profile(c, out)) return false;
        }
        for (std::size_t k = 0; k < std::size(KEPT); k++) {
            if (seen[k] || !png_type_exact(c, KEPT[k])) continue;
            seen[k] = true;
            buf_put(&out->pixel_chunks, c.data - 8, c.len + 12);  // length, type, data, CRC
        }
    }
    return !out->pixel_chunks.failed;
}

}  // namespace

Carried::~Carried() {
    for (ByteBuf *b : {&icc, &iccp, &pixel_chunks, &meta_segments}) std::free(b->data);
}

bool carry_from(const LoadedImage *loaded, unsigned parts, Carried *out) {
    bool pixels = parts & CARRY_PIXELS;
    if (loaded->format == FMT_JPEG) {
        if (pixels && !jpeg_profile(loaded, &out->icc)) return false;
        if ((parts & CARRY_METADATA) && !jpeg_meta_segments(loaded, &out->meta_segments)) return false;
    } else if (loaded->format == FMT_PNG && pixels) {
        return png_parts(loaded, out);
    }
    return true;
}

}  // namespace ravelin
