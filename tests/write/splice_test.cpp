// Writes that keep the image data (RAVELIN_OPT_KEEP_PIXELS = 1): the image
// data byte for byte, every segment or chunk that is not metadata in its
// place, the metadata replaced, and strip's allow-list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"
#include "write/write.h"
#include "write_support.h"

using namespace ravelin;
using fx::Bytes;
using wt::input_file;
using wt::out_path;

namespace {

struct KeepPixels {
    KeepPixels() { ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 1); }
    ~KeepPixels() { ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0); }
};

bool starts(const Bytes &b, const std::string &s) {
    return b.size() >= s.size() && std::equal(s.begin(), s.end(), b.begin());
}
const std::string XMP_SIG = std::string(fx::XMP_SIGNATURE) + '\0';
const std::string XMP_EXT = std::string("http://ns.adobe.com/xmp/extension/") + '\0';

// The metadata a JPEG write replaces, told apart by this test's own
// reading of the signatures.
bool is_metadata(const wt::Segment &s) {
    return (s.marker == 0xE1 &&
            (starts(s.payload, std::string("Exif\0\0", 6)) || starts(s.payload, XMP_SIG))) ||
           (s.marker == 0xED && starts(s.payload, std::string("Photoshop 3.0\0", 14)));
}
bool is_jfif(const wt::Segment &s) { return s.marker == 0xE0 && starts(s.payload, std::string("JFIF\0", 5)); }

// What a JPEG write keeps as it was: every segment before the scan that is
// neither metadata nor JFIF, in order, and every byte from the scan on.
// The segments are the loader's index, so stray bytes cannot mislead.
std::vector<Bytes> jpeg_rest(const std::string &path) {
    Bytes f = fx::read_file(path);
    LoadedImage li;
    EXPECT_EQ(load_image(default_ctx(), path.c_str(), &li), 1) << path;
    std::vector<Bytes> out;
    for (int32_t i = 0; i < li.nseg; i++) {
        const JpegSegment &js = li.segs[i];
        wt::Segment s{js.marker, Bytes(f.begin() + js.offset, f.begin() + js.offset + js.len)};
        if (!is_metadata(s) && !is_jfif(s))
            out.emplace_back(f.begin() + js.offset - 4, f.begin() + js.offset + js.len);
    }
    out.emplace_back(f.begin() + li.scan_offset, f.end());
    return out;
}

bool is_png_metadata(const wt::Chunk &c) {
    return c.type == "eXIf" || c.type == "tEXt" || c.type == "iTXt" || c.type == "zTXt";
}

// A PNG's chunks other than its metadata, as written (CRCs included).
std::vector<std::string> png_rest(const Bytes &f) {
    std::vector<std::string> out;
    for (const wt::Chunk &c : wt::png_chunks(f))
        if (!is_png_metadata(c)) out.push_back(c.type + fx::str(c.data) + std::to_string(c.crc));
    return out;
}

struct Pixels {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};
Pixels decode(const Bytes &f) {
    Pixels p;
    unsigned char *d = codec_decode_rgba(f.data(), static_cast<int>(f.size()), &p.w, &p.h);
    if (d) p.px.assign(d, d + size_t(p.w) * p.h * 4);
    std::free(d);
    return p;
}

int32_t set_poisoned(const std::string &in, const std::string &out, const char *key, const char *value) {
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    return ravelin_set(in.c_str(), out.c_str(), key, value);
}

}  // namespace

// Every real sample: the image data and every other non-metadata byte as
// they were, the pixels identical, the new value read back.
TEST(Splice, SamplesKeepEverythingButTheirMetadata) {
    KeepPixels keep;
    int edited = 0;
    for (const std::string &s : fx::all_samples()) {
        Bytes in = fx::read_file(s);
        bool jpeg = in.size() > 2 && in[0] == 0xFF, png = in.size() > 8 && in[0] == 0x89;
        if (!jpeg && !png) continue;
        std::string out = out_path(jpeg ? "sample.jpg" : "sample.png");
        if (!set_poisoned(s, out, "Artist", "Jane Doe")) {
            // Only a file the loader refuses may fail.
            LoadedImage li;
            EXPECT_EQ(load_image(default_ctx(), s.c_str(), &li), 0) << s << ": " << ravelin_last_error();
            continue;
        }
        edited++;
        EXPECT_STREQ(ravelin_last_error(), "");
        Bytes o = fx::read_file(out);
        if (jpeg) {
            EXPECT_EQ(jpeg_rest(out), jpeg_rest(s)) << s;
        } else {
            EXPECT_EQ(wt::idat_stream(o), wt::idat_stream(in)) << s;
            EXPECT_EQ(png_rest(o), png_rest(in)) << s;
        }
        Pixels a = decode(in), b = decode(o);
        EXPECT_EQ(a.px, b.px) << s;
        EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "Jane Doe") << s;
    }
    EXPECT_GT(edited, 10);
}

TEST(Splice, SixteenBitPngStaysSixteenBit) {
    KeepPixels keep;
    std::string in = fx::sample("grey16.png"), out = out_path("grey16.png");
    ASSERT_EQ(set_poisoned(in, out, "Artist", "Jane Doe"), 1) << ravelin_last_error();
    std::vector<wt::Chunk> cs = wt::png_chunks(fx::read_file(out));
    ASSERT_EQ(cs.at(0).type, "IHDR");
    EXPECT_EQ(cs[0].data.at(8), 16);  // bit depth
    EXPECT_EQ(wt::idat_stream(fx::read_file(out)), wt::idat_stream(fx::read_file(in)));
}

