// TIFF files edited with their image data kept: the file patched as its
// own TIFF block, the strips where they were, XMP and IPTC in their tags.
#include <gtest/gtest.h>

#include <string>

#include "write_support.h"

using fx::Bytes;

namespace {

const std::string XMP_PACKET = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";

// A strip of 4 x 3 grey pixels after IFD0 (its offset found on a first
// layout), with Artist, Orientation, XMP and IPTC beside the image tags.
Bytes tiff_file(bool big_endian, uint16_t orientation) {
    auto layout = [&](uint32_t strip_at) {
        return fx::tiff({{{{256, fx::shorts({4})},
                           {257, fx::shorts({3})},
                           {258, fx::shorts({8})},
                           {262, fx::shorts({1})},
                           {273, fx::longs({strip_at})},
                           {274, fx::shorts({orientation})},
                           {278, fx::shorts({3})},
                           {279, fx::longs({12})},
                           {0x013B, fx::ascii("Ann")},
                           {700, fx::bytes_(1, fx::bytes(XMP_PACKET))},
                           {33723, fx::bytes_(7, fx::iim(2, 25, "old"))}}}},
                        big_endian);
    };
    Bytes head = layout(static_cast<uint32_t>(layout(0).size()));
    Bytes strip = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    return fx::cat({head, strip});
}

}  // namespace

TEST(TiffWrite, EditsPatchTheFileAndKeepTheStrip) {
    struct Case {
        const char *what;
        const char *op;  // set KEY VALUE, remove KEY, or strip
        const char *key, *value;
        // Expected answers afterwards.
        const char *artist, *keywords;
        bool xmp;
        const char *orientation;
    } cases[] = {
        {"set Artist", "set", "Artist", "Bob", "Bob", "old", true, "6"},
        {"set Keywords", "set", "Keywords", "new", "Ann", "new", true, "6"},
        {"remove XMP", "remove", "xmp", nullptr, "Ann", "old", false, "6"},
        {"remove Artist", "remove", "Artist", nullptr, "", "old", true, "6"},
        {"strip keeps the image tags and a turning Orientation", "strip", nullptr, nullptr, "", "", false, "6"},
    };
    wt::KeepPixels keep(1);
    for (bool be : {false, true}) {
        Bytes file = tiff_file(be, 6);
        std::string in = wt::input_file("in.tif", file);
        for (const Case &c : cases) {
            std::string what = std::string(c.what) + (be ? ", MM" : ", II");
            std::string out = wt::out_path("out.tif"), op = c.op;
            int32_t r = op == "set"      ? ravelin_set(in.c_str(), out.c_str(), c.key, c.value)
                        : op == "remove" ? ravelin_remove(in.c_str(), out.c_str(), c.key)
                                         : ravelin_strip(in.c_str(), out.c_str());
            ASSERT_EQ(r, 1) << what << ": " << ravelin_last_error();
            Bytes after = fx::read_file(out);
            // The strip stands where it stood: the first bytes of the file
            // are the same file's up to the end of the strip.
            ASSERT_GE(after.size(), file.size()) << what;
            EXPECT_TRUE(std::equal(file.end() - 12, file.end(), after.begin() + (file.size() - 12))) << what;
            EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), c.artist) << what;
            EXPECT_STREQ(ravelin_get(out.c_str(), "Keywords"), c.keywords) << what;
            EXPECT_EQ(std::string(ravelin_get(out.c_str(), "xmp")).empty(), !c.xmp) << what;
            EXPECT_STREQ(ravelin_get(out.c_str(), "Orientation"), c.orientation) << what;
            for (const char *tag : {"ImageWidth", "StripOffsets", "StripByteCounts", "BitsPerSample"}) {
                std::string was = ravelin_get(in.c_str(), tag);
                EXPECT_FALSE(was.empty()) << tag;
                EXPECT_EQ(ravelin_get(out.c_str(), tag), was) << what << ": " << tag;
            }
        }
    }
}
