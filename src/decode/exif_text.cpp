// EXIF values as text: UserComment (a character-code prefix, then the
// text), the Windows XP tags (UCS-2 little-endian in BYTE arrays) and the
// numbers of every numeric type. The tag query and the report both read
// them through here, so the two always agree.
#include <charconv>
#include <cmath>
#include <cstring>

#include "decode/decode.h"

namespace ravelin {

namespace {

bool is_unicode(const unsigned char *v, std::size_t n) {
    return v && n >= USER_COMMENT_PREFIX && std::memcmp(v, USER_COMMENT_UNICODE, USER_COMMENT_PREFIX) == 0;
}

}  // namespace

void user_comment_to_le(unsigned char *v, std::size_t n) {
    if (!is_unicode(v, n)) return;
    for (std::size_t i = USER_COMMENT_PREFIX; i + 1 < n; i += 2) {
        unsigned char t = v[i];
        v[i] = v[i + 1];
        v[i + 1] = t;
    }
}

bool is_xp_tag(uint16_t tag) { return tag >= TAG_XP_TITLE && tag <= TAG_XP_SUBJECT; }

bool user_comment_text(const unsigned char *v, std::size_t n, bool little_endian,
                       unsigned char *out, std::size_t cap, std::size_t *len) {
    *len = 0;
    if (!v || n <= USER_COMMENT_PREFIX) return false;
    const unsigned char *t = v + USER_COMMENT_PREFIX;
    std::size_t k = n - USER_COMMENT_PREFIX;
    if (is_unicode(v, n)) {
        // UTF-16 in the block's byte order, unless a byte-order mark says
        // otherwise (some writers put one first).
        if (k >= 2 && ((t[0] == 0xFE && t[1] == 0xFF) || (t[0] == 0xFF && t[1] == 0xFE))) {
            little_endian = t[0] == 0xFF;
            t += 2;
            k -= 2;
        }
        *len = utf16_to_utf8(t, k, little_endian, out, cap);
        return true;
    }
    // ASCII, JIS and the undefined (all-zero) code: the bytes as they are,
    // less the NUL padding.
    while (k > 0 && t[k - 1] == 0) k--;
    if (k > cap) k = cap;
    if (k) std::memcpy(out, t, k);
    *len = k;
    return true;
}

std::size_t xp_text(const unsigned char *v, std::size_t n, unsigned char *out, std::size_t cap) {
    return v ? utf16_to_utf8(v, n, true, out, cap) : 0;
}

std::size_t tiff_number_text(char *out, std::size_t cap, uint16_t type, const unsigned char *p,
                             bool little_endian) {
    const TiffReader r{p, 8, little_endian ? 1 : 0};
    // Integers by to_chars: a report prints thousands of them, and printf
    // costs several times as much for each.
    auto print = [&](auto v) {
        if (cap == 0) return std::size_t{0};
        auto [end, ec] = std::to_chars(out, out + cap - 1, v);
        if (ec != std::errc{}) {
            out[0] = 0;
            return std::size_t{0};
        }
        *end = 0;
        return static_cast<std::size_t>(end - out);
    };
    switch (type) {
        case TT_BYTE: return print(unsigned{p[0]});
        case TT_SBYTE: return print(int{static_cast<int8_t>(p[0])});
        case TT_SHORT: return print(unsigned{tf16(&r, 0)});
        case TT_SSHORT: return print(int{static_cast<int16_t>(tf16(&r, 0))});
        case TT_LONG: return print(tf32(&r, 0));
        case TT_SLONG: return print(static_cast<int32_t>(tf32(&r, 0)));
        case TT_RATIONAL:
        case TT_SRATIONAL: return format_rational(out, cap, tf32(&r, 0), tf32(&r, 4), type == TT_SRATIONAL);
        case TT_FLOAT: {
            uint32_t bits = tf32(&r, 0);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return std::isfinite(f) ? format_double(out, cap, f, false, 9) : 0;
        }
        case TT_DOUBLE: {
            uint64_t bits = little_endian ? uint64_t{tf32(&r, 0)} | uint64_t{tf32(&r, 4)} << 32
                                          : uint64_t{tf32(&r, 0)} << 32 | tf32(&r, 4);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return std::isfinite(d) ? format_double(out, cap, d, false, 17) : 0;
        }
        default: return 0;
    }
}

}  // namespace ravelin
