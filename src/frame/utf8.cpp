// Character encodings, in one place: which bytes form valid UTF-8, and
// UTF-16 text (EXIF UserComment, the Windows XP tags) turned into UTF-8.
#include <cstring>

#include "frame/frame.h"

namespace ravelin {

namespace {

constexpr uint32_t REPLACEMENT_CHAR = 0xFFFD;

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t utf8_len_of(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

}  // namespace

std::size_t utf8_seq_len(const unsigned char *p, std::size_t n) {
    if (n == 0) return 0;
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    // RFC 3629: the second byte's range rules out overlong forms, UTF-16
    // surrogates (ED A0..BF) and code points above U+10FFFF (F4 90..).
    std::size_t k;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        k = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        k = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        k = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < k || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < k; i++)
        if (!is_cont(p[i])) return 0;
    return k;
}

bool is_utf8(const char *s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    std::size_t left = std::strlen(s);
    while (left) {
        std::size_t k = utf8_seq_len(p, left);
        if (k == 0) return false;
        p += k;
        left -= k;
    }
    return true;
}

std::size_t utf8_put(unsigned char *w, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT_CHAR;
    std::size_t k = utf8_len_of(cp);
    if (k == 1) {
        w[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    static constexpr unsigned char LEAD[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (std::size_t i = k - 1; i > 0; i--) {
        w[i] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    w[0] = static_cast<unsigned char>(LEAD[k] | cp);
    return k;
}

std::size_t utf16_to_utf8(const unsigned char *src, std::size_t n, bool little_endian,
                          unsigned char *out, std::size_t cap) {
    std::size_t units = n / 2;  // an odd last byte is no code unit
    auto unit = [&](std::size_t i) -> uint32_t {
        const unsigned char *p = src + 2 * i;
        return little_endian ? uint32_t{p[0]} | uint32_t{p[1]} << 8 : uint32_t{p[0]} << 8 | p[1];
    };
    // Writers pad these fields with NUL units.
    while (units > 0 && unit(units - 1) == 0) units--;
    std::size_t at = 0;
    for (std::size_t i = 0; i < units; i++) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
            uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = REPLACEMENT_CHAR;  // a lone surrogate
        // A character that does not fit ends the text: never cut inside one.
        if (utf8_len_of(cp) > cap - at) break;
        at += utf8_put(out + at, cp);
    }
    return at;
}

}  // namespace ravelin
