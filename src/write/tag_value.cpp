// Tag values from text: what ravelin_set writes for a tag of the table,
// as the model holds values (numbers little-endian).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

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

// A whole number in decimal, a leading plus sign allowed.
bool whole(std::string_view s, int64_t *out) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out, 10);
    return !s.empty() && ec == std::errc{} && end == s.data() + s.size();
}

// A finite decimal number, as parse_decimal reads one.
bool decimal(std::string_view s, double *v) {
    char text[64];
    if (s.size() >= sizeof text) return false;
    std::memcpy(text, s.data(), s.size());
    text[s.size()] = 0;
    return parse_decimal(text, v);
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

// The whole numbers each integer type holds.
struct IntBounds {
    int64_t lo, hi;
};
constexpr IntBounds int_bounds(uint16_t type) {
    switch (type) {
        case TT_BYTE: return {0, UINT8_MAX};
        case TT_SBYTE: return {INT8_MIN, INT8_MAX};
        case TT_SHORT: return {0, UINT16_MAX};
        case TT_SSHORT: return {INT16_MIN, INT16_MAX};
        case TT_SLONG: return {INT32_MIN, INT32_MAX};
        default: return {0, UINT32_MAX};
    }
}

// One RATIONAL (is_signed: SRATIONAL) from "n/d" or a decimal number, its
// quotient in *v (NaN for LensInfo's 0/0). A zero denominator is no
// number; only 0/0 is taken, where unknown_ok (the "unknown" of LensInfo's
// focal lengths and apertures).
bool put_rational(std::string_view s, uint16_t type, bool unknown_ok, ByteBuf *out, double *v, Refusal *why) {
    bool is_signed = type == TT_SRATIONAL;
    const char *name = tiff_type_name(type);
    uint32_t n, d;
    std::size_t slash = s.find('/');
    if (slash != std::string_view::npos) {
        std::string_view ns = s.substr(0, slash), ds = s.substr(slash + 1);
        int64_t sn, sd;
        if (!whole(ns, &sn) || !whole(ds, &sd)) return refuse(why, "not a number");
        IntBounds b = int_bounds(is_signed ? TT_SLONG : TT_LONG);
        if ((sn < 0 || sd < 0) && !is_signed) return refuse(why, "negative; %s is unsigned", name);
        if (sn < b.lo || sn > b.hi || sd < b.lo || sd > b.hi) return refuse(why, "out of range of %s", name);
        if (sd == 0 && (sn != 0 || !unknown_ok)) return refuse(why, "zero denominator");
        n = static_cast<uint32_t>(sn), d = static_cast<uint32_t>(sd);
        *v = sd ? static_cast<double>(sn) / static_cast<double>(sd) : std::nan("");
    } else {
        if (!decimal(s, v)) return refuse(why, "not a number");
        bool negative = *v < 0;
        if (negative && !is_signed) return refuse(why, "negative; %s is unsigned", name);
        uint64_t un, ud;
        if (!closest_fraction(std::fabs(*v), is_signed ? INT32_MAX : UINT32_MAX, &un, &ud))
            return refuse(why, "out of range of %s", name);
        n = negative ? static_cast<uint32_t>(-static_cast<int64_t>(un)) : static_cast<uint32_t>(un);
        d = static_cast<uint32_t>(ud);
    }
    if (unsigned char *p = buf_reserve(out, 8)) {  // else the caller sees out->failed
        put_le32(p, n);
        put_le32(p + 4, d);
    }
    return true;
}

bool put_integer(std::string_view s, uint16_t type, ByteBuf *out, double *v, Refusal *why) {
    int64_t x;
    if (!whole(s, &x)) return refuse(why, "not a whole number");
    IntBounds b = int_bounds(type);
    if (x < b.lo || x > b.hi)
        return refuse(why, "%s takes %lld to %lld", tiff_type_name(type), static_cast<long long>(b.lo),
                      static_cast<long long>(b.hi));
    *v = static_cast<double>(x);
    unsigned size = tiff_elem_size(type);
    unsigned char *p = buf_reserve(out, size);
    if (!p) return true;
    if (size == 1) *p = static_cast<unsigned char>(x);
    else if (size == 2) put_le16(p, static_cast<uint16_t>(x));
    else put_le32(p, static_cast<uint32_t>(x));
    return true;
}

// FLOAT and DOUBLE as their IEEE bits, little-endian.
bool put_real(std::string_view s, uint16_t type, ByteBuf *out, double *v, Refusal *why) {
    if (!decimal(s, v)) return refuse(why, "not a number");
    unsigned char *p = nullptr;
    if (type == TT_FLOAT) {
        if (std::fabs(*v) > std::numeric_limits<float>::max()) return refuse(why, "out of range of FLOAT");
        if ((p = buf_reserve(out, 4))) put_le32(p, std::bit_cast<uint32_t>(static_cast<float>(*v)));
    } else if ((p = buf_reserve(out, 8))) {
        auto bits = std::bit_cast<uint64_t>(*v);
        put_le32(p, static_cast<uint32_t>(bits));
        put_le32(p + 4, static_cast<uint32_t>(bits >> 32));
    }
    return true;
}

bool is_allowed(const TagRow &row, double v) {
    if (row.allowed.empty() || std::isnan(v)) return true;
    for (const ValueRange &r : row.allowed)
        if (v >= r.lo && v <= r.hi) return true;
    return false;
}

bool refuse_not_allowed(const TagRow &row, Refusal *why) {
    char values[96];
    tag_values_text(row, values, sizeof values);
    return refuse(why, "must be %s", values);
}

// Degrees, minutes and seconds, each below the next unit, the whole at
// most limit degrees.
bool dms_ok(const double v[3], double limit, Refusal *why) {
    if (v[1] >= 60 || v[2] >= 60) return refuse(why, "minutes and seconds must be below 60");
    if (v[0] + v[1] / 60 + v[2] / 3600 > limit) return refuse(why, "more than %g degrees", limit);
    return true;
}

// A time of day in UTC; a leap second may reach 60.
bool time_ok(const double v[3], Refusal *why) {
    if (v[0] >= 24 || v[1] >= 60 || v[2] >= 61) return refuse(why, "no such time of day");
    return true;
}

// Numbers separated by spaces or commas (and the form's own separator): as
// many as the row's count says, at least one.
TagText numbers(const TagRow &row, std::string_view text, ByteBuf *out, uint32_t *count, Refusal *why) {
    char extra = row.form == ValueForm::time_of_day ? ':' : row.form == ValueForm::version ? '.' : ' ';
    double first[3] = {0, 0, 0};
    uint32_t n = 0;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && (is_separator(text[i]) || text[i] == extra)) i++;
        if (i == text.size()) break;
        std::size_t j = i;
        while (j < text.size() && !is_separator(text[j]) && text[j] != extra) j++;
        std::string_view tok = text.substr(i, j - i);
        double v = 0;
        bool ok = false;
        switch (row.type) {
            case TT_RATIONAL:
            case TT_SRATIONAL: ok = put_rational(tok, row.type, row.id == TAG_LENS_INFO, out, &v, why); break;
            case TT_FLOAT:
            case TT_DOUBLE: ok = put_real(tok, row.type, out, &v, why); break;
            default: ok = put_integer(tok, row.type, out, &v, why); break;
        }
        if (ok && !is_allowed(row, v)) ok = refuse_not_allowed(row, why);
        if (!ok) return TagText::bad_value;
        if (n < 3) first[n] = v;
        if (++n > MAX_VALUES) {
            refuse(why, "more than %u values", MAX_VALUES);
            return TagText::bad_value;
        }
        i = j;
    }
    uint32_t most = row.count_max > row.count ? row.count_max : row.count;
    if (n == 0 || (row.count && (n < row.count || n > most))) {
        char counts[16];
        tag_count_text(row, counts, sizeof counts);
        if (n == 0) refuse(why, "no number");
        else refuse(why, "takes %s value%s, not %u", counts, std::strcmp(counts, "1") ? "s" : "", n);
        return TagText::bad_value;
    }
    bool ok = true;
    if (row.form == ValueForm::latitude || row.form == ValueForm::longitude)
        ok = dms_ok(first, row.form == ValueForm::latitude ? 90 : 180, why);
    else if (row.form == ValueForm::time_of_day)
        ok = time_ok(first, why);
    if (!ok) return TagText::bad_value;
    *count = n;
    return TagText::ok;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A field of n digits at s, or of n blanks (unknown: *v then -1).
