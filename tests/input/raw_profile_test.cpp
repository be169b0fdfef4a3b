// EXIF and IPTC held as raw profiles in PNG text chunks: which ones get,
// gps and read answer, and what a model keeps of those it cannot read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "input/input.h"
#include "ravelin.h"

using namespace ravelin;
using fx::Bytes;

namespace {

const Bytes EXIF_HEAD = {'E', 'x', 'i', 'f', 0, 0};

// IFD0 with an Artist and a GPS directory at 48.5 N, 2.25 E.
Bytes camera_tiff(const std::string &artist) {
    return fx::tiff({fx::TiffDir{{{0x013B, fx::ascii(artist)}, {0x8825, {}, 1}}},
                     fx::TiffDir{{{1, fx::ascii("N")},
                                  {2, fx::rationals({{48, 1}, {30, 1}, {0, 1}})},
                                  {3, fx::ascii("E")},
                                  {4, fx::rationals({{2, 1}, {15, 1}, {0, 1}})}}}});
}

// The IIM stream in a Photoshop IPTC resource, as exiftool writes it.
Bytes bim_iptc(const Bytes &iim) {
    size_t n = iim.size();
    Bytes r = fx::cat({fx::bytes("8BIM"), Bytes{0x04, 0x04, 0, 0, static_cast<uint8_t>(n >> 24),
                                                static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                                static_cast<uint8_t>(n)},
                       iim});
    if (n % 2) r.push_back(0);
    return r;
}

std::string get(const Bytes &png, const char *key) { return ravelin_get_mem(png.data(), png.size(), key); }
std::string report(const Bytes &png) { return ravelin_read_mem(png.data(), png.size()); }

// The profile text with its first `from` replaced, to spoil the digits.
std::string spoiled(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The profile text with another length (the third line).
std::string relength(const std::string &text, const std::string &len) {
    size_t a = text.find('\n', 1) + 1, b = text.find('\n', a);
    return text.substr(0, a) + len + text.substr(b);
}

}  // namespace

TEST(RawProfile, ExifFormsReadOrIgnored) {
    const std::string exif = fx::raw_profile("exif", fx::cat({EXIF_HEAD, camera_tiff("Ann")}));
    const std::string bare = fx::raw_profile("", camera_tiff("Ann"));
    const size_t tiff_len = camera_tiff("Ann").size();
    const std::string kw = "Raw profile type exif";
    // The hex of the TIFF header ("II*\0") of a profile without the head.
    const std::string header_hex = "49492a00";
    struct Case {
        const char *what;
        Bytes chunk;
        bool read;
    } cases[] = {
        {"zTXt with the Exif head", fx::ztxt_chunk(kw, exif), true},
        {"zTXt without it", fx::ztxt_chunk(kw, bare), true},
        {"tEXt", fx::text_chunk(kw, exif), true},
        {"iTXt, uncompressed", fx::itxt_chunk(kw, bare), true},
        {"uppercase hex, lines of other widths", fx::text_chunk(kw, spoiled(bare, header_hex, "4949\r\n2A 00")), true},
        {"bad hex digit", fx::ztxt_chunk(kw, spoiled(bare, header_hex, "4949za00")), false},
        {"length longer than its hex", fx::ztxt_chunk(kw, relength(bare, std::to_string(tiff_len + 1))), false},
        {"length over the cap", fx::ztxt_chunk(kw, relength(bare, "99999999999")), false},
        {"no length", fx::text_chunk(kw, "\nexif\n \n49492a00"), false},
        {"broken zlib stream", fx::chunk("zTXt", fx::cat({fx::bytes(kw), Bytes{0, 0, 0x78, 0x9c, 0xFF}})), false},
        {"other keyword", fx::ztxt_chunk("Raw profile type xmp", exif), false},
    };
    for (const Case &c : cases) {
        Bytes png = fx::png_with({c.chunk});
        EXPECT_EQ(get(png, "Artist"), c.read ? "Ann" : "") << c.what;
        EXPECT_EQ(std::string(ravelin_gps_mem(png.data(), png.size())),
                  c.read ? "{\"lat\":48.500000,\"lng\":2.250000}" : "")
            << c.what;
        std::string r = report(png);
        EXPECT_EQ(r.find("\"exif\":{\"Artist\":\"Ann\"") != std::string::npos, c.read) << c.what << ": " << r;
        EXPECT_NE(r.find(c.read ? "\"count\":1" : "\"count\":0"), std::string::npos) << c.what << ": " << r;
    }
}

TEST(RawProfile, IptcForms) {
    const Bytes iim = fx::cat({fx::iim(2, 25, "k"), fx::iim(2, 120, "cap")});
    const std::string kw = "Raw profile type iptc";
    for (const Bytes &data :
         {bim_iptc(iim), iim, fx::cat({fx::bytes("Photoshop 3.0"), Bytes{0}, bim_iptc(iim)})}) {
        Bytes png = fx::png_with({fx::ztxt_chunk(kw, fx::raw_profile("IPTC profile", data))});
        EXPECT_EQ(get(png, "Keywords"), "k");
        EXPECT_EQ(get(png, "Caption-Abstract"), "cap");
        EXPECT_NE(report(png).find("\"iptc\":{\"Keywords\":\"k\",\"Caption-Abstract\":\"cap\"}"), std::string::npos)
            << report(png);
    }
}

// A block of the file's own wins; the raw profile is reported at its
// chunk's place only without one.
TEST(RawProfile, OwnBlocksWin) {
    Bytes raw_exif = fx::ztxt_chunk("Raw profile type exif", fx::raw_profile("exif", camera_tiff("Raw")));
    Bytes raw_iptc = fx::ztxt_chunk("Raw profile type iptc", fx::raw_profile("iptc", bim_iptc(fx::iim(2, 25, "raw"))));
    Bytes own_exif = fx::chunk("eXIf", fx::tiff({fx::TiffDir{{{0x013B, fx::ascii("Own")}}}}));
    Bytes own_iptc = fx::text_chunk("iptc:IIM10", fx::str(fx::iim(2, 25, "own")));

    Bytes both = fx::png_with({raw_exif, raw_iptc, own_exif, own_iptc});
    EXPECT_EQ(get(both, "Artist"), "Own");
    EXPECT_EQ(get(both, "Keywords"), "own");
    EXPECT_EQ(std::string(ravelin_gps_mem(both.data(), both.size())), "");
    std::string r = report(both);
    EXPECT_EQ(r.find("Raw"), std::string::npos) << r;
    EXPECT_EQ(r.find("raw"), std::string::npos) << r;
    EXPECT_NE(r.find("\"count\":2"), std::string::npos) << r;

    Bytes raw_only = fx::png_with({fx::itxt_chunk(fx::XMP_KEYWORD, "<x/>"), raw_iptc, raw_exif});
    r = report(raw_only);
    size_t xmp = r.find("\"xmp\""), iptc = r.find("\"iptc\""), exif = r.find("\"exif\"");
    ASSERT_NE(exif, std::string::npos) << r;
    EXPECT_LT(xmp, iptc) << r;
    EXPECT_LT(iptc, exif) << r;
}

// What the model keeps for a writer: a profile it read stands as the
// model's block (and leaves no text chunk behind); one it could not read
// travels as the text chunk it came in.
TEST(RawProfile, ModelKeepsBlocksOrChunks) {
    const std::string bad = "\nexif\n       4\nzz\n";
    Bytes png = fx::png_with({fx::ztxt_chunk("Raw profile type exif", fx::raw_profile("exif", camera_tiff("A"))),
                              fx::ztxt_chunk("Raw profile type iptc", fx::raw_profile("iptc", fx::iim(2, 25, "k"))),
                              fx::ztxt_chunk("Raw profile type exif", bad),
                              fx::text_chunk("Raw profile type iptc", bad)});
    std::string p = fx::temp_path("raw.png");
    fx::write_file(p, png);
    for (LoadMode mode : {LOAD_WHOLE, LOAD_METADATA}) {
        LoadedImage li{};
        ASSERT_EQ(load_image(default_ctx(), p.c_str(), &li, mode), 1) << default_ctx().err;
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        model_load(m.m, &li, true);
        EXPECT_EQ(m->blocks.count, 1);
        EXPECT_EQ(m->iptc.count, 1);
        ASSERT_EQ(m->ztxt.count, 1);
        EXPECT_EQ(m->ztxt.items[0].len, fx::ztxt_chunk("Raw profile type exif", bad).size() - 12);
        ASSERT_EQ(m->png_text.count, 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(m->png_text.items[0].text), m->png_text.items[0].text_len),
                  bad);
    }
}