// JFIF moves first, the new metadata follows it, every EXIF and standard
// XMP segment of the source goes (a stale one could win on a later read),
// the rest stays in order, the tail after EOI included. The extension
// segments of the XMP stay with an unchanged packet and go with a new one.
TEST(Splice, JpegSegmentsReplacedAndKept) {
    KeepPixels keep;
    Bytes ext = fx::segment(0xE1, fx::cat({fx::bytes(XMP_EXT), fx::bytes("GUID and part of a packet")}));
    Bytes com = fx::segment(0xFE, fx::bytes("a comment"));
    Bytes icc = fx::segment(0xE2, fx::cat({fx::bytes(std::string("ICC_PROFILE\0", 12)), Bytes{1, 1, 9, 9}}));
    Bytes adobe = fx::segment(0xEE, fx::bytes("Adobe and flags"));
    Bytes old_exif = fx::exif_app1(fx::tiff({{{{0x010F, fx::ascii("Old")}}}}));
    Bytes exif = fx::exif_app1(fx::tiff({{{{0x0110, fx::ascii("Model M")}}}}));
    Bytes in = fx::jpeg_with(
        {old_exif, com, fx::xmp_app1("<x>stale</x>"), icc, exif, fx::xmp_app1("<x>one</x>"), ext, adobe});
    Bytes trailer = fx::bytes("TRAILER after EOI");
    in.insert(in.end(), trailer.begin(), trailer.end());
    std::string src = input_file("layout.jpg", in);

    struct Case {
        const char *name;
        std::string xmp_source;  // copy the metadata of this file; empty: set Artist
        bool ext_kept;
    } cases[] = {
        {"set", "", true},
        {"copy, other XMP", input_file("xmp-src.jpg", fx::jpeg_with({fx::xmp_app1("<x>two</x>")})), false},
    };
    for (const Case &c : cases) {
        std::string out = out_path("layout-out.jpg");
        int32_t ok = c.xmp_source.empty() ? set_poisoned(src, out, "Artist", "Jane")
                                          : ravelin_copy(c.xmp_source.c_str(), src.c_str(), out.c_str());
        ASSERT_EQ(ok, 1) << c.name << ": " << ravelin_last_error();
        Bytes o = fx::read_file(out);
        std::vector<wt::Segment> segs = wt::jpeg_segments(o);
        ASSERT_GE(segs.size(), 3u) << c.name;
        EXPECT_TRUE(is_jfif(segs[0])) << c.name;
        int exifs = 0, xmps = 0, exts = 0;
        for (const wt::Segment &s : segs) {
            exifs += s.marker == 0xE1 && starts(s.payload, "Exif");
            xmps += s.marker == 0xE1 && starts(s.payload, XMP_SIG);
            exts += s.marker == 0xE1 && starts(s.payload, XMP_EXT);
        }
        // An edit keeps both EXIF blocks (patching the first); a copy
        // from a file without EXIF leaves none.
        EXPECT_EQ(exifs, c.xmp_source.empty() ? 2 : 0) << c.name;
        EXPECT_EQ(xmps, 1) << c.name;
        EXPECT_EQ(exts, c.ext_kept ? 1 : 0) << c.name;
        // The kept segments in their order: COM, ICC, (extension), Adobe,
        // then the encoder's tables.
        std::vector<uint8_t> kept;
        for (const wt::Segment &s : segs)
            if (!is_metadata(s) && !is_jfif(s) && s.marker != 0xE1) kept.push_back(s.marker);
        std::vector<uint8_t> want = {0xFE, 0xE2, 0xEE};
        EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.begin() + 3), want) << c.name;
        if (c.ext_kept) {
            EXPECT_EQ(jpeg_rest(out), jpeg_rest(src)) << c.name;
        }
        EXPECT_TRUE(std::equal(trailer.rbegin(), trailer.rend(), o.rbegin())) << c.name;
    }
    std::string out = out_path("layout-out.jpg");
    ASSERT_EQ(set_poisoned(src, out, "Artist", "Jane"), 1);
    EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "Jane");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Model"), "Model M");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Make"), "Old");
    EXPECT_STREQ(ravelin_get(out.c_str(), "xmp"), "<x>one</x>");
}

