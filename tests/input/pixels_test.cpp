// Pixel decoding: every file comes out as 8-bit RGBA, top row first, and a
// failed decode leaves the caller's record cleared.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "fixtures.h"
#include "input/input.h"

using namespace ravelin;
using fx::Bytes;

namespace {

using Px = std::array<int, 4>;

// Loads the file and decodes it; the result of load_rgba.
int32_t decode(const std::string &path, RgbaImage *img) {
    LoadedImage li;
    EXPECT_EQ(load_image(default_ctx(), path.c_str(), &li), 1) << path << ": " << default_ctx().err;
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    return load_rgba(default_ctx(), &li, img);
}

int32_t decode_bytes(const Bytes &file, RgbaImage *img) {
    std::string path = fx::temp_path("pixels.bin");
    fx::write_file(path, file);
    return decode(path, img);
}

Px px(const RgbaImage &img, int x, int y) {
    const unsigned char *p = img.pixels + (static_cast<size_t>(y) * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A baseline greyscale (one-component) JPEG of 16 x 8 pixels, written by
// hand: a DC quantiser of 64, DC-only blocks, the left one 0 (grey 128),
// the right one +1 (128 + 64 / 8 = 136).
Bytes grey_jpeg() {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 64};
    b.insert(b.end(), 63, 1);
    Bytes rest = {
        0xFF, 0xC0, 0x00, 0x0B, 8, 0x00, 0x08, 0x00, 0x10, 1, 1, 0x11, 0,  // SOF0: 8 high, 16 wide
        0xFF, 0xC4, 0x00, 0x15, 0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // DC: 0, 1
        0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // AC: EOB
        0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0,  // SOS
        0x37,  // 0 0 | 1 1 0 | padding 111
        0xFF, 0xD9};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// A 2 x 2 24-bit BMP, rows stored bottom-up as the format has them.
Bytes tiny_bmp() {
    Bytes b = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
               40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,  // 2 x 2, 24 bits
               0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes rows = {
        0, 0, 255, /* red */ 0, 255, 0, /* green */ 0, 0,     // bottom row (stored first), BGR
        255, 0, 0, /* blue */ 10, 20, 30, /* (30,20,10) */ 0, 0,  // top row
    };
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

// A 3 x 1 paletted PNG (8-bit indices 0, 1, 5) with a palette of two
// entries, red and green: index 5 has no colour. Its image data is a zlib
// stream with one stored block.
Bytes short_palette_png() {
    Bytes ihdr = {0, 0, 0, 3, 0, 0, 0, 1, 8, 3, 0, 0, 0};
    Bytes row = {0, 0, 1, 5};  // filter type 0, then the indices
    Bytes z = {0x78, 0x01, 0x01, 4, 0, 0xFB, 0xFF};
    z.insert(z.end(), row.begin(), row.end());
    uint32_t a = 1, b = 0;
    for (uint8_t v : row) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    uint32_t adler = b << 16 | a;
    for (int i = 3; i >= 0; i--) z.push_back((adler >> (8 * i)) & 0xFF);
    return fx::cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, fx::chunk("IHDR", ihdr),
                    fx::chunk("PLTE", {255, 0, 0, 0, 255, 0}), fx::chunk("IDAT", z), fx::chunk("IEND", {})});
}

// The 54-byte header of a 24-bit BMP, without any pixel rows.
Bytes bmp_header(int32_t w, int32_t h) {
    Bytes b = tiny_bmp();
    b.resize(54);
    for (int i = 0; i < 4; i++) {
        b[18 + i] = static_cast<uint8_t>(w >> (8 * i));
        b[22 + i] = static_cast<uint8_t>(h >> (8 * i));
    }
    return b;
}

}  // namespace

TEST(LoadRgba, IndexPastAShortPaletteIsBlack) {
    // Never whatever the decoder's palette array held before.
    RgbaImage img{};
    RgbaGuard g{&img};
    ASSERT_EQ(decode_bytes(short_palette_png(), &img), 1) << default_ctx().err;
    ASSERT_EQ(img.width, 3);
    EXPECT_EQ(px(img, 0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(px(img, 1, 0), (Px{0, 255, 0, 255}));
    EXPECT_EQ(px(img, 2, 0), (Px{0, 0, 0, 255}));
}

TEST(LoadRgba, ExpandsToRgbaTopRowFirst) {
    // Expected pixels of the samples come from decoding their PNG data with
    // Python's zlib and the PNG filters by hand (16-bit samples keep their
    // high byte).
    struct Probe {
        int x, y;
        Px want;
    };
    struct Case {
        const char *what;
        std::string path;
        int w, h;
        std::vector<Probe> probes;
    } cases[] = {
        {"RGBA keeps its alpha", fx::sample("rgba8.png"), 32, 32,
         {{0, 0, {255, 0, 8, 0}}, {31, 0, {255, 0, 8, 255}}, {0, 31, {0, 32, 255, 0}}}},
        {"16-bit grey to 8 bits", fx::sample("grey16.png"), 32, 32,
         {{0, 0, {0, 0, 0, 255}}, {31, 0, {186, 186, 186, 255}}, {0, 31, {62, 62, 62, 255}}}},
        {"grey with alpha", fx::sample("gimp-grey-alpha.png"), 8, 12,
         {{0, 0, {53, 53, 53, 255}}, {0, 11, {52, 52, 52, 95}}}},
    };
    for (const Case &c : cases) {
        RgbaImage img{};
        RgbaGuard g{&img};
        ASSERT_EQ(decode(c.path, &img), 1) << c.what << ": " << default_ctx().err;
        EXPECT_STREQ(default_ctx().err, "") << c.what;
        EXPECT_EQ(img.width, c.w) << c.what;
        EXPECT_EQ(img.height, c.h) << c.what;
        for (const Probe &p : c.probes) EXPECT_EQ(px(img, p.x, p.y), p.want) << c.what << " at " << p.x << "," << p.y;
    }
}

TEST(LoadRgba, GreyJpegAndBottomUpBmp) {
    RgbaImage grey{};
    RgbaGuard gg{&grey};
    ASSERT_EQ(decode_bytes(grey_jpeg(), &grey), 1) << default_ctx().err;
    ASSERT_EQ(grey.width, 16);
    ASSERT_EQ(grey.height, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(px(grey, x, y), (x < 8 ? Px{128, 128, 128, 255} : Px{136, 136, 136, 255})) << x << "," << y;

    RgbaImage bmp{};
    RgbaGuard bg{&bmp};
    ASSERT_EQ(decode_bytes(tiny_bmp(), &bmp), 1) << default_ctx().err;
    EXPECT_EQ(px(bmp, 0, 0), (Px{0, 0, 255, 255}));
    EXPECT_EQ(px(bmp, 1, 0), (Px{30, 20, 10, 255}));
    EXPECT_EQ(px(bmp, 0, 1), (Px{255, 0, 0, 255}));
    EXPECT_EQ(px(bmp, 1, 1), (Px{0, 255, 0, 255}));
}

TEST(LoadRgba, UndecodableDataLeavesTheRecordCleared) {
    Bytes png = fx::tiny_png();
    size_t idat = fx::str(png).find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    png[idat + 4] = png[idat + 5] = 0xFF;  // the zlib header of the image data
    Bytes bmp = tiny_bmp();
    struct Case {
        const char *what;
        Bytes file;
        const char *err;
    } cases[] = {
        {"image data damaged", png, "cannot decode image (bad zlib header)"},
        {"BMP header only", fx::bytes("BM"), "cannot decode image (unknown image type)"},
        {"BMP rows cut short", Bytes(bmp.begin(), bmp.end() - 1),
         "cannot decode image (BMP pixel data truncated)"},
        {"BMP header declaring 10 x 16777216 pixels", bmp_header(10, 1 << 24),
         "cannot decode image (BMP pixel data truncated)"},
    };
    for (const Case &c : cases) {
        RgbaImage img{};
        RgbaGuard g{&img};
        EXPECT_EQ(decode_bytes(c.file, &img), 0) << c.what;
        EXPECT_STREQ(default_ctx().err, c.err) << c.what;
        EXPECT_EQ(img.width, 0) << c.what;
        EXPECT_EQ(img.height, 0) << c.what;
        EXPECT_EQ(img.pixels, nullptr) << c.what;
    }
}

namespace {

// grey_jpeg() with frame marker m and w x h pixels, its scan data padded
// with zero bytes (a DC difference of 0 and an end of block, in this file's
// tables) so that scan_bytes lie from the SOS marker to the end of the file.
constexpr size_t GREY_JPEG_SOS = 129;

Bytes jpeg_frame(uint8_t m, uint16_t w, uint16_t h, size_t scan_bytes) {
    Bytes b = grey_jpeg();
    size_t sof = fx::str(b).find("\xFF\xC0");
    b[sof + 1] = m;
    b[sof + 5] = static_cast<uint8_t>(h >> 8);
    b[sof + 6] = static_cast<uint8_t>(h);
    b[sof + 7] = static_cast<uint8_t>(w >> 8);
    b[sof + 8] = static_cast<uint8_t>(w);
    size_t sos = fx::str(b).find("\xFF\xDA");
    b.resize(sos + 10);  // the scan header
    b.resize(sos + scan_bytes - 2, 0);
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

// fx::tiny_png() (4 x 3 RGBA) with its header changed to w x h pixels.
Bytes png_sized(uint32_t w, uint32_t h) {
    Bytes b = fx::tiny_png();
    for (int i = 0; i < 4; i++) {
        b[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
        b[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    return b;
}

// grey_jpeg() as a progressive JPEG: a DC scan, then `ac_scans` scans of
// coefficients 1 to 63, each an end of band in both blocks.
Bytes progressive_grey_jpeg(int ac_scans) {
    Bytes b = grey_jpeg();
    size_t sof = fx::str(b).find("\xFF\xC0");
    b[sof + 1] = 0xC2;
    b.resize(GREY_JPEG_SOS);
    Bytes dc = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0, 0x7F};  // 0 | 1 1 | padding
    Bytes ac = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 63, 0, 0x3F};  // EOB EOB | padding
    b.insert(b.end(), dc.begin(), dc.end());
    for (int i = 0; i < ac_scans; i++) b.insert(b.end(), ac.begin(), ac.end());
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

}  // namespace

// The pixel limit is an option; a JPEG frame holds at most 1000 scans (each
// costs a pass over the frame's blocks).
TEST(LoadRgba, PixelAndScanLimits) {
    struct Case {
        const char *what;
        Bytes file;
        int32_t max_pixels;
        const char *err;  // null: decodes
    } cases[] = {
        {"PNG of 12 pixels at 12", fx::tiny_png(), 12, nullptr},
        {"PNG of 12 pixels at 11", fx::tiny_png(), 11, "cannot decode image (4 x 3 pixels, above the limit of 11)"},
        {"JPEG of 128 pixels at 127", grey_jpeg(), 127, "cannot decode image (16 x 8 pixels, above the limit of 127)"},
        {"BMP of 4 pixels at 3", tiny_bmp(), 3, "cannot decode image (2 x 2 pixels, above the limit of 3)"},
        {"BMP of 4 pixels at 1", tiny_bmp(), 1, "cannot decode image (2 x 2 pixels, above the limit of 1)"},
        {"1000 scans", progressive_grey_jpeg(999), DEFAULT_MAX_PIXELS, nullptr},
        {"1001 scans", progressive_grey_jpeg(1000), DEFAULT_MAX_PIXELS, "cannot decode image (more than 1000 scans)"},
    };
    for (const Case &c : cases) {
        default_ctx().options.max_pixels = c.max_pixels;
        RgbaImage img{};
        RgbaGuard g{&img};
        int32_t ok = decode_bytes(c.file, &img);
        default_ctx().options = Options{};
        if (!c.err) {
            EXPECT_EQ(ok, 1) << c.what << ": " << default_ctx().err;
            EXPECT_GT(img.width, 0) << c.what;
        } else {
            EXPECT_EQ(ok, 0) << c.what;
            EXPECT_STREQ(default_ctx().err, c.err) << c.what;
        }
    }
    // The progressive file decodes as its baseline form does.
    RgbaImage base{}, prog{};
    RgbaGuard bg{&base}, pg{&prog};
    ASSERT_EQ(decode_bytes(grey_jpeg(), &base), 1) << default_ctx().err;
    ASSERT_EQ(decode_bytes(progressive_grey_jpeg(1), &prog), 1) << default_ctx().err;
    EXPECT_EQ(px(prog, 0, 0), px(base, 0, 0));
    EXPECT_EQ(px(prog, 15, 7), px(base, 15, 7));
}

TEST(LoadRgba, RefusesImagesTheirDataCannotHold) {
    // 800 x 800 grey is 10000 blocks: 1250 bytes of scan data at the least.
    Bytes grey = grey_jpeg();
    ASSERT_EQ(fx::str(grey).find("\xFF\xDA"), GREY_JPEG_SOS);
    struct Case {
        const char *what;
        Bytes file;
        const char *err;
    } cases[] = {
        {"a 618-byte JPEG of 20000 x 20000", jpeg_frame(0xC0, 20000, 20000, 618 - GREY_JPEG_SOS),
         "cannot decode image (20000 x 20000 pixels, above the limit of 178956970)"},
        {"baseline scan one byte short", jpeg_frame(0xC0, 800, 800, 1249),
         "cannot decode image (image data too short for 800 x 800 pixels)"},
        {"progressive scan one byte short", jpeg_frame(0xC2, 800, 800, 1249),
         "cannot decode image (image data too short for 800 x 800 pixels)"},
        // Bytes after the end of image (a trailer, a second image) are no
        // data of this one.
        {"baseline scan one byte short before a trailer", fx::cat({jpeg_frame(0xC0, 800, 800, 1249), Bytes(5000, 0)}),
         "cannot decode image (image data too short for 800 x 800 pixels)"},
        {"frame without any scan", fx::cat({Bytes(grey.begin(), grey.begin() + GREY_JPEG_SOS), {0xFF, 0xD9}}),
         "cannot decode image (image data too short for 16 x 8 pixels)"},
        // Arithmetic coding can spend less than a bit on a block: no bound,
        // and the decoder refuses the frame itself.
        {"arithmetic-coded frame", jpeg_frame(0xC9, 800, 800, 12), "cannot decode image (unknown marker)"},
        {"PNG of 20000 x 20000", png_sized(20000, 20000),
         "cannot decode image (20000 x 20000 pixels, above the limit of 178956970)"},
        // Within 2^28 pixels, and 32 KB of deflate data would inflate to it.
        {"PNG of 16384 x 16384", png_sized(16384, 16384),
         "cannot decode image (16384 x 16384 pixels, above the limit of 178956970)"},
        {"PNG of 10000 x 10000 from a few bytes", png_sized(10000, 10000),
         "cannot decode image (image data too short for 10000 x 10000 pixels)"},
        {"BMP header of 20000 x 20000", bmp_header(20000, 20000),
         "cannot decode image (20000 x 20000 pixels, above the limit of 178956970)"},
    };
    for (const Case &c : cases) {
        RgbaImage img{};
        RgbaGuard g{&img};
        EXPECT_EQ(decode_bytes(c.file, &img), 0) << c.what;
        EXPECT_STREQ(default_ctx().err, c.err) << c.what;
        EXPECT_EQ(img.pixels, nullptr) << c.what;
    }

    // Just enough scan data is decoded (the decoder reads zeros past it).
    RgbaImage img{};
    RgbaGuard g{&img};
    ASSERT_EQ(decode_bytes(jpeg_frame(0xC0, 800, 800, 1250), &img), 1) << default_ctx().err;
    EXPECT_EQ(img.width, 800);
}

TEST(LoadRgba, PngChunkList) {
    Bytes png = fx::tiny_png();
    RgbaImage want{};
    RgbaGuard wg{&want};
    ASSERT_EQ(decode_bytes(png, &want), 1) << default_ctx().err;
    size_t n = static_cast<size_t>(want.width) * want.height * 4;

    // An empty IDAT is legal, also before the one holding the data.
    Bytes empty_first = fx::png_with({fx::chunk("IDAT", {})});
    Bytes no_iend_crc(png.begin(), png.end() - 4);
    for (const Bytes &file : {empty_first, no_iend_crc}) {
        RgbaImage img{};
        RgbaGuard g{&img};
        ASSERT_EQ(decode_bytes(file, &img), 1) << default_ctx().err;
        ASSERT_EQ(img.width, want.width);
        EXPECT_EQ(Bytes(img.pixels, img.pixels + n), Bytes(want.pixels, want.pixels + n));
    }

    // A chunk that declares more data than the file holds, even one the
    // decoder would skip, is refused before the decoder allocates for it.
    Bytes huge = fx::png_with({fx::chunk("IDAT", {})});
    huge[33] = 0x7F;  // the empty IDAT's length, now 2 GiB
    Bytes cut_text = fx::png_with({fx::text_chunk("Comment", "hello")});
    cut_text.resize(33 + 8 + 3);
    for (const Bytes &file : {huge, cut_text}) {
        RgbaImage img{};
        RgbaGuard g{&img};
        EXPECT_EQ(decode_bytes(file, &img), 0);
        EXPECT_STREQ(default_ctx().err, "cannot decode image (a PNG chunk runs past the end of the file)");
    }
}

// A failure the decoder gives no reason for (a deflate block of the reserved
// type 3) still has one, and never an earlier failure's.
TEST(LoadRgba, EveryFailureHasItsOwnReason) {
    Bytes png = fx::tiny_png();
    Bytes reserved_block = fx::cat({Bytes(png.begin(), png.begin() + 33),  // signature, IHDR
                                    fx::chunk("IDAT", {0x78, 0x01, 0x07, 0, 0, 0, 0}), fx::chunk("IEND", {})});
    for (const Bytes &before : {png_sized(20000, 20000), bmp_header(20000, 20000), png}) {
        RgbaImage img{};
        RgbaGuard g{&img};
        decode_bytes(before, &img);
        RgbaImage bad{};
        RgbaGuard bg{&bad};
        EXPECT_EQ(decode_bytes(reserved_block, &bad), 0);
        EXPECT_STREQ(default_ctx().err, "cannot decode image (corrupt image data)");
    }
}

// Fills and frees heap blocks of many sizes, so that the next allocations
// are likely to be handed memory holding `fill`.
void dirty_heap(unsigned char fill) {
    std::vector<void *> blocks;
    for (std::size_t n = 64; n <= (std::size_t{1} << 22); n *= 2)
        for (int k = 0; k < 4; k++) {
            void *p = std::malloc(n);
            if (p) std::memset(p, fill, n);
            blocks.push_back(p);
        }
    for (void *p : blocks) std::free(p);
}

TEST(LoadRgba, DamagedProgressiveJpegDecodesAlikeWhateverTheHeapHeld) {
    // Its refinement scans reach coefficients no earlier scan wrote: the
    // decoder must read them as zero, not as what its memory held before.
    Bytes f = fx::read_file(std::string(RAVELIN_TEST_DATA) + "/crashers/read/stb-progressive-coefficients-never-written");
    ASSERT_FALSE(f.empty());
    f.pop_back();
    for (unsigned char fill : {0x00, 0xAA, 0x55, 0xFF}) {
        dirty_heap(fill);
        RgbaImage img{};
        RgbaGuard g{&img};
        EXPECT_EQ(decode_bytes(f, &img), 0) << int{fill};
        EXPECT_STREQ(default_ctx().err, "cannot decode image (unknown marker)") << int{fill};
    }
}

TEST(LoadRgba, FuzzFindingsGetCleanAnswers) {
    // Crasher inputs end in one option byte of the fuzz targets.
    struct Case {
        const char *name;
        const char *err;
    } cases[] = {
        {"read/stb-jpeg-bitreader-shift", "cannot decode image (expected marker)"},
        {"read/stb-png-idat-length-1", "cannot decode image (a PNG chunk runs past the end of the file)"},
        {"read/stb-png-idat-length-2", "cannot decode image (a PNG chunk runs past the end of the file)"},
        {"write/stb-png-empty-idat-null-copy", "cannot decode image (a PNG chunk runs past the end of the file)"},
        // SOF2 and a scan, but no DHT, and too little data for its blocks.
        {"read/stb-huffman-table-never-defined", "cannot decode image (image data too short for 150 x 103 pixels)"},
        // A component names a quantization table no DQT gave: stb would
        // dequantize with whatever the unset table held.
        {"read/stb-quantization-table-never-defined",
         "cannot decode image (a component uses a quantization table no DQT defined)"},
    };
    for (const Case &c : cases) {
        Bytes f = fx::read_file(std::string(RAVELIN_TEST_DATA) + "/crashers/" + c.name);
        ASSERT_FALSE(f.empty()) << c.name;
        f.pop_back();
        RgbaImage img{};
        RgbaGuard g{&img};
        EXPECT_EQ(decode_bytes(f, &img), 0) << c.name;
        EXPECT_STREQ(default_ctx().err, c.err) << c.name;
    }
    // The same without a DHT, with data enough: stb would decode with its
    // unset tables, reading far outside them.
    Bytes f = fx::read_file(std::string(RAVELIN_TEST_DATA) + "/crashers/read/stb-huffman-table-never-defined");
    f.pop_back();
    f.insert(f.end(), 4000, 0x00);
    f.insert(f.end(), {0xFF, 0xD9});
    RgbaImage img{};
    RgbaGuard g{&img};
    EXPECT_EQ(decode_bytes(f, &img), 0);
    EXPECT_STREQ(default_ctx().err, "cannot decode image (a scan uses a Huffman table no DHT defined)");
}
