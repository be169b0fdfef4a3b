// EXIF directories as JSON members: keys, values by type, the limits, the
// sub-directory pointers and the reads at the edge of the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "report/report.h"
#include "report_support.h"

using namespace ravelin;
using fx::Bytes;
using rt::worked_example;
using fx::TiffDir;
using fx::TiffValue;

namespace {

// The members of IFD0 of a TIFF block, as the report renders them.
std::string render(const Bytes &block) {
    // Follows the path of a real block: the header is checked, the IFD0 offset is read from byte
    // 4, and the members are written without the surrounding braces. The text is copied into the
    // string before the guard's scope ends.
    TiffReader r;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void; a bad header is
    // reported and rendering still goes on.
    EXPECT_TRUE(tiff_init(&r, block.data(), block.size()));
    ByteBuf b{};
    ByteBufGuard g{&b};
    exif_ifd_json(&b, &r, tf32(&r, 4), 0, 0);
    EXPECT_FALSE(b.failed);
    return std::string(reinterpret_cast<const char *>(b.data), b.len);
}

// One IFD0 entry (Orientation, a tag whose name is known) of the value.
std::string render_one(const TiffValue &v, bool big_endian = false, uint16_t tag = 0x0112) {
    // The key depends on the tag and the value text mostly on the type, so one known tag can carry
    // any type under test. Tags with a text form of their own, such as UserComment, are passed in
    // explicitly.
    return render(fx::tiff({TiffDir{{{tag, v}}}}, big_endian));
}

// Patches a finished block in place. The bytes go in little-endian, which suits blocks built in
// the default order and not big-endian ones, and the caller must keep the whole number inside the
// block.
void put16le(Bytes &b, size_t at, uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void put32le(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (v >> (8 * i)) & 0xFF;
}

}  // namespace

// The rendered text must not depend on the byte order. It also shows two treatments of raw bytes:
// ExifVersion comes out as hex digits, UserComment as text.
TEST(ExifJson, WorkedExampleInBothByteOrders) {
    const std::string want =
        "\"Make\":\"ABC\",\"Orientation\":1,\"XResolution\":72,\"Exif\":{\"ExposureTime\":0.004,"
        "\"FNumber\":2.8,\"ISO\":200,\"ExifVersion\":\"30323331\",\"UserComment\":\"hi\"}";
    EXPECT_EQ(render(worked_example(false)), want);
    EXPECT_EQ(render(worked_example(true)), want);
}

// Values are given as type, count and little-endian bytes. For example, the SSHORT bytes FB FF
// form 0xFFFB, which is -5. A single BYTE is a number while several are hex, and UNDEFINED is hex
// even for one byte. NaN and infinity become null, since JSON has no number for them.
TEST(ExifJson, ValuesByTypeInBothByteOrders) {
    struct Case {
        const char *what;
        TiffValue value;
        const char *want;  // the value text after "Orientation":
    } cases[] = {
        {"BYTE 200", fx::bytes_(1, {200}), "200"},
        {"SBYTE 200 is -56", fx::bytes_(6, {200}), "-56"},
        {"SHORT 40000", fx::shorts({40000}), "40000"},
        {"LONG max", fx::longs({4294967295u}), "4294967295"},
        {"SHORT list", fx::shorts({1, 2, 3}), "[1,2,3]"},
        {"LONG list out of line", fx::longs({7, 65536, 4294967295u}), "[7,65536,4294967295]"},
        {"BYTE list is hex", fx::bytes_(1, {1, 2, 3}), "\"010203\""},
        {"SBYTE list is hex", fx::bytes_(6, {0xFF, 0x80}), "\"ff80\""},
        {"UNDEFINED of one byte is hex", fx::bytes_(7, {0xAB}), "\"ab\""},
        {"ASCII cut at its first NUL", fx::bytes_(2, {'A', 0, 'B'}), "\"A\""},
        {"ASCII without NUL whole", fx::bytes_(2, fx::bytes("ABCDE")), "\"ABCDE\""},
        {"ASCII escaped, high bytes kept", fx::ascii("a\"\\\n\xC3\xA9"), "\"a\\\"\\\\\\n\xC3\xA9\""},
        {"RATIONAL", fx::rationals({{1, 3}}), "0.333333"},
        {"SRATIONAL negative", fx::rationals({{static_cast<uint32_t>(-7), 2}}, 10), "-3.5"},
        {"RATIONAL list with zero denominator", fx::rationals({{1, 2}, {3, 0}}), "[0.5,0]"},
        {"SRATIONAL list", fx::rationals({{static_cast<uint32_t>(-1), 4}, {9, 3}}, 10), "[-0.25,3]"},
        {"SSHORT", {8, 1, {0xFB, 0xFF}}, "-5"},
        {"SLONG", {9, 1, {0xF0, 0xF1, 0xFF, 0xFF}}, "-3600"},
        {"SSHORT list", {8, 2, {1, 0, 0xFF, 0xFF}}, "[1,-1]"},
        {"FLOAT", {11, 1, {0, 0, 0xC0, 0xBF}}, "-1.5"},
        {"FLOAT a third, every digit it holds", {11, 1, {0xAB, 0xAA, 0xAA, 0x3E}}, "0.333333343"},
        {"FLOAT NaN", {11, 1, {0, 0, 0xC0, 0x7F}}, "null"},
        {"DOUBLE", {12, 1, {0, 0, 0, 0, 0, 0, 4, 0x40}}, "2.5"},
        {"DOUBLE infinity", {12, 1, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}}, "null"},
        {"type 0", {0, 1, {1}}, "null"},
        {"count 0", {3, 0, {}}, "null"},
    };
    // The expected text is the same for II and MM, so a reader that forgets to swap one of the
    // types fails in the second round.
    for (const Case &c : cases) {
        for (bool be : {false, true}) {
            EXPECT_EQ(render_one(c.value, be), std::string("\"Orientation\":") + c.want)
                << c.what << (be ? " (MM)" : " (II)");
        }
    }
}

