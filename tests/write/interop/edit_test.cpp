// Tags set from text and metadata removed, read back by exiftool.
#include <gtest/gtest.h>

#include <regex>
#include <span>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "fixtures.h"
#include "interop_support.h"
#include "ravelin.h"

namespace {

using interop::run;
using interop::Tags;

// Removes what an earlier run left, so that a file found later was written by this test.
// exiftool's -o option also refuses to write over an existing file.
std::string out_path(const std::string &name) {
    std::string p = fx::temp_path(name);
    std::remove(p.c_str());
    return p;
}

// With exiftool's -G1 names a prefix ending in ':' matches one exact group, while "XMP-" matches
// the whole family, such as XMP-dc and XMP-exif.
bool has_group(const Tags &t, const std::string &prefix) {
    for (const std::string &k : t.keys())
        if (k.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

// Each value as get answers it and as exiftool reads the file (-n).
TEST(Interop, SetNamedTags) {
    NEED_EXIFTOOL();
    // The get and exiftool columns differ where the two format a value differently. ISO with two
    // values comes back from get as the hex of its bytes: 100 is 6400 and 200 is c800 as
    // little-endian SHORTs. LensInfo shows the stored fractions, with 2.8 as 14/5.
    struct Case {
        const char *key, *value, *get, *exiftool_key, *exiftool;
    } cases[] = {
        {"DateTimeOriginal", "2024:05:06 07:08:09", "2024:05:06 07:08:09", "ExifIFD:DateTimeOriginal",
         "2024:05:06 07:08:09"},
        {"OffsetTimeOriginal", "+02:00", "+02:00", "ExifIFD:OffsetTimeOriginal", "+02:00"},
        {"LensModel", "EF 50mm f/1.8", "EF 50mm f/1.8", "ExifIFD:LensModel", "EF 50mm f/1.8"},
        {"ImageUniqueID", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef",
         "ExifIFD:ImageUniqueID", "0123456789abcdef0123456789abcdef"},
        {"Orientation", "6", "6", "IFD0:Orientation", "6"},
        {"ExposureTime", "1/250", "0.004", "ExifIFD:ExposureTime", "0.004"},
        {"ExposureTime", "0.004", "0.004", "ExifIFD:ExposureTime", "0.004"},
        {"FNumber", "2.8", "2.8", "ExifIFD:FNumber", "2.8"},
        {"ISO", "100 200", "6400c800", "ExifIFD:ISO", "100 200"},
        {"LensInfo", "24 70 2.8 4", "24/1,70/1,14/5,4/1", "ExifIFD:LensInfo", "24 70 2.8 4"},
        {"UserComment", "hello", "hello", "ExifIFD:UserComment", "hello"},
        {"UserComment", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC",
         "ExifIFD:UserComment", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        {"ExposureCompensation", "-1/3", "-0.333333", "ExifIFD:ExposureCompensation", "-0.3333333333"},
    };
    std::string in = fx::sample("canon-a20.jpg");
    for (const Case &c : cases) {
        std::string out = out_path("interop-tag.jpg");
        ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), c.key, c.value), 1) << c.key << ": " << ravelin_last_error();
        EXPECT_STREQ(ravelin_get(out.c_str(), c.key), c.get) << c.key;
        // -a keeps duplicate tags and -G1 names the exact directory, so a value written to the
        // wrong IFD would not be found under its key.
        Tags t(out, "-a -G1");
        EXPECT_EQ(t.text(c.exiftool_key), c.exiftool) << c.key << " " << c.value;
        // The camera's other values stay.
        EXPECT_EQ(t.text("IFD0:Model"), "Canon PowerShot A20") << c.key;
    }
    // Both refused calls share one output path, and the check after them covers both: neither may
    // create it.
    std::string out = out_path("interop-refused.jpg");
    EXPECT_EQ(ravelin_set(in.c_str(), out.c_str(), "MakerNote", "x"), 0);
    EXPECT_STREQ(ravelin_last_error(), "set: MakerNote cannot be set from text");
    EXPECT_EQ(ravelin_set(in.c_str(), out.c_str(), "FNumber", "f/2.8"), 0);
    EXPECT_STREQ(ravelin_last_error(), "set: invalid value for FNumber: 'f/2.8' (not a number)");
    EXPECT_FALSE(fx::file_exists(out));
}

// Tags of every numeric type and of the GPS directory, set by name, as
// exiftool finds them: directory, value, type and count (exiftool -v2).
TEST(Interop, SetTagsInTheirOwnTypes) {
    NEED_EXIFTOOL();
    // The type column also fixes the count: "2024:05:06" is 10 characters and a NUL, so
    // string[11], and "NETWORK" is 7 bytes behind an 8-byte character code, so undef[15]. Decimals
    // become the fractions shown, such as 29.5 as 59/2.
    struct Case {
        const char *key, *value;
        const char *dir, *exiftool, *type;  // exiftool's directory, value and type[count]
    } cases[] = {
        {"TimeZoneOffset", "-5 2", "ExifIFD", "-5 2", "int16s[2]"},
        {"OffsetSchema", "-7", "ExifIFD", "-7", "int32s[1]"},
        {"ExposureCompensation", "-2/3", "ExifIFD", "-0.6666666667 (-2/3)", "rational64s[1]"},
        {"ProfileToneCurve", "0 0 0.5 0.25", "IFD0", "0 0 0.5 0.25", "float[4]"},
        {"PixelScale", "0.5 0.25 0", "IFD0", "0.5 0.25 0", "double[3]"},
        {"GPSLatitude", "48 51 29.5", "GPS", "48 51 29.5 (48/1 51/1 59/2)", "rational64u[3]"},
        {"GPSLatitudeRef", "S", "GPS", "S", "string[2]"},
        {"GPSTimeStamp", "12:30:15.5", "GPS", "12 30 15.5 (12/1 30/1 31/2)", "rational64u[3]"},
        {"GPSDateStamp", "2024:05:06", "GPS", "2024:05:06", "string[11]"},
        {"GPSImgDirection", "359.99", "GPS", "359.99 (35999/100)", "rational64u[1]"},
        {"GPSAltitudeRef", "1", "GPS", "1", "int8u[1]"},
        {"GPSVersionID", "2.2.0.0", "GPS", "2 2 0 0", "int8u[4]"},
        {"GPSDifferential", "1", "GPS", "1", "int16u[1]"},
        // -v2 shows the character code's NULs as nothing.
        {"GPSProcessingMethod", "NETWORK", "GPS", "ASCIINETWORK", "undef[15]"},
    };
    std::string in = fx::sample("canon-a20.jpg");
    for (const Case &c : cases) {
        std::string out = out_path("interop-typed.jpg");
        ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), c.key, c.value), 1) << c.key << ": " << ravelin_last_error();
        std::string v2 = run("exiftool -v2 '" + out + "'");
        // "| | 2)  NAME = VALUE" and below it "- Tag 0x882a (4 bytes, int16s[2])".
        std::regex entry(std::string("\\)\\s+") + c.key + " = ([^\\n]*)\\n[^\\n]*- Tag 0x[0-9a-f]+ \\(\\d+ bytes, ([^\\])]*\\])");
        std::smatch m;
        // Group 1 is the value on the tag's own line, group 2 the type and count from the line
        // right below it. The pattern allows no line in between, so the type cannot come from
        // another tag.
        ASSERT_TRUE(std::regex_search(v2, m, entry)) << c.key << "\n" << v2;
        EXPECT_EQ(m[1].str(), c.exiftool) << c.key;
        EXPECT_EQ(m[2].str(), c.type) << c.key;
        // The pattern above does not look at the directory, so that is checked by finding the tag
        // under its group name.
        Tags t(out, "-a -G1");
        EXPECT_NE(t.get((std::string(c.dir) + ":" + c.key).c_str()), nullptr) << c.key;
    }
}

