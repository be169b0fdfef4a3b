// Tag values from text: what ravelin_set writes for a tag of the table,
// as the model holds values (numbers little-endian).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "write/write.h"

namespace ravelin {

namespace {

// Denominators of the fractions a decimal number becomes: our own bound,
// six decimal places, which every EXIF rational needs at most.
constexpr uint64_t MAX_DENOMINATOR = 1000000;

// Values one entry takes from text: our own cap, more than a JPEG segment
// (64 KiB) holds of the smallest numbers.
constexpr uint32_t MAX_VALUES = 65535;

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t'; }

template <class T>
bool whole(std::string_view s, T *out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out, 10);
    return !s.empty() && ec == std::errc{} && end == s.data() + s.size();
}

// The fraction closest to x >= 0 whose denominator is at most
// MAX_DENOMINATOR and whose numerator is at most max_num: the last
// convergent of x's continued fraction within both bounds, or the
// semiconvergent after it when that is closer.
bool closest_fraction(double x, uint64_t max_num, uint64_t *num, uint64_t *den) {
    if (!(x >= 0) || x > static_cast<double>(max_num)) return false;
    uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    double r = x;
    for (int i = 0; i < 64; i++) {
        double a_real = std::floor(r);
        // How many times the next term may be taken within the bounds.
        uint64_t room = k1 ? (MAX_DENOMINATOR - k0) / k1 : UINT64_MAX;
        if (h1) room = std::min(room, (max_num - h0) / h1);
        if (a_real > static_cast<double>(room)) {
            uint64_t t = room;
            if (t > 0 && k1) {
                double semi = static_cast<double>(t * h1 + h0) / static_cast<double>(t * k1 + k0);
                double last = static_cast<double>(h1) / static_cast<double>(k1);
                if (std::fabs(semi - x) < std::fabs(last - x)) {
                    h1 = t * h1 + h0;
                    k1 = t * k1 + k0;
                }
            }
            break;
        }
        auto a = static_cast<uint64_t>(a_real);
        uint64_t h2 = a * h1 + h0, k2 = a * k1 + k0;
        h0 = h1, h1 = h2, k0 = k1, k1 = k2;
        double frac = r - a_real;
        if (frac == 0 || static_cast<double>(h1) / static_cast<double>(k1) == x) break;
        r = 1 / frac;
    }
    *num = h1;
    *den = k1;
    return k1 != 0;
}

// One RATIONAL (is_signed: SRATIONAL) from "n/d" or a decimal number. A
// zero denominator is no number; only 0/0 is taken, where unknown_ok (the
// "unknown" of LensInfo's focal lengths and apertures).
bool put_rational(std::string_view s, bool is_signed, bool unknown_ok, ByteBuf *out) {
    uint32_t n, d;
    std::size_t slash = s.find('/');
    if (slash != std::string_view::npos) {
        std::string_view ns = s.substr(0, slash), ds = s.substr(slash + 1);
        if (is_signed) {
            int32_t sn, sd;
            if (!whole(ns, &sn) || !whole(ds, &sd)) return false;
            n = static_cast<uint32_t>(sn), d = static_cast<uint32_t>(sd);
        } else if (!whole(ns, &n) || !whole(ds, &d)) {
            return false;
        }
        if (d == 0 && (n != 0 || !unknown_ok)) return false;
    } else {
        char text[64];
        if (s.size() >= sizeof text) return false;
        std::memcpy(text, s.data(), s.size());
        text[s.size()] = 0;
        double v;
        if (!parse_decimal(text, &v)) return false;
        bool negative = v < 0;
        if (negative && !is_signed) return false;
        uint64_t un, ud;
        if (!closest_fraction(std::fabs(v), is_signed ? INT32_MAX : UINT32_MAX, &un, &ud)) return false;
        n = negative ? static_cast<uint32_t>(-static_cast<int64_t>(un)) : static_cast<uint32_t>(un);
        d = static_cast<uint32_t>(ud);
    }
    unsigned char *p = buf_reserve(out, 8);
    if (!p) return true;  // the caller sees out->failed
    put_le32(p, n);
    put_le32(p + 4, d);
    return true;
}

bool put_integer(std::string_view s, uint16_t type, ByteBuf *out) {
    uint32_t v;
    if (!whole(s, &v) || (type == TT_SHORT && v > UINT16_MAX)) return false;
    unsigned char *p = buf_reserve(out, type == TT_SHORT ? 2 : 4);
    if (!p) return true;
    if (type == TT_SHORT) put_le16(p, static_cast<uint16_t>(v));
    else put_le32(p, v);
    return true;
}

// Numbers separated by spaces or commas: exactly the row's count of them,
// or at least one when the count is free.
TagText numbers(const TagRow &row, std::string_view text, ByteBuf *out, uint32_t *count) {
    uint32_t n = 0;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && is_separator(text[i])) i++;
        if (i == text.size()) break;
        std::size_t j = i;
        while (j < text.size() && !is_separator(text[j])) j++;
        std::string_view tok = text.substr(i, j - i);
        bool ok = row.type == TT_RATIONAL || row.type == TT_SRATIONAL
                      ? put_rational(tok, row.type == TT_SRATIONAL, row.id == TAG_LENS_INFO, out)
                      : put_integer(tok, row.type, out);
        if (!ok || ++n > MAX_VALUES) return TagText::bad_value;
        i = j;
    }
    if (n == 0 || (row.count && n != row.count)) return TagText::bad_value;
    *count = n;
    return TagText::ok;
}

}  // namespace

