#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "decode/decode.h"
#include "fixtures.h"
#include "value_cases.h"
#include "ravelin.h"
#include "write/write.h"
#include "write_support.h"

using namespace ravelin;
using fx::Bytes;
using wt::Back;
using wt::count_with;
using wt::input_file;
using wt::last_with;
using wt::out_path;
using wt::value;

namespace {

// ravelin_set with the error text poisoned first.
int32_t set(const std::string &in, const std::string &out, const char *key, const char *value) {
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    return ravelin_set(in.c_str(), out.c_str(), key, value);
}

Bytes le32s(std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v)
        for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return b;
}

// A JPEG whose IFD0 holds a SHORT Make and an Artist, with Exif and IPTC.
Bytes camera_jpeg() {
    Bytes block = fx::tiff({{{{0x010F, fx::shorts({7})}, {0x013B, fx::ascii("old")},
                              {0x8769, {}, 1}}},
                            {{{0x829A, fx::rationals({{1, 60}})}}}});
    return fx::jpeg_with({fx::exif_app1(block),
                          fx::app13_iptc(fx::cat({fx::iim(2, 25, "one"), fx::iim(2, 5, "title"),
                                                  fx::iim(2, 25, "two")}))});
}

}  // namespace

TEST(Set, NullArguments) {
    std::string in = input_file("null.jpg", fx::tiny_jpeg());
    std::string out = out_path("null-out.jpg");
    const char *a[4] = {in.c_str(), out.c_str(), "Artist", "x"};
    for (int i = 0; i < 4; i++) {
        const char *arg[4] = {a[0], a[1], a[2], a[3]};
        arg[i] = nullptr;
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        EXPECT_EQ(ravelin_set(arg[0], arg[1], arg[2], arg[3]), 0);
        EXPECT_STREQ(ravelin_last_error(), "set: NULL argument (input/output/key/value)");
        EXPECT_FALSE(fx::file_exists(out));
    }
}

TEST(Set, InputFailures) {
    std::string out = out_path("fail-out.jpg");
    std::string missing = fx::temp_path("missing.jpg");
    EXPECT_EQ(set(missing, out, "Artist", "x"), 0);
    EXPECT_EQ(std::string(default_ctx().err), "cannot read " + missing + ": No such file or directory");

    // A BMP fails whatever the key and the output, once its pixels decode.
    for (const char *key : {"Artist", "Comment", "GPS:latitude"}) {
        EXPECT_EQ(set(fx::sample("rgb24.bmp"), out, key, "1"), 0);
        EXPECT_STREQ(default_ctx().err, "set: BMP has no metadata support");
    }
    Bytes broken_bmp = fx::cat({fx::bytes("BM"), Bytes(52, 0xEE)});
    EXPECT_EQ(set(input_file("broken.bmp", broken_bmp), out, "Artist", "x"), 0);
    EXPECT_EQ(std::string(default_ctx().err).rfind("cannot decode image (", 0), 0u) << default_ctx().err;

    // Loads (the marker walk is fine) but does not decode.
    Bytes junk = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xD9};
    EXPECT_EQ(set(input_file("undecodable.jpg", junk), out, "Artist", "x"), 0);
    EXPECT_EQ(std::string(default_ctx().err).rfind("cannot decode image (", 0), 0u) << default_ctx().err;
    EXPECT_FALSE(fx::file_exists(out));
}

TEST(Set, Ifd0TextKeys) {
    std::string in = input_file("cam.jpg", camera_jpeg());
    struct Case {
        const char *key;
        const char *value;
        uint16_t tag;
    } cases[] = {
        {"make", "ABC", 0x010F},  {"MAKE", "ABC", 0x010F},     {"Artist", "", 0x013B},
        {"DateTime", "2024:01:02 03:04:05", 0x0132},
        {"imagedescription", "desc", 0x010E},                  {"Copyright", "(c)", 0x8298},
    };
    for (const Case &c : cases) {
        std::string out = out_path("cam-set.jpg");
        ASSERT_EQ(set(in, out, c.key, c.value), 1) << c.key << ": " << default_ctx().err;
        EXPECT_STREQ(default_ctx().err, "");
        Back b(out);
        const IfdList &ifd0 = b.m->ifd0;
        EXPECT_EQ(count_with(ifd0, c.tag), 1) << c.key;
        const IfdEntry *e = last_with(ifd0, c.tag);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, TT_ASCII);
        EXPECT_EQ(e->count, std::strlen(c.value) + 1);
        EXPECT_EQ(value(e), fx::cat({fx::bytes(c.value), {0}})) << c.key;
        // The rest of the metadata is carried over.
        EXPECT_EQ(b.m->exif.count, 1) << c.key;
        EXPECT_EQ(b.m->iptc.count, 3) << c.key;
    }
}

