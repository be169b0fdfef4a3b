// Writes that are not made: every write of a HEIF or AVIF file, a copy onto
// a TIFF's kept image data, the re-encoding of images the decoder cannot
// read. They write nothing.
#include <gtest/gtest.h>

#include <string>

#include "write_support.h"

using fx::Bytes;

namespace {

// The box length 0x14 is 20, the same as the count given to std::string, which is needed because
// the data holds NUL bytes. The literal is split after \x14 since the f of ftyp would otherwise be
// read as a further hex digit.
const Bytes HEIC = fx::bytes(std::string("\0\0\0\x14" "ftypheic\0\0\0\0mif1", 20));
// Differs from HEIC in the major brand alone; the messages expected below say HEIF for both.
const Bytes AVIF = fx::bytes(std::string("\0\0\0\x14" "ftypavif\0\0\0\0mif1", 20));

}  // namespace

TEST(RefusedWrites, WriteNothing) {
    // Only a width of 4 and a height of 3, with no pixel data, so the re-encoding row has to fail
    // in the decoder.
    const Bytes tiff = fx::tiff({{{{256, fx::shorts({4})}, {257, fx::shorts({3})}}}});
    struct Case {
        const char *what;
        Bytes input;
        int32_t keep;
        const char *op;
        const char *want;  // the message, or its start when decoding fails
    } cases[] = {
        {"HEIC set", HEIC, 0, "set", "set: HEIF files are read-only"},
        {"HEIC remove, kept pixels", HEIC, 1, "remove", "remove: HEIF files are read-only"},
        {"HEIC add", HEIC, 1, "add", "add: HEIF files are read-only"},
        {"AVIF strip", AVIF, 0, "strip", "strip: HEIF files are read-only"},
        {"HEIC copy target", HEIC, 1, "copy", "copy: HEIF files are read-only"},
        {"TIFF copy target, kept pixels", tiff, 1, "copy", "copy: metadata cannot be copied onto a TIFF file"},
        {"TIFF set, re-encoded", tiff, 0, "set", "cannot decode image ("},
    };
    const std::string source = wt::input_file("source.jpg", fx::jpeg_with({fx::exif_app1(fx::tiff({{{{0x013B, fx::ascii("A")}}}}))}));
    for (const Case &c : cases) {
        std::string in = wt::input_file("input.bin", c.input), out = wt::out_path("output.bin");
        wt::KeepPixels keep(c.keep);
        std::string op = c.op;
        // An op that matches none of the names falls through to copy, where the row's input is the
        // target and source.jpg gives the metadata.
        int32_t r = op == "set"      ? ravelin_set(in.c_str(), out.c_str(), "Artist", "x")
                    : op == "remove" ? ravelin_remove(in.c_str(), out.c_str(), "Artist")
                    : op == "add"    ? ravelin_add(in.c_str(), out.c_str(), "Keywords", "x")
                    : op == "strip"  ? ravelin_strip(in.c_str(), out.c_str())
                                     : ravelin_copy(source.c_str(), in.c_str(), out.c_str());
        EXPECT_EQ(r, 0) << c.what;
        // rfind from position 0 can match only at the start, so a row may give the whole message
        // or just its opening.
        EXPECT_EQ(std::string(ravelin_last_error()).rfind(c.want, 0), 0u) << c.what << ": " << ravelin_last_error();
        EXPECT_FALSE(fx::file_exists(out)) << c.what;
        EXPECT_EQ(fx::read_file(in), c.input) << c.what;
    }
}
