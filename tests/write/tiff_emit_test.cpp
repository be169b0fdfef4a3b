#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decode/decode.h"
#include "fixtures.h"
#include "ravelin.h"
#include "write/write.h"
#include "write_support.h"

using namespace ravelin;
using fx::Bytes;

namespace {

// The three lists of a model, released at the end of the test.
struct Lists {
    IfdList ifd0{}, exif{}, gps{};
    ~Lists() {
        Model m{};
        m.ifd0 = ifd0;
        m.exif = exif;
        m.gps = gps;
        model_free(&m);
    }
};

void add(IfdList *l, uint16_t tag, const fx::TiffValue &v) {
    ASSERT_NE(ifd_push(l, tag, v.type, v.count, v.le.data(), v.le.size()), nullptr);
}

// A raw entry: declared type and count with whatever bytes it holds.
void add_raw(IfdList *l, uint16_t tag, uint16_t type, uint32_t count, const Bytes &held) {
    ASSERT_NE(ifd_push(l, tag, type, count, held.data(), held.size()), nullptr);
}

Bytes emit(const Lists &l, int32_t *ok = nullptr, bool keep_maker_note = false) {
    ByteBuf out{};
    ByteBufGuard g{&out};
    int32_t r = tiff_emit(&out, &l.ifd0, &l.exif, &l.gps, nullptr, METADATA_BLOCK_MAX, keep_maker_note);
    if (ok) *ok = r;
    else EXPECT_EQ(r, 1);
    return Bytes(out.data, out.data + out.len);
}

uint16_t u16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
uint32_t u32(const Bytes &b, size_t at) {
    return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
           uint32_t{b.at(at + 3)} << 24;
}

// Tags of the directory at off, in block order.
std::vector<uint16_t> dir_tags(const Bytes &b, size_t off) {
    std::vector<uint16_t> tags;
    for (size_t i = 0; i < u16(b, off); i++) tags.push_back(u16(b, off + 2 + 12 * i));
    return tags;
}

Bytes head_and_ifd0(std::initializer_list<uint8_t> ifd0) {
    Bytes b = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    b.insert(b.end(), ifd0);
    return b;
}

}  // namespace