// Title is XPTitle: UCS-2 little-endian in BYTEs with a two-byte NUL, from
// UTF-8; text that is not UTF-8 is refused.
TEST(Set, TitleIsUcs2) {
    std::string in = input_file("title.jpg", camera_jpeg());
    struct Case {
        const char *value;
        Bytes want;
    } cases[] = {
        {"", {0, 0}},
        {"T", {'T', 0, 0, 0}},
        {"Gr\xC3\xBC\xC3\x9F" "e", {'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0, 'e', 0, 0, 0}},
        {"\xE2\x82\xAC", {0xAC, 0x20, 0, 0}},                     // U+20AC
        {"\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},    // U+1F600, a surrogate pair
    };
    for (const Case &c : cases) {
        std::string out = out_path("title-out.jpg");
        ASSERT_EQ(set(in, out, "title", c.value), 1) << default_ctx().err;
        Back b(out);
        EXPECT_EQ(count_with(b.m->ifd0, 0x9C9B), 1);
        const IfdEntry *e = last_with(b.m->ifd0, 0x9C9B);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, TT_BYTE);
        EXPECT_EQ(e->count, c.want.size());
        EXPECT_EQ(value(e), c.want) << c.value;
    }
    for (const char *bad : {"\xC3", "a\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                            "\xE2\x82"}) {
        std::string out = out_path("title-bad.jpg");
        EXPECT_EQ(set(in, out, "Title", bad), 0) << bad;
        EXPECT_EQ(std::string(default_ctx().err), std::string("set: invalid value for Title: '") + bad + "' (not UTF-8)");
        EXPECT_FALSE(fx::file_exists(out));
    }
}

// Every named tag of IFD0 and Exif, in its type, count and directory; an
// earlier entry of the tag goes from both directories.
TEST(Set, NamedTagsInTheirTypeAndDirectory) {
    // ExposureTime misplaced in IFD0 and again in Exif.
    Bytes block = fx::tiff({{{{0x829A, fx::rationals({{1, 30}})}, {0x8769, {}, 1}}},
                            {{{0x829A, fx::rationals({{1, 60}})}}}});
    std::string in = input_file("tags.jpg", fx::jpeg_with({fx::exif_app1(block)}));
    auto u16 = [](std::initializer_list<uint16_t> v) {
        Bytes b;
        for (uint16_t x : v) b.insert(b.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)});
        return b;
    };
    enum Dir { IFD0, EXIF };
    struct Case {
        const char *key, *value;
        uint16_t tag;
        Dir dir;
        uint16_t type;
        uint32_t count;
        Bytes want;
    } cases[] = {
        {"DateTimeOriginal", "2024:05:06 07:08:09", 0x9003, EXIF, TT_ASCII, 20,
         fx::cat({fx::bytes("2024:05:06 07:08:09"), {0}})},
        {"offsettimeoriginal", "+02:00", 0x9011, EXIF, TT_ASCII, 7, fx::bytes(std::string("+02:00\0", 7))},
        {"Orientation", "6", 0x0112, IFD0, TT_SHORT, 1, u16({6})},
        {"ExposureTime", "1/250", 0x829A, EXIF, TT_RATIONAL, 1, le32s({1, 250})},
        {"ExposureTime", "0.004", 0x829A, EXIF, TT_RATIONAL, 1, le32s({1, 250})},
        {"FNumber", " 2.8 ", 0x829D, EXIF, TT_RATIONAL, 1, le32s({14, 5})},
        {"ApertureValue", "0.333333333", 0x9202, EXIF, TT_RATIONAL, 1, le32s({1, 3})},
        {"ISO", "100, 200", 0x8827, EXIF, TT_SHORT, 2, u16({100, 200})},
        {"LensInfo", "24 70 2.8,4", 0xA432, EXIF, TT_RATIONAL, 4, le32s({24, 1, 70, 1, 14, 5, 4, 1})},
        // 0/0 is LensInfo's "unknown" (here the apertures of a prime lens's zoom end).
        {"LensInfo", "50 50 1.8 0/0", 0xA432, EXIF, TT_RATIONAL, 4, le32s({50, 1, 50, 1, 9, 5, 0, 0})},
        {"ExposureCompensation", "-2/3", 0x9204, EXIF, TT_SRATIONAL, 1, le32s({0xFFFFFFFE, 3})},
        {"ExposureCompensation", "-0.5", 0x9204, EXIF, TT_SRATIONAL, 1, le32s({0xFFFFFFFF, 2})},
        {"ExifImageWidth", "4294967295", 0xA002, EXIF, TT_LONG, 1, le32s({0xFFFFFFFF})},
        {"0x9290", "42", 0x9290, EXIF, TT_ASCII, 3, fx::bytes(std::string("42\0", 3))},
        {"Unknown_0x0131", "tool", 0x0131, IFD0, TT_ASCII, 5, fx::bytes(std::string("tool\0", 5))},
        {"UserComment", "hi", 0x9286, EXIF, TT_UNDEFINED, 10, fx::cat({fx::bytes(std::string("ASCII\0\0\0hi", 10))})},
        // UNICODE: UTF-16 in the block's (little-endian) order, no BOM, no NUL.
        {"UserComment", "\xC3\xBC\xE2\x82\xAC", 0x9286, EXIF, TT_UNDEFINED, 12,
         fx::cat({fx::bytes(std::string("UNICODE\0", 8)), {0xFC, 0x00, 0xAC, 0x20}})},
        {"XPComment", "A", 0x9C9C, IFD0, TT_BYTE, 4, {'A', 0, 0, 0}},
        // A name two rows share writes the standard EXIF tag.
        {"WhiteBalance", "1", 0xA403, EXIF, TT_SHORT, 1, u16({1})},
    };
    for (const Case &c : cases) {
        std::string out = out_path("tags-out.jpg");
        ASSERT_EQ(set(in, out, c.key, c.value), 1) << c.key << ": " << default_ctx().err;
        Back b(out);
        const IfdList &home = c.dir == IFD0 ? b.m->ifd0 : b.m->exif;
        const IfdList &other = c.dir == IFD0 ? b.m->exif : b.m->ifd0;
        EXPECT_EQ(count_with(home, c.tag), 1) << c.key;
        EXPECT_EQ(count_with(other, c.tag), 0) << c.key;
        const IfdEntry *e = last_with(home, c.tag);
        ASSERT_NE(e, nullptr) << c.key;
        EXPECT_EQ(e->type, c.type) << c.key;
        EXPECT_EQ(e->count, c.count) << c.key;
        EXPECT_EQ(value(e), c.want) << c.key << " " << c.value;
        if (c.tag != 0x829A) {
            EXPECT_EQ(count_with(b.m->ifd0, 0x829A) + count_with(b.m->exif, 0x829A), 2);
        }
    }
}

// What cannot be written is refused with the key (and value) named, and no
// file is written; the keys set had before keep their meaning.
TEST(Set, TagsRefusedAndOldKeysKept) {
    std::string in = input_file("refuse.jpg", fx::tiny_jpeg());
    std::string out = out_path("refuse-out.jpg");
    struct Bad {
        const char *key, *value;
        const char *why;  // null: the tag is no text
    } bad[] = {
        {"MakerNote", "x", nullptr},     {"ExifOffset", "8", nullptr},  {"GPSInfo", "8", nullptr},
        {"StripOffsets", "8", nullptr},  {"ThumbnailLength", "1", nullptr}, {"ExifVersion", "0232", nullptr},
        {"0x1234", "1", nullptr},        {"Lens", "x", nullptr},
        {"Orientation", "65536", "SHORT takes 0 to 65535"}, {"Orientation", "-1", "SHORT takes 0 to 65535"},
        {"Orientation", "6x", "not a whole number"}, {"Orientation", "", "no number"},
        {"Orientation", "1 2", "takes 1 value, not 2"}, {"ExposureTime", "-0.1", "negative; RATIONAL is unsigned"},
        {"ExposureTime", "1/", "not a number"}, {"ExposureTime", "nan", "not a number"},
        {"ExposureTime", "5e9", "out of range of RATIONAL"}, {"FNumber", "2,8", "takes 1 value, not 2"},
        {"LensInfo", "24 70 2.8", "takes 4 values, not 3"}, {"ISO", ",", "no number"},
        {"ExposureCompensation", "-3000000000", "out of range of SRATIONAL"}, {"UserComment", "\xFF", "not UTF-8"},
        // A zero denominator is no number; 0/0 only in LensInfo.
        {"ExposureTime", "1/0", "zero denominator"}, {"ExposureTime", "0/0", "zero denominator"},
        {"ExposureCompensation", "-1/0", "zero denominator"}, {"LensInfo", "24 70 2.8 4/0", "zero denominator"},
    };
    for (const Bad &c : bad) {
        EXPECT_EQ(set(in, out, c.key, c.value), 0) << c.key << " " << c.value;
        std::string want = !c.why ? std::string("set: ") + c.key + " cannot be set from text"
                                  : std::string("set: invalid value for ") + c.key + ": '" + c.value + "' (" + c.why + ")";
        EXPECT_EQ(std::string(default_ctx().err), want);
        EXPECT_FALSE(fx::file_exists(out));
    }
    EXPECT_EQ(set(in, out, "NoSuchTag", "1"), 0);
    EXPECT_STREQ(default_ctx().err, "set: unknown key 'NoSuchTag' for JPEG");

    // Copyright stays ASCII in IFD0, ICC_Profile the IPTC dataset 3:66.
    ASSERT_EQ(set(in, out, "Copyright", "(c)"), 1) << default_ctx().err;
    std::string out2 = out_path("refuse-out2.jpg");
    ASSERT_EQ(set(out, out2, "ICC_Profile", "p"), 1) << default_ctx().err;
    Back b(out2);
    EXPECT_EQ(value(last_with(b.m->ifd0, 0x8298)), fx::bytes(std::string("(c)\0", 4)));
    EXPECT_EQ(count_with(b.m->ifd0, 0x8773) + count_with(b.m->exif, 0x8773), 0);
    ASSERT_EQ(b.m->iptc.count, 1);
    EXPECT_EQ(b.m->iptc.items[0].record, 3);
    EXPECT_EQ(b.m->iptc.items[0].dataset, 66);
}

// Every case of the table: a refused value names its reason and writes
// nothing, through ravelin_set and ravelin_edit alike; a taken one reads
// back as given.
TEST(Set, ValuesCheckedAgainstTheTagTable) {
    std::string in = input_file("values.jpg", camera_jpeg());
    std::string out = out_path("values-out.jpg");
    for (const fx::ValueCase &c : fx::VALUE_CASES) {
        std::remove(out.c_str());
        int32_t ok = set(in, out, c.key, c.value);
        if (!c.why) {
            ASSERT_EQ(ok, 1) << c.key << " '" << c.value << "': " << default_ctx().err;
            if (c.get) {
                EXPECT_STREQ(ravelin_get(out.c_str(), c.key), c.get) << c.key << " '" << c.value << "'";
            }
            continue;
        }
        std::string want = std::string("set: invalid value for ") + c.key + ": '" + c.value + "' (" + c.why + ")";
        EXPECT_EQ(ok, 0) << c.key << " '" << c.value << "'";
        EXPECT_EQ(std::string(default_ctx().err), want);
        EXPECT_FALSE(fx::file_exists(out)) << c.key << " '" << c.value << "'";
        const ravelin_edit_op ops[2] = {{RAVELIN_EDIT_SET, "Artist", "x"}, {RAVELIN_EDIT_SET, c.key, c.value}};
        EXPECT_EQ(ravelin_edit(in.c_str(), out.c_str(), ops, 2), 0) << c.key;
        EXPECT_EQ(std::string(ravelin_last_error()), want);
        EXPECT_FALSE(fx::file_exists(out)) << c.key << " '" << c.value << "'";
    }
}

// A GPS tag set by name goes to the GPS directory, which states its version.
TEST(Set, RawGpsTagsGoToTheGpsDirectory) {
    std::string in = input_file("rawgps.jpg", camera_jpeg());
    std::string out = out_path("rawgps-out.jpg");
    const ravelin_edit_op ops[] = {{RAVELIN_EDIT_SET, "GPSLatitudeRef", "S"},
                                   {RAVELIN_EDIT_SET, "GPSLatitude", "33 52 7.68"},
                                   {RAVELIN_EDIT_SET, "GPSLatitude", "33 52 7.5"}};
    ASSERT_EQ(ravelin_edit(in.c_str(), out.c_str(), ops, 3), 1) << ravelin_last_error();
    Back b(out);
    ASSERT_EQ(b.m->gps.count, 3);
    EXPECT_EQ(value(last_with(b.m->gps, 0)), (Bytes{2, 3, 0, 0}));
    EXPECT_EQ(count_with(b.m->gps, 2), 1);
    const IfdEntry *lat = last_with(b.m->gps, 2);
    EXPECT_EQ(lat->type, TT_RATIONAL);
    EXPECT_EQ(value(lat), le32s({33, 1, 52, 1, 15, 2}));
    EXPECT_EQ(count_with(b.m->ifd0, 2) + count_with(b.m->exif, 2), 0);
    EXPECT_STREQ(ravelin_gps(out.c_str()), "{\"lat\":-33.868750}");
}

// Part of the GPS conversion: what a checked value becomes as rationals.
TEST(Set, GpsConversionTable) {
    struct Case {
        double v;
        uint32_t d, m, s;
    } dms[] = {
        {-33.8688, 33, 52, 76800}, {180, 180, 0, 0}, {-90, 90, 0, 0}, {48.5, 48, 30, 0}, {-0.0, 0, 0, 0},
        // Within 0.00005 s below a whole minute: seconds round to 60, not carried.
        {1 + 29.99999999999 / 60, 1, 29, 600000},
    };
    for (const Case &c : dms) {
        unsigned char out[24];
        gps_dms(c.v, out);
        EXPECT_EQ(Bytes(out, out + 24), le32s({c.d, 1, c.m, 1, c.s, 10000})) << c.v;
    }
    struct Alt {
        double v;
        uint32_t r;
    } alts[] = {{-12.5, 125000}, {40000, 400000000}, {-40000, 400000000}, {0.00004, 0}};
    for (const Alt &c : alts) {
        unsigned char out[8];
        gps_altitude(c.v, out);
        EXPECT_EQ(Bytes(out, out + 8), le32s({c.r, 10000})) << c.v;
    }
}

// A GPS value is a whole finite decimal within its range, or the call fails
// naming key and text, and writes nothing.
TEST(Set, GpsValuesAreChecked) {
    std::string in = input_file("check.jpg", fx::tiny_jpeg());
    std::string out = out_path("check-out.jpg");
    constexpr const char *NAN_ = "not a decimal number";
    struct Case {
        const char *key, *text;
        const char *why;  // null: taken
    } cases[] = {
        {"GPS:latitude", "abc", NAN_},      {"GPS:latitude", "", NAN_},
        {"GPS:latitude", "12abc", NAN_},    {"GPS:latitude", "nan", NAN_},
        {"GPS:latitude", "inf", NAN_},      {"GPS:longitude", "-inf", NAN_},
        {"GPS:latitude", "48,8584", NAN_},  {"GPS:latitude", "90.0001", "out of range -90 to 90"},
        {"GPS:latitude", "-90", nullptr},   {"gps:LATITUDE", " 48.8584 ", nullptr},
        {"GPS:longitude", "-180.5", "out of range -180 to 180"}, {"GPS:longitude", "180", nullptr},
        {"GPS:altitude", "40000.5", "out of range -40000 to 40000"}, {"GPS:altitude", "-40000", nullptr},
        {"GPS:altitude", "1e999", NAN_},    {"GPS:altitude", "1e3", nullptr},
        {"GPS:altitude_ref", "nan", NAN_},  {"GPS:altitude_ref", "-1e300", nullptr},
    };
    for (const Case &c : cases) {
        std::remove(out.c_str());
        EXPECT_EQ(set(in, out, c.key, c.text), !c.why) << c.key << " '" << c.text << "': " << default_ctx().err;
        if (!c.why) {
            EXPECT_STREQ(default_ctx().err, "");
        } else {
            EXPECT_EQ(std::string(default_ctx().err),
                      std::string("set: invalid value for ") + c.key + ": '" + c.text + "' (" + c.why + ")");
            EXPECT_FALSE(fx::file_exists(out)) << c.key << " '" << c.text << "'";
        }
    }
}

TEST(Set, GpsKeysOnFileWithoutExif) {
    std::string in = input_file("plain.png", fx::tiny_png());
    std::string out = out_path("gps.png");
    ASSERT_EQ(set(in, out, "GPS:latitude", "-33.8688"), 1) << default_ctx().err;
    {
        Back b(out);
        // IFD0 gained the GPS pointer (and the tags a new EXIF block needs),
        // the GPS directory its version and the two entries.
        EXPECT_EQ(count_with(b.m->ifd0, TAG_GPS_IFD), 1);
        ASSERT_EQ(b.m->gps.count, 3);
        EXPECT_EQ(b.m->gps.items[0].tag, 0);
        EXPECT_EQ(b.m->gps.items[0].type, TT_BYTE);
        EXPECT_EQ(value(&b.m->gps.items[0]), (Bytes{2, 3, 0, 0}));
        EXPECT_EQ(b.m->gps.items[1].type, TT_ASCII);
        EXPECT_EQ(b.m->gps.items[1].count, 2u);
        EXPECT_EQ(value(&b.m->gps.items[1]), (Bytes{'S', 0}));
        EXPECT_EQ(value(&b.m->gps.items[2]), le32s({33, 1, 52, 1, 76800, 10000}));
    }
    // Chained: each call reads the previous output.
    ASSERT_EQ(set(out, out, "GPS:longitude", "-0"), 1) << default_ctx().err;
    ASSERT_EQ(set(out, out, "GPS:altitude", "-12.5"), 1) << default_ctx().err;
    {
        Back b(out);
        EXPECT_EQ(count_with(b.m->gps, 0), 1);
        const IfdEntry *ref = last_with(b.m->gps, 5);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->type, TT_BYTE);
        EXPECT_EQ(value(ref), Bytes{1});
        EXPECT_EQ(value(last_with(b.m->gps, 6)), le32s({125000, 10000}));
        EXPECT_EQ(value(last_with(b.m->gps, 3)), (Bytes{'E', 0}));
        EXPECT_STREQ(ravelin_gps(out.c_str()), "{\"lat\":-33.868800,\"lng\":0.000000,\"altitude\":-12.50}");
    }
    // The reference alone follows its own value's sign and leaves tag 6.
    struct Ref {
        const char *v;
        uint8_t want;
    } refs[] = {{"0", 0}, {"-1", 1}, {"7", 0}};
    for (const Ref &r : refs) {
        ASSERT_EQ(set(out, out, "GPS:altitude_ref", r.v), 1) << default_ctx().err;
        Back b(out);
        EXPECT_EQ(count_with(b.m->gps, 5), 1);
        EXPECT_EQ(value(last_with(b.m->gps, 5)), Bytes{r.want}) << r.v;
        EXPECT_EQ(value(last_with(b.m->gps, 6)), le32s({125000, 10000}));
    }
}