// Each kind of value has its own limit: 4096 bytes of text, 256 raw bytes (512 hex digits), 64
// integers and 16 rationals. What lies beyond is dropped without a mark, and the closing quote or
// bracket is still written.
TEST(ExifJson, LongValuesAreCutAtTheirLimits) {
    std::string text(5000, 'x');
    EXPECT_EQ(render_one(fx::ascii(text)), "\"Orientation\":\"" + std::string(4096, 'x') + "\"");

    Bytes raw(300);
    // The cast wraps at 256, so the bytes run from 00 to ff and start over at 00. The expected hex
    // stops after ff, just before the repeat.
    for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<uint8_t>(i);
    std::string hex;
    for (size_t i = 0; i < 256; i++) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(i));
        hex += two;
    }
    EXPECT_EQ(render_one(fx::bytes_(7, raw)), "\"Orientation\":\"" + hex + "\"");

    // Type 3 with 100 elements, appended low byte first. It is rendered big-endian below, so the
    // limit is tested together with the swapping of elements.
    TiffValue shorts{3, 100, {}};
    std::string want_shorts = "[";
    for (int i = 0; i < 100; i++) {
        shorts.le.push_back(static_cast<uint8_t>(i));
        shorts.le.push_back(0);
        // Elements 0 to 63 are expected, with a comma before each one but the first.
        if (i < 64) want_shorts += (i ? "," : "") + std::to_string(i);
    }
    EXPECT_EQ(render_one(shorts, true), "\"Orientation\":" + want_shorts + "]");

    TiffValue rats{5, 20, {}};
    std::string want_rats = "[";
    for (int i = 0; i < 20; i++) {
        // One rational i/1, numerator first. Twenty are stored and 0 to 15 are expected back.
        Bytes el = {static_cast<uint8_t>(i), 0, 0, 0, 1, 0, 0, 0};
        rats.le.insert(rats.le.end(), el.begin(), el.end());
        if (i < 16) want_rats += (i ? "," : "") + std::to_string(i);
    }
    EXPECT_EQ(render_one(rats), "\"Orientation\":" + want_rats + "]");
}

