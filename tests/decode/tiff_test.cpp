#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/decode.h"
#include "fixtures.h"
#include "ravelin.h"

using namespace ravelin;
using fx::Bytes;

namespace {

// A little-endian block of len bytes holding one directory entry at offset 8.
Bytes one_entry(uint16_t type, uint32_t count, uint32_t value, size_t len) {
    Bytes b(len, 0);
    b[0] = b[1] = 'I';
    b[2] = 42;
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++) b[at + i] = (v >> (8 * i)) & 0xFF;
    };
    put(10, type, 2);
    put(12, count, 4);
    put(16, value, 4);
    return b;
}

Bytes data_of(const IfdEntry &e) { return Bytes(e.data, e.data + e.len); }

TiffReader reader(const Bytes &b) {
    TiffReader r{};
    EXPECT_EQ(tiff_init(&r, b.data(), b.size()), 1);
    return r;
}

// IFD0 of n one-byte entries: tag i, BYTE, value i.
fx::TiffDir byte_dir(int n) {
    fx::TiffDir d;
    for (int i = 0; i < n; i++)
        d.entries.push_back({static_cast<uint16_t>(i), fx::bytes_(1, {static_cast<uint8_t>(i)})});
    return d;
}

}  // namespace

TEST(TiffReader, InitAcceptsOnlyAWholeHeader) {
    struct Case {
        Bytes b;
        int ok;
        int little;
    } cases[] = {
        {{'I', 'I', 42, 0, 8, 0, 0, 0}, 1, 1},
        {{'M', 'M', 0, 42, 0, 0, 0, 8}, 1, 0},
        {{'I', 'I', 42, 0, 8, 0, 0}, 0, 0},  // 7 bytes
        {{'I', 'M', 42, 0, 8, 0, 0, 0}, 0, 0},
        {{'M', 'I', 0, 42, 0, 0, 0, 8}, 0, 0},
        {{'M', 'M', 42, 0, 0, 0, 0, 8}, 0, 0},  // magic in the wrong order
        {{'I', 'I', 43, 0, 8, 0, 0, 0}, 0, 0},
    };
    for (const Case &c : cases) {
        TiffReader r{nullptr, 99, 7};
        EXPECT_EQ(tiff_init(&r, c.b.data(), c.b.size()), c.ok) << fx::str(c.b);
        if (c.ok) {
            EXPECT_EQ(r.data, c.b.data());
            EXPECT_EQ(r.len, c.b.size());
            EXPECT_EQ(r.little_endian, c.little);
        } else {
            EXPECT_EQ(r.len, 99u) << "reader changed on failure";
        }
    }
}