bool field(const char *s, int n, int *v) {
    bool blank = true, digits = true;
    int x = 0;
    for (int i = 0; i < n; i++) {
        blank &= s[i] == ' ';
        digits &= is_digit(s[i]);
        x = x * 10 + (s[i] - '0');
    }
    *v = blank ? -1 : x;
    return blank || digits;
}

constexpr int days_in_month(int year, int month) {
    constexpr int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = year < 0 || (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
    return month == 2 && !leap ? 28 : DAYS[month - 1];
}

// "YYYY:MM:DD" at s (10 characters), blanks for unknown fields.
bool date_ok(const char *s, Refusal *why) {
    int y, m, d;
    if (!field(s, 4, &y) || s[4] != ':' || !field(s + 5, 2, &m) || s[7] != ':' || !field(s + 8, 2, &d))
        return false;
    if (m == 0 || m > 12) return refuse(why, "no month %02d", m);
    if (d == 0 || d > (m > 0 ? days_in_month(y, m) : 31)) return refuse(why, "no day %02d in that month", d);
    return true;
}

// "HH:MM:SS" at s (8 characters), blanks for unknown fields.
bool clock_ok(const char *s, Refusal *why) {
    int h, m, sec;
    if (!field(s, 2, &h) || s[2] != ':' || !field(s + 3, 2, &m) || s[5] != ':' || !field(s + 6, 2, &sec))
        return false;
    if (h > 23 || m > 59 || sec > 59) return refuse(why, "no such time of day");
    return true;
}

bool all_blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Text of an ASCII tag in the row's form: 'why' says what is wrong.
bool ascii_ok(const TagRow &row, std::string_view s, Refusal *why) {
    why->text[0] = 0;
    bool ok = true;
    switch (row.form) {
        case ValueForm::date_time:
            // EXIF: unknown parts blank, or the whole value blank.
            ok = s.size() == 19 && (all_blank(s) || (date_ok(s.data(), why) && s[10] == ' ' &&
                                                     clock_ok(s.data() + 11, why)));
            break;
        case ValueForm::date: ok = s.size() == 10 && (all_blank(s) || date_ok(s.data(), why)); break;
        case ValueForm::offset_time: {
            int h = 0, m = 0;
            ok = s.size() == 6 && (all_blank(s) || ((s[0] == '+' || s[0] == '-') && field(s.data() + 1, 2, &h) &&
                                                    s[3] == ':' && field(s.data() + 4, 2, &m) && h >= 0 && m >= 0));
            if (ok && !all_blank(s) && (h > 23 || m > 59)) return refuse(why, "no such offset");
            break;
        }
        case ValueForm::digits: ok = !s.empty() && std::all_of(s.begin(), s.end(), is_digit); break;
        default:
            if (!row.allowed.empty()) {
                if (s.size() != 1 || !is_allowed(row, static_cast<unsigned char>(s[0])))
                    return refuse_not_allowed(row, why);
            } else if (row.count && s.size() + 1 != row.count) {
                return refuse(why, "takes %u characters", row.count - 1u);
            }
    }
    if (!ok && !why->text[0]) {
        char form[96];
        tag_values_text(row, form, sizeof form);
        refuse(why, "not %s", form);
    }
    return ok;
}

}  // namespace