TEST(ExifJson, ArraysHoldNoMoreThanTheLocatedBytes) {
    // A SHORT list declaring more elements than the block holds is capped to
    // the block's length by the reader, so it is located only at offset 0:
    // the whole 26-byte block is the value, 13 elements.
    Bytes b = fx::tiff({TiffDir{{{0x0112, fx::shorts({1, 2, 3})}}}});
    // The entry starts at 10, after the 8-byte header and the 2-byte entry count. Tag and type
    // take 4 bytes, so the count is at 14 and the value offset at 18.
    put32le(b, 8 + 2 + 4, 1000);  // count
    put32le(b, 8 + 2 + 8, 0);     // value offset
    // 26 is header 8, entry count 2, one entry 12 and next-directory offset 4; the three original
    // shorts behind them are cut off.
    b.resize(26);
    std::string got = render(b);
    // The numbers are the block itself read as shorts: 18761 is "II", then 42, the IFD0 offset
    // 8,0, one entry, tag 274 (0x0112), type 3, the count 1000,0 and the value offset 0,0. The
    // next-directory offset supplies the last two zeros.
    EXPECT_EQ(got.rfind("\"Orientation\":[18761,42,8,0,1,274,3,1000,0,0,0,", 0), 0u) << got;
    // Twelve commas make 13 elements, so nothing was read past the 26 bytes.
    EXPECT_EQ(std::count(got.begin(), got.end(), ','), 12) << got;
}

// A pointer is followed when it is a single LONG and stands in a directory that may hold it;
// otherwise it is rendered like any other value. Names depend on the directory as well: tag 0x0002
// is unknown in IFD0 but GPSLatitude in the GPS directory. Repeated names stay repeated, in entry
// order.
TEST(ExifJson, KeysAndPointers) {
    struct Case {
        const char *what;
        std::vector<TiffDir> dirs;
        const char *want;
    } cases[] = {
        {"unknown tag in IFD0", {TiffDir{{{0x0002, fx::shorts({5})}}}}, "\"Unknown_0x0002\":5"},
        {"EXIF 2.3 and vendor tags of one name, each by its own row",
         {TiffDir{{{0xA434, fx::ascii("L")}, {0xA431, fx::ascii("new")}, {0xFDE9, fx::ascii("old")}}}},
         "\"LensModel\":\"L\",\"SerialNumber\":\"new\",\"SerialNumber\":\"old\""},
        {"duplicate names all rendered",
         {TiffDir{{{0xA403, fx::shorts({1})}, {0xFE4E, fx::shorts({0})}, {0xA403, fx::shorts({2})}}}},
         "\"WhiteBalance\":1,\"WhiteBalance\":0,\"WhiteBalance\":2"},
        {"GPS directory with GPS names, unknown tag, no pointers",
         {TiffDir{{{0x8825, {}, 1}}},
          TiffDir{{{0x0001, fx::ascii("N")}, {0x0020, fx::shorts({1})}, {0x8769, fx::longs({8})}}}},
         "\"GPS\":{\"GPSLatitudeRef\":\"N\",\"Unknown_0x0020\":1,\"Unknown_0x8769\":8}"},
        {"Exif pointer of type SHORT is a plain value", {TiffDir{{{0x8769, fx::shorts({8})}}}},
         "\"ExifOffset\":8"},
        {"Exif pointer with count 2 is a plain array", {TiffDir{{{0x8769, fx::longs({8, 8})}}}},
         "\"ExifOffset\":[8,8]"},
        {"GPS pointer inside the Exif directory is followed",
         {TiffDir{{{0x8769, {}, 1}}}, TiffDir{{{0x8825, {}, 2}}}, TiffDir{{{0x0002, fx::rationals({{1, 2}})}}}},
         "\"Exif\":{\"GPS\":{\"GPSLatitude\":0.5}}"},
        {"pointer back to IFD0 nests once: the Exif directory's own is a value", {TiffDir{{{0x8769, {}, 0}}}},
         "\"Exif\":{\"ExifOffset\":8}"},
        {"empty directory", {TiffDir{{{0x8769, {}, 1}}}, TiffDir{}}, "\"Exif\":{}"},
    };
    for (const Case &c : cases) EXPECT_EQ(render(fx::tiff(c.dirs)), c.want) << c.what;
}

