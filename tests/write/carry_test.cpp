// What re-encoding carries beside the model: the colour profile and the PNG
// chunks of the image whose pixels are written, and the JPEG comments and
// Extended XMP of the file whose metadata is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"
#include "write/write.h"
#include "write_support.h"

using fx::Bytes;
using wt::input_file;
using wt::out_path;

namespace {

enum class Op { set, strip };

// set Artist or strip from `in` to a new file with extension ext.
Bytes run(Op op, const std::string &in, const std::string &ext) {
    std::string out = out_path("carried" + ext);
    int32_t ok = op == Op::set ? ravelin_set(in.c_str(), out.c_str(), "Artist", "x")
                               : ravelin_strip(in.c_str(), out.c_str());
    EXPECT_EQ(ok, 1) << ravelin_last_error();
    return fx::read_file(out);
}

// The iCCP chunk's data, or nothing.
Bytes iccp(const Bytes &png) {
    for (const wt::Chunk &c : wt::png_chunks(png))
        if (c.type == "iCCP") return c.data;
    return {};
}

// The profile an iCCP holds: name, NUL, method 0, zlib stream.
Bytes inflated(const Bytes &data) {
    if (data.empty()) return {};
    size_t name = std::string(data.begin(), data.end()).find('\0');
    EXPECT_LT(name + 1, data.size());
    if (name + 1 >= data.size()) return {};
    EXPECT_EQ(data[name + 1], 0);
    size_t n = 0;
    bool no_memory;
    unsigned char *p = ravelin::codec_zlib_inflate(data.data() + name + 2, data.size() - name - 2,
                                                   ravelin::MAX_ICC_PROFILE, &n, &no_memory);
    Bytes out(p, p + (p ? n : 0));
    std::free(p);
    return out;
}

}  // namespace

// A profile above one segment's 65519 bytes, stored with its second part
// first: set and strip write it in parts numbered in order, the whole the
// same bytes, early among the segments (before the encoder's JFIF).
TEST(Carry, ProfileSplitOverSegmentsInSequenceOrder) {
    Bytes profile = wt::rgb_profile(70000);
    Bytes first(profile.begin(), profile.begin() + 40000), second(profile.begin() + 40000, profile.end());
    std::string in = input_file("two-part.jpg", fx::jpeg_with({wt::icc_app2(2, 2, second), wt::icc_app2(1, 2, first)}));
    for (Op op : {Op::set, Op::strip}) {
        Bytes out = run(op, in, ".jpg");
        std::vector<wt::IccPart> parts = wt::icc_parts(out);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].seq, 1);
        EXPECT_EQ(parts[1].seq, 2);
        EXPECT_EQ(parts[0].count, 2);
        EXPECT_EQ(parts[0].data.size(), 65519u);
        EXPECT_EQ(wt::jpeg_profile(out), profile);
        std::vector<uint8_t> m = wt::segment_markers(out);
        auto app2 = std::find(m.begin(), m.end(), 0xE2), app0 = std::find(m.begin(), m.end(), 0xE0);
        EXPECT_LT(app2, app0);
    }
}

// Only a whole RGB profile is carried: the encoders write RGB pixels, and a
// part of a profile is none.
TEST(Carry, ProfileOnlyWhenWholeAndRgb) {
    Bytes rgb = wt::rgb_profile();
    Bytes half(rgb.begin(), rgb.begin() + 1000), rest(rgb.begin() + 1000, rgb.end());
    struct Case {
        const char *what;
        std::vector<Bytes> segments;
        bool carried;
    } cases[] = {
        {"RGB", {wt::icc_app2(1, 1, rgb)}, true},
        {"GRAY", {wt::icc_app2(1, 1, wt::with_space(rgb, "GRAY"))}, false},
        {"CMYK", {wt::icc_app2(1, 1, wt::with_space(rgb, "CMYK"))}, false},
        {"part 2 of 2 missing", {wt::icc_app2(1, 2, half)}, false},
        {"counts disagree", {wt::icc_app2(1, 2, half), wt::icc_app2(2, 3, rest)}, false},
        {"shorter than a header", {wt::icc_app2(1, 1, Bytes(rgb.begin(), rgb.begin() + 100))}, false},
    };
    for (const Case &c : cases) {
        std::string in = input_file("profile.jpg", fx::jpeg_with(c.segments));
        EXPECT_EQ(wt::jpeg_profile(run(Op::set, in, ".jpg")), c.carried ? rgb : Bytes{}) << c.what;
        EXPECT_EQ(inflated(iccp(run(Op::set, in, ".png"))), c.carried ? rgb : Bytes{}) << c.what;
    }
}