bool refuse(Refusal *why, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why->text, sizeof why->text, fmt, ap);
    va_end(ap);
    return false;
}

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

TagText tag_value(const TagRow &row, const char *text, ByteBuf *out, uint32_t *count, Refusal *why) {
    std::size_t n = std::strlen(text);
    auto bad = [why](const char *reason) {
        refuse(why, "%s", reason);
        return TagText::bad_value;
    };
    switch (row.form) {
        case ValueForm::ucs2:  // UCS-2 text with a 2-byte NUL
            if (!utf8_to_utf16le(text, out)) return bad("not UTF-8");
            break;
        case ValueForm::comment:
        case ValueForm::coded_ascii: {
            bool ascii = is_ascii_text(text);
            if (!ascii && row.form == ValueForm::coded_ascii) return bad("not ASCII");
            buf_put(out, ascii ? USER_COMMENT_ASCII : USER_COMMENT_UNICODE, USER_COMMENT_PREFIX);
            if (ascii) {
                buf_put(out, text, n);
            } else {
                if (!utf8_to_utf16le(text, out)) return bad("not UTF-8");
                if (!out->failed) out->len -= 2;  // no NUL: the count ends the text
            }
            break;
        }
        default:
            if (row.type == TT_ASCII) {
                if (!ascii_ok(row, {text, n}, why)) return TagText::bad_value;
                buf_put(out, text, n + 1);  // the text's own NUL ends the value
                break;
            }
            if (!tiff_type_numeric(row.type)) return TagText::not_text;
            if (TagText t = numbers(row, text, out, count, why); t != TagText::ok) return t;
            return out->failed ? TagText::no_memory : TagText::ok;
    }
    if (out->failed) return TagText::no_memory;
    if (out->len > UINT32_MAX) return bad("too long");
    *count = static_cast<uint32_t>(out->len);
    return TagText::ok;
}

}  // namespace ravelin