// A GPS directory that states its version keeps it; one without gains 2.3.
TEST(Set, GpsVersionKeptOrAdded) {
    struct Case {
        const char *what;
        std::vector<fx::TiffEntry> gps;
        Bytes want;
    } cases[] = {
        {"has 2.2", {{0, fx::bytes_(TT_BYTE, {2, 2, 0, 0})}, {2, fx::rationals({{1, 1}, {2, 1}, {3, 1}})}}, {2, 2, 0, 0}},
        {"has none", {{2, fx::rationals({{1, 1}, {2, 1}, {3, 1}})}}, {2, 3, 0, 0}},
    };
    for (const Case &c : cases) {
        Bytes block = fx::tiff({{{{TAG_GPS_IFD, {}, 1}}}, {c.gps}});
        std::string in = input_file("gpsver.jpg", fx::jpeg_with({fx::exif_app1(block)}));
        std::string out = out_path("gpsver-out.jpg");
        ASSERT_EQ(set(in, out, "GPS:longitude", "2.5"), 1) << default_ctx().err;
        Back b(out);
        EXPECT_EQ(count_with(b.m->gps, 0), 1) << c.what;
        EXPECT_EQ(value(last_with(b.m->gps, 0)), c.want) << c.what;
        // A file that had EXIF gets no IFD0 tags it did not have.
        EXPECT_EQ(b.m->ifd0.count, 1) << c.what;
    }
}

