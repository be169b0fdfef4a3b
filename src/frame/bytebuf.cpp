// Growable byte buffer and the JSON text primitives written into it.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ravelin {

unsigned char *buf_reserve(ByteBuf *b, std::size_t n) {
    if (b->failed) return nullptr;
    if (n > SIZE_MAX - b->len) {
        b->failed = 1;
        return nullptr;
    }
    std::size_t needed = b->len + n;
    if (needed > b->cap) {
        // 1024 first, then doubling; one large append jumps straight to its size.
        std::size_t cap = b->cap == 0 ? 1024 : (b->cap > SIZE_MAX / 2 ? SIZE_MAX : b->cap * 2);
        if (cap < needed) cap = needed;
        void *p = std::realloc(b->data, cap);
        if (!p) {
            b->failed = 1;
            return nullptr;
        }
        b->data = static_cast<unsigned char *>(p);
        b->cap = cap;
    }
    unsigned char *at = b->data + b->len;
    b->len = needed;
    return at;
}

void buf_puts(ByteBuf *b, const char *s) { buf_put(b, s, std::strlen(s)); }

void buf_put_uint(ByteBuf *b, uint64_t v) {
    char digits[20];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    buf_put(b, digits, static_cast<std::size_t>(end - digits));
}

void buf_printf(ByteBuf *b, const char *fmt, ...) {
    // Integer and text conversions only: those ignore LC_NUMERIC, while a
    // floating-point conversion would not (use format_double).
    char scratch[128];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(scratch, sizeof scratch, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    buf_put(b, scratch, static_cast<std::size_t>(n) < sizeof scratch ? static_cast<std::size_t>(n)
                                                                     : sizeof scratch - 1);
}

ByteBufGuard::~ByteBufGuard() {
    std::free(b->data);
    *b = ByteBuf{};
}

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
// Each byte's two digits, so that a byte costs one copy.
constexpr auto HEX_PAIRS = [] {
    std::array<char, 512> pairs{};
    for (std::size_t i = 0; i < 256; i++) {
        pairs[2 * i] = HEX_DIGITS[i >> 4];
        pairs[2 * i + 1] = HEX_DIGITS[i & 15];
    }
    return pairs;
}();

// The high bit of each of the eight bytes in x that needs more than itself
// in a JSON string: a control byte, '"', '\\', or one of a multi-byte
// sequence. Exact for every byte, so the first such byte can be found.
uint64_t bytes_needing_care(uint64_t x) {
    constexpr uint64_t ONES = 0x0101010101010101u, LOW7 = 0x7F7F7F7F7F7F7F7Fu, HIGH = ONES << 7;
    auto zeros = [](uint64_t v) { return ~(((v & LOW7) + LOW7) | v | LOW7); };
    return zeros(x & (0xE0 * ONES)) | zeros(x ^ ('"' * ONES)) | zeros(x ^ ('\\' * ONES)) | (x & HIGH);
}

// The high bits of the bytes of a word from byte r (r < 8) on, in the
// order of memory.
uint64_t past_end(std::size_t r) {
    constexpr uint64_t HIGH = 0x8080808080808080u;
    if constexpr (std::endian::native == std::endian::little)
        return HIGH << (8 * r);
    else
        return HIGH >> (8 * r);
}

// Bytes before the first whose bit bytes_needing_care set (care != 0), in
// the order of memory.
unsigned plain_prefix(uint64_t care) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<unsigned>(std::countr_zero(care)) / 8;
    else
        return static_cast<unsigned>(std::countl_zero(care)) / 8;
}

}  // namespace

std::size_t json_plain_prefix(const void *s, std::size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(s);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step where the machine has the instructions (every
    // x86-64 does): XMP and long texts are most of what a report escapes.
    // A signed comparison with 0x20 takes the control bytes and the bytes
    // from 0x80 up in one go.
    const __m128i below = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; n - i >= 16; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i care = _mm_or_si128(_mm_cmplt_epi8(x, below),
                                    _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
        if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(care))) return i + std::countr_zero(mask);
    }
#endif
    for (; n - i >= 8; i += 8) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        if (uint64_t care = bytes_needing_care(x)) return i + plain_prefix(care);
    }
    if (i == n) return n;
    uint64_t x = 0;
    std::memcpy(&x, p + i, n - i);
    return i + plain_prefix(bytes_needing_care(x) | past_end(n - i));
}