namespace {

// One Photoshop image resource with a Pascal-string name, padded to even
// lengths as the format wants.
Bytes bim(uint16_t id, const std::string &name, const Bytes &data) {
    Bytes r = fx::cat({fx::bytes("8BIM"), Bytes{uint8_t(id >> 8), uint8_t(id)}, Bytes{uint8_t(name.size())},
                       fx::bytes(name)});
    if ((1 + name.size()) % 2) r.push_back(0);
    size_t n = data.size();
    Bytes size = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    r = fx::cat({r, size, data});
    if (n % 2) r.push_back(0);
    return r;
}

struct Resource {
    uint16_t id;
    Bytes raw;  // the whole resource, pad bytes included
    Bytes data;
};

// The resources of every Photoshop APP13 segment, read by this test.
std::vector<Resource> resources(const Bytes &f) {
    std::vector<Resource> out;
    for (const wt::Segment &s : wt::jpeg_segments(f)) {
        if (s.marker != 0xED || !starts(s.payload, std::string("Photoshop 3.0\0", 14))) continue;
        const Bytes &p = s.payload;
        size_t i = 14;
        while (i + 12 <= p.size() && starts(Bytes(p.begin() + i, p.begin() + i + 4), "8BIM")) {
            size_t name = 1 + p[i + 6];
            size_t d = i + 6 + name + name % 2;
            size_t n = wt::be32(p, d);
            size_t end = std::min(p.size(), d + 4 + n + n % 2);
            out.push_back({uint16_t(p[i + 4] << 8 | p[i + 5]), Bytes(p.begin() + i, p.begin() + end),
                           Bytes(p.begin() + d + 4, p.begin() + d + 4 + n)});
            i = end;
        }
        EXPECT_EQ(i, p.size()) << "resources end inside the segment";
    }
    return out;
}

}  // namespace

// The resources other than the IPTC stay as they were through an edit,
// named and odd-sized ones included; a changed IPTC replaces 0x0404 and
// takes its digest 0x0425 with it.
TEST(Splice, PhotoshopResourcesKeptAroundTheIptc) {
    KeepPixels keep;
    Bytes resolution = bim(0x03ED, "", Bytes(16, 7));
    Bytes named_odd = bim(0x0BB7, "slices", fx::bytes("odd"));  // 3 data bytes and a pad
    Bytes iptc = bim(0x0404, "", fx::cat({fx::iim(2, 25, "old"), fx::iim(2, 120, "caption")}));
    Bytes digest = bim(0x0425, "", Bytes(16, 0xAB));
    Bytes app13 = fx::segment(
        0xED, fx::cat({fx::bytes(std::string("Photoshop 3.0\0", 14)), resolution, named_odd, iptc, digest}));
    std::string src = input_file("ps.jpg", fx::jpeg_with({app13}));
    std::string no_iptc = input_file("no-iptc.jpg", fx::jpeg_with({fx::xmp_app1("<x/>")}));

    struct Case {
        const char *name, *key, *value;  // key null: copy from no_iptc
        std::vector<Bytes> want;         // raw resources; empty Bytes: the new IPTC
    } cases[] = {
        {"IPTC unchanged", "Artist", "Jane", {resolution, named_odd, iptc, digest}},
        {"IPTC changed", "Keywords", "sunset", {resolution, named_odd, {}}},
        {"IPTC removed", nullptr, nullptr, {resolution, named_odd}},
    };
    for (const Case &c : cases) {
        std::string out = out_path("ps-out.jpg");
        int32_t ok = c.key ? set_poisoned(src, out, c.key, c.value)
                           : ravelin_copy(no_iptc.c_str(), src.c_str(), out.c_str());
        ASSERT_EQ(ok, 1) << c.name << ": " << ravelin_last_error();
        std::vector<Resource> have = resources(fx::read_file(out));
        ASSERT_EQ(have.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < have.size(); i++) {
            if (c.want[i].empty()) {
                EXPECT_EQ(have[i].id, 0x0404) << c.name;
                EXPECT_EQ(have[i].data, fx::cat({fx::iim(2, 120, "caption"), fx::iim(2, 25, "sunset")}))
                    << c.name;
            } else {
                EXPECT_EQ(have[i].raw, c.want[i]) << c.name << ", resource " << i;
            }
        }
    }
}

// A new IPTC resource goes ahead of resource bytes the walk cannot read,
// which no reader reads past; those bytes stay.
TEST(Splice, NewIptcAheadOfAnUnreadableResource) {
    KeepPixels keep;
    Bytes broken = fx::cat({fx::bytes("8BIM"), Bytes{0x03, 0xE9, 0, 0, 0x7F, 0, 0, 0}, fx::bytes("short")});
    Bytes app13 = fx::segment(0xED, fx::cat({fx::bytes(std::string("Photoshop 3.0\0", 14)), broken}));
    std::string src = input_file("ps-broken.jpg", fx::jpeg_with({app13})), out = out_path("ps-broken-out.jpg");
    ASSERT_EQ(set_poisoned(src, out, "Keywords", "sunset"), 1) << ravelin_last_error();
    EXPECT_STREQ(ravelin_get(out.c_str(), "Keywords"), "sunset");
    Bytes o = fx::read_file(out);
    EXPECT_NE(std::search(o.begin(), o.end(), broken.begin(), broken.end()), o.end());
}

// The MP entries still lead to the second image after the segments before
// it changed size, in either byte order; strip drops MPF and the image.
TEST(Splice, MpfSecondImageFollowsTheEdit) {
    KeepPixels keep;
    for (bool be : {false, true}) {
        wt::Mpf m = wt::mpf_jpeg(be);
        ASSERT_EQ(wt::mpf_second_at(m.file), m.file.size() - m.second.size());
        std::string src = input_file("mpf.jpg", m.file), out = out_path("mpf-out.jpg");
        ASSERT_EQ(set_poisoned(src, out, "Artist", "A much longer artist name than before"), 1)
            << ravelin_last_error();
        Bytes o = fx::read_file(out);
        ASSERT_GT(o.size(), m.file.size());
        size_t at = wt::mpf_second_at(o);
        ASSERT_LE(at + m.second.size(), o.size()) << be;
        EXPECT_EQ(Bytes(o.begin() + at, o.begin() + at + m.second.size()), m.second) << be;

        ASSERT_EQ(ravelin_strip(src.c_str(), out.c_str()), 1) << ravelin_last_error();
        o = fx::read_file(out);
        for (const wt::Segment &s : wt::jpeg_segments(o))
            EXPECT_FALSE(s.marker == 0xE2 && starts(s.payload, "MPF")) << be;
        Bytes e = wt::entropy(o);
        ASSERT_FALSE(e.empty());
        EXPECT_TRUE(std::equal(e.rbegin(), e.rend(), o.rbegin())) << "nothing after EOI";
        EXPECT_EQ(e, wt::entropy(m.file));
    }
}