// A new EXIF block gets the IFD0 tags EXIF requires: resolution 72 dpi, and
// YCbCrPositioning when the output (not the input) is a JPEG. Edits that
// create no EXIF block, and files that had one, get none of them.
TEST(Set, NewExifBlockGetsRequiredIfd0Tags) {
    const std::vector<uint16_t> resolution = {0x011A, 0x011B, 0x0128};
    std::string jpg = input_file("bare.jpg", fx::tiny_jpeg());
    std::string png = input_file("bare.png", fx::tiny_png());
    struct Case {
        std::string in;
        const char *out, *key;
        bool required, ycbcr;
    } cases[] = {
        {jpg, "req.jpg", "Artist", true, true},          {png, "req.png", "Artist", true, false},
        {png, "req2.jpg", "GPS:altitude", true, true},   {jpg, "req2.png", "Title", true, false},
        {jpg, "req3.jpg", "Keywords", false, false},     {png, "req3.png", "Comment", false, false},
        {input_file("cam.jpg", camera_jpeg()), "req4.jpg", "Artist", false, false},
    };
    for (const Case &c : cases) {
        std::string out = out_path(c.out);
        ASSERT_EQ(set(c.in, out, c.key, "1"), 1) << c.out << ": " << default_ctx().err;
        Back b(out);
        for (uint16_t tag : resolution) EXPECT_EQ(count_with(b.m->ifd0, tag), c.required) << c.out << " " << tag;
        EXPECT_EQ(count_with(b.m->ifd0, 0x0213), c.ycbcr) << c.out;
        if (c.required) {
            EXPECT_EQ(value(last_with(b.m->ifd0, 0x011A)), le32s({72, 1}));
            EXPECT_EQ(value(last_with(b.m->ifd0, 0x0128)), (Bytes{2, 0}));
        }
        if (c.ycbcr) {
            EXPECT_EQ(value(last_with(b.m->ifd0, 0x0213)), (Bytes{1, 0}));
        }
    }
    // An IPTC edit on a bare JPEG writes no EXIF block at all.
    Bytes iptc_only = fx::read_file(fx::temp_path("req3.jpg"));
    ASSERT_FALSE(iptc_only.empty());
    EXPECT_EQ(fx::str(iptc_only).find("Exif"), std::string::npos);
}