TEST(TiffReader, ReadsAreBoundedAndByteOrderAware) {
    Bytes le = {'I', 'I', 42, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    Bytes be = {'M', 'M', 0, 42, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    TiffReader l = reader(le), b = reader(be);
    EXPECT_EQ(tf16(&l, 4), 0x0201);
    EXPECT_EQ(tf16(&b, 4), 0x0102);
    EXPECT_EQ(tf32(&l, 4), 0x04030201u);
    EXPECT_EQ(tf32(&b, 4), 0x01020304u);
    // The last in-bounds offsets, one past them, and offsets whose sum with
    // the width would wrap around.
    EXPECT_EQ(tf16(&l, 8), 0x0605);
    EXPECT_EQ(tf16(&l, 9), 0);
    EXPECT_EQ(tf32(&l, 6), 0x06050403u);
    EXPECT_EQ(tf32(&l, 7), 0u);
    EXPECT_EQ(tf16(&l, UINT64_MAX), 0);
    EXPECT_EQ(tf32(&l, UINT64_MAX - 2), 0u);
}

TEST(TiffReader, ValueIsInlineOrAtItsOffsetWithinTheBlock) {
    struct Case {
        const char *what;
        uint16_t type;
        uint32_t count, value;
        int64_t at;  // expected offset of the value, -1 for none
        uint64_t size;
    } cases[] = {
        {"ASCII 4 inline", TT_ASCII, 4, 0x44434241, 16, 4},
        {"ASCII 5 at offset", TT_ASCII, 5, 40, 40, 5},
        {"SHORT 2 inline", TT_SHORT, 2, 0, 16, 4},
        {"RATIONAL at offset", TT_RATIONAL, 1, 32, 32, 8},
        {"ends at the block end", TT_UNDEFINED, 24, 40, 40, 24},
        {"one byte past the end", TT_UNDEFINED, 25, 40, -1, 0},
        {"LONG count 2^32-1 capped, offset 0", TT_LONG, 0xFFFFFFFF, 0, 0, 64},
        {"capped size, offset 1", TT_LONG, 0xFFFFFFFF, 1, -1, 0},
        {"offset near 2^32", TT_BYTE, 8, 0xFFFFFFFC, -1, 0},
        {"count 0", TT_BYTE, 0, 0, -1, 0},
        {"SSHORT 2 inline", TT_SSHORT, 2, 0, 16, 4},
        {"SLONG inline", TT_SLONG, 1, 0, 16, 4},
        {"FLOAT inline", TT_FLOAT, 1, 0, 16, 4},
        {"DOUBLE at offset", TT_DOUBLE, 1, 40, 40, 8},
        {"type 0", 0, 1, 0, -1, 0},
        {"type 13", 13, 1, 0, -1, 0},
    };
    for (const Case &c : cases) {
        Bytes b = one_entry(c.type, c.count, c.value, 64);
        TiffReader r = reader(b);
        uint64_t size = 99;
        const unsigned char *p = tfval(&r, 8, &size);
        if (c.at < 0) {
            EXPECT_EQ(p, nullptr) << c.what;
        } else {
            EXPECT_EQ(p, b.data() + c.at) << c.what;
        }
        EXPECT_EQ(size, c.size) << c.what;
    }
}

TEST(TiffReader, BigEndianValuesAreStoredLittleEndian) {
    Bytes block = fx::tiff({{{
                               {1, fx::shorts({1, 2})},
                               {2, fx::rationals({{0x48, 1}})},
                               {3, fx::rationals({{0xFFFFFFFE, 3}}, TT_SRATIONAL)},
                               {4, fx::longs({0x01020304, 5})},
                               {5, fx::ascii("MM")},
                               {6, fx::bytes_(TT_UNDEFINED, {1, 2, 3, 4, 5})},
                               {7, {TT_SSHORT, 2, {0xFB, 0xFF, 0x02, 0x01}}},
                               {8, {TT_SLONG, 1, {0xFE, 0xFF, 0xFF, 0xFF}}},
                               {9, {TT_FLOAT, 2, {0, 0, 0x80, 0x3F, 1, 2, 3, 4}}},
                               {10, {TT_DOUBLE, 1, {1, 2, 3, 4, 5, 6, 0xF0, 0x3F}}},
                           }}},
                           true);
    // The builder wrote the file bytes big-endian; the inline SHORTs are
    // 00 01 00 02 in the file.
    ASSERT_EQ(block[8 + 2 + 8], 0x00);
    ASSERT_EQ(block[8 + 2 + 9], 0x01);
    TiffReader r = reader(block);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    const IfdList &list = m->ifd0;
    ASSERT_EQ(parse_ifd(&r, 8, &m->ifd0), 1);
    ASSERT_EQ(list.count, 10);
    Bytes want[] = {
        {0x01, 0x00, 0x02, 0x00},
        {0x48, 0, 0, 0, 0x01, 0, 0, 0},
        {0xFE, 0xFF, 0xFF, 0xFF, 0x03, 0, 0, 0},
        {0x04, 0x03, 0x02, 0x01, 0x05, 0, 0, 0},
        {'M', 'M', 0},
        {1, 2, 3, 4, 5},
        {0xFB, 0xFF, 0x02, 0x01},
        {0xFE, 0xFF, 0xFF, 0xFF},
        {0, 0, 0x80, 0x3F, 1, 2, 3, 4},
        {1, 2, 3, 4, 5, 6, 0xF0, 0x3F},
    };
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(data_of(list.items[i]), want[i]) << "entry " << i;
        EXPECT_EQ(list.items[i].big_endian, 1) << "entry " << i;  // text keeps the block's order
    }
    EXPECT_EQ(list.items[0].count, 2u);
    ModelPtr le;
    ASSERT_TRUE(le.alloc());
    Bytes le_block = fx::tiff({{{{1, fx::shorts({1})}}}});
    model_from_tiff(le.m, le_block.data(), le_block.size());
    ASSERT_EQ(le->ifd0.count, 1);
    EXPECT_EQ(le->ifd0.items[0].big_endian, 0);
}

TEST(TiffReader, BigEndianCutValueConvertsOnlyWholeElements) {
    // One SHORT entry whose huge count is capped at the 27-byte block and
    // whose offset is 0: 13 whole SHORTs are swapped, the odd last byte kept.
    Bytes b(27, 0);
    const uint8_t head[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0, 7, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(b.data(), head, sizeof head);
    b[26] = 0xAB;
    b[25] = 0xCD;
    TiffReader r = reader(b);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    const IfdList &list = m->ifd0;
    ASSERT_EQ(parse_ifd(&r, 8, &m->ifd0), 1);
    ASSERT_EQ(list.count, 1);
    const IfdEntry &e = list.items[0];
    EXPECT_EQ(e.count, 0xFFFFFFFFu) << "count is never corrected";
    ASSERT_EQ(e.len, 27u);
    EXPECT_EQ(e.data[2], 42);
    EXPECT_EQ(e.data[3], 0);
    EXPECT_EQ(e.data[24], 0xCD);
    EXPECT_EQ(e.data[25], 0x00);
    EXPECT_EQ(e.data[26], 0xAB);
}

TEST(TiffReader, DirectoryLimitAndCutShortDirectories) {
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    Bytes full = fx::tiff({byte_dir(512)});
    model_from_tiff(m.m, full.data(), full.size());
    EXPECT_EQ(m->ifd0.count, 512);
    EXPECT_EQ(m->has_tiff, 1);
    EXPECT_EQ(m->ifd0.items[511].data[0], 511 & 0xFF);

    ModelPtr over;
    ASSERT_TRUE(over.alloc());
    Bytes big = fx::tiff({byte_dir(513)});
    // Read to the cap, not dropped whole.
    model_from_tiff(over.m, big.data(), big.size());
    EXPECT_EQ(over->ifd0.count, 512);
    EXPECT_EQ(over->has_tiff, 1);

    // Three entries declared, the block ends inside the third: the first
    // two are read, and the Exif pointer among them (aimed at IFD0 itself,
    // inside the cut block) is followed like any usable pointer.
    fx::TiffDir d0 = byte_dir(3);
    d0.entries[1] = {TAG_EXIF_IFD, fx::longs({8})};
    Bytes cut = fx::tiff({d0});
    cut.resize(8 + 2 + 12 * 2 + 11);
    ModelPtr c;
    ASSERT_TRUE(c.alloc());
    model_from_tiff(c.m, cut.data(), cut.size());
    EXPECT_EQ(c->ifd0.count, 2);
    EXPECT_EQ(c->has_tiff, 1);
    EXPECT_EQ(c->exif.count, 2);

    // An empty IFD0 is a whole one.
    ModelPtr e;
    ASSERT_TRUE(e.alloc());
    Bytes empty = fx::tiff({fx::TiffDir{}});
    model_from_tiff(e.m, empty.data(), empty.size());
    EXPECT_EQ(e->ifd0.count, 0);
    EXPECT_EQ(e->has_tiff, 1);
}

TEST(TiffReader, UnlocatedValuesKeepTypeAndCount) {
    Bytes b = fx::tiff({{{
        {1, {0, 1, {1, 0}}},
        {2, {13, 1, {1, 0, 0, 0}}},
        {3, {0xFFFF, 1, {0, 0, 0x80, 0x3F}}},
        {4, {TT_DOUBLE, 1, {}}},  // its 8 bytes would lie past the block
        {5, {TT_ASCII, 0, {}}},
    }}});
    b[8 + 2 + 12 * 3 + 8] = 0xF0;  // DOUBLE value offset far past the end
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    model_from_tiff(m.m, b.data(), b.size());
    ASSERT_EQ(m->ifd0.count, 5);
    const uint16_t types[] = {0, 13, 0xFFFF, TT_DOUBLE, TT_ASCII};
    for (int i = 0; i < 5; i++) {
        const IfdEntry &e = m->ifd0.items[i];
        EXPECT_EQ(e.tag, i + 1);
        EXPECT_EQ(e.type, types[i]);
        EXPECT_EQ(e.count, i < 4 ? 1u : 0u);
        EXPECT_EQ(e.len, 0u);
        EXPECT_NE(e.data, nullptr);
    }
}

TEST(TiffReader, FollowsOnlyQualifyingPointers) {
    // The Exif directory (dir 1) sits right after a two-entry IFD0.
    const uint32_t exif_at = 8 + 2 + 12 * 2 + 4;
    struct Case {
        const char *what;
        fx::TiffValue ptr;
        int followed;
    } cases[] = {
        {"LONG count 1", fx::longs({exif_at}), 1},
        {"SLONG count 1", {TT_SLONG, 1, fx::longs({exif_at}).le}, 1},
        {"IFD count 1", {TT_IFD, 1, fx::longs({exif_at}).le}, 1},
        {"SHORT count 1", fx::shorts({exif_at}), 0},
        {"LONG count 2", fx::longs({exif_at, exif_at}), 0},
        {"target past the block", fx::longs({0x7FFFFFF0}), 0},
    };
    for (const Case &c : cases) {
        fx::TiffDir d0{{{0x0100, fx::shorts({4})}, {TAG_EXIF_IFD, c.ptr}}};
        fx::TiffDir exif{{{0x8827, fx::shorts({200})}, {TAG_GPS_IFD, {}, 2}}};
        fx::TiffDir gps{{{1, fx::ascii("N")}}};
        for (bool be : {false, true}) {
            // The fixture builder cannot turn round a value of a type it
            // knows no element size of.
            if (be && c.ptr.type == TT_IFD) continue;
            Bytes b = fx::tiff({d0, exif, gps}, be);
            ModelPtr m;
            ASSERT_TRUE(m.alloc());
            model_from_tiff(m.m, b.data(), b.size());
            EXPECT_EQ(m->ifd0.count, 2) << c.what;
            EXPECT_EQ(m->exif.count, c.followed ? 2 : 0) << c.what << " be=" << be;
            // A GPS pointer inside the Exif directory is followed when IFD0
            // has none, as some writers place it.
            EXPECT_EQ(m->gps.count, c.followed ? 1 : 0) << c.what;
            if (c.followed) {
                EXPECT_EQ(m->exif.items[0].data[0], 200) << c.what;
            }
        }
    }
}

TEST(TiffReader, BlocksAccumulateEachResolvedInItself) {
    // Block A: IFD0 with an Exif and a GPS pointer. Block B: an Exif
    // pointer into its own layout, and a second one to the same directory,
    // which stays a plain entry.
    Bytes a = fx::tiff({{{{0x010F, fx::ascii("A")}, {TAG_EXIF_IFD, {}, 1}, {TAG_GPS_IFD, {}, 2}}},
                        {{{0x9003, fx::ascii("exif A")}}},
                        {{{2, fx::rationals({{1, 1}, {2, 1}, {3, 1}})}}}});
    Bytes b = fx::tiff({{{{TAG_EXIF_IFD, {}, 1}, {0x0110, fx::ascii("B")}, {TAG_EXIF_IFD, {}, 1}}},
                        {{{0x9004, fx::ascii("exif B")}}}},
                       true);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    model_from_tiff(m.m, a.data(), a.size());
    model_from_tiff(m.m, b.data(), b.size());
    ASSERT_EQ(m->ifd0.count, 6);
    EXPECT_EQ(m->ifd0.items[0].tag, 0x010F);
    EXPECT_EQ(m->ifd0.items[4].tag, 0x0110);
    ASSERT_EQ(m->exif.count, 2);
    EXPECT_EQ(fx::str(data_of(m->exif.items[0])), std::string("exif A", 7));
    EXPECT_EQ(fx::str(data_of(m->exif.items[1])), std::string("exif B", 7));
    EXPECT_EQ(m->exif.items[1].tag, 0x9004);
    ASSERT_EQ(m->gps.count, 1);
    EXPECT_EQ(m->gps.items[0].len, 24u);
    EXPECT_EQ(m->has_tiff, 1);
}

TEST(TiffReader, MalformedHeadersLeaveTheModelUntouched) {
    Bytes far = {'I', 'I', 42, 0, 7, 0, 0, 0};  // IFD0 offset + 2 > len
    Bytes bad = {'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0};
    for (const Bytes &b : {far, bad, Bytes{'I', 'I', 42}}) {
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        model_from_tiff(m.m, b.data(), b.size());
        EXPECT_EQ(m->ifd0.count, 0);
        EXPECT_EQ(m->has_tiff, 0);
    }
}

TEST(TiffReader, OutOfMemoryStopsTheDirectoryKeepingEarlierEntries) {
    Bytes b = fx::tiff({byte_dir(20)});
    TiffReader r = reader(b);
    // Allocations: the array of 16, then one value block per entry; the
    // 17th entry needs the array to grow, which is allocation 18.
    const struct {
        long fail_at;
        int kept;
    } cases[] = {{1, 0}, {2, 0}, {18, 16}, {19, 16}};
    for (const auto &c : cases) {
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        fx::fail_alloc_at(c.fail_at);
        EXPECT_EQ(parse_ifd(&r, 8, &m->ifd0), 0) << c.fail_at;
        fx::fail_alloc_at(0);
        EXPECT_EQ(m->ifd0.count, c.kept) << c.fail_at;
        for (int i = 0; i < m->ifd0.count; i++) EXPECT_EQ(m->ifd0.items[i].data[0], i);
    }
}

// Signed and floating-point values are carried, yet the report still
// renders them as null and get answers them with the empty text, in
// either byte order: the renderers show only the types they decode.
// Signed and floating-point values are numbers in the report and text in
// get, read in the block's byte order; NaN is no number.
TEST(TiffReader, SignedAndFloatValuesAreRendered) {
    const fx::TiffDir ifd0{{
        {0x0200, {TT_SSHORT, 1, {0xFB, 0xFF}}},                    // -5
        {0x9010, {TT_SLONG, 2, {0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}}},  // -2, 7
        {0x9204, {TT_FLOAT, 1, {0, 0, 0x80, 0x3F}}},              // 1.0f
        {0xA20E, {TT_DOUBLE, 1, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}}},  // 1.0
        {0xA20F, {TT_FLOAT, 1, {0, 0, 0xC0, 0x7F}}},              // NaN
    }};
    for (bool be : {false, true}) {
        std::string path = fx::temp_path(be ? "typed-be.jpg" : "typed-le.jpg");
        fx::write_file(path, fx::jpeg_with({fx::exif_app1(fx::tiff({ifd0}, be))}));
        std::string report = ravelin_read(path.c_str());
        for (const char *member : {"\"JPEGProc\":-5", "\"OffsetTime\":[-2,7]", "\"ExposureCompensation\":1",
                                   "\"FocalPlaneXResolution\":1", "\"FocalPlaneYResolution\":null"})
            EXPECT_NE(report.find(member), std::string::npos) << member << " be=" << be << ": " << report;
        const struct {
            const char *tag, *want;
        } gets[] = {{"JPEGProc", "-5"}, {"0x9204", "1"}, {"0xA20E", "1"}, {"0xA20F", ""}};
        for (const auto &g : gets) EXPECT_STREQ(ravelin_get(path.c_str(), g.tag), g.want) << g.tag << " be=" << be;
    }
}

// Entries remember where their value lay; a MakerNote keeps the bytes that
// follow it, up to MAKER_NOTE_OVERRUN and never past the block, and they
// count against the model's cap like its value.
TEST(TiffReader, SourceOffsetsAndMakerNoteOverrun) {
    Bytes note = fx::bytes("Maker.note");
    Bytes block = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Camera")}, {TAG_EXIF_IFD, {}, 1}}},
                            fx::TiffDir{{{TAG_MAKER_NOTE, fx::bytes_(TT_UNDEFINED, note)},
                                         {0x9003, fx::ascii("2001:02:03 04:05:06")}}}});
    for (size_t cut : {size_t{0}, size_t{5}}) {
        Bytes b = block;
        b.resize(b.size() - cut);
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        model_from_tiff(m.m, b.data(), b.size());
        ASSERT_EQ(m->exif.count, 2);
        const IfdEntry &mn = m->exif.items[0], &date = m->exif.items[1];
        EXPECT_EQ(m->ifd0.items[0].source_offset, 8u + 30 + 30);  // after both directories
        EXPECT_EQ(m->ifd0.items[1].source_offset, 0u) << "held in the entry";
        ASSERT_EQ(mn.len, note.size());
        EXPECT_EQ(Bytes(mn.data, mn.data + mn.len), note);
        uint32_t end = mn.source_offset + 10;
        size_t want = cut ? b.size() - end : MAKER_NOTE_OVERRUN;
        ASSERT_EQ(mn.overrun, want) << cut;
        EXPECT_EQ(Bytes(mn.data + mn.len, mn.data + mn.len + want), Bytes(b.begin() + end, b.begin() + end + want));
        EXPECT_EQ(date.overrun, 0) << "only a MakerNote keeps what follows it";
        EXPECT_EQ(m->entry_bytes, 7 + 4 + 10 + want + (cut ? 0 : 20)) << cut;  // the pointer too
    }
}