// Across formats: a JPEG's profile is compressed into an iCCP, a PNG's iCCP
// goes to a PNG as it stood and into a JPEG inflated; a BMP has no place
// for one. An iCCP that does not inflate, or holds a GRAY profile, is left
// out without failing the write.
TEST(Carry, ProfileAcrossFormats) {
    Bytes rgb = wt::rgb_profile();
    std::string jpg = input_file("profile.jpg", fx::jpeg_with({wt::icc_app2(1, 1, rgb)}));
    Bytes png = run(Op::set, jpg, ".png");
    Bytes data = iccp(png);
    EXPECT_EQ(fx::str(Bytes(data.begin(), data.begin() + 12)), std::string("ICC profile\0", 12));
    EXPECT_EQ(inflated(data), rgb);
    std::vector<std::string> types = wt::chunk_types(png);
    EXPECT_LT(std::find(types.begin(), types.end(), "iCCP"), std::find(types.begin(), types.end(), "IDAT"));

    std::string from_png = input_file("profile.png", png);
    EXPECT_EQ(iccp(run(Op::strip, from_png, ".png")), data);
    EXPECT_EQ(wt::jpeg_profile(run(Op::set, from_png, ".jpg")), rgb);
    Bytes bmp = run(Op::set, jpg, ".bmp");
    EXPECT_EQ(std::search(bmp.begin(), bmp.end(), rgb.begin(), rgb.begin() + 64), bmp.end());

    Bytes gray(data);
    size_t n = 0;
    unsigned char *z = ravelin::codec_zlib_compress(wt::with_space(rgb, "GRAY").data(), rgb.size(), &n);
    ASSERT_NE(z, nullptr);
    gray.resize(13);  // name, NUL, method
    gray.insert(gray.end(), z, z + n);
    std::free(z);
    Bytes broken(data);
    broken[13] = 0x07;  // a zlib header naming no known compression
    for (const Bytes &d : {gray, broken}) {
        std::string in = input_file("bad-profile.png", fx::png_with({fx::chunk("iCCP", d)}));
        EXPECT_EQ(iccp(run(Op::set, in, ".png")), Bytes{});
    }
}