// The table's type, count and directory of every tag set writes agree
// with exiftool's own tables, the GPS one included.
TEST(Interop, TagTableTypesAgreeWithExiftool) {
    NEED_EXIFTOOL();
    std::string all = run("exiftool -listx -EXIF:All 2>/dev/null");
    struct Theirs {
        std::string type, dir;
        int count;
    };
    // exiftool's rows of one of its tables, by tag id; g1 defaults to the table's.
    auto rows_of = [&](const char *table, const char *dir) {
        // If the table is missing, the text is left empty and gives no rows, so the failure shows
        // up as tags not found rather than as an exception from substr.
        std::size_t main = all.find(std::string("<table name='") + table + "'"), end = all.find("</table>", main);
        EXPECT_NE(main, std::string::npos) << table;
        std::string xml = main == std::string::npos ? "" : all.substr(main, end - main);
        std::regex tag_re("<tag id='(\\d+)' name='[^']*' type='([^']*)'([^>]*)>");
        std::regex g1_re("g1='([^']*)'"), count_re("count='(\\d+)'");
        // A list and not a map, because one id may have several rows in exiftool's table, and
        // check() compares with each of them.
        std::vector<std::pair<int, Theirs>> theirs;
        for (std::sregex_iterator it(xml.begin(), xml.end(), tag_re), e; it != e; ++it) {
            // Kept in a named string because the match results point into it.
            std::string rest = (*it)[3];
            std::smatch g, n;
            // A count of 0 stands for a row without a count, which check() then does not compare.
            Theirs t{(*it)[2], std::regex_search(rest, g, g1_re) ? g[1].str() : dir,
                     std::regex_search(rest, n, count_re) ? std::stoi(n[1]) : 0};
            theirs.push_back({std::stoi((*it)[1]), t});
        }
        return theirs;
    };
    // exiftool's names of the TIFF types, in type-code order.
    const char *exiftool_type[] = {"?", "int8u", "string", "int16u", "int32u", "rational64u", "int8s", "undef",
                                   "int16s", "int32s", "rational64s", "float", "double"};
    auto dir_name = [](ravelin::TagDir d) {
        return d == ravelin::TagDir::ifd0 ? "IFD0" : d == ravelin::TagDir::exif ? "ExifIFD" : "GPS";
    };
    int checked = 0;
    // Goes through our rows and looks each one up by id in theirs, so tags that only exiftool
    // knows do not matter. The loop does not stop at the first match: each row with the same id
    // has to agree.
    auto check = [&](std::span<const ravelin::TagRow> rows, const std::vector<std::pair<int, Theirs>> &theirs) {
        for (const ravelin::TagRow &row : rows) {
            // Tags that cannot be set from text are never written from this table's type, so they
            // are not compared.
            if (!ravelin::tag_settable(row)) continue;
            bool found = false;
            for (const auto &[id, t] : theirs) {
                if (id != row.id) continue;
                found = true;
                std::string ours = exiftool_type[row.type];
                // Tags TIFF allows as SHORT or LONG are written as LONG.
                EXPECT_TRUE(t.type == ours || (ours == "int32u" && t.type == "int16u")) << row.name << " " << t.type;
                EXPECT_EQ(t.dir, dir_name(row.dir)) << row.name;
                if (t.count) {
                    EXPECT_EQ(t.count, row.count) << row.name;
                }
                checked++;
            }
            // The text tags EXIF 3.0 added may be newer than the installed exiftool.
            bool exif3_text = row.id >= 0xA436 && row.id <= 0xA43C;
            // The exception excuses only a missing row. If exiftool does know one of these tags,
            // its type, directory and count were compared above.
            EXPECT_TRUE(found || exif3_text) << row.name;
        }
    };
    // The directory passed along is the one assumed for rows without a g1 attribute of their own.
    check(ravelin::EXIF_TAGS, rows_of("Exif::Main", "IFD0"));
    check(ravelin::GPS_TAGS, rows_of("GPS::Main", "GPS"));
    // Guards against a test that passes because it compared hardly anything.
    EXPECT_GT(checked, 130);
}

