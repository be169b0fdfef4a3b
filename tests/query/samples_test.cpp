// Golden answers of the queries over the bundled sample files.
//
// Expected values were taken from exiftool 12.57 with numeric output
// (exiftool -n -G1 -a -s, and -v3 for the raw rationals and bytes), reading
// only the groups this library reads: IFD0, ExifIFD, GPS, the APP13 IPTC
// block, XMP and PNG text. They are written in this library's own forms,
// which differ from exiftool's by design:
// - single rationals in six significant digits (ExposureTime 1/15 is
//   "0.0666667", exiftool 0.06666666667);
// - a GPS triple in its raw form "n/d,n/d,n/d" (exiftool prints degrees);
// - a repeated dataset answers with its first occurrence (Keywords);
// - ASCII values as stored, trailing spaces kept (exiftool strips them).
// Where the answer differs from what exiftool shows, the row says why.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"

namespace {

constexpr const char *FIELDS[] = {"Make",     "Model",       "DateTimeOriginal", "ModifyDate", "Orientation",
                                  "ExposureTime", "FNumber", "ISO",              "FocalLength", "GPSLatitude",
                                  "Keywords", "ObjectName",  "City"};
constexpr std::size_t NFIELDS = sizeof FIELDS / sizeof FIELDS[0];

struct Golden {
    const char *file;
    bool load_fails;
    std::array<std::string, NFIELDS> want;
    std::string gps;
    bool xmp;  // "xmp" answers with the x:xmpmeta element
    std::vector<std::pair<std::string, std::string>> more;
};

const Golden GOLDEN[] = {
    // exiftool: "File format error" (the byte after the start-of-image
    // marker is not 0xFF). The marker walk skips the stray bytes to an
    // APP13 segment that holds no IPTC, as exiv2 does.
    {"broken-1.jpg", false, {}, "", false, {}},
    // Only an XMP packet; exiftool finds no EXIF either.
    {"broken-exif.jpg", false, {}, "", true, {}},
    // ISO: exiftool's value comes from the maker note, which is not read.
    {"canon-a20.jpg", false,
     {"Canon", "Canon PowerShot A20", "2001:04:21 11:06:44", "2001:04:21 11:06:44", "1", "0.004", "9", "",
      "6.59375", "", "", "", ""},
     "", false, {}},
    // Big-endian block; no GPSAltitude.
    {"iphone4-gps-be.jpg", false,
     {"Apple", "iPhone 4", "2011:01:13 14:33:39", "2011:01:13 14:33:39", "1", "0.0666667", "2.8", "500",
      "3.85", "41/1,5118/100,0/1", "", "", ""},
     "{\"lat\":41.853000,\"lng\":12.488833}", false, {{"GPSImgDirectionRef", "T"}}},
    // exiftool also shows a second IPTC block (its IPTC2 group) that sits in
    // IFD0 tag 0x83BB; only the APP13 block is read, and it has no Keywords.
    {"iptc-be.jpg", false,
     {"Canon", "Canon EOS-1D", "2002:01:19 16:47:42", "2002:01:19 16:47:42", "1", "0.002", "2.8", "400", "400",
      "", "", "9401004P  S KOREA V USA X", "Pasadena"},
     "", false, {}},
    // GPSAltitudeRef without a GPSAltitude: no altitude member. GPSMapDatum
    // keeps the trailing spaces that exiftool strips. The XMP APP1 segment
    // follows the frame header.
    {"nikon-coolpix-gps.jpg", false,
     {"NIKON", "COOLPIX P6000", "2008:10:22 16:28:39", "2008:11:01 21:15:07", "1", "0.0133333", "5.9", "64",
      "24", "43/1,28/1,281400000/100000000", "", "", ""},
     "{\"lat\":43.467448,\"lng\":11.885127}", true, {{"GPSMapDatum", "WGS-84   "}}},
    // ISO: exiftool's "0 200" is from the maker note. The GPS directory
    // holds only GPSVersionID. ObjectName is present and empty.
    {"nikon-d1x-iptc.jpg", false,
     {"NIKON CORPORATION", "NIKON D1X", "2003:08:06 18:04:34", "2003:08:06 18:04:34", "", "0.0125", "4.8", "",
      "17", "", "Woodworking", "", ""},
     "", false, {{"GPSVersionID", "02020000"}, {"SupplementalCategories", "Woodworking"}}},
    {"photoshop-iptc-xmp.jpg", false,
     {"", "", "", "2015-06-29T18:19:12+01:00", "", "", "", "", "", "", "test keyword 1",
      "Test document title string for metadata-extractor", ""},
     "", true, {{"Software", "Adobe Photoshop CS6 (Windows)"}}},
    // The eXIf chunk follows the image data; it is read all the same.
    {"exif-chunk.png", false, {}, "", false,
     {{"Software", "Acme-software: 1.0.0.0"}, {"ImageDescription", "This is an image with exif data"}}},
    {"gimp-grey-alpha.png", false, {}, "", false, {{"Comment", "Created with GIMP"}}},
    {"grey16.png", false, {}, "", false, {}},
    // iTXt items with a language tag: exiftool names this one Title-en.
    {"itxt-chunks.png", false, {}, "", false, {{"Title", "PngSuite"}}},
    {"photoshop-xmp.png", false, {}, "", true, {{"Software", "Adobe ImageReady"}}},
    {"rgba8.png", false, {}, "", false, {}},
    {"text-chunks.png", false, {}, "", false, {{"Title", "PngSuite"}}},
    // zTXt chunks are not read: exiftool's Copyright (a zTXt item) is not
    // found; Title is a tEXt item.
    {"ztxt-chunks.png", false, {}, "", false, {{"Title", "PngSuite"}, {"Copyright", ""}}},
    {"rgb24.bmp", false, {}, "", false, {}},
};

}  // namespace

TEST(Samples, GoldenAnswers) {
    for (const Golden &g : GOLDEN) {
        std::string path = fx::sample(g.file);
        std::string want_err = g.load_fails ? "corrupt JPEG: " + path : "";
        for (std::size_t i = 0; i < NFIELDS; i++) {
            std::string have = ravelin_get(path.c_str(), FIELDS[i]);
            const std::string &want = g.want[i];
            EXPECT_EQ(have, want) << g.file << " " << FIELDS[i];
            EXPECT_EQ(std::string(ravelin_last_error()), want_err) << g.file << " " << FIELDS[i];
        }
        for (const auto &[query, want] : g.more) {
            std::string have = ravelin_get(path.c_str(), query.c_str());
            EXPECT_EQ(have, want) << g.file << " " << query;
        }
        std::string have_gps = ravelin_gps(path.c_str());
        EXPECT_EQ(have_gps, g.gps) << g.file << " gps";
        EXPECT_EQ(std::string(ravelin_last_error()), want_err) << g.file << " gps";
        std::string have_xmp = ravelin_get(path.c_str(), "xmp");
        EXPECT_EQ(have_xmp.rfind("<x:xmpmeta", 0) == 0, g.xmp) << g.file << " xmp: " << have_xmp.substr(0, 40);
    }
}

TEST(Samples, EverySampleHasAGoldenRow) {
    std::set<std::string> rows;
    for (const Golden &g : GOLDEN) rows.insert(fx::sample(g.file));
    for (const std::string &path : fx::all_samples()) EXPECT_TRUE(rows.count(path)) << path;
}
