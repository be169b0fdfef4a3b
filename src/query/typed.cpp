// The typed answer of a query: an item's TIFF type, count, byte order and
// value bytes, for callers that build numbers, fractions and dates of
// their own instead of parsing get's text.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "query/query.h"

namespace ravelin {

namespace {

// By Place; an XMP property's text comes from the XMP as the packet's does.
constexpr const char *PLACE_NAMES[] = {"ifd0", "exif", "gps", "iptc", "xmp", "xmp", "png"};
static_assert(std::size(PLACE_NAMES) == static_cast<std::size_t>(Place::png_text) + 1);

// Hex digits of n bytes, two per byte.
void put_hex(char *out, const unsigned char *p, std::size_t n) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; i++) {
        out[2 * i] = DIGITS[p[i] >> 4];
        out[2 * i + 1] = DIGITS[p[i] & 15];
    }
}

// The model holds an entry's numbers little-endian; a big-endian block's
// values are turned back to its order a chunk at a time (a whole number of
// elements of every type).
void put_entry_hex(char *out, const IfdEntry &e, std::size_t n) {
    if (!e.big_endian) return put_hex(out, e.data, n);
    unsigned char chunk[4096];
    static_assert(sizeof chunk % 8 == 0);
    for (std::size_t at = 0; at < n; at += sizeof chunk) {
        std::size_t m = n - at < sizeof chunk ? n - at : sizeof chunk;
        std::memcpy(chunk, e.data + at, m);
        tiff_swap_values(chunk, m, e.type, UINT32_MAX);
        put_hex(out + 2 * at, chunk, m);
    }
}

}  // namespace

std::size_t typed_answer(const Found &f, char *out, std::size_t room) {
    const IfdEntry *e = f.entry;
    std::size_t len = e ? e->len : f.text_len;
    int w = e ? std::snprintf(out, room, "{\"type\":%u,\"count\":%u,\"order\":\"%s\",\"place\":\"%s\",\"tag\":%u,\"hex\":\"",
                              e->type, e->count, e->big_endian ? "MM" : "II",
                              PLACE_NAMES[static_cast<int>(f.place)], e->tag)
              : std::snprintf(out, room, "{\"type\":%u,\"count\":%zu,\"place\":\"%s\",\"hex\":\"",
                              unsigned{TT_ASCII}, len, PLACE_NAMES[static_cast<int>(f.place)]);
    auto at = static_cast<std::size_t>(w);
    static constexpr char CLOSE[] = "\"}", CUT[] = "\",\"cut\":true}";
    // What room leaves for hex digits once the longest closing fits.
    std::size_t fit = (room - at - sizeof CUT) / 2;
    std::size_t n = len < fit ? len : fit;
    if (e)
        put_entry_hex(out + at, *e, n);
    else
        put_hex(out + at, f.text, n);
    at += 2 * n;
    const char *close = n < len ? CUT : CLOSE;
    std::size_t close_len = std::strlen(close);
    std::memcpy(out + at, close, close_len + 1);
    return at + close_len;
}

}  // namespace ravelin
