// WebP files written with their image data kept: the EXIF and XMP chunks
// replaced, every image chunk byte for byte, VP8X and the RIFF size right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "write_support.h"

using fx::Bytes;
using namespace ravelin;

namespace {

std::string fixture(const char *name) { return std::string(RAVELIN_TEST_DATA "/formats/") + name; }

// The EXIF and XMP members are counts, not flags, so a writer that adds a second chunk beside the
// old one shows up as 2.
struct Chunks {
    std::vector<Bytes> image;  // every chunk but VP8X, EXIF and XMP, head included
    bool vp8x = false;
    uint8_t flags = 0;
    uint32_t canvas_w = 0, canvas_h = 0;
    int exif = 0, xmp = 0;
    bool riff_size_right = false;
};

// Data that riff_begin refuses gives the defaults, with riff_size_right false, so a broken output
// fails the test even though its image list is empty.
Chunks chunks_of(const Bytes &f) {
    Chunks c;
    RiffWalk w;
    RiffChunk ch;
    if (!riff_begin(&w, ByteView{f.data(), f.size()})) return c;
    // The RIFF size field leaves out the first 8 bytes, its own tag and itself: a 100-byte file
    // stores 92.
    c.riff_size_right = get_le32(f.data() + 4) + 8 == f.size();
    while (riff_next(&w, &ch)) {
        const unsigned char *d = ch.data.data();
        // A VP8X chunk shorter than 10 bytes fails this test and falls through to the image list.
        if (riff_is(ch, "VP8X") && ch.data.size() >= 10) {
            c.vp8x = true;
            c.flags = d[0];
            // Width and height are 24-bit little-endian values stored less one: bytes 8F 01 00 are
            // 399, so the canvas is 400 wide.
            c.canvas_w = (d[4] | d[5] << 8 | d[6] << 16) + 1;
            c.canvas_h = (d[7] | d[8] << 8 | d[9] << 16) + 1;
        } else if (riff_is(ch, "EXIF")) {
            c.exif++;
        } else if (riff_is(ch, "XMP ")) {
            c.xmp++;
        } else {
            // The range runs from the chunk's type through its size field to the end of its data,
            // so a changed length is caught as well as changed content.
            c.image.emplace_back(ch.fourcc, ch.data.data() + ch.data.size());
        }
    }
    return c;
}

// Bits of the VP8X flags byte; a file with both blocks has 0x0C set.
constexpr uint8_t FLAG_EXIF = 0x08, FLAG_XMP = 0x04;

}  // namespace

TEST(WebPWrite, EditsReplaceOnlyTheMetadataChunks) {
    struct Case {
        const char *what;
        const char *input;
        const char *op;  // "set", "remove", "xmp", "strip"
        const char *artist;
        bool exif, xmp;
    } cases[] = {
        // A simple file becomes VP8X with the bitstream's size as canvas.
        {"simple file gains EXIF", "lossless.webp", "set", "Bob", true, false},
        {"VP8X and ALPH gain EXIF", "alpha.webp", "set", "Bob", true, false},
        {"EXIF replaced, XMP kept", "alpha-exif-xmp.webp", "set", "Bob", true, true},
        {"tag removed, the block stays", "alpha-exif-xmp.webp", "remove", "", true, true},
        {"XMP removed", "alpha-exif-xmp.webp", "xmp", "Someone", true, false},
        {"strip", "alpha-exif-xmp.webp", "strip", "", false, false},
    };
    // The destructor resets the option even when an ASSERT leaves the test early.
    wt::KeepPixels keep(1);
    for (const Case &c : cases) {
        std::string in = fixture(c.input), out = wt::out_path("out.webp");
        std::string op = c.op;
        int32_t r = op == "set"      ? ravelin_set(in.c_str(), out.c_str(), "Artist", "Bob")
                    : op == "remove" ? ravelin_remove(in.c_str(), out.c_str(), "Artist")
                    : op == "xmp"    ? ravelin_remove(in.c_str(), out.c_str(), "xmp")
                                     : ravelin_strip(in.c_str(), out.c_str());
        ASSERT_EQ(r, 1) << c.what << ": " << ravelin_last_error();
        Bytes before = fx::read_file(in), after = fx::read_file(out);
        Chunks a = chunks_of(before), b = chunks_of(after);
        // Comparing whole vectors also catches image chunks that were dropped, added or reordered.
        EXPECT_EQ(b.image, a.image) << c.what;
        EXPECT_TRUE(b.riff_size_right) << c.what;
        EXPECT_EQ(b.exif, c.exif ? 1 : 0) << c.what;
        EXPECT_EQ(b.xmp, c.xmp ? 1 : 0) << c.what;
        // An output without metadata needs VP8X only if its input had one; the strip row then
        // checks that both bits were cleared.
        if (c.exif || c.xmp || a.vp8x) {
            ASSERT_TRUE(b.vp8x) << c.what;
            EXPECT_EQ((b.flags & FLAG_EXIF) != 0, c.exif) << c.what;
            EXPECT_EQ((b.flags & FLAG_XMP) != 0, c.xmp) << c.what;
            // The report is of the input while the canvas is the output's, so this ties the
            // written size to the source image.
            std::string report = ravelin_read(in.c_str());
            std::string dims = "\"width\":" + std::to_string(b.canvas_w) + ",\"height\":" + std::to_string(b.canvas_h);
            EXPECT_NE(report.find(dims), std::string::npos) << c.what << ": " << report;
        }
        EXPECT_EQ(std::string(ravelin_get(out.c_str(), "Artist")), c.artist) << c.what;
    }
}

TEST(WebPWrite, WhatCannotBeWrittenFailsAndWritesNothing) {
    wt::KeepPixels keep(1);
    std::string in = fixture("lossless.webp");
    // A VP8L chunk without its signature: nothing the muxer can take apart.
    Bytes broken = fx::read_file(in);
    // Byte 20 is the first of the chunk's data, after the 12-byte RIFF header and the 8-byte chunk
    // head.
    broken[20] = 0;
    std::string bad = wt::input_file("broken.webp", broken);
    struct Case {
        const char *what;
        std::string input;
        const char *key;
        std::string want;
    } cases[] = {
        {"IPTC", in, "Keywords", "IPTC cannot be written to WebP: "},
        {"broken bitstream", bad, "Artist", "corrupt WebP: " + bad},
    };
    for (const Case &c : cases) {
        // out_path removes any earlier file, so one found after the call was written by that call.
        std::string out = wt::out_path("out.webp");
        EXPECT_EQ(ravelin_set(c.input.c_str(), out.c_str(), c.key, "x"), 0) << c.what;
        // rfind from position 0 matches only at the start, so want is a prefix and the message may
        // go on after it.
        EXPECT_EQ(std::string(ravelin_last_error()).rfind(c.want, 0), 0u) << c.what << ": " << ravelin_last_error();
        EXPECT_FALSE(fx::file_exists(out)) << c.what;
    }
}