// remove with the image data kept: a key keeps the second image where the
// MP entries say. The GPS group takes the position out of both images'
// EXIF, keeps the second image (its EXIF patched to the same size) and
// everything after it, and the MP entries give the new primary size and
// the second image's place; the coordinate is nowhere in the file.
TEST(Splice, RemoveGpsTakesThePositionOutOfEveryImage) {
    KeepPixels keep;
    for (bool be : {false, true}) {
        wt::Mpf m = wt::mpf_jpeg(be, true);
        Bytes trailer = fx::bytes("\x1c\x02\x78 catalogue trailer after the last image");
        Bytes file = fx::cat({m.file, trailer});
        std::string src = input_file("mpf-rm.jpg", file), out = out_path("mpf-rm-out.jpg");
        ASSERT_EQ(ravelin_remove(src.c_str(), out.c_str(), "Keywords"), 1) << ravelin_last_error();
        Bytes o = fx::read_file(out);
        size_t at = wt::mpf_second_at(o);
        ASSERT_LE(at + m.second.size(), o.size());
        EXPECT_EQ(Bytes(o.begin() + at, o.begin() + at + m.second.size()), m.second);

        ASSERT_EQ(ravelin_remove(src.c_str(), out.c_str(), "GPS"), 1) << ravelin_last_error();
        o = fx::read_file(out);
        at = wt::mpf_second_at(o);
        ASSERT_GT(at, 0u) << "MPF kept";
        ASSERT_EQ(at + m.second.size() + trailer.size(), o.size()) << be;
        EXPECT_TRUE(std::equal(trailer.rbegin(), trailer.rend(), o.rbegin())) << be;
        Bytes second(o.begin() + at, o.begin() + at + m.second.size());
        EXPECT_EQ(wt::entropy(second), wt::entropy(m.second)) << be;
        std::string second_path = out_path("mpf-second.jpg");
        fx::write_file(second_path, second);
        EXPECT_STREQ(ravelin_get(second_path.c_str(), "Make"), "Maker") << be;
        EXPECT_STREQ(ravelin_get(second_path.c_str(), "GPSLatitude"), "") << be;
        EXPECT_STREQ(ravelin_get(out.c_str(), "GPSLatitude"), "") << be;
        EXPECT_STREQ(ravelin_get(out.c_str(), "Make"), "Maker") << be;
        // The primary image's own size in the MP index: up to the second.
        EXPECT_EQ(wt::mpf_primary_size(o), at) << be;
        Bytes seconds(4);
        for (int k = 0; k < 4; k++) seconds[k] = uint8_t(wt::MPF_GPS_SECONDS >> (be ? 24 - 8 * k : 8 * k));
        EXPECT_EQ(std::search(o.begin(), o.end(), seconds.begin(), seconds.end()), o.end()) << be;
    }
}

// Strip keeps the allow-list and nothing else: no APPn but JFIF, ICC and
// Adobe, no COM, nothing after EOI, no segment between the entropy-coded
// data and EOI but the tables.
TEST(Splice, JpegStripKeepsOnlyTheAllowList) {
    KeepPixels keep;
    Bytes base = fx::tiny_jpeg(8, 8);
    Bytes dht;  // the encoder's first table segment, repeated after the scan
    for (const wt::Segment &s : wt::jpeg_segments(base))
        if (s.marker == 0xC4 && dht.empty()) dht = fx::segment(0xC4, s.payload);
    Bytes icc = fx::segment(0xE2, fx::cat({fx::bytes(std::string("ICC_PROFILE\0", 12)), Bytes{1, 1, 9, 9}}));
    Bytes adobe = fx::segment(0xEE, fx::bytes("Adobe and flags"));
    Bytes in = fx::jpeg_with(
        {fx::exif_app1(fx::tiff({{{{0x013B, fx::ascii("me")}}}})), icc, fx::xmp_app1("<x/>"),
         fx::app13_iptc(fx::iim(2, 25, "k")), fx::segment(0xFE, fx::bytes("comment")), adobe,
         fx::segment(0xEF, fx::bytes("vendor")), fx::segment(0xE0, fx::bytes(std::string("JFXX\0\x10", 6)))},
        base);
    // A comment and a table between the entropy-coded data and EOI, and a
    // trailer after it.
    in.resize(in.size() - 2);
    in = fx::cat(
        {in, fx::segment(0xFE, fx::bytes("late comment")), dht, Bytes{0xFF, 0xD9}, fx::bytes("trailer")});
    std::string src = input_file("strip-me.jpg", in), out = out_path("stripped.jpg");
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    ASSERT_EQ(ravelin_strip(src.c_str(), out.c_str()), 1) << ravelin_last_error();
    EXPECT_STREQ(ravelin_last_error(), "");
    Bytes o = fx::read_file(out);

    std::vector<uint8_t> want = {0xE0};  // the encoder's JFIF
    for (const wt::Segment &s : wt::jpeg_segments(in))
        if (s.marker == 0xE2 || s.marker == 0xEE ||
            (s.marker >= 0xC0 && s.marker <= 0xDB && s.marker != 0xD8))
            want.push_back(s.marker);
    EXPECT_EQ(wt::segment_markers(o), want);
    Bytes scan = wt::entropy(base);
    scan.resize(scan.size() - 2);
    EXPECT_EQ(wt::entropy(o), fx::cat({scan, dht, Bytes{0xFF, 0xD9}}));
    EXPECT_EQ(Bytes(o.end() - 2, o.end()), (Bytes{0xFF, 0xD9}));
    EXPECT_EQ(decode(o).px, decode(base).px);
}