std::size_t json_str_into(unsigned char *w, const void *s, std::size_t n) {
    unsigned char *const start = w;
    const unsigned char *p = static_cast<const unsigned char *>(s);
    *w++ = '"';
    for (std::size_t i = 0; i < n; i++) {
        // Plain text is found a word at a time and copied as it is.
        std::size_t plain = json_plain_prefix(p + i, n - i);
        std::memcpy(w, p + i, plain);
        w += plain;
        i += plain;
        if (i == n) break;
        unsigned char c = p[i];
        char esc = 0;
        switch (c) {
            case '"': esc = '"'; break;
            case '\\': esc = '\\'; break;
            case 0x08: esc = 'b'; break;
            case 0x09: esc = 't'; break;
            case 0x0A: esc = 'n'; break;
            case 0x0C: esc = 'f'; break;
            case 0x0D: esc = 'r'; break;
            default: break;
        }
        if (esc) {
            *w++ = '\\';
            *w++ = static_cast<unsigned char>(esc);
        } else if (c < 0x20) {
            *w++ = '\\';
            *w++ = 'u';
            *w++ = '0';
            *w++ = '0';
            *w++ = HEX_DIGITS[c >> 4];
            *w++ = HEX_DIGITS[c & 15];
        } else if (c < 0x80) {
            *w++ = c;
        } else if (std::size_t k = utf8_seq_len(p + i, n - i)) {
            std::memcpy(w, p + i, k);
            w += k;
            i += k - 1;
        } else {
            // Not part of a UTF-8 sequence: the Latin-1 character U+0080..U+00FF.
            w += utf8_put(w, c);
        }
    }
    *w++ = '"';
    return static_cast<std::size_t>(w - start);
}

void json_str(ByteBuf *b, const void *s, std::size_t n) {
    // Reserve the worst case so the literal is written whole or not at
    // all, then give back what was not used.
    if (n > JSON_STR_MAX_IN) {
        b->failed = 1;
        return;
    }
    std::size_t before = b->len;
    unsigned char *w = buf_reserve(b, json_str_room(n));
    if (!w) return;
    b->len = before + json_str_into(w, s, n);
}

void json_plain_str(ByteBuf *b, const char *plain) {
    std::size_t n = std::strlen(plain);
    if (unsigned char *w = buf_reserve(b, n + 2)) {
        w[0] = '"';
        std::memcpy(w + 1, plain, n);
        w[n + 1] = '"';
    }
}

void hex_emit(ByteBuf *b, const void *data, std::size_t n) {
    std::size_t m = n < HEX_EMIT_MAX ? n : HEX_EMIT_MAX;
    unsigned char *w = buf_reserve(b, 2 * m + 2);
    if (!w) return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    *w++ = '"';
    for (std::size_t i = 0; i < m; i++, w += 2) std::memcpy(w, &HEX_PAIRS[2 * std::size_t{p[i]}], 2);
    *w = '"';
}

bool name_eq_until_space(const char *a, const char *b) {
    std::size_t i = name_common(a, b);
    return (a[i] == 0 && (b[i] == 0 || b[i] == ' ')) || (a[i] == ' ' && b[i] == 0);
}

std::size_t format_double(char *out, std::size_t n, double v, bool fixed, int precision) {
    if (n == 0) return 0;
    // to_chars with a precision writes what printf's %.*f / %.*g writes in
    // the C locale, whatever LC_NUMERIC the host program chose.
    auto [end, ec] = std::to_chars(out, out + n - 1, v,
                                   fixed ? std::chars_format::fixed : std::chars_format::general,
                                   precision);
    if (ec != std::errc{}) {
        out[0] = 0;
        return 0;
    }
    *end = 0;
    return static_cast<std::size_t>(end - out);
}

