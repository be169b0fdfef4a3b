// TIFF, WebP, HEIF and AVIF files read as exiftool reads them: format,
// size, every IFD0, Exif and GPS tag the library names, the XMP and IPTC.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "interop_support.h"
#include "ravelin.h"

namespace fs = std::filesystem;

namespace {

// The fixtures, and the files of these formats the Debian image packages hold.
std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const char *dir : {RAVELIN_TEST_DATA "/formats", "/usr/share/gocode/src/golang.org/x/image/testdata",
                            "/usr/share/gocode/src/github.com/rwcarlsen/goexif/tiff"}) {
        std::error_code ec;
        // A directory that cannot be opened sets ec and gives an empty range instead of throwing,
        // so a missing package only shortens the list.
        for (const auto &e : fs::directory_iterator(dir, ec)) {
            std::string ext = e.path().extension().string();
            if (ext == ".tif" || ext == ".tiff" || ext == ".webp" || ext == ".heic" || ext == ".avif")
                out.push_back(e.path().string());
        }
    }
    // Directory order is unspecified; sorting keeps the order of runs and failures stable.
    std::sort(out.begin(), out.end());
    return out;
}

// The order of the keys is the preference: the first one present wins, and an empty string means
// none is.
std::string first_of(const interop::TagMap &t, std::initializer_list<const char *> keys) {
    for (const char *k : keys)
        if (auto it = t.find(k); it != t.end()) return it->second;
    return "";
}

bool starts(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

}  // namespace

TEST(Interop, OtherFormatsReadAsExiftoolReadsThem) {
    NEED_EXIFTOOL();
    std::vector<std::string> paths = files();
    ASSERT_GT(paths.size(), 4u);
    // One exiftool run covers all the paths, and results are matched by position: tags[i] belongs
    // to paths[i].
    std::vector<interop::TagMap> tags = interop::read_tags(paths);
    int compared = 0;
    for (std::size_t i = 0; i < paths.size(); i++) {
        const std::string &p = paths[i];
        const interop::TagMap &t = tags[i];
        std::string report = ravelin_read(p.c_str());
        yyjson_doc *doc = yyjson_read(report.data(), report.size(), 0);
        ASSERT_TRUE(doc) << p << ": " << ravelin_last_error();
        yyjson_val *root = yyjson_doc_get_root(doc);
        std::string type = first_of(t, {"File:File:FileType"});
        // The last branch takes every type but the three named, a missing one included, as webp.
        std::string want_format = type == "TIFF" ? "tiff" : type == "HEIC" ? "heif" : type == "AVIF" ? "avif" : "webp";
        EXPECT_EQ(yyjson_get_str(yyjson_obj_get(root, "format")), want_format) << p;
        std::string w = first_of(t, {"EXIF:IFD0:ImageWidth", "RIFF:RIFF:ImageWidth", "File:File:ImageWidth"});
        std::string h = first_of(t, {"EXIF:IFD0:ImageHeight", "RIFF:RIFF:ImageHeight", "File:File:ImageHeight"});
        EXPECT_EQ(std::to_string(yyjson_get_uint(yyjson_obj_get(root, "width"))), w) << p;
        EXPECT_EQ(std::to_string(yyjson_get_uint(yyjson_obj_get(root, "height"))), h) << p;
        yyjson_doc_free(doc);
        bool xmp = false;
        for (const auto &[key, value] : t) {
            // Noted before the continue below, which passes over every XMP key.
            xmp |= starts(key, "XMP:");
            bool exif = starts(key, "EXIF:IFD0:") || starts(key, "EXIF:ExifIFD:") || starts(key, "EXIF:GPS:");
            // The library is asked by bare tag name: "EXIF:IFD0:Make" becomes "Make".
            std::string name = key.substr(key.rfind(':') + 1);
            if (!exif || !ravelin_query_known(name.c_str())) continue;
            std::string mine = ravelin_get(p.c_str(), name.c_str());
            // Checked before the trimming below, so a value of nothing but spaces still counts as
            // found.
            EXPECT_FALSE(mine.empty()) << p << ": " << key;
            // Numbers are written in other forms (rationals as fractions);
            // text must agree, but for the trailing spaces exiftool drops.
            while (!mine.empty() && mine.back() == ' ') mine.pop_back();
            // Judged by the first character alone: "Canon" must match exactly, while a date such
            // as "2008:05:30 15:56:01" starts with a digit and so need only be non-empty.
            bool not_text = !value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-' || starts(value, "(Binary data"));
            if (!not_text) {
                EXPECT_EQ(mine, value) << p << ": " << key;
            }
            compared++;
        }
        // The library must return XMP exactly when exiftool listed at least one XMP tag.
        EXPECT_EQ(std::string(ravelin_get(p.c_str(), "xmp")).empty(), !xmp) << p;
        EXPECT_EQ(std::string(ravelin_get(p.c_str(), "Keywords")), first_of(t, {"IPTC:IPTC:Keywords"})) << p;
        std::string lat = first_of(t, {"Composite:Composite:GPSLatitude"});
        std::string gps = ravelin_gps(p.c_str());
        if (lat.empty()) {
            EXPECT_EQ(gps, "") << p;
        } else {
            char want[64];
            // A latitude of 48.8584 gives {"lat":48.858400, as the expected start of the JSON;
            // what follows it is not compared.
            std::snprintf(want, sizeof want, "{\"lat\":%.6f,", std::stod(lat));
            EXPECT_EQ(gps.rfind(want, 0), 0u) << p << ": " << gps;
        }
    }
    // Keeps the test from passing when hardly any tag got past the filters above; numeric and
    // binary values count too.
    EXPECT_GT(compared, 100);
}