// Stray bytes between the segments (a wrong length, junk an editor left)
// are left out: kept, they would stand after other segments than in the
// file, where a walk skipping them can land on other markers than it did
// in the file, and right after SOI, where decoders want a marker. The MP
// entries still find the second image, and a fill byte before EOI is no
// scan data either.
TEST(Splice, StrayBytesBetweenSegmentsAreLeftOut) {
    KeepPixels keep;
    Bytes base = fx::tiny_jpeg(8, 8);
    ASSERT_EQ(wt::segment_markers(base).at(0), 0xE0);
    const Bytes SOI = {0xFF, 0xD8};
    Bytes rest(base.begin() + 20, base.end());  // after SOI and the encoder's JFIF
    Bytes exif = fx::exif_app1(fx::tiff({{{{0x010F, fx::ascii("Maker")}}}}));
    Bytes comment = fx::segment(0xFE, fx::bytes("comment"));
    // The walk skips each run of stray bytes to a segment whose end lands
    // on the next marker.
    Bytes in = fx::cat({SOI, {0x12, 0x34}, comment, exif, {0x56, 0x78}, comment, rest});
    in.insert(in.end() - 2, 0xFF);  // a fill byte before EOI
    std::string src = input_file("stray.jpg", in), out = out_path("stray-out.jpg");
    Pixels px = decode(base);
    ASSERT_GT(px.w, 0);

    ASSERT_EQ(ravelin_strip(src.c_str(), out.c_str()), 1) << ravelin_last_error();
    Bytes o = fx::read_file(out);
    EXPECT_EQ(o, fx::cat({SOI, rest}));
    EXPECT_EQ(decode(o).px, px.px);

    ASSERT_EQ(set_poisoned(src, out, "Artist", "Jane Doe"), 1) << ravelin_last_error();
    o = fx::read_file(out);
    std::vector<uint8_t> want = {0xE1, 0xFE, 0xFE};
    for (uint8_t m : wt::segment_markers(fx::cat({SOI, rest}))) want.push_back(m);
    EXPECT_EQ(wt::segment_markers(o), want) << "every segment follows the one before";
    Bytes scan(in.begin() + static_cast<long>(in.size() - wt::entropy(rest).size() - 1), in.end());
    ASSERT_GE(o.size(), scan.size());
    EXPECT_EQ(Bytes(o.end() - static_cast<long>(scan.size()), o.end()), scan) << "the scan as it was";
    EXPECT_EQ(decode(o).px, px.px);
    EXPECT_STREQ(ravelin_get(out.c_str(), "Make"), "Maker");

    // The walk goes from the stray byte on to the comment, and from it to a
    // start of scan whose header is broken: one a walk over stray bytes
    // cannot take, so once the comment is gone, only a walk that meets no
    // stray bytes reaches it.
    Bytes scan_only = {0xFF, 0xDA, 0, 0, 1, 2, 3, 0xFF, 0xD9};
    src = input_file("stray-dead-end.jpg", fx::cat({SOI, exif, {0}, comment, scan_only}));
    ASSERT_EQ(ravelin_strip(src.c_str(), out.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(fx::read_file(out), fx::cat({SOI, scan_only}));
    LoadedImage li;
    EXPECT_EQ(load_image(default_ctx(), out.c_str(), &li), 1) << ravelin_last_error();

    wt::Mpf m = wt::mpf_jpeg(false);
    m.file.insert(m.file.begin() + 2, {0x12, 0x34, 0x56});
    src = input_file("stray-mpf.jpg", m.file);
    ASSERT_EQ(set_poisoned(src, out, "Artist", "Jane Doe"), 1) << ravelin_last_error();
    o = fx::read_file(out);
    size_t at = wt::mpf_second_at(o);
    ASSERT_GT(at, 0u);
    ASSERT_LE(at + m.second.size(), o.size());
    EXPECT_EQ(Bytes(o.begin() + at, o.begin() + at + m.second.size()), m.second);
}

// Stray bytes that hold a table a decoder reads (here a DHT with a broken
// length, which the walk skips but a decoder going on from the first
// marker may take): leaving them out could make the output undecodable, so
// the image data is not kept, and nothing is written.
TEST(Splice, TablesAmongStrayBytesAreNotDropped) {
    KeepPixels keep;
    Bytes base = fx::tiny_jpeg(8, 8);
    Bytes in = fx::cat({{0xFF, 0xD8, 0x00, 0x01, 0xFF, 0xC4, 0x00, 0x01}, Bytes(base.begin() + 2, base.end())});
    std::string src = input_file("stray-table.jpg", in), out = out_path("stray-table-out.jpg");
    std::remove(out.c_str());
    EXPECT_EQ(ravelin_set(src.c_str(), out.c_str(), "Artist", "x"), 0);
    EXPECT_EQ(std::string(ravelin_last_error()), "tables among stray bytes, cannot keep the image data: " + src);
    EXPECT_FALSE(fx::file_exists(out));
}

// Files with little after SOI: one that ends inside the header of its
// scan, or in fill bytes, loads, and so does what set writes from it (and
// strip, given a scan): the bytes after the walk are kept as far as they
// go. One of SOI and an EXIF block has nothing left once the EXIF goes,
// which is refused, since SOI alone would not load.
TEST(Splice, FilesWithLittleAfterSoiStayLoadable) {
    KeepPixels keep;
    for (const Bytes &file :
         {Bytes{0xFF, 0xD8, 0xFF, 0xDA}, Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00}, Bytes{0xFF, 0xD8, 0xFF, 0xFF}}) {
        std::string src = input_file("little.jpg", file), out = out_path("little-out.jpg");
        LoadedImage li;
        ASSERT_EQ(load_image(default_ctx(), src.c_str(), &li), 1);
        if (file[3] == 0xDA) {
            ASSERT_EQ(ravelin_strip(src.c_str(), out.c_str()), 1) << ravelin_last_error();
            EXPECT_EQ(fx::read_file(out), file);
        }
        ASSERT_EQ(set_poisoned(src, out, "Artist", "Jane"), 1) << ravelin_last_error();
        Bytes o = fx::read_file(out);
        EXPECT_EQ(Bytes(o.end() - static_cast<long>(file.size() - 2), o.end()), Bytes(file.begin() + 2, file.end()));
        EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "Jane");
    }
    std::string src = input_file("exif-only.jpg", fx::cat({{0xFF, 0xD8}, fx::exif_app1(fx::tiff({{{{0x010F, fx::ascii("M")}}}}))}));
    std::string out = out_path("exif-only-out.jpg");
    EXPECT_EQ(ravelin_remove(src.c_str(), out.c_str(), "EXIF"), 0);
    EXPECT_EQ(std::string(ravelin_last_error()), "corrupt JPEG: " + src);
    EXPECT_FALSE(fx::file_exists(out));
}

