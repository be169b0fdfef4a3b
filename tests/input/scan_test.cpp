/*
 * Builds small JPEG and PNG files in memory, runs them through load_image and model_load, and
 * checks which metadata ends up in the Model and in what form. Most tests are tables of cases:
 * scan_bytes writes and scans one file, and xmp_of, iptc_values and png_items turn the model's
 * counted buffers into strings that can be compared with the expected ones. The later tests call
 * load_image and model_load directly, because they need to prepare the model, the allocator or a
 * second file between the steps.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "input/input.h"

using namespace ravelin;
using fx::Bytes;

namespace {

// Writes the bytes to a file, loads it and scans it into m.
void scan_bytes(const Bytes &b, ModelPtr *m) {
    // The ASSERT macros can only be used in a function that returns void, which is why the model
    // comes back through m. The caller passes an empty ModelPtr; the allocation happens here,
    // before model_load fills it.
    std::string p = fx::temp_path("scan.bin");
    fx::write_file(p, b);
    LoadedImage li{};
    ASSERT_EQ(load_image(default_ctx(), p.c_str(), &li), 1) << default_ctx().err;
    ASSERT_TRUE(m->alloc());
    model_load(m->m, &li);
}

std::string xmp_of(const Model &m) {
    return m.xmp ? std::string(reinterpret_cast<const char *>(m.xmp), m.xmp_len) : "<none>";
}

// Values come back in stored order, so comparing the vectors also checks the order in which
// segments and resources were appended.
std::vector<std::string> iptc_values(const Model &m) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < m.iptc.count; i++)
        out.emplace_back(reinterpret_cast<const char *>(m.iptc.items[i].data), m.iptc.items[i].len);
    return out;
}

// Joins each item as key=text. The key is a C string, but the text is taken by its length, so
// trailing NULs stay visible: "K" with "hi" and two NULs gives six bytes.
std::vector<std::string> png_items(const Model &m) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < m.png_text.count; i++) {
        const PngText &t = m.png_text.items[i];
        out.push_back(std::string(t.key) + "=" + std::string(reinterpret_cast<const char *>(t.text), t.text_len));
    }
    return out;
}

// Big-endian, the byte order of the size field in an image resource.
Bytes be32(uint32_t n) {
    return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(n)};
}

// One image resource: "8BIM", id, the name as a Pascal string padded to an
// even length, size, data padded to an even length.
Bytes bim(uint16_t id, const std::string &name, const Bytes &data) {
    // The length byte holds one byte, so name must stay below 256 characters.
    Bytes r = fx::cat({fx::bytes("8BIM"), Bytes{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                                                static_cast<uint8_t>(name.size())},
                       fx::bytes(name)});
    // The padding covers the length byte and the name together. An empty name takes 1 byte and
    // gets a pad, "a" takes 2 and gets none, "ab" takes 3 and gets one.
    if ((name.size() + 1) % 2) r.push_back(0);
    // The size field records the unpadded length, so a reader has to skip the pad byte itself to
    // reach the next resource.
    r = fx::cat({r, be32(static_cast<uint32_t>(data.size())), data});
    if (data.size() % 2) r.push_back(0);
    return r;
}

// The explicit length of 14 keeps the closing NUL, which is part of the header; the plain literal
// would stop after 13 characters.
const Bytes PS3 = fx::bytes(std::string("Photoshop 3.0\0", 14));

// The smallest TIFF with something to recognise: one directory holding only the Make tag, 0x010F.
Bytes make_tiff(const std::string &make) {
    return fx::tiff({fx::TiffDir{{{0x010F, fx::ascii(make)}}}});
}

}  // namespace

// Both blocks carry the same tag, yet the second is added after the first and does not replace it.
// XMP behaves differently: there the last segment wins.
TEST(ScanJpeg, ExifBlocksAccumulateInFileOrder) {
    ModelPtr m;
    scan_bytes(fx::jpeg_with({fx::exif_app1(make_tiff("First")), fx::exif_app1(make_tiff("Second"))}), &m);
    ASSERT_EQ(m->ifd0.count, 2);
    EXPECT_STREQ(reinterpret_cast<const char *>(m->ifd0.items[0].data), "First");
    EXPECT_STREQ(reinterpret_cast<const char *>(m->ifd0.items[1].data), "Second");
    EXPECT_EQ(m->has_tiff, 1);
}

// The stored packet starts with the NUL that ends the signature, hence nul + "second" and not
// "second". That also sets the lower limit: the 28 signature bytes alone give no packet, while 29
// bytes give a packet of one NUL. NULs ahead of the signature are skipped, but its letters must
// match in case.
TEST(ScanJpeg, XmpSegments) {
    const std::string sig = fx::XMP_SIGNATURE;
    const std::string nul(1, '\0');
    struct Case {
        const char *what;
        std::vector<Bytes> segs;
        std::string want;  // the stored bytes, or <none>
    } cases[] = {
        {"the last of two wins", {fx::xmp_app1("first"), fx::xmp_app1("second")}, nul + "second"},
        {"three leading NULs", {fx::segment(0xE1, fx::bytes(std::string(3, '\0') + sig + nul + "pkt"))},
         nul + "pkt"},
        {"28 bytes: the signature alone", {fx::segment(0xE1, fx::bytes(sig))}, "<none>"},
        {"29 bytes", {fx::segment(0xE1, fx::bytes(sig + nul))}, nul},
        {"extended XMP", {fx::segment(0xE1, fx::bytes("http://ns.adobe.com/xmp/extension/" + nul + "x"))},
         "<none>"},
        {"signature in capitals", {fx::segment(0xE1, fx::bytes("HTTP://NS.ADOBE.COM/XAP/1.0/" + nul + "x"))},
         "<none>"},
        {"empty payload", {fx::segment(0xE1, {})}, "<none>"},
        {"only NULs", {fx::segment(0xE1, Bytes(40, 0))}, "<none>"},
        {"an Exif payload is never XMP", {fx::segment(0xE1, fx::bytes(std::string("Exif\0\0", 6) + sig + nul))},
         "<none>"},
    };
    for (const Case &c : cases) {
        ModelPtr m;
        scan_bytes(fx::jpeg_with(c.segs), &m);
        EXPECT_EQ(xmp_of(*m.m), c.want) << c.what;
    }
}

// Walking from one 8BIM resource to the next depends on the padding of both name and data, so a
// mistake in either loses the IPTC that follows. Some cases are written out by hand because bim()
// cannot make them: it adds the last pad byte and writes a true size. A resource claiming 100
// bytes where 7 remain is dropped, and the values read before it stay.
TEST(ScanJpeg, PhotoshopResources) {
    const Bytes kw = fx::iim(2, 25, "kw");  // 7 bytes: odd
    const Bytes kw2 = fx::iim(2, 25, "k2");
    struct Case {
        const char *what;
        std::vector<Bytes> segs;
        std::vector<std::string> want;
    } cases[] = {
        {"other resource, then IPTC with an empty name",
         {fx::segment(0xED, fx::cat({PS3, bim(0x03ED, "", Bytes(4, 7)), bim(0x0404, "", kw)}))}, {"kw"}},
        {"short Photoshop header",
         {fx::segment(0xED, fx::cat({fx::bytes(std::string("Photoshop\0", 10)), bim(0x0404, "", kw)}))}, {"kw"}},
        {"one-letter name: no pad byte",
         {fx::segment(0xED, fx::cat({PS3, bim(0x0404, "a", kw)}))}, {"kw"}},
        {"two-letter name: one pad byte",
         {fx::segment(0xED, fx::cat({PS3, bim(0x0404, "ab", kw)}))}, {"kw"}},
        {"a named, odd-sized caption before the IPTC",
         {fx::segment(0xED, fx::cat({PS3, bim(0x03F0, "Caption", fx::bytes("abc")), bim(0x0404, "", kw)}))},
         {"kw"}},
        {"odd-sized IPTC data, padded, then more IPTC",
         {fx::segment(0xED, fx::cat({PS3, bim(0x0404, "", kw), bim(0x0404, "", kw2)}))}, {"kw", "k2"}},
        {"odd-sized data without a pad byte at the end",
         {fx::segment(0xED, fx::cat({PS3, bim(0x03ED, "", Bytes(4, 7)), fx::bytes("8BIM"), Bytes{4, 4, 0, 0},
                                      be32(7), kw}))},
         {"kw"}},
        {"name longer than the segment",
         {fx::segment(0xED, fx::cat({PS3, fx::bytes("8BIM"), Bytes{4, 4, 200}, Bytes(12, 0)}))}, {}},
        {"size beyond the segment",
         {fx::segment(0xED, fx::cat({PS3, bim(0x0404, "", kw), Bytes{'8', 'B', 'I', 'M', 4, 4, 0, 0},
                                      be32(100), kw2}))},
         {"kw"}},
        {"unknown header", {fx::segment(0xED, fx::cat({fx::bytes(std::string("Photoshop 2.5\0", 14)),
                                                        bim(0x0404, "", kw)}))}, {}},
        {"two APP13 segments append in file order",
         {fx::app13_iptc(kw2), fx::app13_iptc(kw)}, {"k2", "kw"}},
    };
    for (const Case &c : cases) {
        ModelPtr m;
        scan_bytes(fx::jpeg_with(c.segs), &m);
        EXPECT_EQ(iptc_values(*m.m), c.want) << c.what;
    }
}

// Chunk types and the XMP and IPTC keywords match in any case, but only an upper-case IEND ends
// the walk. XMP and IPTC text goes to its own field and leaves nothing in the text list; other
// keywords, even an empty one, become list items.
TEST(ScanPng, Chunks) {
    const std::string sig_nul(1, '\0');
    // That is 8 bytes of header, 2 for the entry count and 4 for the next directory's offset. The
    // last case cuts it to 10 bytes to fall under the 12-byte minimum.
    Bytes tiff_min = fx::tiff({fx::TiffDir{}});  // header and an empty IFD0: 14 bytes
    struct Case {
        const char *what;
        std::vector<Bytes> chunks;
        Bytes tail;  // appended after IEND
        std::vector<std::string> items;
        std::string xmp;
        std::vector<std::string> iptc;
        int32_t has_tiff;
    } cases[] = {
        {"XMP keyword in capitals", {fx::text_chunk("XML:COM.ADOBE.XMP", "<x/>")}, {}, {}, "<x/>", {}, 0},
        {"XMP in iTXt, the last one wins",
         {fx::itxt_chunk(fx::XMP_KEYWORD, "<a/>"), fx::itxt_chunk(fx::XMP_KEYWORD, "<b/>")}, {}, {}, "<b/>", {},
         0},
        {"other keyword", {fx::text_chunk("Comment", "hi")}, {}, {"Comment=hi"}, "<none>", {}, 0},
        {"empty keyword", {fx::text_chunk("", "text")}, {}, {"=text"}, "<none>", {}, 0},
        {"trailing NULs kept as stored", {fx::text_chunk("K", std::string("hi\0\0", 4))}, {}, {std::string("K=hi\0\0", 6)}, "<none>", {},
         0},
        {"IPTC keyword", {fx::text_chunk("IPTC:iim10", fx::str(fx::iim(2, 5, "t")))}, {}, {}, "<none>", {"t"},
         0},
        {"compressed iTXt kept raw",
         {fx::chunk("iTXt", fx::cat({fx::bytes("K"), Bytes{0, 1, 0}, fx::bytes("en"), Bytes{0},
                                     fx::bytes("tk"), Bytes{0}, fx::bytes("zzz")}))},
         {}, {"K=zzz"}, "<none>", {}, 0},
        {"iTXt too short", {fx::chunk("iTXt", fx::cat({fx::bytes("K"), Bytes{0, 0, 0}}))}, {}, {}, "<none>", {},
         0},
        {"tEXt without a NUL", {fx::chunk("tEXt", fx::bytes("nokey"))}, {}, {}, "<none>", {}, 0},
        {"chunk type in capitals", {fx::chunk("TEXT", fx::bytes(std::string("K\0v", 3)))}, {}, {"K=v"},
         "<none>", {}, 0},
        {"lower-case iend does not stop", {fx::chunk("iend", {}), fx::text_chunk("K", "v")}, {}, {"K=v"},
         "<none>", {}, 0},
        {"nothing after IEND is read", {}, fx::text_chunk("K", "v"), {}, "<none>", {}, 0},
        {"eXIf read", {fx::chunk("eXIf", tiff_min)}, {}, {}, "<none>", {}, 1},
        {"eXIf in capitals", {fx::chunk("EXIF", tiff_min)}, {}, {}, "<none>", {}, 1},
        {"eXIf below 12 bytes ignored", {fx::chunk("eXIf", Bytes(tiff_min.begin(), tiff_min.begin() + 10))},
         {}, {}, "<none>", {}, 0},
    };
    for (const Case &c : cases) {
        ModelPtr m;
        // The tail goes behind the finished PNG, so a chunk placed there is well formed and is
        // left out only because IEND came first.
        scan_bytes(fx::cat({fx::png_with(c.chunks), c.tail}), &m);
        EXPECT_EQ(png_items(*m.m), c.items) << c.what;
        EXPECT_EQ(xmp_of(*m.m), c.xmp) << c.what;
        EXPECT_EQ(iptc_values(*m.m), c.iptc) << c.what;
        EXPECT_EQ(m->has_tiff, c.has_tiff) << c.what;
    }
}

TEST(ScanPng, TruncatedChunkEndsTheWalkKeepingEarlierItems) {
    Bytes png = fx::png_with({fx::text_chunk("A", "1"), fx::text_chunk("B", "2")});
    // Cut inside the second text chunk.
    std::size_t cut = 33 + fx::text_chunk("A", "1").size() + 10;
    ModelPtr m;
    // The signature and IHDR take 8 + 25 = 33 bytes and the first text chunk 12 + 3 = 15, so the
    // second starts at 48 and the cut falls at 58. That leaves its length, its type and two of its
    // three data bytes, and no part of it may appear in the list.
    scan_bytes(Bytes(png.begin(), png.begin() + cut), &m);
    EXPECT_EQ(png_items(*m.m), std::vector<std::string>{"A=1"});
}

// Every item is kept whatever its count and size; an iTXt keeps its fields
// and, compressed, its zlib bytes to the last one (0x00 included); zTXt
// chunks are kept raw beside the text list.
TEST(ScanPng, TextItemsKeptWhole) {
    std::vector<Bytes> chunks;
    chunks.push_back(fx::text_chunk("long", std::string(20000, 'x')));
    for (int i = 0; i < 40; i++) chunks.push_back(fx::text_chunk("k" + std::to_string(i), "v"));
    const std::string itxt("Title\0\1\0de\0Titel\0\x78\x9c\0", 20);
    chunks.push_back(fx::chunk("iTXt", fx::bytes(itxt)));
    const std::string ztxt("Comment\0\0\x78\x9c", 11);
    chunks.push_back(fx::chunk("zTXt", fx::bytes(ztxt)));
    ModelPtr m;
    scan_bytes(fx::png_with(chunks), &m);
    // One long item, forty short ones and the iTXt make 42; the zTXt is not counted here. The
    // order is that of the file, so k0 to k39 sit at 1 to 40 and the iTXt at 41.
    ASSERT_EQ(m->png_text.count, 42);
    EXPECT_EQ(png_items(*m.m)[0], "long=" + std::string(20000, 'x'));
    EXPECT_EQ(png_items(*m.m)[40], "k39=v");
    const PngText &t = m->png_text.items[41];
    EXPECT_EQ(t.itxt, 1);
    EXPECT_EQ(t.compressed, 1);
    EXPECT_EQ(t.method, 0);
    EXPECT_STREQ(t.key, "Title");
    EXPECT_STREQ(t.lang, "de");
    EXPECT_STREQ(t.tkey, "Titel");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t.text), t.text_len), std::string("\x78\x9c\0", 3));
    EXPECT_EQ(m->png_text.items[0].itxt, 0);
    // A tEXt chunk has no language field, and the model gives an empty string for it, not a null
    // pointer.
    EXPECT_STREQ(m->png_text.items[0].lang, "");
    ASSERT_EQ(m->ztxt.count, 1);
    // The whole chunk data is kept: keyword, NUL, method byte and compressed bytes, 11 in all.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m->ztxt.items[0].data), m->ztxt.items[0].len), ztxt);
}

TEST(Scan, ClearsTheModelFirst) {
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    // Fills the pointers and counts with garbage, so model_load has to overwrite them without
    // following or freeing what it finds. The bitmap adds no metadata, which leaves a cleared
    // model as the expected result.
    std::memset(m.m, 'j', sizeof *m.m);
    LoadedImage li{};
    ASSERT_EQ(load_image(default_ctx(), fx::sample("rgb24.bmp").c_str(), &li), 1);
    model_load(m.m, &li);
    Model zero;
    // memset also clears padding bytes, which memcmp compares along with the fields.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(m.m, &zero, sizeof zero), 0);
}

TEST(Scan, FailedXmpCopyLeavesNoXmp) {
    std::string p = fx::temp_path("xmp2.jpg");
    fx::write_file(p, fx::jpeg_with({fx::xmp_app1("first"), fx::xmp_app1("second")}));
    // Scanning these two segments allocates exactly the two XMP copies.
    for (long n : {1, 2}) {
        LoadedImage li{};
        ASSERT_EQ(load_image(default_ctx(), p.c_str(), &li), 1);
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        // Armed only after load_image and alloc, so that n counts the allocations of the scan
        // alone.
        fx::fail_alloc_at(n);
        model_load(m.m, &li);
        fx::fail_alloc_at(0);
        // With n = 1 the first copy fails and the second packet is still stored. With n = 2 the
        // second copy fails and the first packet must be gone too: an outdated packet may not
        // stand in for the one that should have won.
        EXPECT_EQ(xmp_of(*m.m), n == 1 ? std::string(1, '\0') + "second" : "<none>") << n;
    }
}

// A copy carries the thumbnail of the file whose pixels it keeps: the
// source's goes, the target's (or none) comes.
TEST(Scan, ThumbnailTakenFromTheTarget) {
    auto thumb_of = [](const Model &m) { return Bytes(m.thumb.jpeg, m.thumb.jpeg + m.thumb.len); };
    LoadedImage li{};
    ModelPtr source, nikon;
    ASSERT_EQ(load_image(default_ctx(), fx::sample("nikon-coolpix-gps.jpg").c_str(), &li), 1);
    ASSERT_TRUE(nikon.alloc());
    model_load(nikon.m, &li);
    ASSERT_EQ(load_image(default_ctx(), fx::sample("canon-a20.jpg").c_str(), &li), 1);
    ASSERT_TRUE(source.alloc());
    model_load(source.m, &li);
    // Without these two checks, a pair of empty thumbnails would pass the comparison below.
    ASSERT_GT(source->thumb.len, 1000u);
    ASSERT_GT(nikon->thumb.len, 1000u);

    // li last held the source's file, so the target has to be loaded again before its thumbnail
    // can be taken.
    ASSERT_EQ(load_image(default_ctx(), fx::sample("nikon-coolpix-gps.jpg").c_str(), &li), 1);
    EXPECT_EQ(model_take_thumbnail(default_ctx(), source.m, &li), 1);
    EXPECT_EQ(thumb_of(*source.m), thumb_of(*nikon.m));
    EXPECT_EQ(source->thumb.ifd1.count, nikon->thumb.ifd1.count);

    std::string bare = fx::temp_path("bare.jpg");
    fx::write_file(bare, fx::tiny_jpeg());
    ASSERT_EQ(load_image(default_ctx(), bare.c_str(), &li), 1);
    // A target without a thumbnail still counts as success and returns 1; the source's old image
    // and its IFD1 entries are dropped together.
    EXPECT_EQ(model_take_thumbnail(default_ctx(), source.m, &li), 1);
    EXPECT_EQ(source->thumb.jpeg, nullptr);
    EXPECT_EQ(source->thumb.ifd1.count, 0);
}
