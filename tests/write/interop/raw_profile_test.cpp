// Raw profiles between the library and exiftool: the IPTC the library puts
// in a PNG reads in exiftool the same as in the JPEG it came from, a raw
// EXIF profile comes out of an edit as one block, and what exiftool writes
// into a PNG the library reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "../write_support.h"
#include "fixtures.h"
#include "interop_support.h"
#include "ravelin.h"

namespace {

using interop::run;

// exiftool's IPTC tags of a file, group and name to value.
interop::TagMap iptc_tags(const std::string &path) {
    interop::TagMap all = interop::read_tags({path})[0], out;
    for (const auto &[k, v] : all)
        if (k.rfind("IPTC:", 0) == 0) out[k] = v;
    return out;
}

// Every value exiftool reads of the tags, one a line, duplicates included.
std::string values(const std::string &path, const std::string &tags) {
    return run("exiftool -a -s3 " + tags + " '" + path + "' 2>/dev/null");
}

}  // namespace

// The IPTC of a JPEG copied into a PNG and back into a JPEG reads the same
// in exiftool at each step.
TEST(InteropRawProfile, IptcCopiedIntoPngAndBack) {
    NEED_EXIFTOOL();
    for (const char *name : {"photoshop-iptc-xmp.jpg", "nikon-d1x-iptc.jpg"}) {
        std::string src = fx::sample(name);
        interop::TagMap want = iptc_tags(src);
        ASSERT_FALSE(want.empty()) << name;
        std::string png_target = wt::input_file("target.png", fx::tiny_png(5, 4));
        std::string jpg_target = wt::input_file("target.jpg", fx::tiny_jpeg(5, 4));
        std::string png = wt::out_path("iptc.png"), jpg = wt::out_path("iptc-back.jpg");
        ASSERT_EQ(ravelin_copy(src.c_str(), png_target.c_str(), png.c_str()), 1) << ravelin_last_error();
        EXPECT_EQ(iptc_tags(png), want) << name;
        ASSERT_EQ(ravelin_copy(png.c_str(), jpg_target.c_str(), jpg.c_str()), 1) << ravelin_last_error();
        EXPECT_EQ(iptc_tags(jpg), want) << name;
    }
}

// Items added to a list and UTF-8 text read in exiftool as written, the
// file's Latin-1 text as before, in the JPEG and after a copy into a PNG
// and back.
TEST(InteropRawProfile, AddedItemsAndUtf8ReadTheSameAfterCopies) {
    NEED_EXIFTOOL();
    std::string src = fx::sample("nikon-d1x-iptc.jpg");
    std::string jpg = wt::out_path("added.jpg"), png = wt::out_path("added.png"), back = wt::out_path("added-back.jpg");
    const ravelin_edit_op ops[] = {{RAVELIN_EDIT_SET, "Keywords", "paris"},
                                   {RAVELIN_EDIT_SET, "Keywords", "Zo\xC3\xAB"},
                                   {RAVELIN_EDIT_ADD, "By-line", "\xC3\x85ngstr\xC3\xB6m"},
                                   {RAVELIN_EDIT_ADD, "By-line", "Doe"}};
    ASSERT_EQ(ravelin_edit(src.c_str(), jpg.c_str(), ops, std::size(ops)), 1) << ravelin_last_error();
    const std::string tags = "-IPTC:Keywords -IPTC:By-line -IPTC:CopyrightNotice";
    // The sample holds an empty By-line, which the added ones follow.
    const std::string want = "paris, Zo\xC3\xAB\n, \xC3\x85ngstr\xC3\xB6m, Doe\n\xC2\xA9 2003 Joseph S. Colson\n";
    EXPECT_EQ(values(jpg, tags), want);
    std::string png_target = wt::input_file("added-target.png", fx::tiny_png(5, 4));
    std::string jpg_target = wt::input_file("added-target.jpg", fx::tiny_jpeg(5, 4));
    ASSERT_EQ(ravelin_copy(jpg.c_str(), png_target.c_str(), png.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(values(png, tags), want);
    ASSERT_EQ(ravelin_copy(png.c_str(), jpg_target.c_str(), back.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(values(back, tags), want);
    EXPECT_EQ(iptc_tags(back), iptc_tags(jpg));
}

// A PNG as ImageMagick makes one from a camera JPEG: its EXIF in a zTXt raw
// profile, Exif head included. exiftool reads it; after an edit it reads
// one block, edited, where it read two before this library wrote eXIf.
TEST(InteropRawProfile, RawExifEditedIntoOneBlock) {
    NEED_EXIFTOOL();
    fx::Bytes tiff = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("NIKON CORPORATION")},
                                            {0x011A, fx::rationals({{300, 1}})},
                                            {0x013B, fx::ascii("Old")}}}});
    fx::Bytes exif = fx::cat({fx::bytes(std::string("Exif\0\0", 6)), tiff});
    std::string in = wt::input_file(
        "im.png", fx::png_with({fx::ztxt_chunk("Raw profile type exif", fx::raw_profile("exif", exif))}));
    ASSERT_EQ(values(in, "-EXIF:Make"), "NIKON CORPORATION\n");
    for (int keep : {0, 1}) {
        ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, keep);
        std::string out = wt::out_path("im-set.png");
        ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", "New"), 1) << ravelin_last_error();
        EXPECT_EQ(values(out, "-EXIF:Artist -EXIF:XResolution -EXIF:Make"), "New\n300\nNIKON CORPORATION\n")
            << "keep " << keep;
    }
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
}

// exiftool writes EXIF into a PNG as eXIf and IPTC as a raw profile (a
// Photoshop resource in hex); the library reads both, and what exiftool
// adds to a PNG the library wrote.
TEST(InteropRawProfile, LibraryReadsWhatExiftoolWrites) {
    NEED_EXIFTOOL();
    std::string png = wt::input_file("et.png", fx::tiny_png(3, 2));
    run("exiftool -q -q -overwrite_original -EXIF:Artist=X -Keywords=k -Keywords=k2 '" + png + "'");
    fx::Bytes written = fx::read_file(png);
    ASSERT_NE(fx::str(written).find("Raw profile type iptc"), std::string::npos);
    EXPECT_STREQ(ravelin_get(png.c_str(), "Artist"), "X");
    EXPECT_STREQ(ravelin_get(png.c_str(), "Keywords"), "k");
    std::string report = ravelin_read(png.c_str());
    EXPECT_NE(report.find("\"iptc\":{\"Keywords\":\"k\",\"Keywords\":\"k2\""), std::string::npos) << report;

    std::string ours = wt::out_path("ours.png");
    ASSERT_EQ(ravelin_set(png.c_str(), ours.c_str(), "Caption-Abstract", "hi"), 1) << ravelin_last_error();
    run("exiftool -q -q -overwrite_original -By-line=me '" + ours + "'");
    EXPECT_STREQ(ravelin_get(ours.c_str(), "Caption-Abstract"), "hi");
    EXPECT_STREQ(ravelin_get(ours.c_str(), "By-line"), "me");
    EXPECT_STREQ(ravelin_get(ours.c_str(), "Artist"), "X");
    EXPECT_EQ(values(ours, "-IPTC:Keywords"), "k, k2\n");
}