namespace {

constexpr int RATIONAL_DIGITS = 6;  // "%.6g"

// num / den (den > 0, the quotient no integer) as "%.6g" writes it, when it
// is a decimal of at most six significant digits: most rationals cameras
// write (1/250, 28/10, 255/32). Such a quotient is printed exactly, so the
// text can be built from integers and is the one the double's conversion
// gives; anything that would need rounding is left to that conversion.
// 0 when the quotient is not of that kind or the text does not fit.
std::size_t short_decimal(char *out, std::size_t n, bool negative, uint64_t num, uint64_t den) {
    // The denominator's factors other than 2 and 5 must divide the numerator.
    int twos = std::countr_zero(den);
    den >>= twos;
    int fives = 0;
    while (den % 5 == 0) {
        den /= 5;
        fives++;
    }
    if (num % den != 0) return 0;
    num /= den;
    // num / (2^twos * 5^fives) = digits / 10^scale.
    int scale = twos > fives ? twos : fives;
    uint64_t digits = num;
    for (int i = twos; i < scale; i++)
        if (__builtin_mul_overflow(digits, 2u, &digits)) return 0;
    for (int i = fives; i < scale; i++)
        if (__builtin_mul_overflow(digits, 5u, &digits)) return 0;
    while (scale > 0 && digits % 10 == 0) {
        digits /= 10;
        scale--;
    }
    char d[20];
    int len = 0;
    for (uint64_t v = digits; v; v /= 10) d[len++] = static_cast<char>('0' + v % 10);
    if (scale == 0 || len > RATIONAL_DIGITS) return 0;
    std::reverse(d, d + len);
    // The decimal exponent of the leading digit, as %g chooses its style by.
    int exp10 = len - 1 - scale;
    char text[32];
    std::size_t t = 0;
    if (negative) text[t++] = '-';
    if (exp10 < -4) {
        text[t++] = d[0];
        if (len > 1) text[t++] = '.';
        for (int i = 1; i < len; i++) text[t++] = d[i];
        // Two digits at least, as printf writes it; a 32-bit denominator
        // has at most 32 factors of 2, so two are all it takes.
        int e = -exp10;
        text[t++] = 'e';
        text[t++] = '-';
        text[t++] = static_cast<char>('0' + e / 10);
        text[t++] = static_cast<char>('0' + e % 10);
    } else if (exp10 >= 0) {
        // At most five digits before the point (six in all, one after it).
        for (int i = 0; i < len; i++) {
            if (i == exp10 + 1) text[t++] = '.';
            text[t++] = d[i];
        }
    } else {
        text[t++] = '0';
        text[t++] = '.';
        for (int i = -1; i > exp10; i--) text[t++] = '0';
        for (int i = 0; i < len; i++) text[t++] = d[i];
    }
    if (t + 1 > n) return 0;
    std::memcpy(out, text, t);
    out[t] = 0;
    return t;
}

}  // namespace

std::size_t format_rational(char *out, std::size_t n, uint32_t num_bits, uint32_t den_bits,
                            bool is_signed) {
    if (n == 0) return 0;
    if (den_bits == 0) {
        if (n < 2) {
            out[0] = 0;
            return 0;
        }
        out[0] = '0';
        out[1] = 0;
        return 1;
    }
    double num = is_signed ? static_cast<int32_t>(num_bits) : static_cast<double>(num_bits);
    double den = is_signed ? static_cast<int32_t>(den_bits) : static_cast<double>(den_bits);
    double q = num / den;
    // The range test comes first: converting a double outside the range of
    // long long is undefined.
    if (q > -9e15 && q < 9e15 && q == static_cast<double>(static_cast<long long>(q))) {
        auto [end, ec] = std::to_chars(out, out + n - 1, static_cast<long long>(q));
        if (ec != std::errc{}) {
            out[0] = 0;
            return 0;
        }
        *end = 0;
        return static_cast<std::size_t>(end - out);
    }
    int64_t num_v = is_signed ? static_cast<int32_t>(num_bits) : static_cast<int64_t>(num_bits);
    int64_t den_v = is_signed ? static_cast<int32_t>(den_bits) : static_cast<int64_t>(den_bits);
    bool negative = (num_v < 0) != (den_v < 0);
    auto magnitude = [](int64_t v) { return static_cast<uint64_t>(v < 0 ? -v : v); };
    if (std::size_t len = short_decimal(out, n, negative, magnitude(num_v), magnitude(den_v))) return len;
    return format_double(out, n, q, false, RATIONAL_DIGITS);
}

}  // namespace ravelin