TEST(Interop, RemoveKeysAndGroups) {
    NEED_EXIFTOOL();
    // "EXIF" must take IFD0, ExifIFD and GPS together, while "GPS" takes its own directory and
    // leaves the camera tags.
    struct Case {
        const char *sample, *key;
        std::vector<std::string> gone, kept;  // exiftool keys, or group prefixes ending in ':'
    } cases[] = {
        {"canon-a20.jpg", "Make", {"IFD0:Make"}, {"IFD0:Model", "ExifIFD:ExposureTime"}},
        {"nikon-d1x-iptc.jpg", "Keywords", {"IPTC:Keywords"}, {"IPTC:SupplementalCategories", "IFD0:Make"}},
        {"text-chunks.png", "Title", {"PNG:Title"}, {"PNG:Author", "PNG:Copyright"}},
        {"iphone4-gps-be.jpg", "GPS", {"GPS:"}, {"IFD0:Make", "ExifIFD:ExposureTime"}},
        {"iphone4-gps-be.jpg", "EXIF", {"IFD0:", "ExifIFD:", "GPS:"}, {}},
        {"nikon-d1x-iptc.jpg", "IPTC", {"IPTC:"}, {"IFD0:Make"}},
        {"photoshop-iptc-xmp.jpg", "XMP", {"XMP-"}, {"IPTC:Keywords"}},
    };
    for (const Case &c : cases) {
        std::string in = fx::sample(c.sample);
        // The output keeps the sample's extension so that its name fits the container.
        std::string ext = std::string(c.sample).substr(std::string(c.sample).rfind('.'));
        std::string out = out_path(std::string("interop-rm") + ext);
        ASSERT_EQ(ravelin_remove(in.c_str(), out.c_str(), c.key), 1) << c.key << ": " << ravelin_last_error();
        Tags before(in, "-a -G1"), after(out, "-a -G1");
        // The input is checked as well as the output, because a key the sample never had would
        // count as removed. "<missing>" is what text() answers for an absent key.
        for (const std::string &k : c.gone) {
            if (k.back() == ':' || k.back() == '-') {
                EXPECT_TRUE(has_group(before, k)) << c.sample << " " << k;
                EXPECT_FALSE(has_group(after, k)) << c.sample << " " << c.key << " " << k;
            } else {
                EXPECT_NE(before.text(k.c_str()), "<missing>") << c.sample << " " << k;
                EXPECT_EQ(after.text(k.c_str()), "<missing>") << c.sample << " " << c.key << " " << k;
            }
        }
        for (const std::string &k : c.kept)
            EXPECT_EQ(after.text(k.c_str()), before.text(k.c_str())) << c.sample << " " << c.key << " " << k;
    }
}