// A turned photo stays turned: strip leaves an EXIF block with the
// Orientation alone, in either container.
TEST(Splice, StripKeepsOnlyTheOrientation) {
    KeepPixels keep;
    Bytes block = fx::tiff({{{{0x010F, fx::ascii("Maker")}, {0x0112, fx::shorts({6})}, {0x013B, fx::ascii("me")}}}});
    struct Case {
        std::string name;
        Bytes file;
    } cases[] = {{"turned.jpg", fx::jpeg_with({fx::exif_app1(block)})},
                 {"turned.png", fx::png_with({fx::chunk("eXIf", block)})}};
    for (const Case &c : cases) {
        std::string src = input_file(c.name, c.file), out = out_path("stripped-" + c.name);
        ASSERT_EQ(ravelin_strip(src.c_str(), out.c_str()), 1) << c.name << ": " << ravelin_last_error();
        LoadedImage li;
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        ASSERT_EQ(load_image(default_ctx(), out.c_str(), &li), 1);
        model_load(m.m, &li);
        // Of the input's entries only the Orientation, then those EXIF requires.
        std::vector<uint16_t> tags;
        for (int32_t i = 0; i < m->ifd0.count; i++) tags.push_back(m->ifd0.items[i].tag);
        std::vector<uint16_t> want = {0x0112, 0x011A, 0x011B, 0x0128};
        if (c.name == "turned.jpg") want.push_back(0x0213);
        EXPECT_EQ(tags, want) << c.name;
        EXPECT_STREQ(ravelin_get(out.c_str(), "Orientation"), "6") << c.name;
    }
}

