// Writes of a PNG whose EXIF or IPTC came as raw profiles: one EXIF block
// (the edited profile, as eXIf), IPTC as a raw profile, and a profile the
// library cannot read carried as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"
#include "write_support.h"

using fx::Bytes;

namespace {

const Bytes EXIF_HEAD = {'E', 'x', 'i', 'f', 0, 0};

Bytes camera_tiff() {
    return fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("NIKON CORPORATION")},
                                  {0x011A, fx::rationals({{300, 1}})},
                                  {0x013B, fx::ascii("Old")}}}});
}

Bytes raw_exif_chunk() {
    return fx::ztxt_chunk("Raw profile type exif", fx::raw_profile("exif", fx::cat({EXIF_HEAD, camera_tiff()})));
}

int count_of(const std::vector<std::string> &v, const std::string &s) {
    return static_cast<int>(std::count(v.begin(), v.end(), s));
}

std::string get(const std::string &path, const char *key) { return ravelin_get(path.c_str(), key); }

// Each case in both write modes: re-encoded, and with the image data kept.
struct Modes {
    ~Modes() { ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0); }
};

}  // namespace

TEST(RawProfileWrite, EditsLeaveOneExifBlock) {
    Modes restore;
    Bytes own = fx::chunk("eXIf", fx::tiff({fx::TiffDir{{{0x013B, fx::ascii("Own")}}}}));
    struct Case {
        const char *what;
        Bytes png;
        const char *make;  // what the written block holds besides the edit
    } cases[] = {
        {"raw profile alone", fx::png_with({raw_exif_chunk()}), "NIKON CORPORATION"},
        {"raw profile after an eXIf", fx::png_with({own, raw_exif_chunk()}), ""},
        {"raw profile before an eXIf", fx::png_with({raw_exif_chunk(), own}), ""},
    };
    for (int keep : {0, 1}) {
        ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, keep);
        for (const Case &c : cases) {
            std::string in = wt::input_file("raw.png", c.png), out = wt::out_path("raw-out.png");
            ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", "New"), 1) << c.what << ": " << ravelin_last_error();
            std::vector<std::string> types = wt::chunk_types(fx::read_file(out));
            EXPECT_EQ(count_of(types, "eXIf"), 1) << c.what << " keep " << keep;
            EXPECT_EQ(count_of(types, "zTXt"), 0) << c.what << " keep " << keep;
            EXPECT_EQ(get(out, "Artist"), "New") << c.what;
            EXPECT_EQ(get(out, "Make"), c.make) << c.what;
        }
    }
    // Into a JPEG, the profile's block is the APP1 Exif.
    std::string in = wt::input_file("raw.png", fx::png_with({raw_exif_chunk()})), out = wt::out_path("raw-out.jpg");
    ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", "New"), 1) << ravelin_last_error();
    EXPECT_EQ(get(out, "Make"), "NIKON CORPORATION");
    EXPECT_EQ(get(out, "XResolution"), "300");
}

TEST(RawProfileWrite, IptcTakesTheRawProfileForm) {
    Modes restore;
    const std::string bad = "\niptc\n       4\nzz\n";
    Bytes png = fx::png_with({fx::itxt_chunk("iptc:IIM10", fx::str(fx::iim(2, 25, "old"))),
                              fx::ztxt_chunk("Raw profile type iptc", bad)});
    for (int keep : {0, 1}) {
        ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, keep);
        std::string in = wt::input_file("iim.png", png), out = wt::out_path("iim-out.png");
        ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Caption-Abstract", "hi"), 1) << ravelin_last_error();
        std::vector<wt::Chunk> chunks = wt::png_chunks(fx::read_file(out));
        std::vector<std::string> keys;
        for (const wt::Chunk &c : chunks)
            if (c.type == "zTXt" || c.type == "iTXt" || c.type == "tEXt") keys.push_back(c.type + ":" + fx::str(c.data).c_str());
        // The IIM10 item is gone; the unreadable profile travels unchanged.
        EXPECT_EQ(keys, (std::vector<std::string>{"zTXt:Raw profile type iptc", "zTXt:Raw profile type iptc"}))
            << "keep " << keep;
        Bytes carried = fx::ztxt_chunk("Raw profile type iptc", bad);
        carried = Bytes(carried.begin() + 8, carried.end() - 4);
        EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [&](const wt::Chunk &c) { return c.data == carried; }), 1);
        EXPECT_EQ(get(out, "Keywords"), "old");
        EXPECT_EQ(get(out, "Caption-Abstract"), "hi");
    }
}