// The GPS group on a geotagged photo whose XMP also holds the position, in
// both the attribute and the element form: none of it is left, the rest of
// the packet is, and exiftool still reads the packet.
TEST(Interop, RemoveGpsFromExifAndXmp) {
    NEED_EXIFTOOL();
    std::string tagged = out_path("interop-xmp-gps.jpg");
    run("exiftool -q -o '" + tagged + "' -XMP-exif:GPSLatitude=41.85 -XMP-exif:GPSLongitude=12.49 "
        "-XMP-exif:GPSAltitude=20 -XMP-dc:Title=Rome -XMP-exif:ExposureTime=0.01 '" +
        fx::sample("iphone4-gps-be.jpg") + "'");
    // exiftool writes elements; other writers use attributes. One element
    // becomes an attribute, padded with spaces to keep the segment's length.
    fx::Bytes b = fx::read_file(tagged);
    std::string s(b.begin(), b.end());
    const std::string element = "\n  <exif:GPSAltitude>20/1</exif:GPSAltitude>";
    const std::string ns = "xmlns:exif='http://ns.adobe.com/exif/1.0/'";
    // The element is searched with the exact line break and indent exiftool writes. Should that
    // layout change, the assertion below stops the test before the edit.
    std::size_t at = s.find(element), decl = s.find(ns);
    ASSERT_NE(at, std::string::npos);
    // This also covers a declaration that was not found, as npos is never below at. With decl
    // first, erasing the element leaves decl valid for the insertion.
    ASSERT_LT(decl, at);
    s.erase(at, element.size());
    std::string attr = " exif:GPSAltitude='20/1'";
    // The declaration sits inside a start tag, so text put right after it becomes an attribute
    // there. The element has 44 characters and the attribute 24, so 20 spaces follow and the
    // segment's length field stays right.
    s.insert(decl + ns.size(), attr + std::string(element.size() - attr.size(), ' '));
    fx::write_file(tagged, fx::bytes(s));
    Tags src(tagged, "-a -G1");
    // Confirms that exiftool reads the edited packet and that the input holds the position in all
    // three places: attribute, element and EXIF directory.
    ASSERT_EQ(src.text("XMP-exif:GPSAltitude"), "20");
    ASSERT_NE(src.text("XMP-exif:GPSLatitude"), "<missing>");
    ASSERT_NE(src.text("GPS:GPSLatitude"), "<missing>");

    std::string out = out_path("interop-xmp-gps-out.jpg");
    ASSERT_EQ(ravelin_remove(tagged.c_str(), out.c_str(), "GPS"), 1) << ravelin_last_error();
    Tags t(out, "-a -G1");
    for (const std::string &k : t.keys()) {
        // The first check catches the EXIF GPS directory, the second a GPS tag in any other group,
        // such as XMP-exif:GPSLatitude.
        EXPECT_EQ(k.rfind("GPS:", 0), std::string::npos) << k;
        EXPECT_EQ(k.find(":GPS"), std::string::npos) << k;
    }
    EXPECT_EQ(t.text("XMP-dc:Title"), "Rome");
    EXPECT_EQ(t.text("XMP-exif:ExposureTime"), "0.01");
    EXPECT_EQ(t.text("IFD0:Make"), src.text("IFD0:Make"));
    // Errors are merged into the output, and only lines about XMP count; other warnings may come
    // from the sample itself.
    std::string warnings = run("exiftool -validate -warning -a -G1 -s '" + out + "' 2>&1");
    EXPECT_EQ(warnings.find("XMP"), std::string::npos) << warnings;
    EXPECT_STREQ(ravelin_gps(out.c_str()), "");
}