// copy writes the target's pixels, so the target's profile and PNG chunks,
// never the source's.
TEST(Carry, CopyTakesWhatDescribesThePixelsFromTheTarget) {
    Bytes a = wt::rgb_profile(), b = wt::rgb_profile(5000);
    std::string src = input_file("src.jpg", fx::jpeg_with({wt::icc_app2(1, 1, a)}));
    std::string dst = input_file("dst.jpg", fx::jpeg_with({wt::icc_app2(1, 1, b)}));
    std::string out = out_path("copied.jpg");
    ASSERT_EQ(ravelin_copy(src.c_str(), dst.c_str(), out.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(wt::jpeg_profile(fx::read_file(out)), b);

    Bytes src_gama = fx::chunk("gAMA", {0, 0, 0xB1, 0x8F});
    Bytes dst_phys = fx::chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1});
    std::string spng = input_file("src.png", fx::png_with({src_gama, fx::text_chunk("Comment", "c")}));
    std::string dpng = input_file("dst.png", fx::png_with({dst_phys}));
    out = out_path("copied.png");
    ASSERT_EQ(ravelin_copy(spng.c_str(), dpng.c_str(), out.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(wt::chunk_types(fx::read_file(out)), (std::vector<std::string>{"IHDR", "pHYs", "tEXt", "IDAT", "IEND"}));
}

// gAMA, cHRM, sRGB and pHYs, each once, stay with the pixels through set
// and strip: byte for byte, after IHDR and before the image data.
TEST(Carry, PngChunksThatDescribeThePixels) {
    const Bytes kept[] = {
        fx::chunk("sRGB", {0}),
        fx::chunk("gAMA", {0, 0, 0xB1, 0x8F}),
        fx::chunk("cHRM", Bytes{0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0xFA, 0, 0, 0, 0x80, 0xE8,
                                0, 0, 0x75, 0x30, 0, 0, 0xEA, 0x60, 0, 0, 0x3A, 0x98, 0, 0, 0x17, 0x70}),
        fx::chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}),
    };
    Bytes second_gama = fx::chunk("gAMA", {0, 1, 0x86, 0xA0});
    std::string in = input_file("described.png", fx::png_with({kept[0], kept[1], kept[2], kept[3], second_gama,
                                                               fx::text_chunk("Comment", "c")}));
    for (Op op : {Op::set, Op::strip}) {
        std::vector<wt::Chunk> chunks = wt::png_chunks(run(op, in, ".png"));
        ASSERT_GE(chunks.size(), 7u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        for (size_t i = 0; i < 4; i++) {
            Bytes written = fx::chunk(chunks[i + 1].type, chunks[i + 1].data);
            EXPECT_EQ(written, kept[i]) << chunks[i + 1].type;
            EXPECT_EQ(chunks[i + 1].crc, wt::be32(kept[i], kept[i].size() - 4));
        }
        std::vector<std::string> want = {"IHDR", "sRGB", "gAMA", "cHRM", "pHYs", "IDAT", "IEND"};
        if (op == Op::set) want.insert(want.begin() + 5, {"eXIf", "tEXt"});
        std::vector<std::string> have;
        for (const wt::Chunk &c : chunks) have.push_back(c.type);
        EXPECT_EQ(have, want);
    }
}

// COM and Extended XMP go with the metadata, verbatim and in file order:
// set keeps the input's, copy carries the source's (never the target's,
// whose extension belongs to another main XMP), strip drops them. The
// source's comment stands past what a metadata-only load reads at first.
TEST(Carry, CommentsAndExtendedXmpTravelWithTheMetadata) {
    const std::string A(32, 'A'), B(32, 'B');
    Bytes com1 = fx::segment(0xFE, fx::bytes("first comment"));
    Bytes com2 = fx::segment(0xFE, fx::bytes(std::string(40000, 'c')));
    Bytes ext_a = wt::ext_xmp_app1(A, wt::xmp_extension("from-source"));
    Bytes filler = fx::segment(0xE4, Bytes(60000, 0x5A));  // an APP4 the loader only indexes
    std::string src = input_file("src.jpg", fx::jpeg_with({fx::xmp_app1(wt::xmp_pointing_to(A)), com1, ext_a, filler,
                                                           filler, com2}));
    std::string dst = input_file("dst.jpg", fx::jpeg_with({fx::xmp_app1(wt::xmp_pointing_to(B)),
                                                           wt::ext_xmp_app1(B, wt::xmp_extension("from-target")),
                                                           fx::segment(0xFE, fx::bytes("target comment"))}));
    auto carried = [](const Bytes &out) {
        std::vector<Bytes> got;
        for (const wt::Segment &s : wt::jpeg_segments(out)) {
            bool ext = s.marker == 0xE1 && fx::str(s.payload).rfind("http://ns.adobe.com/xmp/extension/", 0) == 0;
            if (s.marker == 0xFE || ext)
                got.push_back(fx::segment(s.marker, s.payload));
        }
        return got;
    };
    const std::vector<Bytes> from_src = {com1, ext_a, com2};
    // Other bytes in the arena where the source's comment will stand, so
    // that only reading it can give it.
    Bytes other = fx::segment(0xE4, Bytes(65000, 0x33));
    run(Op::strip, input_file("other.jpg", fx::jpeg_with({other, other, other})), ".jpg");
    std::string out = out_path("copied.jpg");
    ASSERT_EQ(ravelin_copy(src.c_str(), dst.c_str(), out.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(carried(fx::read_file(out)), from_src);
    EXPECT_EQ(carried(run(Op::set, src, ".jpg")), from_src);
    EXPECT_EQ(carried(run(Op::strip, src, ".jpg")), std::vector<Bytes>{});
}
