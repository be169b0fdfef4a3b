// Raw profiles: the EXIF and IPTC that converters store in PNG text chunks
// as hex, and the blocks of a PNG's own that take precedence over them.
#include <cstdlib>
#include <cstring>

#include "decode/decode.h"
#include "input/input.h"

namespace ravelin {

namespace {

// The keyword and text of a tEXt, iTXt or zTXt chunk, the text still
// compressed when *compressed is set. False for other chunks and broken
// ones.
bool chunk_text(const PngChunk &c, const char **key, const unsigned char **text, std::size_t *len,
                bool *compressed) {
    bool itxt = png_type_is(c, "iTXt");
    if (itxt || png_type_is(c, "tEXt")) {
        PngTextView t;
        if (!png_text_split(c, itxt, &t)) return false;
        *key = t.key;
        *text = t.text;
        *len = t.text_len;
        // A compressed iTXt may end in 0x00 bytes, which the split dropped.
        if (t.compressed) *len = static_cast<std::size_t>(c.data + c.len - t.text);
        *compressed = t.compressed != 0;
        return !t.compressed || t.method == 0;
    }
    if (!png_type_is(c, "zTXt")) return false;
    // Keyword, NUL, compression method (0: zlib), the zlib stream.
    const void *nul = std::memchr(c.data, 0, c.len);
    if (!nul) return false;
    std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - c.data);
    if (k + 2 > c.len || c.data[k + 1] != 0) return false;
    *key = reinterpret_cast<const char *>(c.data);
    *text = c.data + k + 2;
    *len = c.len - (k + 2);
    *compressed = true;
    return true;
}

bool is_space(unsigned char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

int hex_value(unsigned char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    ch = ascii_lower(ch);
    return ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
}

// The profile text: a newline, the name up to its line's end (empty for
// some writers), white space, the length in decimal, then 2 * length hex
// digits with white space anywhere between them. What follows the last
// digit is not looked at.
bool parse_profile(const unsigned char *p, std::size_t n, ByteBuf *out) {
    std::size_t i = n && p[0] == '\n' ? 1 : 0;
    while (i < n && p[i] != '\n') i++;
    if (i == n) return false;
    while (i < n && is_space(p[i])) i++;
    std::size_t len = 0, digits = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++, digits++) {
        len = len * 10 + (p[i] - '0');
        if (len > RAW_PROFILE_MAX) return false;
    }
    // The text must hold the digits it declares before any room is taken
    // for them: a short chunk may declare the cap.
    if (digits == 0 || len == 0 || 2 * len > n - i) return false;
    unsigned char *w = buf_reserve(out, len);
    if (!w) return false;
    for (std::size_t k = 0; k < 2 * len; i++) {
        while (i < n && is_space(p[i])) i++;
        int v = i < n ? hex_value(p[i]) : -1;
        if (v < 0) return false;
        w[k / 2] = static_cast<unsigned char>(k % 2 ? w[k / 2] | v : v << 4);
        k++;
    }
    return true;
}

}  // namespace

RawProfile raw_profile_kind(const PngChunk &c) {
    const char *key;
    const unsigned char *text;
    std::size_t len;
    bool compressed;
    if (!chunk_text(c, &key, &text, &len, &compressed)) return RawProfile::none;
    if (name_eq(key, RAW_EXIF_KEYWORD)) return RawProfile::exif;
    if (name_eq(key, RAW_IPTC_KEYWORD)) return RawProfile::iptc;
    return RawProfile::none;
}

bool raw_profile_bytes(const PngChunk &c, RawProfile kind, ByteBuf *out) {
    const char *key;
    const unsigned char *text;
    std::size_t len;
    bool compressed;
    if (!chunk_text(c, &key, &text, &len, &compressed)) return false;
    unsigned char *inflated = nullptr;
    if (compressed) {
        bool no_memory = false;
        inflated = codec_zlib_inflate(text, len, RAW_PROFILE_TEXT_MAX, &len, &no_memory);
        if (no_memory) out->failed = 1;
        if (!inflated) return false;
        text = inflated;
    } else if (len > RAW_PROFILE_TEXT_MAX) {
        return false;
    }
    bool ok = parse_profile(text, len, out);
    std::free(inflated);
    if (!ok) return false;
    // ImageMagick keeps the APP1 payload whole, head included; others the
    // TIFF block alone.
    if (kind == RawProfile::exif && out->len >= sizeof EXIF_HEAD &&
        std::memcmp(out->data, EXIF_HEAD, sizeof EXIF_HEAD) == 0) {
        out->len -= sizeof EXIF_HEAD;
        std::memmove(out->data, out->data + sizeof EXIF_HEAD, out->len);
    }
    return true;
}

PngNative png_native_blocks(const unsigned char *file, std::size_t size, std::size_t max_len) {
    PngNative n{false, false};
    PngWalk w;
    png_begin(&w, file, size, max_len);
    PngChunk c;
    while (png_next(&w, &c)) {
        if (png_is_exif_chunk(c)) n.exif = true;
        bool itxt = png_type_is(c, "iTXt");
        PngTextView t;
        if ((itxt || png_type_is(c, "tEXt")) && png_text_split(c, itxt, &t) && t.key_len > 0 &&
            name_eq_until_space(t.key, IPTC_KEYWORD))
            n.iptc = true;
    }
    return n;
}

}  // namespace ravelin