// Two EXIF blocks: each stays a block of its own. A tag the second lacks
// goes into the first and leaves the second byte for byte; a tag both hold
// is changed in the first and leaves the second, where no stale value
// stays behind.
TEST(Set, TwoExifBlocksPatchedWhereTheyHoldTheKey) {
    Bytes a = fx::tiff({{{{0x010F, fx::ascii("First")}, {TAG_EXIF_IFD, {}, 1}}}, {{{0x9003, fx::ascii("2001")}}}});
    Bytes b2 = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Second")}, {0x0110, fx::ascii("M")}, {TAG_EXIF_IFD, {}, 2}}},
                         fx::TiffDir{},
                         fx::TiffDir{{{0x9003, fx::ascii("2002")}, {0x9004, fx::ascii("x")}}}},
                        true);
    std::string in = input_file("two.jpg", fx::jpeg_with({fx::exif_app1(a), fx::exif_app1(b2)}));
    auto blocks = [](const std::string &path) {
        std::vector<Bytes> out;
        for (const wt::Segment &s : wt::jpeg_segments(fx::read_file(path)))
            if (s.marker == 0xE1 && s.payload.size() > 6 && std::equal(s.payload.begin(), s.payload.begin() + 4, "Exif"))
                out.emplace_back(s.payload.begin() + 6, s.payload.end());
        return out;
    };
    std::string out = out_path("two-out.jpg");
    ASSERT_EQ(set(in, out, "Artist", "me"), 1) << default_ctx().err;
    std::vector<Bytes> got = blocks(out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], b2);
    EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "me");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Make"), "First");
    EXPECT_STREQ(ravelin_get(out.c_str(), "DateTimeOriginal"), "2001");

    ASSERT_EQ(set(in, out, "Make", "Third"), 1) << default_ctx().err;
    got = blocks(out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].size(), b2.size());
    EXPECT_EQ(fx::str(got[1]).find("Second"), std::string::npos);
    Back b(out);
    EXPECT_EQ(count_with(b.m->ifd0, 0x010F), 1);
    EXPECT_EQ(value(last_with(b.m->ifd0, 0x010F)), fx::bytes(std::string("Third", 6)));
    EXPECT_EQ(count_with(b.m->ifd0, 0x0110), 1);
    EXPECT_EQ(count_with(b.m->exif, 0x9003), 2);
}