// Damage to one entry must not cost the others: a bad pointer or value is replaced by a number or
// null, and the next entry is still rendered.
TEST(ExifJson, ReadsStopAtTheEndOfTheBlock) {
    // A pointer beyond the block is no pointer: its number, as the model
    // reads it, and the next member still follows.
    Bytes b = fx::tiff({TiffDir{{{0x8769, fx::longs({1000})}, {0x0112, fx::shorts({1})}}}});
    EXPECT_EQ(render(b), "\"ExifOffset\":1000,\"Orientation\":1");
    // A pointer whose directory count would need bytes past the end.
    put32le(b, 8 + 2 + 8, static_cast<uint32_t>(b.size() - 1));
    // The offset itself is inside the block, but the directory's entry count takes two bytes and
    // just one is left.
    EXPECT_EQ(render(b), "\"ExifOffset\":" + std::to_string(b.size() - 1) + ",\"Orientation\":1");

    // Value offset beyond the block: null.
    Bytes v = fx::tiff({TiffDir{{{0x010F, fx::ascii("long enough")}, {0x0112, fx::shorts({1})}}}});
    // The value now starts four bytes before the end. It needs more than that for its eleven
    // letters, so it is refused as a whole instead of being shortened.
    put32le(v, 8 + 2 + 8, static_cast<uint32_t>(v.size() - 4));
    EXPECT_EQ(render(v), "\"Make\":null,\"Orientation\":1");

    // IFD0 declares two entries, the block ends inside the second.
    Bytes cut = fx::tiff({TiffDir{{{0x0112, fx::shorts({1})}, {0x0112, fx::shorts({2})}}}});
    // Header, entry count and the first entry are complete; the second entry has 11 of its 12
    // bytes and is dropped, although the count still says two.
    cut.resize(8 + 2 + 12 + 11);
    EXPECT_EQ(render(cut), "\"Orientation\":1");
}

// Entries beyond the 512th are ignored even though the block really holds all 600, so the limit
// comes from the renderer and not from the data.
TEST(ExifJson, DirectoryOf600EntriesRendersItsFirst512) {
    const uint32_t declared = 600;
    Bytes b(8 + 2 + 12 * declared, 0);
    b[0] = b[1] = 'I';
    put16le(b, 2, 42);
    put32le(b, 4, 8);
    put16le(b, 8, declared);
    for (uint32_t i = 0; i < declared; i++) {
        // Each entry has the same tag, type SHORT and count 1. Its value is its own index, stored
        // inline, so the last value rendered tells where the loop stopped.
        size_t e = 10 + 12 * i;
        put16le(b, e, 0x0002);
        put16le(b, e + 2, 3);
        put32le(b, e + 4, 1);
        put16le(b, e + 8, static_cast<uint16_t>(i));
    }
    std::string got = render(b);
    size_t n = 0;
    // Searching again from at + 1 finds the next key, so n counts rendered members.
    for (size_t at = got.find("Unknown_0x0002"); at != std::string::npos; at = got.find("Unknown_0x0002", at + 1)) n++;
    EXPECT_EQ(n, 512u);
    EXPECT_TRUE(got.ends_with("\"Unknown_0x0002\":511")) << got.substr(got.size() - 40);

    // The same directory cut after 100 entries renders those 100.
    b.resize(10 + 12 * 100 + 5);
    // The block now ends 5 bytes into the entry with index 100. The directory still declares 600
    // entries, so the end of the block has to stop the loop before the limit does.
    got = render(b);
    EXPECT_TRUE(got.ends_with("\"Unknown_0x0002\":99")) << got.substr(got.size() - 40);
}