bool is_ascii_text(const char *s) {
    for (; *s; s++)
        if (static_cast<unsigned char>(*s) >= 0x80) return false;
    return true;
}

bool utf8_to_utf16le(const char *text, ByteBuf *out) {
    auto put16 = [out](uint32_t u) {
        if (unsigned char *p = buf_reserve(out, 2)) put_le16(p, static_cast<uint16_t>(u));
    };
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    std::size_t left = std::strlen(text);
    while (left) {
        std::size_t n = utf8_seq_len(s, left);
        if (n == 0) return false;
        // The lead byte's payload bits, then six from each continuation.
        static constexpr unsigned char LEAD_MASK[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        uint32_t u = s[0] & LEAD_MASK[n];
        for (std::size_t i = 1; i < n; i++) u = u << 6 | (s[i] & 0x3F);
        s += n;
        left -= n;
        if (u < 0x10000) {
            put16(u);
        } else {
            put16(0xD800 | (u - 0x10000) >> 10);
            put16(0xDC00 | (u & 0x3FF));
        }
    }
    put16(0);
    return true;
}

TagText tag_value(const TagRow &row, const char *text, ByteBuf *out, uint32_t *count) {
    std::size_t n = std::strlen(text);
    switch (row.type) {
        case TT_ASCII:
            buf_put(out, text, n + 1);  // the text's own NUL ends the value
            break;
        case TT_BYTE:  // the Windows XP tags: UCS-2 text with a 2-byte NUL
            if (!is_xp_tag(row.id) || !utf8_to_utf16le(text, out)) return TagText::bad_value;
            break;
        case TT_UNDEFINED: {  // UserComment, the one UNDEFINED tag given as text
            if (row.id != TAG_USER_COMMENT) return TagText::not_text;
            bool ascii = is_ascii_text(text);
            buf_put(out, ascii ? USER_COMMENT_ASCII : USER_COMMENT_UNICODE, USER_COMMENT_PREFIX);
            if (ascii) {
                buf_put(out, text, n);
            } else {
                if (!utf8_to_utf16le(text, out)) return TagText::bad_value;
                if (!out->failed) out->len -= 2;  // no NUL: the count ends the text
            }
            break;
        }
        case TT_SHORT:
        case TT_LONG:
        case TT_RATIONAL:
        case TT_SRATIONAL: {
            TagText t = numbers(row, text, out, count);
            if (t != TagText::ok) return t;
            return out->failed ? TagText::no_memory : TagText::ok;
        }
        default:
            return TagText::not_text;
    }
    if (out->failed) return TagText::no_memory;
    if (out->len > UINT32_MAX) return TagText::bad_value;
    *count = static_cast<uint32_t>(out->len);
    return TagText::ok;
}

}  // namespace ravelin