// Removing what is not there keeps every value exiftool reads in the
// EXIF directories, the IPTC datasets and the XMP packet.
TEST(Interop, RemoveAbsentKeyKeepsTheMetadata) {
    NEED_EXIFTOOL();
    // The samples cover JPEG and PNG, and the removal must succeed and write a file although there
    // is nothing to remove.
    for (const char *sample : {"photoshop-iptc-xmp.jpg", "nikon-coolpix-gps.jpg", "photoshop-xmp.png"}) {
        std::string in = fx::sample(sample);
        std::string out = out_path(std::string("interop-rm-absent") + (std::string(sample).ends_with(".png") ? ".png" : ".jpg"));
        ASSERT_EQ(ravelin_remove(in.c_str(), out.c_str(), "LensModel"), 1) << ravelin_last_error();
        Tags a(in, "-a -G1"), t(out, "-a -G1");
        int compared = 0;
        for (const std::string &k : a.keys()) {
            bool meta = false;
            // Only the metadata groups are compared, since others describe the file itself and its
            // name differs.
            for (const char *g : {"IFD0:", "ExifIFD:", "GPS:", "IPTC:", "XMP-"}) meta |= k.rfind(g, 0) == 0;
            if (!meta) continue;
            EXPECT_EQ(t.text(k.c_str()), a.text(k.c_str())) << sample << " " << k;
            compared++;
        }
        // Without this minimum, a sample from which exiftool read nothing would pass unnoticed.
        EXPECT_GT(compared, 3) << sample;
    }
}
