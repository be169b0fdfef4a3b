// The TIFF reader over real camera blocks; expected values were read from
// the same files with exiftool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/decode.h"
#include "fixtures.h"
#include "input/input.h"

using namespace ravelin;

namespace {

// Every APP1 Exif block of the file, read into m.
void read_exif(const std::string &file, Model *m) {
    LoadedImage img{};
    ASSERT_EQ(load_image(default_ctx(), fx::sample(file).c_str(), &img), 1) << file;
    for (int i = 0; i < img.nseg; i++) {
        const JpegSegment &s = img.segs[i];
        if (s.marker == 0xE1 && s.len > 6 && std::memcmp(img.bytes + s.offset, "Exif\0\0", 6) == 0)
            model_from_tiff(m, img.bytes + s.offset + 6, s.len - 6);
    }
}

const IfdEntry *find(const IfdList &l, uint16_t tag) {
    for (int i = 0; i < l.count; i++)
        if (l.items[i].tag == tag) return &l.items[i];
    return nullptr;
}

uint32_t le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The first value as text: ASCII without its NUL, SHORT/LONG as numbers,
// RATIONAL as n/d.
std::string first_value(const IfdEntry &e) {
    switch (e.type) {
    case TT_ASCII: {
        const char *s = reinterpret_cast<const char *>(e.data);
        return std::string(s, strnlen(s, e.len));
    }
    case TT_SHORT: return std::to_string(e.data[0] | e.data[1] << 8);
    case TT_LONG: return std::to_string(le32(e.data));
    case TT_RATIONAL: return std::to_string(le32(e.data)) + "/" + std::to_string(le32(e.data + 4));
    default: return "?";
    }
}

}  // namespace

TEST(TiffSamples, RealBlocksInBothByteOrders) {
    struct Row {
        const char *file;
        int ifd0, exif, gps;  // entries per directory, sub-directory pointers included
        int dir;              // 0 ifd0, 1 exif, 2 gps
        uint16_t tag;
        const char *value;
    } rows[] = {
        {"iphone4-gps-be.jpg", 10, 22, 7, 0, 0x010F, "Apple"},
        {"iphone4-gps-be.jpg", 10, 22, 7, 1, 0x8827, "500"},
        {"iphone4-gps-be.jpg", 10, 22, 7, 1, 0x829D, "14/5"},
        {"iphone4-gps-be.jpg", 10, 22, 7, 1, 0xA002, "1296"},
        {"iphone4-gps-be.jpg", 10, 22, 7, 2, 0x0011, "35334/199"},
        {"canon-a20.jpg", 9, 27, 0, 0, 0x0110, "Canon PowerShot A20"},
        {"canon-a20.jpg", 9, 27, 0, 1, 0x829A, "1/250"},
        {"nikon-coolpix-gps.jpg", 12, 34, 10, 1, 0x8827, "64"},
        {"nikon-coolpix-gps.jpg", 12, 34, 10, 2, 0x0002, "43/1"},
    };
    for (const Row &r : rows) {
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        read_exif(r.file, m.m);
        EXPECT_EQ(m->has_tiff, 1) << r.file;
        EXPECT_EQ(m->ifd0.count, r.ifd0) << r.file;
        EXPECT_EQ(m->exif.count, r.exif) << r.file;
        EXPECT_EQ(m->gps.count, r.gps) << r.file;
        const IfdList *dirs[] = {&m->ifd0, &m->exif, &m->gps};
        const IfdEntry *e = find(*dirs[r.dir], r.tag);
        ASSERT_NE(e, nullptr) << r.file << " " << std::hex << r.tag;
        EXPECT_EQ(first_value(*e), r.value) << r.file << " " << std::hex << r.tag;
    }
}

TEST(TiffSamples, EveryPrefixOfARealBlockReadsCleanly) {
    LoadedImage img{};
    ASSERT_EQ(load_image(default_ctx(), fx::sample("iphone4-gps-be.jpg").c_str(), &img), 1);
    int k = 0;
    while (k < img.nseg && img.segs[k].marker != 0xE1) k++;
    ASSERT_LT(k, img.nseg);
    fx::Bytes block(img.bytes + img.segs[k].offset + 6, img.bytes + img.segs[k].offset + img.segs[k].len);
    // Each prefix is copied out of the arena so that the sanitizer sees its
    // end. A longer prefix never yields fewer entries.
    int before = 0;
    for (size_t n = 0; n <= block.size(); n++) {
        fx::Bytes prefix(block.begin(), block.begin() + static_cast<long>(n));
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        model_from_tiff(m.m, prefix.data(), prefix.size());
        int total = m->ifd0.count + m->exif.count + m->gps.count;
        EXPECT_GE(total, before) << n;
        before = total;
    }
    EXPECT_EQ(before, 10 + 22 + 7);
}