TEST(Set, IptcKeys) {
    std::string in = input_file("iptc.jpg", camera_jpeg());
    std::string out = out_path("kw.jpg");
    ASSERT_EQ(set(in, out, "Keywords", "sunset"), 1) << default_ctx().err;
    Bytes f = fx::read_file(out);
    auto markers = wt::segment_markers(f);
    EXPECT_NE(std::find(markers.begin(), markers.end(), 0xED), markers.end());
    Back b(out);
    ASSERT_EQ(b.m->iptc.count, 2);
    EXPECT_EQ(b.m->iptc.items[0].dataset, 5);
    const IptcItem &kw = b.m->iptc.items[1];
    EXPECT_EQ(kw.record, 2);
    EXPECT_EQ(kw.dataset, 25);
    EXPECT_EQ(Bytes(kw.data, kw.data + kw.len), fx::bytes("sunset"));

    // On a PNG an IPTC key goes to the IPTC iTXt chunk, not to a text item.
    std::string png = out_path("caption.png");
    ASSERT_EQ(set(input_file("cap.png", fx::tiny_png()), png, "Caption-Abstract", "hi"), 1) << default_ctx().err;
    Back p(png);
    EXPECT_EQ(p.m->png_text.count, 0);
    ASSERT_EQ(p.m->iptc.count, 1);
    EXPECT_EQ(p.m->iptc.items[0].dataset, 120);

    // Keys match whole: "Copyright Notice" is neither EXIF Copyright nor the
    // IPTC CopyrightNotice, so on a PNG it names a text item.
    std::string keys = out_path("keys.png");
    ASSERT_EQ(set(input_file("keys.png", fx::tiny_png()), keys, "Copyright Notice", "x"), 1) << default_ctx().err;
    Back k(keys);
    EXPECT_EQ(k.m->ifd0.count, 0);
    EXPECT_EQ(k.m->iptc.count, 0);
    ASSERT_EQ(k.m->png_text.count, 1);
    EXPECT_STREQ(k.m->png_text.items[0].key, "Copyright Notice");
}

// The output's PNG text chunks, type and data, in order.
std::vector<std::pair<std::string, Bytes>> text_chunks(const std::string &path) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (const wt::Chunk &c : wt::png_chunks(fx::read_file(path)))
        if (c.type == "tEXt" || c.type == "iTXt" || c.type == "zTXt") out.emplace_back(c.type, c.data);
    return out;
}

TEST(Set, PngTextItems) {
    std::string none = input_file("none.png", fx::tiny_png());
    std::string two = input_file("two.png", fx::png_with({fx::text_chunk("Comment", "old"),
                                                          fx::text_chunk("Author", "me"),
                                                          fx::text_chunk("COMMENT", "older")}));
    std::string out = out_path("text.png");
    using Chunks = std::vector<std::pair<std::string, Bytes>>;
    ASSERT_EQ(set(none, out, "Comment", "new"), 1) << default_ctx().err;
    EXPECT_EQ(text_chunks(out), (Chunks{{"tEXt", fx::bytes(std::string("Comment\0new", 11))}}));
    // The old items go, the new one comes last, with the key as given.
    ASSERT_EQ(set(two, out, "comment", "new"), 1) << default_ctx().err;
    EXPECT_EQ(text_chunks(out), (Chunks{{"tEXt", fx::bytes(std::string("Author\0me", 9))},
                                        {"tEXt", fx::bytes(std::string("comment\0new", 11))}}));
    // The PNG input, a PNG text key and a JPEG output: no text in a JPEG.
    std::string jpg = out_path("text.jpg");
    ASSERT_EQ(set(two, jpg, "Comment", "new"), 1) << default_ctx().err;
    EXPECT_EQ(fx::str(fx::read_file(jpg)).find("Comment"), std::string::npos);

    std::string jin = input_file("in.jpg", fx::tiny_jpeg());
    EXPECT_EQ(set(jin, out_path("no.jpg"), "Comment", "x"), 0);
    EXPECT_STREQ(default_ctx().err, "set: unknown key 'Comment' for JPEG");
}

// Only the whole keyword matches: "Creation" leaves "Creation Time"; a
// value beyond ASCII goes to a UTF-8 iTXt and reads back unchanged; a zTXt
// of the key is replaced along with the text item.
TEST(Set, PngTextKeyMatchesWholeKeyword) {
    const std::string ztxt("Comment\0\0\x78\x9c", 11);
    std::string in = input_file("creation.png", fx::png_with({fx::text_chunk("Creation Time", "2020"),
                                                              fx::chunk("zTXt", fx::bytes(ztxt))}));
    std::string out = out_path("creation-out.png");
    ASSERT_EQ(set(in, out, "Creation", "Grüße"), 1) << default_ctx().err;
    using Chunks = std::vector<std::pair<std::string, Bytes>>;
    EXPECT_EQ(text_chunks(out),
              (Chunks{{"tEXt", fx::bytes(std::string("Creation Time\0" "2020", 18))},
                      {"iTXt", fx::bytes(std::string("Creation\0\0\0\0\0Grüße", 20))},
                      {"zTXt", fx::bytes(ztxt)}}));
    ASSERT_EQ(set(out, out, "comment", "Grüße"), 1) << default_ctx().err;
    Chunks back = text_chunks(out);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2], (std::pair<std::string, Bytes>{"iTXt", fx::bytes(std::string("comment\0\0\0\0\0Grüße", 19))}));
    EXPECT_STREQ(ravelin_get(out.c_str(), "comment"), "Grüße");
}