TEST(TiffEmit, ArtistExampleByteForByte) {
    Lists l;
    add(&l.ifd0, 0x013B, fx::ascii("hello"));
    Bytes want = head_and_ifd0({0x01, 0x00, 0x3B, 0x01, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x78,
                                0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    want.resize(0x178, 0);
    want.insert(want.end(), {0x68, 0x65, 0x6C, 0x6C, 0x6F, 0x00, 0x00, 0x00});
    EXPECT_EQ(emit(l), want);
}

TEST(TiffEmit, GpsExampleByteForByte) {
    Lists l;
    add(&l.ifd0, TAG_GPS_IFD, fx::longs({0}));
    add(&l.gps, 1, fx::bytes_(2, {'N'}));
    add(&l.gps, 2, fx::rationals({{48, 1}, {30, 1}, {0, 10000}}));
    Bytes want = head_and_ifd0({0x01, 0x00, 0x25, 0x88, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1A,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    want.insert(want.end(), {0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4E,
                             0x00, 0x00, 0x00, 0x02, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00,
                             0x78, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(want.size(), 56u);
    want.resize(376, 0);
    want.insert(want.end(), {0x30, 0, 0, 0, 1, 0, 0, 0, 0x1E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                             0x10, 0x27, 0, 0, 0, 0});
    EXPECT_EQ(emit(l), want);
}

TEST(TiffEmit, EmptyListsGiveHeaderEmptyIfd0AndPadding) {
    Lists l;
    Bytes want = head_and_ifd0({0, 0, 0, 0, 0, 0});
    want.resize(376, 0);
    EXPECT_EQ(emit(l), want);
}

// Where a value lands: in the entry when it fits 4 bytes, else in the value
// area from 376, each at an even offset and followed by two zero bytes.
TEST(TiffEmit, ValuePlacement) {
    Lists l;
    add(&l.ifd0, 0x010F, fx::ascii("abc"));     // 4 bytes: inline
    add(&l.ifd0, 0x0110, fx::ascii("abcd"));    // 5 bytes: 376..380, zeros to 382
    add(&l.ifd0, 0x0131, fx::ascii("abcdefg"));  // 8 bytes: 383 is odd, so 384
    add(&l.ifd0, 0x013B, fx::bytes_(7, {1, 2, 3}));
    Bytes b = emit(l);
    EXPECT_EQ(Bytes(b.begin() + 18, b.begin() + 22), fx::bytes(std::string("abc\0", 4)));
    EXPECT_EQ(u32(b, 30), 376u);
    EXPECT_EQ(fx::str(Bytes(b.begin() + 376, b.begin() + 383)), std::string("abcd\0\0\0", 7));
    EXPECT_EQ(b[383], 0);
    EXPECT_EQ(u32(b, 42), 384u);
    EXPECT_EQ(fx::str(Bytes(b.begin() + 384, b.begin() + 394)), std::string("abcdefg\0\0\0", 10));
    // A 3-byte value: the rest of the field is zero.
    EXPECT_EQ(Bytes(b.begin() + 54, b.begin() + 58), (Bytes{1, 2, 3, 0}));
    EXPECT_EQ(b.size(), 394u);
}

// Value sizes come from the type table, and values the entry lacks are
// zero-filled.
TEST(TiffEmit, EntrySizesAndMissingValues) {
    struct Size {
        uint16_t type;
        uint32_t count;
        uint64_t want;
    } sizes[] = {{TT_RATIONAL, 2, 16},        {TT_LONG, 0xFFFFFFFFu, 4ull * 0xFFFFFFFFu},  // no overflow
                 {TT_SSHORT, 3, 6},           {TT_SLONG, 1, 4},
                 {TT_FLOAT, 2, 8},            {TT_DOUBLE, 2, 16}};
    for (const Size &c : sizes) {
        IfdEntry e{0, c.type, c.count, nullptr, 0};
        EXPECT_EQ(entry_size(&e), c.want) << c.type;
    }

    Lists l;
    add_raw(&l.ifd0, 0x0100, TT_SSHORT, 1, {});      // value missing in the source
    add_raw(&l.ifd0, 0x0101, TT_RATIONAL, 2, {});
    add_raw(&l.ifd0, 0x0102, TT_SHORT, 4, {1, 2, 3});  // held bytes shorter than 8
    Bytes b = emit(l);
    EXPECT_EQ(Bytes(b.begin() + 10, b.begin() + 22),
              (Bytes{0x00, 0x01, 0x08, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(u32(b, 22 + 4), 2u);
    EXPECT_EQ(u32(b, 22 + 8), 376u);
    EXPECT_EQ(Bytes(b.begin() + 376, b.begin() + 394), Bytes(18, 0));
    EXPECT_EQ(u32(b, 34 + 8), 394u);
    EXPECT_EQ(Bytes(b.begin() + 394, b.end()), (Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
}

// Signed and floating-point values are written like every other type:
// their bytes inline or in the value area, read back as they went in.
TEST(TiffEmit, SignedAndFloatValuesCarried) {
    const struct {
        uint16_t tag, type;
        uint32_t count;
        Bytes le;
    } entries[] = {
        {0x882A, TT_SSHORT, 1, {0xFB, 0xFF}},                       // TimeZoneOffset -5
        {0x8830, TT_SSHORT, 3, {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80}},
        {0x9000, TT_SLONG, 1, {0xFE, 0xFF, 0xFF, 0xFF}},
        {0x9001, TT_FLOAT, 2, {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0}},
        {0x9002, TT_DOUBLE, 1, {0x18, 0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0x40}},
    };
    Lists l;
    for (const auto &e : entries) add_raw(&l.ifd0, e.tag, e.type, e.count, e.le);
    Bytes b = emit(l);
    EXPECT_EQ(Bytes(b.begin() + 18, b.begin() + 22), (Bytes{0xFB, 0xFF, 0, 0}));
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    model_from_tiff(m.m, b.data(), b.size());
    ASSERT_EQ(m->ifd0.count, 5);
    for (int i = 0; i < 5; i++) {
        const IfdEntry &e = m->ifd0.items[i];
        EXPECT_EQ(e.type, entries[i].type);
        EXPECT_EQ(e.count, entries[i].count);
        EXPECT_EQ(Bytes(e.data, e.data + e.len), entries[i].le) << "tag " << e.tag;
    }
}

// TIFF wants ascending tags, each once; the writer sorts a copy, keeping
// the first entry of a repeated tag (two EXIF blocks give each tag twice)
// and leaving out entries whose type is no TIFF type: they hold no value.
// The model's list keeps the order it had.
TEST(TiffEmit, SortedEachTagOnceKnownTypesOnly) {
    Lists l;
    add(&l.ifd0, 0x0132, fx::ascii("2024"));
    add(&l.ifd0, 0x010F, fx::ascii("first"));
    add_raw(&l.ifd0, 0x0100, 0, 1, {});
    add(&l.ifd0, 0x0110, fx::ascii("M"));
    add(&l.ifd0, 0x010F, fx::ascii("second"));
    add_raw(&l.ifd0, 0x0101, 13, 1, {});
    add(&l.ifd0, TAG_EXIF_IFD, fx::longs({0}));
    add(&l.ifd0, TAG_EXIF_IFD, fx::longs({0}));
    add(&l.exif, 0x9003, fx::ascii("one"));
    add(&l.exif, 0x9003, fx::ascii("two"));
    add_raw(&l.exif, 0x9004, 0xFFFF, 4, {1, 2, 3, 4});
    Bytes b = emit(l);
    EXPECT_EQ(dir_tags(b, 8), (std::vector<uint16_t>{0x010F, 0x0110, 0x0132, TAG_EXIF_IFD}));
    EXPECT_EQ(fx::str(Bytes(b.begin() + u32(b, 18), b.begin() + u32(b, 18) + 6)), std::string("first\0", 6));
    size_t exif_at = u32(b, 8 + 2 + 12 * 3 + 8);
    EXPECT_EQ(exif_at, 8 + 6 + 12 * 4u);
    EXPECT_EQ(dir_tags(b, exif_at), std::vector<uint16_t>{0x9003});
    EXPECT_EQ(Bytes(b.begin() + exif_at + 10, b.begin() + exif_at + 14), fx::bytes(std::string("one\0", 4)));
    EXPECT_EQ(l.ifd0.items[0].tag, 0x0132);
    EXPECT_EQ(l.ifd0.count, 8);
}

// Only pointers the writer resolves are written: 0x8769/0x8825 in IFD0, of
// 4 bytes, with their directory present. Anything else would point into
// the block the entry was read from.
TEST(TiffEmit, PointerEntries) {
    struct Case {
        const char *what;
        bool with_exif, with_gps;
        fx::TiffValue pointer;
        std::vector<uint16_t> ifd0_tags;
    } cases[] = {
        {"exif pointer, empty exif", false, false, fx::longs({1234}), {0x0100}},
        {"gps pointer, gps only", false, true, fx::longs({1234}), {0x0100, 0x8825}},
        {"exif pointer of SHORT x2 (4 bytes)", true, false, fx::shorts({1, 2}), {0x0100, 0x8769}},
        {"exif pointer of LONG x2 (8 bytes)", true, false, fx::longs({1, 2}), {0x0100}},
    };
    for (const Case &c : cases) {
        Lists l;
        add(&l.ifd0, 0x0100, fx::longs({64}));
        add(&l.ifd0, c.with_gps ? TAG_GPS_IFD : TAG_EXIF_IFD, c.pointer);
        if (c.with_exif) add(&l.exif, 0x9000, fx::bytes_(7, fx::bytes("0231")));
        if (c.with_gps) add(&l.gps, 0, fx::bytes_(1, {2, 3, 0, 0}));
        Bytes b = emit(l);
        EXPECT_EQ(dir_tags(b, 8), c.ifd0_tags) << c.what;
        size_t sub = 8 + 6 + 12 * c.ifd0_tags.size();
        if (c.ifd0_tags.size() == 2) {
            EXPECT_EQ(u32(b, 8 + 2 + 12 + 8), sub) << c.what;
            EXPECT_EQ(u16(b, sub), 1u) << c.what;
        }
    }

    // Pointers inside the sub-directories are never resolved: left out.
    Lists l;
    add(&l.exif, 0x9000, fx::bytes_(7, fx::bytes("0231")));
    add(&l.exif, TAG_INTEROP_IFD, fx::longs({999}));
    add(&l.exif, TAG_GPS_IFD, fx::longs({999}));
    add(&l.gps, TAG_EXIF_IFD, fx::longs({999}));
    add(&l.ifd0, TAG_INTEROP_IFD, fx::longs({999}));
    Bytes b = emit(l);
    EXPECT_EQ(dir_tags(b, 8), std::vector<uint16_t>{});
    EXPECT_EQ(dir_tags(b, 14), std::vector<uint16_t>{0x9000});
    // Nothing is left of gps, so no GPS directory follows.
    EXPECT_EQ(b.size(), 376u);
}

TEST(TiffEmit, BothSubDirectoriesReadBack) {
    Lists l;
    add(&l.ifd0, 0x010F, fx::ascii("Maker"));
    add(&l.ifd0, TAG_GPS_IFD, fx::longs({0}));
    add(&l.ifd0, TAG_EXIF_IFD, fx::longs({0}));
    add(&l.exif, 0x829A, fx::rationals({{1, 250}}));
    add(&l.exif, 0x8827, fx::shorts({400}));
    add(&l.gps, 6, fx::rationals({{125000, 10000}}));
    Bytes b = emit(l);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    model_from_tiff(m.m, b.data(), b.size());
    ASSERT_EQ(m->ifd0.count, 3);
    ASSERT_EQ(m->exif.count, 2);
    ASSERT_EQ(m->gps.count, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->ifd0.items[0].data)), "Maker");
    EXPECT_EQ(m->exif.items[0].tag, 0x829A);
    EXPECT_EQ(u32(Bytes(m->exif.items[0].data, m->exif.items[0].data + 8), 4), 250u);
    EXPECT_EQ(m->exif.items[1].data[0] | m->exif.items[1].data[1] << 8, 400);
    EXPECT_EQ(u32(Bytes(m->gps.items[0].data, m->gps.items[0].data + 8), 0), 125000u);
}

// Up to 512 entries per directory (the reader's own cap) are written; a
// directory beyond that makes the whole block fail, leaving out empty.
TEST(TiffEmit, LargeDirectories) {
    Lists l;
    for (uint16_t i = 0; i < 30; i++) add(&l.exif, 0x9000 + i, fx::ascii("12345"));
    add(&l.ifd0, TAG_EXIF_IFD, fx::longs({0}));
    Bytes b = emit(l);
    // Directories end at 8 + 18 + 366 = 392, past 376: values follow at once.
    EXPECT_EQ(dir_tags(b, 26).size(), 30u);
    EXPECT_EQ(u32(b, 26 + 2 + 8), 392u);
    EXPECT_EQ(u32(b, 26 + 2 + 12 * 29 + 8), 392u + 29 * 8);
    EXPECT_EQ(b.size(), 392u + 30 * 8);

    Lists full;
    add(&full.ifd0, TAG_GPS_IFD, fx::longs({0}));
    for (int i = 0; i < MAX_WRITE_ENTRIES; i++)
        add(&full.gps, static_cast<uint16_t>(i), fx::ascii("seven."));
    Bytes fb = emit(full);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    model_from_tiff(m.m, fb.data(), fb.size());
    EXPECT_EQ(m->gps.count, MAX_WRITE_ENTRIES);

    // Repeats and valueless entries are not written, so they do not count.
    add(&full.gps, 7, fx::ascii("again"));
    add_raw(&full.gps, 0xFFFE, 0, 1, {});
    EXPECT_FALSE(emit(full).empty());
    add(&full.gps, 0xFFFF, fx::ascii("one too many"));
    int32_t ok = -1;
    EXPECT_TRUE(emit(full, &ok).empty());
    EXPECT_EQ(ok, 0);
}

TEST(TiffEmit, FailedGrowthReturnsZeroWithFailedBuffer) {
    Lists l;
    add(&l.ifd0, 0x013B, fx::ascii(std::string(2000, 'x')));  // the value area must grow
    for (long n = 1;; n++) {
        ByteBuf out{};
        ByteBufGuard g{&out};
        fx::fail_alloc_at(n);
        int32_t r = tiff_emit(&out, &l.ifd0, &l.exif, &l.gps);
        bool failed = fx::alloc_failed();
        fx::fail_alloc_at(0);
        if (!failed) {
            EXPECT_EQ(r, 1);
            EXPECT_GE(n, 3) << "the header and the value area each allocate";
            break;
        }
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(out.failed);
    }
}

namespace {

// Sets the option for one scope.
struct KeepPixels {
    int32_t was = default_ctx().options.keep_pixels;
    explicit KeepPixels(int32_t v) { default_ctx().options.keep_pixels = v; }
    ~KeepPixels() { default_ctx().options.keep_pixels = was; }
};

// A little-endian block: IFD0 with Make, linked to an IFD1 of Compression,
// XResolution, JPEGInterchangeFormat and JPEGInterchangeFormatLength (n
// bytes at at;
// at 0: the thumbnail appended at the end, where it then lies).
Bytes block_with_ifd1(const Bytes &thumb, uint32_t at = 0, uint32_t n = 0) {
    Bytes b = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Camera")}}},
                        fx::TiffDir{{{0x0103, fx::shorts({6})},
                                     {0x011A, fx::rationals({{72, 1}})},
                                     {TAG_THUMB_OFFSET, fx::longs({0})},
                                     {TAG_THUMB_LENGTH, fx::longs({0})}}}});
    const size_t ifd1 = 8 + 6 + 12;
    b[8 + 2 + 12] = static_cast<uint8_t>(ifd1);  // IFD0's link
    if (!at) at = static_cast<uint32_t>(b.size());
    if (!n) n = static_cast<uint32_t>(thumb.size());
    for (int i = 0; i < 4; i++) {
        b[ifd1 + 2 + 24 + 8 + i] = static_cast<uint8_t>(at >> (8 * i));
        b[ifd1 + 2 + 36 + 8 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
    b.insert(b.end(), thumb.begin(), thumb.end());
    return b;
}

Bytes emit_model(const Model *m, bool with_thumb, size_t fit = METADATA_BLOCK_MAX) {
    ByteBuf out{};
    ByteBufGuard g{&out};
    EXPECT_EQ(tiff_emit(&out, &m->ifd0, &m->exif, &m->gps, with_thumb ? &m->thumb : nullptr, fit), 1);
    return Bytes(out.data, out.data + out.len);
}

}  // namespace

// IFD1 goes at the end of the block, linked from IFD0, sorted, with the
// thumbnail at the offset JPEGInterchangeFormat now gives (a LONG); the model read
// from the output holds the same thumbnail. Without a thumbnail given, or
// when it would pass fit, the block ends after IFD0's values and IFD0
// links nowhere.
TEST(TiffEmit, ThumbnailDirectoryAtTheEnd) {
    const Bytes thumb = {0xFF, 0xD8, 0xFF, 0xD9, 1, 2, 3};
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    Bytes in = block_with_ifd1(thumb);
    model_from_tiff(m.m, in.data(), in.size());
    ASSERT_EQ(m->thumb.ifd1.count, 4);
    ASSERT_EQ(Bytes(m->thumb.jpeg, m->thumb.jpeg + m->thumb.len), thumb);

    Bytes b = emit_model(m.m, true);
    uint32_t ifd1 = u32(b, 8 + 2 + 12);
    EXPECT_EQ(ifd1, 376u + 10);  // after "Camera\0" and its two zeros, at an even offset
    EXPECT_EQ(dir_tags(b, ifd1), (std::vector<uint16_t>{0x0103, 0x011A, TAG_THUMB_OFFSET, TAG_THUMB_LENGTH}));
    uint32_t resolution = u32(b, ifd1 + 2 + 12 + 8), at = u32(b, ifd1 + 2 + 24 + 8);
    EXPECT_EQ(resolution, ifd1 + 6 + 48);
    EXPECT_EQ(u32(b, resolution), 72u);
    EXPECT_EQ(at, resolution + 8 + 2);
    EXPECT_EQ(Bytes(b.begin() + at, b.end()), thumb);
    ModelPtr back;
    ASSERT_TRUE(back.alloc());
    model_from_tiff(back.m, b.data(), b.size());
    EXPECT_EQ(Bytes(back->thumb.jpeg, back->thumb.jpeg + back->thumb.len), thumb);

    Bytes without = emit_model(m.m, false);
    EXPECT_EQ(u32(without, 8 + 2 + 12), 0u);
    EXPECT_EQ(without.size(), 376u + 9);  // Make's 7 bytes and two zeros
    Bytes tight = emit_model(m.m, true, b.size() - 1);
    EXPECT_EQ(tight, without);
    EXPECT_EQ(emit_model(m.m, true, b.size()), b);
}

// A thumbnail that does not lie inside its block is left out with the two
// entries that point to it; the rest of IFD1 stays. A link back to IFD0
// is no IFD1.
TEST(TiffEmit, ThumbnailOutsideTheBlockLeftOut) {
    const Bytes thumb = {0xFF, 0xD8, 0xFF, 0xD9};
    const struct {
        const char *what;
        uint32_t at, n;
    } cases[] = {{"past the end", 0, 5}, {"offset past the end", 4000, 4}, {"length beyond 32 bits of room", 0, 0xFFFFFFFFu}};
    for (const auto &c : cases) {
        Bytes b = block_with_ifd1(thumb, c.at, c.n);
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        model_from_tiff(m.m, b.data(), b.size());
        EXPECT_EQ(m->thumb.jpeg, nullptr) << c.what;
        ASSERT_EQ(m->thumb.ifd1.count, 2) << c.what;
        Bytes out = emit_model(m.m, true);
        EXPECT_EQ(dir_tags(out, u32(out, 8 + 2 + 12)), (std::vector<uint16_t>{0x0103, 0x011A})) << c.what;
    }

    Bytes loop = block_with_ifd1(thumb);
    loop[8 + 2 + 12] = 8;
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    model_from_tiff(m.m, loop.data(), loop.size());
    EXPECT_EQ(m->thumb.ifd1.count, 0);
}

// With the image data kept, a MakerNote goes back to the offset it had in
// its source block when the directories end before it: values that fit go
// before it, the others after, and the bytes the model kept after it follow
// it. Otherwise, and in the re-encoding layout, it is placed like any value.
TEST(TiffEmit, MakerNoteAtItsSourceOffset) {
    const Bytes note = fx::bytes("Maker note of twenty");
    const Bytes tail = {0xAA, 0xBB, 0xCC};
    auto model = [&](uint32_t source_offset) {
        auto *l = new Lists;
        add(&l->ifd0, 0x010F, fx::ascii("Camera"));
        add(&l->ifd0, TAG_EXIF_IFD, fx::longs({0}));
        add(&l->exif, 0x9003, fx::ascii(std::string(100, 'd')));  // too long for the gap before 420
        add(&l->exif, TAG_MAKER_NOTE, fx::bytes_(TT_UNDEFINED, note));
        add(&l->exif, 0x9286, fx::bytes_(TT_UNDEFINED, fx::bytes("ASCII\0\0\0hello")));
        IfdEntry *e = &l->exif.items[1];
        e->source_offset = source_offset;
        auto *data = static_cast<unsigned char *>(std::realloc(e->data, e->len + tail.size()));
        std::memcpy(data + e->len, tail.data(), tail.size());
        e->data = data;
        e->overrun = static_cast<uint8_t>(tail.size());
        return std::unique_ptr<Lists>(l);
    };
    auto offset_of = [](const Bytes &b, uint16_t tag) {
        size_t exif = u32(b, 8 + 2 + 12 + 8);
        for (size_t i = 0; i < u16(b, exif); i++)
            if (u16(b, exif + 2 + 12 * i) == tag) return u32(b, exif + 2 + 12 * i + 8);
        return 0u;
    };

    auto l = model(420);
    Bytes b = emit(*l, nullptr, true);
    EXPECT_EQ(offset_of(b, TAG_MAKER_NOTE), 420u);
    EXPECT_EQ(Bytes(b.begin() + 420, b.begin() + 420 + 20), note);
    EXPECT_EQ(Bytes(b.begin() + 440, b.begin() + 443), tail);
    EXPECT_EQ(u32(b, 8 + 2 + 8), 376u);               // Make fits before it
    EXPECT_EQ(offset_of(b, 0x9286), 376u + 10);       // so does UserComment
    EXPECT_EQ(offset_of(b, 0x9003), 444u);            // DateTimeOriginal does not
    EXPECT_EQ(b.size(), 444u + 101 + 2);

    // The directories and their padding end at 376: the offset cannot be
    // kept. Compact: Make at 376, DateTimeOriginal at 386, then the note.
    const uint32_t compact = 386 + 101 + 2 + 1;
    for (uint32_t at : {100u, 0u}) {
        auto low = model(at);
        EXPECT_EQ(offset_of(emit(*low, nullptr, true), TAG_MAKER_NOTE), compact) << at;
    }
    // Keeping it would pass fit: it moves.
    ByteBuf out{};
    ByteBufGuard g{&out};
    ASSERT_EQ(tiff_emit(&out, &l->ifd0, &l->exif, &l->gps, nullptr, 540, true), 1);
    EXPECT_EQ(offset_of(Bytes(out.data, out.data + out.len), TAG_MAKER_NOTE), compact);

    // The re-encoding layout: in tag order after the others, no kept bytes.
    Bytes r = emit(*l);
    EXPECT_EQ(offset_of(r, TAG_MAKER_NOTE), compact);
    EXPECT_EQ(Bytes(r.begin() + compact + 20, r.begin() + compact + 22), (Bytes{0, 0}));
}

// UNICODE text of a UserComment is held as a big-endian block stored it;
// the little-endian output holds it little-endian, so it reads back the
// same after an edit, whichever way the pixels are written.
TEST(TiffEmit, BigEndianUnicodeUserCommentTurnedLittleEndian) {
    Bytes comment = fx::cat({fx::bytes(std::string("UNICODE\0", 8)),
                             {0x00, 'G', 0x00, 'r', 0x00, 0xFC, 0x00, 0xDF, 0x00, 'e'}});  // "Grüße"
    Bytes block = fx::tiff({fx::TiffDir{{{TAG_EXIF_IFD, {}, 1}}},
                            fx::TiffDir{{{TAG_USER_COMMENT, fx::bytes_(TT_UNDEFINED, comment)}}}},
                           true);
    std::string in = wt::input_file("be-comment.jpg", fx::jpeg_with({fx::exif_app1(block)}));
    ASSERT_STREQ(ravelin_get(in.c_str(), "UserComment"), "Grüße");
    for (int32_t keep : {0, 1}) {
        KeepPixels option(keep);
        std::string out = wt::out_path("be-comment-out.jpg");
        ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", "x"), 1) << ravelin_last_error();
        EXPECT_STREQ(ravelin_get(out.c_str(), "UserComment"), "Grüße") << keep;
    }
}
