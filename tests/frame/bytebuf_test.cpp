/*
 * Pins down the helpers that build output text: the growing byte buffer, the JSON and hex writers
 * on top of it, the name comparisons and the number formatters. The writers append to a ByteBuf
 * held by a guard, and the tests read back its bytes, length and capacity. Number formatting is
 * compared with snprintf, so the expected text is computed instead of listed. Exact capacities and
 * lengths are part of what is checked, so a change in growth policy shows up here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "frame/frame.h"

using namespace ravelin;

namespace {
// Goes by the length, so the buffer needs no terminating NUL.
std::string text(const ByteBuf &b) { return std::string(reinterpret_cast<char *>(b.data), b.len); }
}  // namespace

TEST(ByteBuf, GrowthFirst1024ThenDoublingOrExactlyNeeded) {
    ByteBuf a{};
    ByteBufGuard ga{&a};
    buf_put8(&a, 'x');
    EXPECT_EQ(a.cap, 1024u);
    std::string big(1500, 'y');
    // With the one byte already there, 1501 are needed. That is more than 1024 but fits the
    // doubled capacity, so 2048 is chosen over the exact size.
    buf_puts(&a, big.c_str());
    EXPECT_EQ(a.cap, 2048u);

    ByteBuf b{};
    ByteBufGuard gb{&b};
    std::string huge(3000, 'z');
    buf_puts(&b, huge.c_str());
    EXPECT_EQ(b.cap, 3000u);  // larger than 1024: exactly the size

    ByteBuf c{};
    ByteBufGuard gc{&c};
    buf_put8(&c, 1);
    std::string more(2500, 'w');
    buf_puts(&c, more.c_str());  // needs 2501 > 2048: straight to 2501
    EXPECT_EQ(c.cap, 2501u);
    EXPECT_EQ(c.len, 2501u);
}

TEST(ByteBuf, FailedGrowthIsStickyAndKeepsBytes) {
    ByteBuf b{};
    ByteBufGuard g{&b};
    buf_puts(&b, "ab");
    std::string big(5000, 'q');
    // Set after "ab" has been stored, so the failure hits a buffer that already holds 1024 bytes
    // of capacity and two of content. It is put back to 0 right after the one call.
    fx::fail_alloc_at(1);
    buf_puts(&b, big.c_str());
    fx::fail_alloc_at(0);
    EXPECT_EQ(b.failed, 1);
    EXPECT_EQ(b.len, 2u);
    EXPECT_EQ(b.cap, 1024u);
    // One more byte would fit easily in the 1024 there are. It is still refused, because once
    // failed is set every writer tried here leaves the buffer alone; otherwise the output could
    // carry on with a gap in the middle.
    buf_put8(&b, 'c');
    json_str(&b, "x", 1);
    hex_emit(&b, "x", 1);
    EXPECT_EQ(buf_reserve(&b, 1), nullptr);
    EXPECT_EQ(text(b), "ab");
}

TEST(JsonStr, EscapesTable) {
    // An example of the Latin-1 fallback: F6 is no valid UTF-8 before 'r', so it is taken as
    // U+00F6 and written as C3 B6. For a broken sequence this happens byte by byte, so C0 AF
    // becomes C3 80 C2 AF. Control characters without a short escape use four lowercase hex
    // digits, and 7F and the slash pass unescaped.
    struct Case {
        std::string in, want;
    } cases[] = {
        {std::string("A\0B", 3), "\"A\\u0000B\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {"\x1b\x1f\x01", "\"\\u001b\\u001f\\u0001\""},
        {"\x7f/", "\"\x7f/\""},
        // Valid UTF-8 is kept; any other byte is its Latin-1 character.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""},
        {"\xa9 W\xf6rdehoff \xff", "\"\xc2\xa9 W\xc3\xb6rdehoff \xc3\xbf\""},
        {"\xc3", "\"\xc3\x83\""},                         // sequence cut by the end
        {"\xc3(", "\"\xc3\x83(\""},                       // lead byte without its continuation
        {"\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},            // overlong form
        {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""},  // UTF-8 of a surrogate
        {"\xf4\x90\x80\x80", "\"\xc3\xb4\xc2\x90\xc2\x80\xc2\x80\""},  // above U+10FFFF
        {"\x80\xc3\xa9", "\"\xc2\x80\xc3\xa9\""},       // stray continuation, then a valid pair
        {"", "\"\""},
    };
    for (const Case &c : cases) {
        ByteBuf b{};
        ByteBufGuard g{&b};
        json_str(&b, c.in.data(), c.in.size());
        EXPECT_EQ(text(b), c.want) << "input " << c.in;
        // Plain text goes over in blocks of up to 16 bytes: the same at every
        // place in a block, and with plain blocks before and after.
        for (std::size_t lead = 0; lead <= 17; lead++) {
            // Leads of 0 to 17 put the input at each offset of a 16-byte block and just beyond it,
            // and 19 bytes behind it are more than one full block. A sequence that was cut by the
            // end is now followed by 'z', which is no continuation byte, so the same result is
            // still right.
            std::string in = std::string(lead, 'a') + c.in + std::string(19, 'z');
            // The wanted text brings its own quotes, which are taken off before the padding goes
            // round it.
            std::string want = "\"" + std::string(lead, 'a') + c.want.substr(1, c.want.size() - 2) +
                               std::string(19, 'z') + "\"";
            ByteBuf w{};
            ByteBufGuard gw{&w};
            json_str(&w, in.data(), in.size());
            EXPECT_EQ(text(w), want) << "input " << c.in << " after " << lead << " bytes";
        }
    }
}

TEST(JsonStr, GivesBackTheUnusedReservation) {
    ByteBuf b{};
    ByteBufGuard g{&b};
    buf_put8(&b, '[');
    json_str(&b, "abc", 3);
    // This byte has to land directly behind the closing quote. If the length still covered
    // reserved but unused space, stray bytes would stand between the two.
    buf_put8(&b, ']');
    EXPECT_EQ(text(b), "[\"abc\"]");
}

TEST(HexEmit, LowercaseAndCutAt256Bytes) {
    ByteBuf b{};
    ByteBufGuard g{&b};
    unsigned char raw[300];
    // The cast wraps at 256, so the bytes run from 00 to FF and start again. The last one inside
    // the limit is therefore FF.
    for (int i = 0; i < 300; i++) raw[i] = static_cast<unsigned char>(i);
    hex_emit(&b, raw, 300);
    // 256 bytes at two digits each, plus two quotes, make 514. The last nine characters start at
    // 505: four bytes and the closing quote.
    ASSERT_EQ(b.len, 514u);
    EXPECT_EQ(text(b).substr(0, 9), "\"00010203");
    EXPECT_EQ(text(b).substr(505), "fcfdfeff\"");
    ByteBuf e{};
    ByteBufGuard ge{&e};
    hex_emit(&e, raw, 0);
    EXPECT_EQ(text(e), "\"\"");
}

// '@' and '`' differ only in bit 0x20, just as 'A' and 'a' do, and so do '_' and 7F. Folding by
// that bit alone would wrongly make them equal. In the looser comparison a name may end where the
// other has a space, so "Make" matches "Make " but not "Make1".
TEST(NameEq, WholeNamesOrUpToASpace) {
    struct Case {
        const char *a, *b;
        bool whole, until_space;
    } cases[] = {
        {"iptc:IIM10", "IPTC:iim10", true, true},
        {"iptc:IIM10", "iptc:IIM10 trailing words", false, true},
        {"Model", "Model Year", false, true},
        {"Copyright", "Copyright Notice", false, true},
        {"Creation Time", "creation time", true, true},
        {"Creation Time", "Creation Date", false, false},
        {"iptc:IIM10", "iptc:IIM1", false, false},
        {"Make", "Make1", false, false},
        {"Make", "Mak", false, false},
        {"Make", "Make ", false, true},
        {"", "", true, true},
        {"", " ", false, true},
        {"a@", "A`", false, false},  // only letters fold
        {"a_", "A\x7f", false, false},
        {"Make", "Model", false, false},
    };
    for (const Case &c : cases) {
        // Both orders are tried, since either argument may be the longer one.
        for (bool swap : {false, true}) {
            const char *x = swap ? c.b : c.a, *y = swap ? c.a : c.b;
            EXPECT_EQ(name_eq(x, y), c.whole) << x << " vs " << y;
            EXPECT_EQ(name_eq_until_space(x, y), c.until_space) << x << " vs " << y;
        }
    }
}

TEST(FormatDouble, MatchesPrintfInTheCLocale) {
    // The process runs in the C locale here, so snprintf is the reference.
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.004, 2.8, 1.0 / 3, -1.0 / 3, 123456.7,
                             1234567.8, 1e-5, 3.33333e-7, 0.000123456789, 9.9999995, 99999.95,
                             999999.5, 4294967295.0, -2147483648.0, 1e300, 40.446144444,
                             -79.98203333, 287.3, 123.455, 0.125, 2.675, 1e15, 5e-324};
    for (double v : values) {
        for (auto [fixed, prec] : {std::pair{false, 6}, std::pair{true, 6}, std::pair{true, 2}}) {
            // The longest text is 1e300 with six decimals: 301 digits, a point and six more, 308
            // characters and the NUL.
            char want[400], have[400];
            std::snprintf(want, sizeof want, fixed ? "%.*f" : "%.*g", prec, v);
            std::size_t n = format_double(have, sizeof have, v, fixed, prec);
            EXPECT_STREQ(have, want) << v << (fixed ? " fixed " : " general ") << prec;
            EXPECT_EQ(n, std::strlen(want));
        }
    }
    char small[4];
    // The result needs six bytes with its NUL and there are four. Nothing is cut short: the length
    // is 0 and the text empty.
    EXPECT_EQ(format_double(small, sizeof small, 12.5, true, 2), 0u);  // "12.50" does not fit
    EXPECT_STREQ(small, "");
}

TEST(FormatRational, IntegersOrPrintfsSixDigits) {
    // The reference: "0" for a zero denominator, an integer for an integral
    // quotient, else printf's "%.6g" of the quotient.
    auto check = [](uint32_t num, uint32_t den, bool is_signed) {
        char want[64], have[64];
        // The signed reading reinterprets the same 32 bits, so 4294967295 counts as -1.
        double q = is_signed ? static_cast<double>(static_cast<int32_t>(num)) / static_cast<int32_t>(den)
                             : static_cast<double>(num) / den;
        // This test has to come first. Dividing by zero gives an infinity or NaN, and converting
        // that to long long would be undefined. The integer branch prints 123456789/1 in full,
        // where "%.6g" would give 1.23457e+08, and turns a negative zero into "0".
        if (den == 0)
            std::snprintf(want, sizeof want, "0");
        else if (q == static_cast<double>(static_cast<long long>(q)))
            std::snprintf(want, sizeof want, "%lld", static_cast<long long>(q));
        else
            std::snprintf(want, sizeof want, "%.6g", q);
        std::size_t n = format_rational(have, sizeof have, num, den, is_signed);
        // Inside the lambda a failed assertion leaves only this call, so the loops below carry on
        // with the next pair.
        ASSERT_STREQ(have, want) << num << "/" << den << (is_signed ? " signed" : "");
        ASSERT_EQ(n, std::strlen(want));
    };
    for (uint32_t num = 0; num <= 700; num++)
        for (uint32_t den = 0; den <= 700; den++) check(num, den, false);
    // Denominators of 2s and 5s give the short decimals; the others and
    // long numerators go through rounding.
    std::vector<uint32_t> dens, nums = {1, 3, 7, 99, 255, 999999, 1000001, 123456789, 2147483647u,
                                        2147483648u, 4294967295u};
    // Both counters are 64 bits wide so that they can pass the limit and end the loops. In 32
    // bits, doubling 2147483648 would wrap to 0, which stays 0 and never ends.
    for (uint64_t two = 1; two <= 0xFFFFFFFFu; two *= 2)
        for (uint64_t d = two; d <= 0xFFFFFFFFu; d *= 5) dens.push_back(static_cast<uint32_t>(d));
    dens.insert(dens.end(), {3, 6, 7, 12, 65536 * 3, 4294967295u, 4294967294u});
    for (uint32_t den : dens)
        for (uint32_t num : nums)
            for (uint32_t k : {1u, 2u, 5u, 10u, 16u, 125u})
                for (bool is_signed : {false, true}) {
                    // The product may wrap, which is well defined for unsigned values and adds
                    // further patterns: 2147483648 * 2 becomes 0.
                    check(num * k, den, is_signed);
                    // For a denominator of 3 this gives 4294967293, which is -3 when read as
                    // signed and a very large denominator when not.
                    check(num * k, 0u - den, is_signed);  // the negative denominator as SRATIONAL bits
                }
    // Six bytes mark the limit exactly: "0.0625" needs seven with its NUL, "0.125" needs six.
    char small[6];
    EXPECT_EQ(format_rational(small, sizeof small, 1, 16, false), 0u);  // "0.0625" does not fit
    EXPECT_STREQ(small, "");
    EXPECT_EQ(format_rational(small, sizeof small, 1, 8, false), 5u);
    EXPECT_STREQ(small, "0.125");
}