// Following each pointer on each level would multiply the output by 512 per level. After the first
// one is followed, the others must be written as plain values.
TEST(ExifJson, RepeatedSelfReferencesNestOnce) {
    // 512 Exif pointers back to IFD0: only IFD0's first is a pointer, so
    // they nest once, the rest plain numbers, never into 512^4 members.
    std::vector<fx::TiffEntry> entries(512, fx::TiffEntry{0x8769, {}, 0});
    Bytes block = fx::tiff({TiffDir{entries}});
    TiffReader r;
    ASSERT_TRUE(tiff_init(&r, block.data(), block.size()));
    ByteBuf b{};
    ByteBufGuard g{&b};
    exif_ifd_json(&b, &r, 8, 0, 0);
    std::string got(reinterpret_cast<const char *>(b.data), b.len);
    // Inside the nested directory the first entry is already a plain number, so the nesting ends
    // one level down.
    EXPECT_EQ(got.rfind("\"Exif\":{\"ExifOffset\":8,", 0), 0u) << got.substr(0, 80);
    // The sizeof is 16, the 15 characters of one member and the terminating NUL. The bound is
    // therefore 16384 bytes, enough for the 512 nested and 511 outer members but far below a
    // second level of nesting.
    EXPECT_LT(b.len, 2 * 512 * sizeof "\"ExifOffset\":8,");
}

// The first 8 bytes name the character code and are never part of the text. A comment with nothing
// after them is null, whereas one with just NULs after them is an empty string.
TEST(ExifJson, UserComment) {
    // The length is passed because a plain literal would end at its first NUL and lose the
    // padding.
    const std::string ascii_prefix("ASCII\0\0\0", 8);
    const std::string unicode_prefix("UNICODE\0", 8);
    struct Case {
        const char *what;
        TiffValue value;
        const char *want;
    } cases[] = {
        {"prefix only", fx::bytes_(7, fx::bytes(ascii_prefix)), "null"},
        {"shorter than the prefix", fx::bytes_(7, fx::bytes("ASC")), "null"},
        {"one text byte", fx::bytes_(7, fx::bytes(ascii_prefix + "x")), "\"x\""},
        {"NUL padding dropped", fx::bytes_(7, fx::bytes(ascii_prefix + std::string("hi\0\0\0", 5))), "\"hi\""},
        {"only NULs after the prefix", fx::bytes_(7, fx::bytes(ascii_prefix + std::string(4, '\0'))), "\"\""},
        {"UNICODE as UTF-8", fx::bytes_(7, fx::bytes(unicode_prefix + std::string("h\0\xe9\0\0\0", 6))),
         "\"h\xc3\xa9\""},
        {"undefined code", fx::bytes_(7, fx::bytes(std::string(8, '\0') + "hi")), "\"hi\""},
        {"JIS as its bytes, Latin-1 in JSON", fx::bytes_(7, fx::bytes(std::string("JIS\0\0\0\0\0\x1b\xa4", 10))),
         "\"\\u001b\xc2\xa4\""},
        {"of type ASCII, prefix not examined",
         fx::bytes_(2, fx::bytes(std::string("JIS\0\0\0\0\0ok\0", 11))), "\"ok\""},
        {"of a signed type, text like any", {8, 6, Bytes(12, 'a')}, "\"aaaa\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(render_one(c.value, false, 0x9286), std::string("\"UserComment\":") + c.want) << c.what;

    // A comment is cut at 1024 characters, well below the 4096 allowed for ordinary ASCII values.
    std::string got = render_one(fx::bytes_(7, fx::bytes(ascii_prefix + std::string(2000, 'c'))), false, 0x9286);
    EXPECT_EQ(got, "\"UserComment\":\"" + std::string(1024, 'c') + "\"");
}

