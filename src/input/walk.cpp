// Walks over the containers that hold metadata: the image resources of a
// Photoshop APP13 segment, the entropy-coded data of a JPEG scan, and the
// chunks of a PNG file.
#include <cstring>

#include "input/input.h"

namespace ravelin {

namespace {

// Index of the first 0x00 in [from, n), or n.
std::size_t find_nul(const unsigned char *p, std::size_t from, std::size_t n) {
    if (from >= n) return n;
    const void *z = std::memchr(p + from, 0, n - from);
    return z ? static_cast<std::size_t>(static_cast<const unsigned char *>(z) - p) : n;
}

}  // namespace

bool bim_begin(BimWalk *w, const unsigned char *p, std::size_t n) {
    std::size_t h;
    if (n >= sizeof PHOTOSHOP_HEAD && std::memcmp(p, PHOTOSHOP_HEAD, sizeof PHOTOSHOP_HEAD) == 0)
        h = sizeof PHOTOSHOP_HEAD;
    else if (n >= sizeof PHOTOSHOP_HEAD_OLD && std::memcmp(p, PHOTOSHOP_HEAD_OLD, sizeof PHOTOSHOP_HEAD_OLD) == 0)
        h = sizeof PHOTOSHOP_HEAD_OLD;
    else
        return false;
    *w = BimWalk{p + h, n - h};
    return true;
}

bool bim_next(BimWalk *w, BimResource *out) {
    // A resource: "8BIM", id (2), the name as a Pascal string (a length
    // byte and that many bytes, padded to an even total), a 32-bit size, the
    // data, padded to an even length. A pad byte missing at the very end is
    // no fault.
    const unsigned char *q = w->q;
    std::size_t r = w->r;
    if (r <= 13 || std::memcmp(q, "8BIM", 4) != 0) return false;
    uint16_t id = get_be16(q + 4);
    std::size_t name = 1 + std::size_t{q[6]};
    std::size_t s = 6 + name + (name & 1);
    if (s + 4 > r) return false;
    std::size_t d = get_be32(q + s);
    if (d > r - (s + 4)) return false;
    *out = BimResource{id, q + s + 4, d};
    std::size_t used = s + 4 + d + (d & 1);
    if (used > r) used = r;
    w->q = q + used;
    w->r = r - used;
    return true;
}

void png_begin(PngWalk *w, const unsigned char *file, std::size_t size, std::size_t max_len) {
    *w = PngWalk{file, size, 8, max_len, false};
}

bool png_next(PngWalk *w, PngChunk *out) {
    // Each chunk (length, type, data, CRC) must fit in the file when it is
    // reached; only its 8-byte head is read before that is known.
    if (w->done) return false;
    std::size_t left = w->size - w->off;
    std::size_t len = left < 12 ? 0 : get_be32(w->file + w->off);
    if (left < 12 || left - 12 < len || len > w->max_len) {
        w->done = true;
        return false;
    }
    *out = PngChunk{w->file + w->off + 4, w->file + w->off + 8, len};
    w->off += len + 12;
    if (png_type_exact(*out, "IEND")) w->done = true;
    return true;
}

std::size_t jpeg_entropy_end(const unsigned char *p, std::size_t from, std::size_t size) {
    for (std::size_t j = from;;) {
        const void *ff = j < size ? std::memchr(p + j, 0xFF, size - j) : nullptr;
        if (!ff) return size;
        j = static_cast<std::size_t>(static_cast<const unsigned char *>(ff) - p);
        std::size_t k = j + 1;
        while (k < size && p[k] == 0xFF) k++;  // fill bytes
        if (k >= size) return size;
        // A zero is a stuffed byte and a restart marker part of the data;
        // any other marker ends the data at its first 0xFF.
        if (p[k] != 0 && !jpeg_is_rst(p[k])) return j;
        j = k + 1;
    }
}

bool png_text_split(const PngChunk &c, bool itxt, PngTextView *out) {
    const unsigned char *d = c.data;
    std::size_t n = c.len;
    std::size_t k = find_nul(d, 0, n);
    if (k >= n) return false;
    std::size_t t = k + 1;  // first text byte
    const char *empty = reinterpret_cast<const char *>(d + k);
    PngTextView v{reinterpret_cast<const char *>(d), k, nullptr, 0, 0, 0, empty, 0, empty, 0};
    if (itxt) {
        // keyword NUL, compression flag, method, language tag NUL,
        // translated keyword NUL, then the text.
        if (k + 5 > n) return false;
        std::size_t lang_end = find_nul(d, k + 3, n);
        if (lang_end >= n) return false;
        std::size_t tkey_end = find_nul(d, lang_end + 1, n);
        if (tkey_end >= n) return false;
        v.compressed = d[k + 1];
        v.method = d[k + 2];
        v.lang = reinterpret_cast<const char *>(d + k + 3);
        v.lang_len = lang_end - (k + 3);
        v.tkey = reinterpret_cast<const char *>(d + lang_end + 1);
        v.tkey_len = tkey_end - (lang_end + 1);
        t = tkey_end + 1;
    }
    std::size_t e = n;
    while (e > t && d[e - 1] == 0) e--;
    v.text = d + t;
    v.text_len = e - t;
    *out = v;
    return true;
}

}  // namespace ravelin
