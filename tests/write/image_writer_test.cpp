/*
 * Checks the bytes write_image produces from RGBA pixels and a metadata model, and the error text
 * and absent file when it fails. The tests build a model in memory, pass it through write() or
 * write_ok(), then compare the file with hand-computed bytes, with the encoders' own output or
 * with what the decoder and TIFF reader get back. The error text lives in the shared
 * default_ctx(), so it has to be read before the next call replaces it. Writing can also change
 * the model: IFD0 gains directory pointers and has_tiff gets set.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode/decode.h"
#include "fixtures.h"
#include "write/write.h"
#include "write_support.h"

using namespace ravelin;
using fx::Bytes;

namespace {

// Writes pixels and model to a fresh path; returns the result, the error
// text poisoned beforehand so that a stale text cannot pass.
int32_t write(const std::string &name, const RgbaImage &img, Model *m, int32_t format,
              std::string *path_out = nullptr) {
    // The path is handed out before the write so that tests of failing calls can name it in the
    // expected message and check that nothing exists there. A leftover of an earlier run is
    // removed first, as it would upset that check.
    std::string path = fx::temp_path(name);
    std::remove(path.c_str());
    if (path_out) *path_out = path;
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    return write_image(default_ctx(), path.c_str(), &img, m, format);
}

// Expects success and returns the file's bytes. The error text must be empty afterwards, which
// holds only if the call clears the "junk" put there by write(). The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
Bytes write_ok(const std::string &name, const RgbaImage &img, Model *m, int32_t format) {
    std::string path;
    EXPECT_EQ(write(name, img, m, format, &path), 1) << default_ctx().err;
    EXPECT_STREQ(default_ctx().err, "");
    return fx::read_file(path);
}

// The count of 6 covers the five letters and the NUL that ends a TIFF ASCII value.
void add_artist(Model *m) {
    ASSERT_NE(ifd_push(&m->ifd0, 0x013B, TT_ASCII, 6, "hello", 6), nullptr);
}

// Builds the expected EXIF block with tiff_emit directly, so that tests can look for it byte for
// byte inside a JPEG or PNG. The bytes are copied into the result before the locals are destroyed.
// The model is a plain local here, not a ModelPtr, and is freed by hand.
Bytes artist_block() {
    Model m{};
    add_artist(&m);
    ByteBuf b{};
    ByteBufGuard g{&b};
    EXPECT_EQ(tiff_emit(&b, &m.ifd0, &m.exif, &m.gps), 1);
    model_free(&m);
    return Bytes(b.data, b.data + b.len);
}

// Stores a malloc'd copy with no terminator, so xmp_len alone bounds it and the packet may start
// with a NUL. The old pointer is overwritten, so the model must not hold a packet yet.
void set_xmp(Model *m, const std::string &bytes) {
    m->xmp = static_cast<unsigned char *>(std::malloc(bytes.size()));
    std::memcpy(m->xmp, bytes.data(), bytes.size());
    m->xmp_len = bytes.size();
}

// The length comes from the string view, so the value's NUL stays out of the chunk. FullModelOrder
// depends on this when it expects exactly 9 bytes for "Author", a NUL and "me".
void add_text(Model *m, const char *key, const char *value) {
    std::string_view v = value;
    PngTextFields f{false, 0, 0, key, {}, {}, {reinterpret_cast<const unsigned char *>(v.data()), v.size()}};
    ASSERT_NE(png_text_push(&m->png_text, f), nullptr);
}

// The reference file for comparisons: the pixels flattened to RGB and encoded without any
// metadata. The last argument, 95, has to match the setting write_image uses, or the byte
// comparisons fail.
Bytes plain_jpeg(const RgbaImage &img) {
    unsigned char *rgb = rgba_to_rgb(&img);
    ByteBuf b{};
    ByteBufGuard g{&b};
    codec_write_jpg(out_cb, &b, img.width, img.height, 3, rgb, 95);
    std::free(rgb);
    return Bytes(b.data, b.data + b.len);
}

}  // namespace

TEST(WriteImage, ExtensionChoosesFormat) {
    // The directory may be left from an earlier run, so EEXIST counts as success. Its name ends in
    // ".png" to show that a dot in a directory name is not taken for the file's extension.
    ASSERT_EQ(mkdir(fx::temp_path("dir.png").c_str(), 0700) == 0 || errno == EEXIST, true);
    // Where the extension is known, the passed format differs from it, so a pass proves that the
    // extension wins whatever its case. With no extension, an empty one or an unknown one such as
    // ".tif", the passed format decides.
    struct Case {
        const char *name;
        int32_t passed;
        const char *magic;
    } cases[] = {
        {"out.JPG", FMT_PNG, "\xFF\xD8"},   {"out.Jpeg", FMT_BMP, "\xFF\xD8"},
        {"out.PNG", FMT_JPEG, "\x89PNG"},   {"out.bmp", FMT_JPEG, "BM"},
        {"out", FMT_BMP, "BM"},             {"out.", FMT_PNG, "\x89PNG"},
        {"out.tif", FMT_JPEG, "\xFF\xD8"},  {"dir.png/out", FMT_JPEG, "\xFF\xD8"},
        {"out.jpg.png", FMT_JPEG, "\x89PNG"},
    };
    wt::Pixels p(5, 4);
    for (const Case &c : cases) {
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        Bytes f = write_ok(c.name, p.img, m.m, c.passed);
        ASSERT_GE(f.size(), 4u) << c.name;
        // Only as many bytes as the magic has are compared, 2 for JPEG and BMP and 4 for PNG; the
        // size check above keeps that range inside the file.
        EXPECT_EQ(fx::str(Bytes(f.begin(), f.begin() + std::strlen(c.magic))), c.magic) << c.name;
    }
}

// A cleared model (what stripping passes) yields exactly the encoders' own
// output: nothing inserted.
TEST(WriteImage, EmptyModelGivesEncoderOutput) {
    wt::Pixels p(6, 5);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    EXPECT_EQ(write_ok("plain.jpg", p.img, m.m, 0), plain_jpeg(p.img));
    int len = 0;
    // The stride of 24 is 6 pixels of 4 bytes each.
    unsigned char *png = codec_write_png_to_mem(p.img.pixels, 24, 6, 5, &len);
    EXPECT_EQ(write_ok("plain.png", p.img, m.m, 0), Bytes(png, png + len));
    std::free(png);
    // Three writes of an empty model, one still to come, must not turn it into one with an EXIF
    // block.
    EXPECT_EQ(m->has_tiff, 0);
    // Opaque pixels reach the encoder as RGBA, translucent ones flattened
    // first: either way the file is the one the RGB pixels give.
    p.px[4 * 7 + 3] = 128;
    // Byte 31 is the alpha of pixel 7, the second pixel of the second row at width 6. plain_jpeg
    // flattens the changed pixels again, so the expected file changes with them.
    EXPECT_EQ(write_ok("translucent.jpg", p.img, m.m, 0), plain_jpeg(p.img));
}

TEST(WriteImage, JpegExifSegmentPrecedesJfif) {
    wt::Pixels p(4, 4);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    add_artist(m.m);
    Bytes f = write_ok("artist.jpg", p.img, m.m, 0);
    Bytes block = artist_block();
    // The literal length below depends on this size: 0x0188 is 392, made of 2 bytes for the length
    // field itself, 6 for the signature and 384 for the block.
    ASSERT_EQ(block.size(), 384u);
    Bytes head = fx::cat({{0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0x88}, fx::bytes(std::string("Exif\0\0", 6)),
                          block, {0xFF, 0xE0}});
    ASSERT_GE(f.size(), head.size());
    EXPECT_EQ(Bytes(f.begin(), f.begin() + head.size()), head);
    // The rest is the encoder's output from its JFIF segment on.
    Bytes plain = plain_jpeg(p.img);
    // Skips SOI (2), marker and length (4), signature (6) and the block in the output, but only
    // SOI in the plain file. This shows that the segment was inserted without changing any later
    // byte.
    EXPECT_EQ(Bytes(f.begin() + 2 + 4 + 6 + 384, f.end()), Bytes(plain.begin() + 2, plain.end()));
    // add_artist hands over only the IFD0 list and cannot set the flag, so it was set during the
    // write.
    EXPECT_EQ(m->has_tiff, 1);
}

TEST(WriteImage, PngExifChunkAfterIhdrWithStandardCrc) {
    wt::Pixels p(4, 4);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    add_artist(m.m);
    Bytes f = write_ok("artist.png", p.img, m.m, 0);
    // 33 is the 8-byte PNG signature plus the 25-byte IHDR chunk; 12 is the length, type and CRC
    // around the 384-byte block.
    ASSERT_GT(f.size(), 33u + 12 + 384);
    // The chunk length counts the data alone: 0x0180 is 384. Unlike the JPEG segment, the chunk
    // holds the bare TIFF block without the "Exif" signature.
    EXPECT_EQ(Bytes(f.begin() + 33, f.begin() + 41), (Bytes{0, 0, 1, 0x80, 'e', 'X', 'I', 'f'}));
    EXPECT_EQ(Bytes(f.begin() + 41, f.begin() + 41 + 384), artist_block());
    auto chunks = wt::png_chunks(f);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "eXIf");
    EXPECT_EQ(chunks[2].type, "IDAT");
    for (const wt::Chunk &c : chunks) {
        // A PNG CRC covers the type and the data but not the length field.
        Bytes body = fx::cat({fx::bytes(c.type), c.data});
        EXPECT_EQ(c.crc, fx::crc32(body.data(), body.size())) << c.type;
    }
}

TEST(WriteImage, PngChunkCrcMatchesIndependentCrc) {
    ByteBuf b{};
    ByteBufGuard g{&b};
    // The zero inside shows that the given length is used rather than a string length, and the
    // bytes above 0x7F would expose sign extension of char in the CRC. sizeof adds the closing
    // NUL, which makes 20 bytes.
    const char data[] = "some chunk data \x00\xFF\x80";
    png_emit_chunk(&b, "tEXt", data, sizeof data);
    png_emit_chunk(&b, "IEND", nullptr, 0);
    Bytes got(b.data, b.data + b.len);
    Bytes want = fx::cat({fx::chunk("tEXt", Bytes(data, data + sizeof data)), fx::chunk("IEND", {})});
    EXPECT_EQ(got, want);
    // A fixed value, so that the emitter and the fixture cannot agree on the same wrong CRC.
    EXPECT_EQ(Bytes(got.end() - 4, got.end()), (Bytes{0xAE, 0x42, 0x60, 0x82}));  // the IEND CRC
}

// has_tiff with three empty lists: a 376-byte block, an APP1 of length 384.
TEST(WriteImage, HasTiffWithEmptyListsWritesMinimalBlock) {
    wt::Pixels p(3, 3);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    m->has_tiff = 1;
    auto segs = wt::jpeg_segments(write_ok("min.jpg", p.img, m.m, FMT_JPEG));
    ASSERT_FALSE(segs.empty());
    EXPECT_EQ(segs[0].marker, 0xE1);
    // The payload leaves out the 2-byte length field: 6 signature bytes plus the 376-byte block.
    EXPECT_EQ(segs[0].payload.size(), 382u);  // length field 384
}

// The pointers the TIFF writer resolves are appended to IFD0 when missing,
// and the sub-directories are reachable through them.
TEST(WriteImage, SubDirectoryPointersAppended) {
    wt::Pixels p(3, 3);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    // 0x9999 is higher than both pointer tags, so finding them at items 1 and 2 below shows that
    // the model's list is appended to, not sorted.
    ASSERT_NE(ifd_push(&m->ifd0, 0x9999, TT_SHORT, 1, "\x01\x00", 2), nullptr);
    ASSERT_NE(ifd_push(&m->exif, 0x9000, TT_UNDEFINED, 4, "0231", 4), nullptr);
    ASSERT_NE(ifd_push(&m->gps, 0x0000, TT_BYTE, 4, "\x02\x03\x00\x00", 4), nullptr);
    Bytes f = write_ok("ptr.jpg", p.img, m.m, FMT_JPEG);
    ASSERT_EQ(m->ifd0.count, 3);
    EXPECT_EQ(m->ifd0.items[1].tag, TAG_EXIF_IFD);
    EXPECT_EQ(m->ifd0.items[2].tag, TAG_GPS_IFD);
    EXPECT_EQ(m->has_tiff, 1);

    auto segs = wt::jpeg_segments(f);
    ASSERT_FALSE(segs.empty());
    const Bytes &pl = segs[0].payload;
    ModelPtr back;
    ASSERT_TRUE(back.alloc());
    // The TIFF reader needs the block from its own header on, since offsets count from there, so
    // the 6 signature bytes are skipped.
    model_from_tiff(back.m, pl.data() + 6, pl.size() - 6);
    EXPECT_EQ(back->ifd0.count, 3);
    ASSERT_EQ(back->exif.count, 1);
    EXPECT_EQ(back->exif.items[0].tag, 0x9000);
    // The sub-directory lists of the reread model can only be filled by following the pointers in
    // IFD0, so these checks prove that the offsets were resolved.
    ASSERT_EQ(back->gps.count, 1);
    EXPECT_EQ(back->gps.items[0].data[0], 2);
}

TEST(WriteImage, App13LayoutForOneDataset) {
    wt::Pixels p(3, 3);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    ASSERT_NE(iptc_push(&m->iptc, 2, 5, "abcd", 4), nullptr);
    Bytes f = write_ok("iptc.jpg", p.img, m.m, FMT_JPEG);
    // The length 37 is 2 for itself, 14 for the Photoshop signature, 4 for "8BIM", 2 for the
    // resource id 0x0404, 2 for the empty name, 4 for the size and 9 for the dataset. The dataset
    // is 5 header bytes and "abcd".
    Bytes want = fx::cat({{0xFF, 0xD8, 0xFF, 0xED, 0x00, 37}, fx::bytes(std::string("Photoshop 3.0\0", 14)),
                          fx::bytes("8BIM"), {0x04, 0x04, 0, 0, 0, 0, 0, 9},
                          {0x1C, 0x02, 0x05, 0x00, 0x04}, fx::bytes("abcd"), {0xFF, 0xE0}});
    ASSERT_GE(f.size(), want.size());
    EXPECT_EQ(Bytes(f.begin(), f.begin() + want.size()), want);
}

// A packet read from a JPEG holds the NUL after the signature as its first
// byte; one read from a PNG does not. Both come out alike: in a JPEG behind
// the signature and one NUL, in a PNG iTXt as the bare packet.
TEST(WriteImage, XmpSegmentAndChunk) {
    const std::string packet = "<x:xmpmeta>hi</x:xmpmeta>";
    wt::Pixels p(3, 3);
    for (const std::string &held : {std::string(1, '\0') + packet, packet}) {
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        set_xmp(m.m, held);
        auto segs = wt::jpeg_segments(write_ok("xmp.jpg", p.img, m.m, FMT_JPEG));
        ASSERT_FALSE(segs.empty());
        EXPECT_EQ(segs[0].marker, 0xE1);
        EXPECT_EQ(fx::str(segs[0].payload), std::string(fx::XMP_SIGNATURE) + '\0' + packet);

        // The same model is written a second time, so the JPEG write must leave the held packet as
        // it was.
        auto chunks = wt::png_chunks(write_ok("xmp.png", p.img, m.m, FMT_PNG));
        ASSERT_GE(chunks.size(), 2u);
        EXPECT_EQ(chunks[1].type, "iTXt");
        std::string kw = fx::XMP_KEYWORD;
        // The four zeros are the keyword's terminator, the compression flag, the compression
        // method and the end of an empty language tag. The keyword then repeats as the translated
        // keyword, with its own NUL before the text.
        EXPECT_EQ(fx::str(chunks[1].data), kw + std::string("\0\0\0\0", 4) + kw + '\0' + packet);
    }
}

// Everything at once: the segments and chunks in their fixed order, and a
// BMP that carries none of it.
TEST(WriteImage, FullModelOrder) {
    wt::Pixels p(4, 3);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    add_artist(m.m);
    ASSERT_NE(iptc_push(&m->iptc, 2, 25, "sunset", 6), nullptr);
    set_xmp(m.m, "<x/>");
    add_text(m.m, "Comment", "x");
    add_text(m.m, "Author", "me");

    Bytes jpg = write_ok("full.jpg", p.img, m.m, FMT_JPEG);
    // The first three are EXIF, IPTC and XMP; from 0xE0 on, the segments are the encoder's.
    EXPECT_EQ(wt::segment_markers(jpg),
              (std::vector<uint8_t>{0xE1, 0xED, 0xE1, 0xE0, 0xDB, 0xC0, 0xC4, 0xDA}));
    EXPECT_EQ(fx::str(jpg).find("Comment"), std::string::npos);  // PNG text only in PNG

    Bytes png = write_ok("full.png", p.img, m.m, FMT_PNG);
    auto chunks = wt::png_chunks(png);
    EXPECT_EQ(wt::chunk_types(png),
              (std::vector<std::string>{"IHDR", "eXIf", "iTXt", "zTXt", "tEXt", "tEXt", "IDAT", "IEND"}));
    ASSERT_EQ(chunks.size(), 8u);
    // IPTC as the raw profile exiftool and ImageMagick read: the IIM stream
    // in a Photoshop IPTC resource, padded to even, in hex.
    static constexpr char KEY[] = "Raw profile type iptc";
    // Chunk 3 is zTXt: keyword, NUL, one compression method byte, then the zlib stream. sizeof KEY
    // already counts the NUL, so the stream starts at sizeof KEY + 1.
    const Bytes &z = chunks[3].data;
    ASSERT_GT(z.size(), sizeof KEY + 1);
    EXPECT_EQ(fx::str(Bytes(z.begin(), z.begin() + sizeof KEY + 1)), std::string(KEY, sizeof KEY) + '\0');
    std::size_t text_len = 0;
    bool no_memory;
    unsigned char *text =
        codec_zlib_inflate(z.data() + sizeof KEY + 1, z.size() - sizeof KEY - 1, 4096, &text_len, &no_memory);
    ASSERT_NE(text, nullptr);
    // The 24 bytes are 12 of resource header, the 11-byte dataset (5 header bytes and "sunset")
    // and one pad byte. The size field inside says 0x0b, so the pad is not counted there.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), text_len),
              "\nIPTC profile\n      24\n3842494d040400000000000b1c0219000673756e73657400\n");
    std::free(text);
    EXPECT_EQ(chunks[4].data, fx::bytes(std::string("Comment\0x", 9)));
    EXPECT_EQ(fx::str(chunks[5].data), std::string("Author\0me", 9));

    Bytes bmp = write_ok("full.bmp", p.img, m.m, FMT_JPEG);
    ModelPtr empty;
    ASSERT_TRUE(empty.alloc());
    // The extension overrides the passed FMT_JPEG, and the full model must give the same BMP as an
    // empty one.
    EXPECT_EQ(bmp, write_ok("empty.bmp", p.img, empty.m, FMT_BMP));
}

TEST(RgbaToRgb, CompositesOverWhite) {
    // Each channel is (c * a + 255 * (255 - a)) / 255. For 200 at alpha 128 that is (25600 +
    // 32385) / 255, or 227; alpha 0 gives pure white whatever the colour.
    struct Case {
        uint8_t in[4];
        uint8_t out[3];
    } cases[] = {
        {{200, 100, 0, 128}, {227, 177, 127}},
        {{0, 0, 0, 1}, {254, 254, 254}},
        {{10, 20, 30, 255}, {10, 20, 30}},
        {{10, 20, 30, 0}, {255, 255, 255}},
    };
    for (const Case &c : cases) {
        uint8_t px[4];
        std::memcpy(px, c.in, 4);
        RgbaImage img{1, 1, px};
        unsigned char *rgb = rgba_to_rgb(&img);
        ASSERT_NE(rgb, nullptr);
        EXPECT_EQ(Bytes(rgb, rgb + 3), Bytes(c.out, c.out + 3)) << int(c.in[3]);
        std::free(rgb);
    }
}

// PNG keeps the alpha channel exactly; BMP gets the flattened pixels.
TEST(WriteImage, PixelsSurviveTheirFormat) {
    uint8_t px[8] = {200, 100, 0, 128, 0, 0, 0, 1};
    RgbaImage img{2, 1, px};
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    for (const char *name : {"px.png", "px.bmp"}) {
        Bytes f = write_ok(name, img, m.m, 0);
        int w = 0, h = 0;
        unsigned char *back = codec_decode_rgba(f.data(), static_cast<int>(f.size()), &w, &h);
        ASSERT_NE(back, nullptr) << name;
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 1);
        // A flattened pixel has no alpha left, so the BMP decodes with 255 there; the colours are
        // the ones CompositesOverWhite expects for the same two pixels.
        Bytes want = std::string(name) == "px.png" ? Bytes(px, px + 8)
                                                   : Bytes{227, 177, 127, 255, 254, 254, 254, 255};
        EXPECT_EQ(Bytes(back, back + 8), want) << name;
        std::free(back);
    }
}

TEST(WriteImage, FailuresLeaveNoFile) {
    wt::Pixels p(3, 3);
    RgbaImage empty_img{0, 3, p.px.data()};
    // One pixel past what a JPEG frame header can hold, either way.
    wt::Pixels tall(1, 65536), wide(65536, 1);
    // Format 0 names no fallback, so ".tif" is refused here although it is accepted with a valid
    // format in ExtensionChoosesFormat. The 7 does the same for a name without an extension.
    struct Case {
        const char *name;
        const RgbaImage *img;
        int32_t format;
        const char *msg;  // printf format with the path
    } cases[] = {
        {"no-such-dir/out.jpg", &p.img, 0, "cannot write %s: No such file or directory"},
        {"out.tif", &p.img, 0, "unsupported output format: %s"},
        {"out", &p.img, 7, "unsupported output format: %s"},
        {"zero.jpg", &empty_img, 0, "JPEG encode failed for %s"},
        {"zero.png", &empty_img, 0, "PNG encode failed for %s"},
        {"zero.bmp", &empty_img, 0, "BMP encode failed for %s"},
        {"tall.jpg", &tall.img, 0, "JPEG encode failed for %s"},
        {"wide.jpg", &wide.img, 0, "JPEG encode failed for %s"},
    };
    for (const Case &c : cases) {
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        std::string path;
        EXPECT_EQ(write(c.name, *c.img, m.m, c.format, &path), 0) << c.name;
        char want[600];
        std::snprintf(want, sizeof want, c.msg, path.c_str());
        EXPECT_STREQ(default_ctx().err, want);
        // write() removed the path beforehand, so a file found here could only come from the
        // failed call.
        EXPECT_FALSE(fx::file_exists(path)) << c.name;
    }
    // The largest height a JPEG holds is written and reads back.
    wt::Pixels edge(1, 65535);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    // Frame headers hold 16-bit sizes, so 65535 is the last one that fits and 65536 in the table
    // above the first that does not.
    Bytes f = write_ok("edge.jpg", edge.img, m.m, 0);
    int w = 0, h = 0;
    unsigned char *px = codec_decode_rgba(f.data(), static_cast<int>(f.size()), &w, &h);
    std::free(px);
    EXPECT_EQ(h, 65535);
}

// Lengths that do not fit their container's fields fail the call instead of
// writing a corrupt file; PNG chunks have 32-bit lengths and take them.
TEST(WriteImage, LengthLimits) {
    wt::Pixels p(3, 3);
    const std::string big(70000, 'x');
    struct Case {
        const char *what;
        void (*fill)(Model *, const std::string &);
        const char *jpeg_msg;
        bool png_ok;
    } cases[] = {
        {"EXIF block", [](Model *m, const std::string &v) {
             ifd_push(&m->ifd0, 0x010E, TT_ASCII, static_cast<uint32_t>(v.size()), v.data(), v.size());
         }, "EXIF block too large for a JPEG segment: %s", true},
        {"IIM stream", [](Model *m, const std::string &v) {
             // Each dataset of 40000 bytes fits its own 16-bit length, but the two make 80010
             // bytes with their headers, more than a segment holds.
             for (int i = 0; i < 2; i++) iptc_push(&m->iptc, 2, 25, v.data(), 40000);
         }, "IPTC data too large for a JPEG segment: %s", true},
        {"XMP packet", [](Model *m, const std::string &v) { set_xmp(m, v); },
         "XMP packet too large for a JPEG segment: %s", true},
        {"IIM dataset", [](Model *m, const std::string &v) {
             // Here the 70000 bytes exceed the dataset's own length field, which is the same in
             // both containers, so the PNG fails too.
             iptc_push(&m->iptc, 2, 120, v.data(), v.size());
         }, "IPTC dataset longer than 65535 bytes: %s", false},
    };
    for (const Case &c : cases) {
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        c.fill(m.m, big);
        std::string path;
        EXPECT_EQ(write("big.jpg", p.img, m.m, 0, &path), 0) << c.what;
        char want[600];
        std::snprintf(want, sizeof want, c.jpeg_msg, path.c_str());
        EXPECT_STREQ(default_ctx().err, want) << c.what;
        EXPECT_FALSE(fx::file_exists(path));
        EXPECT_EQ(write("big.png", p.img, m.m, 0, &path), c.png_ok ? 1 : 0) << c.what;
        if (!c.png_ok) {
            // The message is formatted again because path now names the PNG.
            std::snprintf(want, sizeof want, c.jpeg_msg, path.c_str());
            EXPECT_STREQ(default_ctx().err, want) << c.what;
        }
    }
}

// A directory beyond the writer's 512 entries is not silently dropped.
TEST(WriteImage, UnbuildableExifFailsTheCall) {
    wt::Pixels p(3, 3);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    // The <= makes one entry more than the limit. The tags are distinct, so none can be taken for
    // a duplicate.
    for (int i = 0; i <= MAX_WRITE_ENTRIES; i++)
        ASSERT_NE(ifd_push(&m->exif, static_cast<uint16_t>(0x9000 + i), TT_SHORT, 1, "\0\0", 2), nullptr);
    // The limit is the TIFF writer's, so the PNG fails like the JPEG although its chunk would have
    // room.
    for (const char *name : {"many.jpg", "many.png"}) {
        std::string path;
        EXPECT_EQ(write(name, p.img, m.m, 0, &path), 0);
        EXPECT_EQ(std::string(default_ctx().err), "cannot build EXIF block for " + path);
        EXPECT_FALSE(fx::file_exists(path));
    }
}

// Every allocation failing in turn: the call fails with "out of memory"
// (or the PNG encoder's own failure), and never leaves a file behind.
TEST(WriteImage, AllocationFailures) {
    wt::Pixels p(8, 8);
    for (const char *name : {"oom.jpg", "oom.png", "oom.bmp"}) {
        // Raises the number of the failing allocation until a run finishes without reaching it;
        // that run must succeed and ends the loop.
        for (long n = 1;; n++) {
            // The model is rebuilt for each run because a write may change it, and before the
            // failure is armed so that building it cannot fail.
            ModelPtr m;
            ASSERT_TRUE(m.alloc());
            add_artist(m.m);
            ASSERT_NE(ifd_push(&m->gps, 6, TT_RATIONAL, 1, "\x01\0\0\0\x01\0\0\0", 8), nullptr);
            ASSERT_NE(iptc_push(&m->iptc, 2, 25, "sunset", 6), nullptr);
            set_xmp(m.m, std::string(3000, 'x'));
            add_text(m.m, "Comment", "x");
            std::string path;
            fx::fail_alloc_at(n);
            int32_t r = write(name, p.img, m.m, 0, &path);
            // The result is read before disarming, and disarming comes before the checks so that
            // their own allocations work.
            bool failed = fx::alloc_failed();
            fx::fail_alloc_at(0);
            if (!failed) {
                EXPECT_EQ(r, 1) << name;
                break;
            }
            EXPECT_EQ(r, 0) << name << " allocation " << n;
            std::string err = default_ctx().err;
            EXPECT_TRUE(err == "out of memory" || err == "PNG encode failed for " + path) << err;
            EXPECT_FALSE(fx::file_exists(path)) << name << " allocation " << n;
        }
    }
}

// A file cut short while it is written is never put in place.
TEST(WriteImage, PartlyWrittenFileIsRemoved) {
    wt::Pixels p(64, 64);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    // Exceeding the file size limit raises SIGXFSZ, which by default ends the process; ignored,
    // the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. A 64 by 64 BMP
    // needs far more than 100 bytes.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string path;
    int32_t r = write("cut.bmp", p.img, m.m, 0, &path);
    // Restored before the checks, as the limit holds for the whole process, including a test log
    // written to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(std::string(default_ctx().err), "cannot write " + path + ": File too large");
    EXPECT_FALSE(fx::file_exists(path));
}