TEST(ExifJson, XpTagsAsText) {
    // UTF-16 in little-endian order with a closing NUL: T, then U+00E9, then the surrogate pair
    // D83D DCF7, which is one character, U+1F4F7, and four bytes in UTF-8.
    const std::string title("T\0\xe9\0\x3d\xd8\xf7\xdc\0\0", 10);
    struct Case {
        const char *what;
        uint16_t tag;
        TiffValue value;
        const char *want;
    } cases[] = {
        {"BYTE XPTitle", 0x9C9B, fx::bytes_(1, fx::bytes(title)), "\"XPTitle\":\"T\xc3\xa9\xf0\x9f\x93\xb7\""},
        {"BYTE XPKeywords of one character", 0x9C9E, fx::bytes_(1, fx::bytes(std::string("k\0", 2))),
         "\"XPKeywords\":\"k\""},
        {"ASCII XPSubject stays text", 0x9C9F, fx::ascii("abc"), "\"XPSubject\":\"abc\""},
        {"UNDEFINED XPComment stays hex", 0x9C9C, fx::bytes_(7, fx::bytes(std::string("A\0", 2))),
         "\"XPComment\":\"4100\""},
    };
    // The expected text is the same in an MM block: the bytes of a BYTE value are not swapped, so
    // the decoder must read little-endian pairs whatever the block's order.
    for (const Case &c : cases)
        for (bool be : {false, true}) EXPECT_EQ(render_one(c.value, be, c.tag), c.want) << c.what;
}

// Quotients have six significant digits, so 1234567/10 gives 123457, while whole results such as
// 4294967295 keep all their digits. A zero denominator gives 0, and 0/-5 gives 0 without a minus
// sign. 0x80000000 over -1 is 2147483648, which does not fit a signed 32-bit integer, so the
// division cannot be done in that type.
TEST(RationalEmit, QuotientText) {
    struct Case {
        uint32_t num, den;
        bool is_signed;
        const char *want;
    } cases[] = {
        {72, 1, false, "72"},
        {1, 250, false, "0.004"},
        {28, 10, false, "2.8"},
        {1, 3, false, "0.333333"},
        {1234567, 10, false, "123457"},
        {12345678, 10, false, "1.23457e+06"},
        {5, 0, false, "0"},
        {static_cast<uint32_t>(-7), 2, true, "-3.5"},
        {0, static_cast<uint32_t>(-5), true, "0"},
        {4294967295u, 1, false, "4294967295"},
        {4294967295u, 1, true, "-1"},  // the same bits read as signed
        {0x80000000u, static_cast<uint32_t>(-1), true, "2147483648"},
        {1, 3000000, false, "3.33333e-07"},
    };
    for (const Case &c : cases) {
        for (bool le : {true, false}) {
            unsigned char el[8];
            for (int i = 0; i < 4; i++) {
                // Byte i takes bits from 8*i upward in little-endian order and from 8*(3-i) in
                // big-endian order: 250 is stored as FA 00 00 00 or as 00 00 00 FA.
                int shift = le ? 8 * i : 8 * (3 - i);
                el[i] = static_cast<unsigned char>(c.num >> shift);
                el[4 + i] = static_cast<unsigned char>(c.den >> shift);
            }
            ByteBuf b{};
            ByteBufGuard g{&b};
            // Called on the bare 8 bytes, numerator first, with no TIFF block around them; byte
            // order and sign are passed in by the caller.
            rational_emit(&b, el, le, c.is_signed);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data), b.len), c.want)
                << c.num << "/" << c.den << (le ? " II" : " MM");
        }
    }
}