// Chunks that are not metadata the model holds stay byte for byte and in
// order; the model's chunks follow IHDR. A text chunk the scan cannot read
// stays where it was rather than being lost.
TEST(Splice, PngChunksReplacedAndKept) {
    KeepPixels keep;
    Bytes base = fx::tiny_png(4, 3);
    Bytes unreadable = fx::chunk("tEXt", fx::bytes("no keyword separator"));
    Bytes tail = fx::cat(
        {fx::chunk("eXIf", fx::tiff({{{{0x010F, fx::ascii("Maker")}}}})), fx::chunk("tIME", Bytes(7, 1))});
    Bytes in = fx::png_with(
        {fx::chunk("gAMA", {0, 1, 0x86, 0xA0}), fx::text_chunk("Comment", "hello"),
         fx::chunk("zTXt", fx::bytes(std::string("Raw\0\0compressed?", 16))),
         fx::itxt_chunk(fx::XMP_KEYWORD, "<x/>"), fx::chunk("prVt", fx::bytes("private")), unreadable},
        base);
    in.resize(in.size() - 12);  // IEND goes after the tail
    in = fx::cat({in, tail, fx::chunk("IEND", {})});
    std::string src = input_file("chunks.png", in), out = out_path("chunks-out.png");
    ASSERT_EQ(set_poisoned(src, out, "Artist", "Jane"), 1) << ravelin_last_error();
    Bytes o = fx::read_file(out);
    std::vector<std::string> want = {"IHDR", "eXIf", "iTXt", "tEXt", "zTXt", "gAMA",
                                     "prVt", "tEXt", "IDAT", "tIME", "IEND"};
    EXPECT_EQ(wt::chunk_types(o), want);
    EXPECT_EQ(png_rest(o), png_rest(in));
    std::vector<wt::Chunk> cs = wt::png_chunks(o);
    EXPECT_EQ(fx::chunk("tEXt", cs.at(7).data), unreadable);
    EXPECT_EQ(cs.at(4).data, fx::bytes(std::string("Raw\0\0compressed?", 16)));
    EXPECT_STREQ(ravelin_get(out.c_str(), "Comment"), "hello");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Make"), "Maker");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "Jane");

    ASSERT_EQ(ravelin_strip(src.c_str(), out.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(wt::chunk_types(fx::read_file(out)),
              (std::vector<std::string>{"IHDR", "gAMA", "IDAT", "IEND"}));
}

TEST(Splice, ApngKeepsItsFrames) {
    KeepPixels keep;
    Bytes in = wt::apng();
    std::string src = input_file("anim.png", in), out = out_path("anim-out.png");
    std::vector<std::string> frames = {"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "IEND"};
    ASSERT_EQ(wt::chunk_types(in), frames);
    ASSERT_EQ(set_poisoned(src, out, "Artist", "Jane"), 1) << ravelin_last_error();
    EXPECT_EQ(png_rest(fx::read_file(out)), png_rest(in));
    ASSERT_EQ(ravelin_strip(out.c_str(), out.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(fx::read_file(out), in);
}

// Apple's variant puts CgBI before IHDR; the metadata still follows IHDR,
// and strip keeps CgBI, without which the image cannot be decoded.
TEST(Splice, PngWithCgbiFirst) {
    KeepPixels keep;
    Bytes base = fx::tiny_png(4, 3);
    Bytes in = fx::cat({Bytes(base.begin(), base.begin() + 8), fx::chunk("CgBI", {0x50, 0, 0x20, 6}),
                        Bytes(base.begin() + 8, base.end())});
    std::string src = input_file("cgbi.png", in), out = out_path("cgbi-out.png");
    ASSERT_EQ(set_poisoned(src, out, "Artist", "Jane"), 1) << ravelin_last_error();
    std::vector<std::string> types = wt::chunk_types(fx::read_file(out));
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 3),
              (std::vector<std::string>{"CgBI", "IHDR", "eXIf"}));
    ASSERT_EQ(ravelin_strip(out.c_str(), out.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(fx::read_file(out), in);
}

// Nothing is decoded: image data the decoder refuses is edited all the same.
TEST(Splice, UndecodableImageDataIsEdited) {
    Bytes jpeg = fx::tiny_jpeg(8, 8);
    for (size_t i = 2; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 1] = 0xC9;  // arithmetic coding, which the decoder lacks
            break;
        }
    Bytes png = fx::tiny_png(4, 3);
    for (size_t i = 8; i + 8 < png.size(); i++)
        if (std::memcmp(&png[i], "IDAT", 4) == 0) {
            png[i + 4] ^= 0xFF;  // a broken zlib header
            break;
        }
    for (const auto &[name, file] :
         {std::pair<std::string, Bytes>{"arith.jpg", jpeg}, {"badzlib.png", png}}) {
        std::string src = input_file(name, file), out = out_path("out-" + name);
        EXPECT_EQ(set_poisoned(src, out, "Artist", "Jane"), 0) << name << " decodes after all";
        KeepPixels keep;
        ASSERT_EQ(set_poisoned(src, out, "Artist", "Jane"), 1) << name << ": " << ravelin_last_error();
        EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "Jane");
        Bytes o = fx::read_file(out);
        if (name == "arith.jpg") {
            EXPECT_EQ(wt::entropy(o), wt::entropy(file));
        } else {
            EXPECT_EQ(wt::idat_stream(o), wt::idat_stream(file));
        }
    }
}

// Another output format re-encodes; a BMP keeps its bytes.
TEST(Splice, OtherFormatReencodesAndBmpIsCopied) {
    KeepPixels keep;
    std::string out = out_path("as.png");
    ASSERT_EQ(set_poisoned(fx::sample("canon-a20.jpg"), out, "Artist", "Jane"), 1) << ravelin_last_error();
    Bytes o = fx::read_file(out);
    EXPECT_EQ(Bytes(o.begin(), o.begin() + 8), Bytes(PNG_SIGNATURE, PNG_SIGNATURE + 8));
    EXPECT_FALSE(decode(o).px.empty());

    std::string bmp = fx::sample("rgb24.bmp"), outb = out_path("copy.bmp");
    ASSERT_EQ(ravelin_strip(bmp.c_str(), outb.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(fx::read_file(outb), fx::read_file(bmp));
    ASSERT_EQ(ravelin_copy(fx::sample("canon-a20.jpg").c_str(), bmp.c_str(), outb.c_str()), 1);
    EXPECT_EQ(fx::read_file(outb), fx::read_file(bmp));
}

// Copy takes the image data from the target and the metadata from the
// source: the target's own EXIF, IPTC and XMP are gone.
TEST(Splice, CopyTakesImageFromTargetMetadataFromSource) {
    KeepPixels keep;
    std::string source = fx::sample("nikon-coolpix-gps.jpg");
    struct Case {
        std::string target, out;
    } cases[] = {{fx::sample("photoshop-iptc-xmp.jpg"), "copy.jpg"},
                 {fx::sample("photoshop-xmp.png"), "copy.png"}};
    for (const Case &c : cases) {
        std::string out = out_path(c.out);
        ASSERT_EQ(ravelin_copy(source.c_str(), c.target.c_str(), out.c_str()), 1) << ravelin_last_error();
        Bytes o = fx::read_file(out), t = fx::read_file(c.target);
        if (o[0] == 0xFF) {
            EXPECT_EQ(wt::entropy(o), wt::entropy(t)) << c.out;
        } else {
            EXPECT_EQ(wt::idat_stream(o), wt::idat_stream(t)) << c.out;
        }
        EXPECT_EQ(decode(o).px, decode(t).px) << c.out;
        std::string gps = ravelin_gps(source.c_str());
        EXPECT_EQ(ravelin_gps(out.c_str()), gps) << c.out;
        std::string make = ravelin_get(source.c_str(), "Make");
        EXPECT_EQ(ravelin_get(out.c_str(), "Make"), make) << c.out;
        std::string xmp = ravelin_get(source.c_str(), "xmp");
        EXPECT_EQ(ravelin_get(out.c_str(), "xmp"), xmp) << c.out;
        EXPECT_STREQ(ravelin_get(out.c_str(), "Keywords"), "") << c.out;  // the target's IPTC
    }
}

TEST(Splice, FilesThatCannotBeSplicedFailClearly) {
    KeepPixels keep;
    std::vector<Bytes> many;
    for (int i = 0; i < MAX_JPEG_SEGS + 1; i++) many.push_back(fx::segment(0xFE, fx::bytes("c")));
    std::string crowded = input_file("crowded.jpg", fx::jpeg_with(many));
    Bytes base = fx::tiny_jpeg();
    std::string no_scan = input_file("no-scan.jpg", Bytes(base.begin(), base.begin() + 20));
    Bytes png = fx::tiny_png();
    std::string no_ihdr =
        input_file("no-ihdr.png", fx::cat({Bytes(png.begin(), png.begin() + 8), fx::chunk("IEND", {})}));
    struct Case {
        std::string in;
        bool strip;
        std::string message;
    } cases[] = {
        {crowded, false, "too many marker segments to keep the image data: " + crowded},
        {no_scan, true, "corrupt JPEG: " + no_scan},
        {no_ihdr, false, "corrupt PNG: " + no_ihdr},
    };
    for (const Case &c : cases) {
        std::string out = out_path("out-" + c.in.substr(c.in.rfind('/') + 1));
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        int32_t ok = c.strip ? ravelin_strip(c.in.c_str(), out.c_str())
                             : ravelin_set(c.in.c_str(), out.c_str(), "Artist", "x");
        EXPECT_EQ(ok, 0) << c.in;
        EXPECT_EQ(ravelin_last_error(), c.message);
        EXPECT_FALSE(fx::file_exists(out)) << c.in;
    }
}

// An EXIF APP1 whose length stops where its thumbnail starts: the walk's
// search for the next marker meets the thumbnail's SOI and goes past that
// image, never taking its frame for the file's. The kept-pixels write then
// refuses (the thumbnail's tables lie among the bytes it would leave out)
// instead of writing the thumbnail as the image.
TEST(Splice, ShortExifSegmentNeverMakesTheThumbnailTheImage) {
    KeepPixels keep;
    Bytes thumb = fx::tiny_jpeg(2, 2);
    Bytes block = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Cam")}}},
                            fx::TiffDir{{{0x0201, fx::longs({0})}, {0x0202, fx::longs({uint32_t(thumb.size())})}}}});
    size_t ifd1 = 8 + 2 + 12 + 4;
    wt::put32(block, 8 + 2 + 12, uint32_t(ifd1), false);
    wt::put32(block, ifd1 + 2 + 8, uint32_t(block.size()), false);
    size_t thumb_at = block.size();
    block.insert(block.end(), thumb.begin(), thumb.end());
    Bytes seg = fx::exif_app1(block);
    size_t short_len = 2 + 6 + thumb_at;  // the payload stops at the thumbnail's SOI
    seg[2] = uint8_t(short_len >> 8);
    seg[3] = uint8_t(short_len);
    Bytes file = fx::jpeg_with({seg}, fx::tiny_jpeg(16, 8));
    std::string src = input_file("short-app1.jpg", file), out = out_path("short-app1-out.jpg");
    std::remove(out.c_str());
    EXPECT_EQ(set_poisoned(src, out, "Artist", "Jane"), 0);
    EXPECT_NE(std::string(ravelin_last_error()), "");
    EXPECT_FALSE(fx::file_exists(out));
    ImageDims dims;
    LoadedImage l;
    ASSERT_EQ(load_image(default_ctx(), src.c_str(), &l), 1);
    ASSERT_TRUE(header_dims(l, &dims));
    EXPECT_EQ(dims.width, 16u);
    EXPECT_EQ(dims.height, 8u);
}
