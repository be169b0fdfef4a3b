// TIFF, WebP and HEIF files: their metadata through the public calls, the
// sizes from their headers, and walks that stop at what does not fit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "input/input.h"
#include "ravelin.h"

using namespace ravelin;
using fx::Bytes;

namespace {

const std::string XMP_PACKET =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
    "<rdf:RDF/></x:xmpmeta><?xpacket end='w'?>";
const std::string XMP_BODY = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";

std::string get(const Bytes &file, const char *tag) { return ravelin_get_mem(file.data(), file.size(), tag); }
std::string read(const Bytes &file) { return ravelin_read_mem(file.data(), file.size()); }

// The EXIF of the fixtures: Artist in IFD0, a GPS latitude.
Bytes exif_block(bool big_endian = false) {
    return fx::tiff({{{{0x013B, fx::ascii("Ann")}, {0x8825, fx::longs({0}), 1}}},
                     {{{0x0001, fx::ascii("N")}, {0x0002, fx::rationals({{48, 1}, {30, 1}, {0, 1}})},
                       {0x0003, fx::ascii("E")}, {0x0004, fx::rationals({{2, 1}, {15, 1}, {0, 1}})}}}},
                    big_endian);
}

void put_le32(Bytes *b, uint32_t v) {
    for (int i = 0; i < 4; i++) b->push_back((v >> (8 * i)) & 0xFF);
}
void put_be(Bytes *b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) b->push_back((v >> (8 * i)) & 0xFF);
}

// ---- WebP ----