// No count or size limit below the format's: 40 items, a 20 KB item, iTXt
// with language tag and translated keyword, a compressed iTXt and a zTXt
// all come through a set of another key byte for byte. Keywords are 1 to
// 79 bytes, as PNG defines them.
TEST(Set, PngTextKeepsEveryItem) {
    std::vector<Bytes> chunks;
    for (int i = 0; i < 40; i++) chunks.push_back(fx::text_chunk("k" + std::to_string(i), "v"));
    chunks.push_back(fx::text_chunk("Big", std::string(20000, 'b')));
    chunks.push_back(fx::chunk("iTXt", fx::bytes(std::string("Title\0\0\0de\0Titel\0Grüße", 24))));
    chunks.push_back(fx::chunk("iTXt", fx::bytes(std::string("Z\0\1\0\0\0\x78\x9c\x03\x00\0\0\0\x01", 14))));
    chunks.push_back(fx::chunk("zTXt", fx::bytes(std::string("Comment\0\0\x78\x9c\x03\x00\0\0\0\x01", 17))));
    std::string in = input_file("many.png", fx::png_with(chunks));
    std::string out = out_path("many-out.png");
    ASSERT_EQ(set(in, out, "Other", std::string(20000, 'o').c_str()), 1) << default_ctx().err;
    auto want = text_chunks(in);
    want.insert(want.end() - 1, {"tEXt", fx::bytes("Other" + std::string(1, '\0') + std::string(20000, 'o'))});
    EXPECT_EQ(text_chunks(out), want);

    std::string key79(79, 'k'), key80(80, 'k');
    ASSERT_EQ(set(in, out, key79.c_str(), "x"), 1) << default_ctx().err;
    std::remove(out.c_str());
    for (const std::string &bad : {key80, std::string()}) {
        EXPECT_EQ(set(in, out, bad.c_str(), "x"), 0);
        EXPECT_EQ(std::string(default_ctx().err), "set: PNG text keyword must be 1 to 79 bytes: '" + bad + "'");
        EXPECT_FALSE(fx::file_exists(out));
    }
}

