/*
 * Checks ravelin_copy and ravelin_strip from outside: they run on sample files and on small images
 * built in memory, and the written file is read back through the pixel decoder, the metadata
 * loader and the listings of JPEG segments and PNG chunks. The copy and strip helpers plant a junk
 * error first, so an empty message after success proves that the call cleared it, and a specific
 * one after failure that the call set it. That message lives in the shared default context, so it
 * is checked before another library call can change it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode/decode.h"
#include "fixtures.h"
#include "ravelin.h"
#include "write/write.h"
#include "write_support.h"

using namespace ravelin;
using fx::Bytes;
using wt::input_file;
using wt::out_path;

namespace {

// w and h mean something only when ok is true.
struct Decoded {
    int w = 0, h = 0;
    bool ok = false;
};

// Success is judged by the decoder returning a pixel buffer. The pixels are freed at once because
// the tests compare dimensions, not colours.
Decoded decode(const std::string &path) {
    Bytes f = fx::read_file(path);
    Decoded d;
    unsigned char *px = codec_decode_rgba(f.data(), static_cast<int>(f.size()), &d.w, &d.h);
    d.ok = px != nullptr;
    std::free(px);
    return d;
}

struct Loaded {
    ModelPtr m;
    LoadedImage li{};
    // Uses EXPECT because gtest's ASSERT macros return from the function and cannot stand in a
    // constructor. A failed load is therefore reported, but construction still goes on to
    // model_load.
    explicit Loaded(const std::string &path) {
        EXPECT_TRUE(m.alloc());
        EXPECT_EQ(load_image(default_ctx(), path.c_str(), &li), 1) << path;
        model_load(m.m, &li);
    }
};

// Every entry of `want` (pointers aside) is in `have` with the same type,
// count and bytes.
void expect_entries_kept(const IfdList &want, const IfdList &have, const char *dir) {
    // The search runs one way and ignores order: an entry that only `have` holds does not fail, so
    // a writer may add entries of its own.
    for (int32_t i = 0; i < want.count; i++) {
        const IfdEntry &w = want.items[i];
        // These entries hold offsets to other directories, which change with the layout of the
        // rewritten block, so their bytes cannot be compared.
        if (w.tag == TAG_EXIF_IFD || w.tag == TAG_GPS_IFD || w.tag == TAG_INTEROP_IFD) continue;
        bool found = false;
        for (int32_t j = 0; j < have.count && !found; j++) {
            const IfdEntry &h = have.items[j];
            // The lengths are compared before memcmp, which keeps it from reading past the end of
            // the shorter value.
            found = h.tag == w.tag && h.type == w.type && h.count == w.count && h.len == w.len &&
                    std::memcmp(h.data, w.data, w.len) == 0;
        }
        EXPECT_TRUE(found) << dir << " tag 0x" << std::hex << w.tag;
    }
}

// EXIF entries are matched by tag in any order, while IPTC items must agree in number and
// position. The ASSERT on the count guards the indexing below it; when it fails it leaves only
// this helper, and the calling test goes on.
void expect_same_metadata(const Model &src, const Model &out) {
    expect_entries_kept(src.ifd0, out.ifd0, "IFD0");
    expect_entries_kept(src.exif, out.exif, "Exif");
    expect_entries_kept(src.gps, out.gps, "GPS");
    ASSERT_EQ(out.iptc.count, src.iptc.count);
    for (int32_t i = 0; i < src.iptc.count; i++)
        EXPECT_EQ(Bytes(out.iptc.items[i].data, out.iptc.items[i].data + out.iptc.items[i].len),
                  Bytes(src.iptc.items[i].data, src.iptc.items[i].data + src.iptc.items[i].len));
    // Only the presence of XMP is compared, not its text.
    EXPECT_EQ(out.xmp_len > 0, src.xmp_len > 0);
}

int32_t copy(const std::string &s, const std::string &t, const std::string &o) {
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    return ravelin_copy(s.c_str(), t.c_str(), o.c_str());
}

int32_t strip(const std::string &i, const std::string &o) {
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    return ravelin_strip(i.c_str(), o.c_str());
}

}  // namespace

// Puts a null in each of the three positions in turn; all give the same message. The library is
// called directly because the copy helper takes std::string, which cannot be made from a null
// pointer.
TEST(Copy, NullArguments) {
    std::string s = fx::sample("canon-a20.jpg"), out = out_path("null.jpg");
    const char *cases[][3] = {{nullptr, s.c_str(), out.c_str()},
                              {s.c_str(), nullptr, out.c_str()},
                              {s.c_str(), s.c_str(), nullptr}};
    for (auto &c : cases) {
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        EXPECT_EQ(ravelin_copy(c[0], c[1], c[2]), 0);
        EXPECT_STREQ(ravelin_last_error(), "copy: NULL argument (source/target/output)");
    }
    EXPECT_FALSE(fx::file_exists(out));
}

TEST(Copy, Failures) {
    std::string good = fx::sample("canon-a20.jpg"), missing = fx::temp_path("missing.png");
    // A JPEG in outline only: SOI, a DQT segment whose length 3 leaves one payload byte, and EOI.
    // It has no frame or scan, so it gets past loading and fails at decoding, which is the third
    // failure below.
    std::string undecodable = input_file("bad.jpg", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xD9});
    std::string out = out_path("fail.jpg");
    EXPECT_EQ(copy(missing, good, out), 0);
    EXPECT_EQ(std::string(default_ctx().err), "copy: cannot load source " + missing);
    EXPECT_EQ(copy(good, missing, out), 0);
    EXPECT_EQ(std::string(default_ctx().err), "copy: cannot load target " + missing);
    EXPECT_EQ(copy(good, undecodable, out), 0);
    EXPECT_EQ(std::string(default_ctx().err), "copy: cannot decode target " + undecodable);
    // The three failing calls share one output path, so this single check covers them all.
    EXPECT_FALSE(fx::file_exists(out));
}

// A camera JPEG's EXIF, IPTC and XMP onto the pixels of a PNG and of a
// JPEG: the target's dimensions, the source's metadata.
TEST(Copy, CameraMetadataOntoTargets) {
    std::string src = fx::sample("photoshop-iptc-xmp.jpg");
    Loaded want(src);
    // Without these three checks a source with no metadata would let the comparison below pass
    // with nothing compared.
    ASSERT_GT(want.m->ifd0.count, 0);
    ASSERT_GT(want.m->iptc.count, 0);
    ASSERT_GT(want.m->xmp_len, 0u);
    std::string png_target = input_file("target.png", fx::tiny_png(7, 5));
    std::string jpg_target = input_file("target.jpg", fx::tiny_jpeg(9, 6));
    struct Case {
        std::string target, out;
        int w, h;
    } cases[] = {{png_target, "onto.png", 7, 5}, {jpg_target, "onto.jpg", 9, 6}, {png_target, "onto", 7, 5}};
    for (const Case &c : cases) {
        std::string out = out_path(c.out);
        ASSERT_EQ(copy(src, c.target, out), 1) << default_ctx().err;
        EXPECT_STREQ(default_ctx().err, "");
        Decoded d = decode(out);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.w, c.w);
        EXPECT_EQ(d.h, c.h);
        Loaded have(out);
        EXPECT_EQ(have.li.format, c.out == "onto.jpg" ? FMT_JPEG : FMT_PNG) << c.out;
        expect_same_metadata(*want.m.m, *have.m.m);
        if (c.out == "onto.png") {
            // The three metadata chunks, one for each kind the source was asserted to hold, must
            // stand between the header and the image data.
            EXPECT_EQ(wt::chunk_types(fx::read_file(out)),
                      (std::vector<std::string>{"IHDR", "eXIf", "iTXt", "zTXt", "IDAT", "IEND"}));
        }
    }
}

// A source without metadata must leave the output without any: the target starts with an XMP APP1,
// so a count of zero shows that it was dropped and not carried over.
TEST(Copy, FromBmpAndOntoItself) {
    std::string target = input_file("t.jpg", fx::jpeg_with({fx::xmp_app1("<x/>")}));
    std::string out = out_path("from-bmp.jpg");
    ASSERT_EQ(copy(fx::sample("rgb24.bmp"), target, out), 1) << default_ctx().err;
    auto markers = wt::segment_markers(fx::read_file(out));
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE1), 0);

    // One path serves as source, target and output. Both the text chunk and the 3x2 pixels must
    // survive writing over the file they were read from.
    std::string self = input_file("self.png", fx::png_with({fx::text_chunk("Comment", "kept")}, fx::tiny_png(3, 2)));
    ASSERT_EQ(copy(self, self, self), 1) << default_ctx().err;
    Loaded back(self);
    ASSERT_EQ(back.m->png_text.count, 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(back.m->png_text.items[0].text), "kept");
    EXPECT_EQ(decode(self).w, 3);
}

TEST(Strip, NullAndFailures) {
    std::string out = out_path("strip-fail.png");
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    EXPECT_EQ(ravelin_strip(nullptr, out.c_str()), 0);
    EXPECT_STREQ(default_ctx().err, "strip: NULL argument");
    EXPECT_EQ(ravelin_strip(out.c_str(), nullptr), 0);
    EXPECT_STREQ(default_ctx().err, "strip: NULL argument");
    std::string missing = fx::temp_path("missing.jpg");
    EXPECT_EQ(strip(missing, out), 0);
    // Strip's load and decode errors carry no "strip: " prefix, unlike its null-argument message.
    // The ending is the system's text for a file that does not exist.
    EXPECT_EQ(std::string(default_ctx().err), "cannot read " + missing + ": No such file or directory");
    Bytes png = fx::tiny_png();
    // The signature takes 8 bytes and IHDR 25, so 40 bytes leave 7 of the next chunk: its length
    // and three letters of its type.
    Bytes cut(png.begin(), png.begin() + 40);  // IHDR and the start of IDAT
    std::string bad = input_file("bad.png", fx::png_with({fx::text_chunk("a", "b")}, cut));
    EXPECT_EQ(strip(bad, out), 0);
    // The parentheses hold the decoder's own reason. Its wording is left open, but it must not be
    // empty.
    EXPECT_EQ(std::string(default_ctx().err).rfind("cannot decode image (", 0), 0u) << default_ctx().err;
    EXPECT_NE(std::string(default_ctx().err), "cannot decode image ()");
    EXPECT_FALSE(fx::file_exists(out));
}

TEST(Strip, RemovesAllMetadata) {
    std::string jpg = out_path("stripped.jpg");
    ASSERT_EQ(strip(fx::sample("photoshop-iptc-xmp.jpg"), jpg), 1) << default_ctx().err;
    EXPECT_STREQ(default_ctx().err, "");
    for (uint8_t m : wt::segment_markers(fx::read_file(jpg))) {
        // APP1 (0xE1) carries EXIF and XMP, APP13 (0xED) the Photoshop block with IPTC.
        EXPECT_NE(m, 0xE1);
        EXPECT_NE(m, 0xED);
    }
    for (const char *sample : {"text-chunks.png", "ztxt-chunks.png"}) {
        std::string png = out_path("stripped.png");
        ASSERT_EQ(strip(fx::sample(sample), png), 1) << default_ctx().err;
        // The gamma describes the pixels and stays with them.
        for (const std::string &t : wt::chunk_types(fx::read_file(png)))
            EXPECT_TRUE(t == "IHDR" || t == "gAMA" || t == "IDAT" || t == "IEND") << t << " from " << sample;
    }
}

// A turned photo stays turned: an Orientation other than 1 is kept in a
// minimal EXIF block (APP1 or eXIf) with the IFD0 entries EXIF requires
// (72 dpi; centred chroma in JPEG), and nothing else is.
TEST(Strip, KeepsOnlyAnOrientationThatTurns) {
    struct Case {
        const char *what;
        fx::TiffValue orientation;
        bool kept;
    } cases[] = {
        {"6", fx::shorts({6}), true},
        {"8", fx::shorts({8}), true},
        {"1", fx::shorts({1}), false},
        {"2 (mirrored)", fx::shorts({2}), true},
        {"0 is no orientation", fx::shorts({0}), false},
        {"9 is no orientation", fx::shorts({9}), false},
        {"not a SHORT", fx::longs({6}), false},
    };
    for (const Case &c : cases) {
        for (bool be : {false, true}) {
            // The block also holds a maker string and an Exif directory with a date, and the file
            // adds XMP and IPTC, so there is something of each kind to drop beside the
            // orientation.
            Bytes block = fx::tiff({{{{0x010F, fx::ascii("Maker")}, {TAG_ORIENTATION, c.orientation},
                                      {TAG_EXIF_IFD, {}, 1}}},
                                    {{{0x9003, fx::ascii("2001:01:01 00:00:00")}}}},
                                   be);
            std::string in = input_file("turned.jpg", fx::jpeg_with({fx::exif_app1(block), fx::xmp_app1("<x/>"),
                                                                     fx::app13_iptc(fx::iim(2, 25, "kw"))}));
            for (const char *ext : {".jpg", ".png"}) {
                std::string out = out_path(std::string("upright") + ext);
                ASSERT_EQ(strip(in, out), 1) << default_ctx().err;
                EXPECT_STREQ(default_ctx().err, "");
                Loaded back(out);
                EXPECT_EQ(back.m->exif.count + back.m->gps.count + back.m->iptc.count, 0) << c.what;
                EXPECT_EQ(back.m->xmp_len, 0u) << c.what;
                Bytes f = fx::read_file(out);
                // Counts APP1 segments in a JPEG and eXIf chunks in a PNG. XMP would be an APP1
                // too, so a count of one in the JPEG also rules out leftover XMP; in the PNG it
                // would be an iTXt, checked separately.
                size_t blocks = 0;
                if (std::string(ext) == ".jpg") {
                    auto m = wt::segment_markers(f);
                    blocks = std::count(m.begin(), m.end(), 0xE1);
                    EXPECT_EQ(std::count(m.begin(), m.end(), 0xED), 0);
                } else {
                    auto t = wt::chunk_types(f);
                    blocks = std::count(t.begin(), t.end(), "eXIf");
                    EXPECT_EQ(std::count(t.begin(), t.end(), "iTXt"), 0);
                }
                EXPECT_EQ(blocks, c.kept ? 1u : 0u) << c.what << ext;
                // With nothing kept IFD0 is empty, and the entry checks below would index past its
                // end.
                if (!c.kept) {
                    EXPECT_EQ(back.m->ifd0.count, 0) << c.what;
                    continue;
                }
                bool jpeg = std::string(ext) == ".jpg";
                ASSERT_EQ(back.m->ifd0.count, jpeg ? 5 : 4) << c.what << ext;
                const IfdEntry &e = back.m->ifd0.items[0];
                EXPECT_EQ(e.tag, TAG_ORIENTATION);
                EXPECT_EQ(e.type, TT_SHORT);
                EXPECT_EQ(e.count, 1u);
                // The little-endian form is expected for big-endian input too: orientation 6 comes
                // back as the bytes 6, 0 in both runs.
                EXPECT_EQ(Bytes(e.data, e.data + e.len), c.orientation.le) << c.what << " be=" << be;
                // A RATIONAL is two 32-bit numbers, here 72 over 1, low byte first.
                const Bytes dpi72 = {72, 0, 0, 0, 1, 0, 0, 0};
                // Listed in ascending tag order, the order TIFF asks of a directory. Orientation
                // has the lowest tag and is entry 0, so required[i] is matched with entry i + 1;
                // the last one, chroma positioning, is looked for only in a JPEG.
                struct Required {
                    uint16_t tag;
                    Bytes value;
                } required[] = {{TAG_X_RESOLUTION, dpi72}, {TAG_Y_RESOLUTION, dpi72},
                                {TAG_RESOLUTION_UNIT, {2, 0}}, {TAG_YCBCR_POSITIONING, {1, 0}}};
                for (int i = 0; i < (jpeg ? 4 : 3); i++) {
                    const IfdEntry &r = back.m->ifd0.items[i + 1];
                    EXPECT_EQ(r.tag, required[i].tag) << ext;
                    EXPECT_EQ(Bytes(r.data, r.data + r.len), required[i].value) << r.tag << ext;
                }
            }
        }
    }
}

// Every sample: stripped and copied outputs decode with the input's
// dimensions, or the call fails with a reason and leaves no file.
TEST(CopyStrip, AllSamples) {
    // The 5-pixel width is what later shows that the copied file has the target's pixels and not
    // the sample's.
    std::string target = input_file("sample-target.png", fx::tiny_png(5, 4));
    for (const std::string &s : fx::all_samples()) {
        Decoded in = decode(s);
        for (const char *ext : {".jpg", ".png"}) {
            std::string out = out_path(std::string("sample-strip") + ext);
            int32_t r = strip(s, out);
            if (r) {
                EXPECT_STREQ(default_ctx().err, "") << s;
                Decoded d = decode(out);
                // in.ok is part of the condition, so a strip that succeeds on a sample the decoder
                // rejects fails the test as well.
                EXPECT_TRUE(in.ok && d.ok && d.w == in.w && d.h == in.h) << s << ext;
            } else {
                EXPECT_FALSE(in.ok) << s << ": " << default_ctx().err;
                EXPECT_STRNE(default_ctx().err, "") << s;
                EXPECT_FALSE(fx::file_exists(out)) << s;
            }
            out = out_path(std::string("sample-copy") + ext);
            r = copy(s, target, out);
            // Copy needs only the metadata of its source, so a sample whose pixels cannot be
            // decoded may still succeed. The one failure accepted is that the source cannot be
            // loaded.
            EXPECT_TRUE(r || std::string(default_ctx().err).rfind("copy: cannot load source", 0) == 0) << s << ": " << default_ctx().err;
            if (r) {
                EXPECT_EQ(decode(out).w, 5) << s;
            }
        }
    }
}

TEST(Copy, FromATiffTakesItsMetadataNotItsImageStructure) {
    // The TIFF's IFD0 describes its own strips and holds its XMP and IPTC
    // as tags; the copy takes the metadata, none of those tags.
    const std::string tif = std::string(RAVELIN_TEST_DATA "/formats/exif-xmp-iptc.tif");
    const std::string target = wt::input_file("target.png", fx::tiny_png());
    const std::string out = wt::out_path("from-tiff.png");
    ASSERT_EQ(ravelin_copy(tif.c_str(), target.c_str(), out.c_str()), 1) << ravelin_last_error();
    EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "Someone");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Keywords"), "kw");
    EXPECT_NE(std::string(ravelin_get(out.c_str(), "xmp")).find("Hello"), std::string::npos);
    // 0x02BC and 0x83BB are the TIFF tags that hold XMP and IPTC. ravelin_get answers an absent
    // key with an empty string, so each of these must be missing from the output's EXIF, though
    // the XMP and the keyword themselves arrived.
    for (const char *tag : {"StripOffsets", "BitsPerSample", "0x02BC", "0x83BB", "ImageWidth"})
        EXPECT_STREQ(ravelin_get(out.c_str(), tag), "") << tag;
}