Bytes riff_chunk(const char *fourcc, const Bytes &data) {
    Bytes c = fx::bytes(std::string(fourcc, 4));
    put_le32(&c, static_cast<uint32_t>(data.size()));
    c.insert(c.end(), data.begin(), data.end());
    if (data.size() & 1) c.push_back(0);
    return c;
}
Bytes webp(const std::vector<Bytes> &chunks) {
    Bytes body = fx::bytes("WEBP");
    for (const Bytes &c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes f = fx::bytes("RIFF");
    put_le32(&f, static_cast<uint32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
// A lossless bitstream head of w x h: signature, then 14 bits each of
// width - 1 and height - 1.
Bytes vp8l(uint32_t w, uint32_t h) {
    Bytes d = {0x2F};
    put_le32(&d, (w - 1) | (h - 1) << 14);
    return riff_chunk("VP8L", d);
}
// A lossy key frame head: frame tag, start code, 14-bit width and height.
Bytes vp8(uint32_t w, uint32_t h) {
    return riff_chunk("VP8 ", {0x50, 0x02, 0x00, 0x9D, 0x01, 0x2A, uint8_t(w), uint8_t(w >> 8), uint8_t(h),
                               uint8_t(h >> 8)});
}
Bytes vp8x(uint32_t w, uint32_t h) {
    Bytes d = {0x0C, 0, 0, 0};  // EXIF and XMP flags
    for (uint32_t v : {w - 1, h - 1})
        for (int i = 0; i < 3; i++) d.push_back((v >> (8 * i)) & 0xFF);
    return riff_chunk("VP8X", d);
}

// Appends an XMP chunk that claims 255 bytes and holds 3, the form's size
// raised to cover it.
Bytes truncated_xmp(Bytes f) {
    f = fx::cat({f, fx::bytes("XMP "), {0xFF, 0, 0, 0}, fx::bytes("<x:")});
    f[4] = 0xF0, f[5] = 0xFF, f[6] = 0xFF, f[7] = 0xFF;
    return f;
}

// ---- HEIF ----

Bytes box(const char *type, const Bytes &payload) {
    Bytes b;
    put_be(&b, payload.size() + 8, 4);
    Bytes t = fx::bytes(std::string(type, 4));
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes full_box(const char *type, uint8_t version, const Bytes &payload) {
    return box(type, fx::cat({{version, 0, 0, 0}, payload}));
}
Bytes infe(uint16_t id, const char *type, const std::string &content_type = "") {
    Bytes p;
    put_be(&p, id, 2);
    put_be(&p, 0, 2);
    p = fx::cat({p, fx::bytes(std::string(type, 4)), {0}});
    if (!content_type.empty()) p = fx::cat({p, fx::bytes(content_type), {0}});
    return full_box("infe", 2, p);
}

struct HeifParts {
    const char *brand = "heic";
    Bytes exif_item;      // the Exif item's bytes (its offset field included)
    bool exif_in_idat = false;
    uint32_t exif_shift = 0;  // added to the Exif extent's offset
    uint32_t width = 40, height = 30;
    uint8_t property = 1;  // the ipco index the primary item's association names
};

// ftyp, meta (hdlr, pitm, iinf, iloc, iprp with the primary's ispe, idat)
// and mdat holding the Exif item (or idat holding it) and the XMP packet.
Bytes heif(const HeifParts &p) {
    Bytes ftyp = box("ftyp", fx::cat({fx::bytes(std::string(p.brand, 4)), {0, 0, 0, 0}, fx::bytes("mif1"),
                                      fx::bytes(std::string(p.brand, 4))}));
    Bytes xmp = fx::bytes(XMP_PACKET);
    Bytes size;
    put_be(&size, p.width, 4);
    put_be(&size, p.height, 4);
    Bytes ispe = full_box("ispe", 0, size);
    Bytes ipma_payload;
    put_be(&ipma_payload, 1, 4);  // entries
    put_be(&ipma_payload, 1, 2);  // item 1
    // One essential association (the top bit) with the property.
    ipma_payload = fx::cat({ipma_payload, {1, static_cast<uint8_t>(0x80 | p.property)}});
    Bytes iprp = box("iprp", fx::cat({box("ipco", ispe), full_box("ipma", 0, ipma_payload)}));
    Bytes iinf_payload;
    put_be(&iinf_payload, 3, 2);
    iinf_payload = fx::cat({iinf_payload, infe(1, "hvc1"), infe(2, "Exif"), infe(3, "mime", "application/rdf+xml")});
    Bytes idat = p.exif_in_idat ? box("idat", p.exif_item) : Bytes{};
    // iloc version 1: 4-byte offsets and lengths, no base offset; items 2 and 3.
    auto iloc = [&](uint32_t mdat_data) {
        Bytes b = {0x44, 0x00};
        put_be(&b, 2, 2);
        put_be(&b, 2, 2);
        put_be(&b, p.exif_in_idat ? 1 : 0, 2);
        put_be(&b, 0, 2);
        put_be(&b, 1, 2);
        put_be(&b, (p.exif_in_idat ? 0 : mdat_data) + p.exif_shift, 4);
        put_be(&b, p.exif_item.size(), 4);
        put_be(&b, 3, 2);
        put_be(&b, 0, 2);
        put_be(&b, 0, 2);
        put_be(&b, 1, 2);
        put_be(&b, mdat_data + (p.exif_in_idat ? 0 : p.exif_item.size()), 4);
        put_be(&b, xmp.size(), 4);
        return full_box("iloc", 1, b);
    };
    auto meta = [&](uint32_t mdat_data) {
        Bytes pitm;
        put_be(&pitm, 1, 2);
        return full_box("meta", 0,
                        fx::cat({full_box("hdlr", 0, fx::cat({{0, 0, 0, 0}, fx::bytes("pict"), Bytes(13, 0)})),
                                 full_box("pitm", 0, pitm), full_box("iinf", 0, iinf_payload), iloc(mdat_data), iprp,
                                 idat}));
    };
    std::size_t mdat_data = ftyp.size() + meta(0).size() + 8;
    Bytes mdat = box("mdat", p.exif_in_idat ? xmp : fx::cat({p.exif_item, xmp}));
    return fx::cat({ftyp, meta(static_cast<uint32_t>(mdat_data)), mdat});
}

// An Exif item: the offset to the TIFF header, "Exif\0\0", the block.
Bytes exif_item() { return fx::cat({{0, 0, 0, 6}, fx::bytes(std::string("Exif\0\0", 6)), exif_block(true)}); }

}  // namespace

TEST(Tiff, MetadataOfTheFileAndItsIfd0Blocks) {
    const Bytes iim = fx::iim(2, 25, "abc");  // 8 bytes: two LONGs
    // The builder turns LONGs round for "MM"; these come out as the stream.
    Bytes iim_as_longs = iim;
    for (std::size_t i = 0; i + 4 <= iim.size(); i += 4)
        for (int k = 0; k < 4; k++) iim_as_longs[i + k] = iim[i + 3 - k];
    const Bytes photoshop = fx::cat({fx::bytes("8BIM"), {0x04, 0x04, 0, 0, 0, 0, 0, uint8_t(iim.size())}, iim});
    struct Case {
        const char *what;
        bool big_endian;
        fx::TiffValue iptc;
        uint16_t iptc_tag;
    } cases[] = {
        // A LONG-typed IPTC tag in a big-endian file: the stream is read as
        // stored, never turned round as numbers.
        {"IPTC tag, MM", true, fx::TiffValue{4, static_cast<uint32_t>(iim.size() / 4), iim_as_longs}, 33723},
        {"IPTC tag, II", false, fx::bytes_(7, iim), 33723},
        {"Photoshop resources", false, fx::bytes_(1, photoshop), 34377},
    };
    for (const Case &c : cases) {
        Bytes file = fx::tiff({{{{256, fx::shorts({40})},
                                 {257, fx::longs({30})},
                                 {0x013B, fx::ascii("Ann")},
                                 {700, fx::bytes_(1, fx::bytes(XMP_PACKET))},
                                 {c.iptc_tag, c.iptc}}}},
                              c.big_endian);
        EXPECT_EQ(get(file, "Artist"), "Ann") << c.what;
        EXPECT_EQ(get(file, "2:25"), "abc") << c.what;
        EXPECT_EQ(get(file, "xmp"), XMP_BODY) << c.what;
        std::string r = read(file);
        EXPECT_NE(r.find("\"width\":40,\"height\":30,\"format\":\"tiff\""), std::string::npos) << r;
        EXPECT_NE(r.find("\"iptc\":{\"Keywords\":\"abc\"}"), std::string::npos) << r;
        EXPECT_NE(r.find(",\"count\":3}"), std::string::npos) << r;
        // The XMP and IPTC tags are the blocks reported above, not IFD0
        // values of their own; the Photoshop resources may hold more.
        EXPECT_EQ(r.find("\"ApplicationNotes\""), std::string::npos) << r;
        EXPECT_EQ(r.find("0x83BB"), std::string::npos) << r;
        EXPECT_EQ(r.find("0x8649") != std::string::npos, c.iptc_tag == 34377) << r;
    }
}

TEST(Tiff, SizeComesFromTheHeaderEvenWhenTheReportDecodes) {
    Bytes file = fx::tiff({{{{256, fx::longs({7000})}, {257, fx::shorts({5000})}}}});
    ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 1);
    std::string r = read(file);
    ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 0);
    EXPECT_NE(r.find("\"width\":7000,\"height\":5000,\"format\":\"tiff\""), std::string::npos) << r;
    EXPECT_STREQ(ravelin_last_error(), "");
}

TEST(Tiff, MetadataLoadLeavesTheImageDataUnread) {
    // IFD0 first, then 1 MiB of strip data: a metadata-only load must not
    // bring the strip into the arena.
    constexpr uint32_t STRIP = 1 << 20;
    auto ifd0 = [](uint32_t strip_at) {
        return fx::tiff({{{{256, fx::shorts({1024})}, {257, fx::shorts({1024})}, {273, fx::longs({strip_at})},
                           {279, fx::longs({STRIP})}, {0x013B, fx::ascii("Ann")}}}});
    };
    Bytes head = ifd0(static_cast<uint32_t>(ifd0(0).size()));
    Bytes file = fx::cat({head, Bytes(STRIP, 0x5A)});
    // The load takes the context's buffer as it is when it is large enough.
    std::memset(file_room(default_ctx(), file.size()), 0xEE, file.size());
    LoadedImage li{};
    ASSERT_EQ(load_image(default_ctx(), memory_input(file.data(), file.size()), &li, LOAD_METADATA), 1)
        << default_ctx().err;
    EXPECT_EQ(li.format, FMT_TIFF);
    EXPECT_EQ(std::memcmp(li.bytes, file.data(), head.size()), 0);
    EXPECT_EQ(li.bytes[file.size() - 1], 0xEE);
    EXPECT_EQ(get(file, "Artist"), "Ann");
}

TEST(WebP, SizesAndBlocksOfEachKind) {
    const Bytes exif = exif_block();
    const Bytes exif_head = fx::cat({fx::bytes(std::string("Exif\0\0", 6)), exif});
    struct Case {
        const char *what;
        Bytes file;
        const char *dims;
        const char *artist;
        bool xmp;
    } cases[] = {
        {"lossless", webp({vp8l(300, 200)}), "\"width\":300,\"height\":200", "", false},
        {"lossy", webp({vp8(640, 480)}), "\"width\":640,\"height\":480", "", false},
        {"extended, EXIF without head", webp({vp8x(5000, 3), vp8(10, 10), riff_chunk("EXIF", exif), riff_chunk("XMP ", fx::bytes(XMP_PACKET))}),
         "\"width\":5000,\"height\":3", "Ann", true},
        {"extended, EXIF with head", webp({vp8x(8, 8), vp8l(8, 8), riff_chunk("EXIF", exif_head)}),
         "\"width\":8,\"height\":8", "Ann", false},
        // A chunk running past the file ends the walk; what came before stays.
        {"truncated chunk", truncated_xmp(webp({vp8l(4, 4), riff_chunk("EXIF", exif)})), "\"width\":4,\"height\":4",
         "Ann", false},
    };
    for (const Case &c : cases) {
        std::string r = read(c.file);
        EXPECT_NE(r.find(std::string(c.dims) + ",\"format\":\"webp\""), std::string::npos) << c.what << ": " << r;
        EXPECT_EQ(get(c.file, "Artist"), c.artist) << c.what;
        EXPECT_EQ(get(c.file, "xmp"), c.xmp ? XMP_BODY : "") << c.what;
        EXPECT_EQ(std::string(ravelin_gps_mem(c.file.data(), c.file.size())),
                  *c.artist ? "{\"lat\":48.500000,\"lng\":2.250000}" : "")
            << c.what;
    }
}

TEST(Heif, PrimaryItemSizeExifAndXmp) {
    HeifParts past_ipco{"heic", exif_item()};
    past_ipco.property = 2;
    struct Case {
        const char *what;
        HeifParts parts;
        const char *format;
        const char *artist;
        const char *dims;
    } cases[] = {
        {"HEIC", {"heic", exif_item()}, "heif", "Ann", "\"width\":40,\"height\":30"},
        {"AVIF", {"avif", exif_item()}, "avif", "Ann", "\"width\":40,\"height\":30"},
        {"Exif item in idat", {"heic", exif_item(), true}, "heif", "Ann", "\"width\":40,\"height\":30"},
        // An extent beyond the file gives no EXIF; the rest is still read.
        {"Exif extent past the end", {"heic", exif_item(), false, 1u << 20}, "heif", "", "\"width\":40,\"height\":30"},
        // The offset field points past the item.
        {"Exif header offset too large", {"heic", fx::cat({{0, 0, 1, 0}, exif_block()})}, "heif", "",
         "\"width\":40,\"height\":30"},
        // An association with a property ipco does not hold gives no size.
        {"association past the properties", past_ipco, "heif", "Ann", "\"width\":0,\"height\":0"},
    };
    for (const Case &c : cases) {
        Bytes file = heif(c.parts);
        std::string r = read(file);
        EXPECT_NE(r.find(std::string(c.dims) + ",\"format\":\"" + c.format + "\""), std::string::npos)
            << c.what << ": " << r;
        EXPECT_EQ(get(file, "Artist"), c.artist) << c.what;
        EXPECT_EQ(get(file, "xmp"), XMP_BODY) << c.what;
    }
}

TEST(Containers, EveryTruncatedPrefixReadsCleanly) {
    Bytes file = heif({"heic", exif_item()});
    for (std::size_t n = 1; n < file.size(); n++) {
        Bytes cut(file.begin(), file.begin() + n);
        ravelin_read_mem(cut.data(), cut.size());
        ravelin_get_mem(cut.data(), cut.size(), "Artist");
    }
    Bytes w = webp({vp8x(8, 8), vp8l(8, 8), riff_chunk("EXIF", exif_block())});
    for (std::size_t n = 1; n < w.size(); n++) {
        Bytes cut(w.begin(), w.begin() + n);
        ravelin_read_mem(cut.data(), cut.size());
    }
}

TEST(Tiff, FileLargerThanTheArenaIsReadFromItsDirectories) {
    // A sparse file: the header, a hole, then IFD0 and an Exif directory
    // past the arena's size, their values after them.
    constexpr uint64_t B = uint64_t{ARENA_SIZE} + 4096;
    auto le16 = [](Bytes *b, uint16_t v) { b->push_back(v & 0xFF), b->push_back(v >> 8); };
    auto entry = [&](Bytes *b, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        le16(b, tag), le16(b, type), put_le32(b, count), put_le32(b, value);
    };
    Bytes dirs;
    le16(&dirs, 4);
    entry(&dirs, 256, 3, 1, 1000);
    entry(&dirs, 257, 4, 1, 500);
    entry(&dirs, 0x013B, 2, 10, static_cast<uint32_t>(B + 54));
    entry(&dirs, 0x8769, 4, 1, static_cast<uint32_t>(B + 64));
    put_le32(&dirs, 0);
    dirs = fx::cat({dirs, fx::bytes(std::string("Ann Smith\0", 10))});
    le16(&dirs, 1);
    entry(&dirs, 0x9003, 2, 20, static_cast<uint32_t>(B + 82));
    put_le32(&dirs, 0);
    dirs = fx::cat({dirs, fx::bytes(std::string("2024:01:02 03:04:05\0", 20))});
    Bytes head = {'I', 'I', 42, 0};
    put_le32(&head, static_cast<uint32_t>(B));
    std::string path = fx::temp_path("large.tif");
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(head.data(), 1, head.size(), f);
        std::fseek(f, static_cast<long>(B), SEEK_SET);
        std::fwrite(dirs.data(), 1, dirs.size(), f);
        std::fclose(f);
    }
    EXPECT_STREQ(ravelin_get(path.c_str(), "Artist"), "Ann Smith");
    EXPECT_STREQ(ravelin_get(path.c_str(), "DateTimeOriginal"), "2024:01:02 03:04:05");
    std::string r = ravelin_read(path.c_str());
    EXPECT_NE(r.find("{\"file_size\":" + std::to_string(B + dirs.size()) + ",\"width\":1000,\"height\":500,\"format\":\"tiff\""),
              std::string::npos)
        << r << ravelin_last_error();
    std::remove(path.c_str());
}