// Keywords are printable Latin-1 with single inner spaces; a value goes to
// tEXt when it is ASCII or, not being UTF-8, Latin-1 text, to iTXt (which
// declares UTF-8) when it is other UTF-8, and nowhere otherwise.
TEST(Set, PngTextFollowsTheFormat) {
    std::string in = input_file("rules.png", fx::png_with({}));
    std::string out = out_path("rules-out.png");
    for (const char *bad : {"tab\tkey", " lead", "trail ", "two  spaces", "del\x7F", "nbsp\xA0", "new\nline", "\x85"}) {
        EXPECT_EQ(set(in, out, bad, "x"), 0) << bad;
        EXPECT_EQ(std::string(default_ctx().err),
                  std::string("set: PNG text keyword must be printable Latin-1 without leading, trailing or "
                              "double spaces: '") + bad + "'");
        EXPECT_FALSE(fx::file_exists(out)) << bad;
    }
    using Chunk = std::pair<std::string, Bytes>;
    struct Case {
        const char *key, *value;
        Chunk want;
    } cases[] = {
        {"Caf\xE9 au lait", "plain", {"tEXt", fx::bytes(std::string("Caf\xE9 au lait\0plain", 18))}},
        {"Comment", "Gr\xC3\xBC\xC3\x9F""e", {"iTXt", fx::bytes(std::string("Comment\0\0\0\0\0Gr\xC3\xBC\xC3\x9F""e", 19))}},
        {"Comment", "caf\xE9\nna\xEFve \xFF", {"tEXt", fx::bytes(std::string("Comment\0caf\xE9\nna\xEFve \xFF", 20))}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(set(in, out, c.key, c.value), 1) << c.key << ": " << default_ctx().err;
        EXPECT_EQ(text_chunks(out), std::vector<Chunk>{c.want}) << c.value;
    }
    std::remove(out.c_str());
    // Neither: a C1 control code after Latin-1, a lone UTF-8 continuation
    // byte, Latin-1 with a tab.
    for (const char *bad : {"caf\xE9\x85", "\x80", "caf\xE9\t"}) {
        EXPECT_EQ(set(in, out, "Comment", bad), 0) << bad;
        EXPECT_STREQ(default_ctx().err, "set: PNG text value is neither UTF-8 nor Latin-1: Comment");
        EXPECT_FALSE(fx::file_exists(out));
    }
}

TEST(Set, OutputFormatAndPath) {
    std::string in = input_file("fmt.jpg", camera_jpeg());
    std::string bmp = out_path("fmt.bmp");
    ASSERT_EQ(set(in, bmp, "Artist", "x"), 1) << default_ctx().err;
    Bytes f = fx::read_file(bmp);
    EXPECT_EQ(fx::str(Bytes(f.begin(), f.begin() + 2)), "BM");
    EXPECT_EQ(fx::str(f).find("Exif"), std::string::npos);

    // No known extension: the input's format. Same path: replaced.
    std::string same = input_file("same", camera_jpeg());
    ASSERT_EQ(set(same, same, "Artist", "replaced"), 1) << default_ctx().err;
    Back b(same);
    EXPECT_EQ(b.li.format, FMT_JPEG);
    EXPECT_EQ(value(last_with(b.m->ifd0, 0x013B)), fx::bytes(std::string("replaced\0", 9)));
}

// An Exif directory of 30 entries is written whole, the new entry with it.
TEST(Set, LargeExifDirectoryKept) {
    fx::TiffDir exif;
    for (uint16_t i = 0; i < 30; i++) exif.entries.push_back({static_cast<uint16_t>(0x9000 + i), fx::ascii("v")});
    Bytes block = fx::tiff({{{{0x8769, {}, 1}}}, exif});
    std::string in = input_file("big.jpg", fx::jpeg_with({fx::exif_app1(block)}));
    std::string out = out_path("big-out.jpg");
    ASSERT_EQ(set(in, out, "Artist", "me"), 1) << default_ctx().err;
    Back b(out);
    EXPECT_EQ(b.m->exif.count, 30);
    EXPECT_NE(last_with(b.m->ifd0, 0x013B), nullptr);
}

// Every allocation failing in turn: the call fails with a reason and no
// output file, or succeeds once no failure is left to inject.
TEST(Set, AllocationFailures) {
    std::string in = input_file("oom.jpg", camera_jpeg());
    std::string out = out_path("oom-out.jpg");
    bool saw_oom = false;
    for (long n = 1;; n++) {
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        fx::fail_alloc_at(n);
        int32_t r = ravelin_set(in.c_str(), out.c_str(), "Keywords", "sunset");
        bool failed = fx::alloc_failed();
        fx::fail_alloc_at(0);
        if (!failed) {
            EXPECT_EQ(r, 1) << default_ctx().err;
            break;
        }
        // The container scan passes over what it cannot copy, so a failure
        // there can still end in a written file.
        if (r == 1) {
            EXPECT_STREQ(default_ctx().err, "") << "allocation " << n;
            EXPECT_TRUE(fx::file_exists(out)) << "allocation " << n;
        } else {
            EXPECT_STRNE(default_ctx().err, "") << "allocation " << n;
            EXPECT_STRNE(default_ctx().err, "junk") << "allocation " << n;
            saw_oom |= std::string(default_ctx().err) == "out of memory";
            EXPECT_FALSE(fx::file_exists(out)) << "allocation " << n;
        }
        std::remove(out.c_str());
    }
    EXPECT_TRUE(saw_oom);
}

// The aliases set takes are names get and remove know too: one resolver.
TEST(Set, AliasesAreKeysOfGetAndRemoveToo) {
    std::string in = input_file("alias.jpg", fx::jpeg_with({fx::exif_app1(fx::tiff({{{{0x010F, fx::ascii("Cam")}}}}))}));
    const struct {
        const char *key, *value, *tag;
    } cases[] = {{"DateTime", "2024:01:02 03:04:05", "ModifyDate"}, {"Title", "A title", "XPTitle"}};
    for (const auto &c : cases) {
        std::string out = out_path("alias-out.jpg"), gone = out_path("alias-gone.jpg");
        ASSERT_EQ(set(in, out, c.key, c.value), 1) << c.key << ": " << default_ctx().err;
        EXPECT_STREQ(ravelin_get(out.c_str(), c.key), c.value) << c.key;
        EXPECT_STREQ(ravelin_get(out.c_str(), c.tag), c.value) << c.key;
        ASSERT_EQ(ravelin_remove(out.c_str(), gone.c_str(), c.key), 1) << c.key << ": " << ravelin_last_error();
        EXPECT_STREQ(ravelin_get(gone.c_str(), c.tag), "") << c.key;
    }
}

// IPTC text beyond ASCII comes with the character set that says how to
// read it: UTF-8 declares 1:90 ESC % G, first; a block declaring another
// set takes ASCII only; text that is no UTF-8 stays bytes, read as Latin-1.
TEST(Set, IptcTextDeclaresUtf8) {
    const std::string name = "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m";
    const Bytes utf8_set = {0x1B, 0x25, 0x47}, other_set = {0x1B, 0x28, 0x42};
    auto charset_block = [](const Bytes &set) {
        Bytes ds = {0x1C, 1, 90, 0, static_cast<uint8_t>(set.size())};
        ds.insert(ds.end(), set.begin(), set.end());
        return ds;
    };
    std::string plain = input_file("iptc-plain.jpg", fx::tiny_jpeg());
    std::string declared_other =
        input_file("iptc-other.jpg", fx::jpeg_with({fx::app13_iptc(fx::cat({charset_block(other_set),
                                                                            fx::iim(2, 5, "x")}))}));
    std::string declared_utf8 =
        input_file("iptc-utf8.jpg", fx::jpeg_with({fx::app13_iptc(fx::cat({charset_block(utf8_set)}))}));
    std::string out = out_path("iptc-out.jpg");

    ASSERT_EQ(set(plain, out, "By-line", name.c_str()), 1) << default_ctx().err;
    Back b(out);
    ASSERT_EQ(b.m->iptc.count, 2);
    EXPECT_EQ(b.m->iptc.items[0].record, 1);
    EXPECT_EQ(b.m->iptc.items[0].dataset, 90);
    EXPECT_EQ(Bytes(b.m->iptc.items[0].data, b.m->iptc.items[0].data + 3), utf8_set);
    EXPECT_EQ(ravelin_get(out.c_str(), "By-line"), name) << "get's bytes as stored";

    ASSERT_EQ(set(declared_utf8, out, "By-line", name.c_str()), 1) << default_ctx().err;
    EXPECT_EQ(Back(out).m->iptc.count, 2) << "declared once";
    ASSERT_EQ(set(plain, out, "By-line", "plain ASCII"), 1) << default_ctx().err;
    EXPECT_EQ(Back(out).m->iptc.count, 1) << "ASCII needs no declaration";
    ASSERT_EQ(set(plain, out, "By-line", "Zo\xEB"), 1) << default_ctx().err;
    EXPECT_EQ(Back(out).m->iptc.count, 1) << "Latin-1 bytes are what undeclared text is read as";

    std::remove(out.c_str());
    EXPECT_EQ(set(declared_other, out, "By-line", name.c_str()), 0);
    EXPECT_STREQ(default_ctx().err, "set: By-line cannot be written in the file's IPTC character set");
    EXPECT_FALSE(fx::file_exists(out));
    EXPECT_EQ(set(declared_other, out, "By-line", "ascii"), 1) << default_ctx().err;
}
