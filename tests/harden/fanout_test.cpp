// Small files that would make the model huge: an IFD0 of 512 Exif pointers
// to one directory of 512 entries that each claim the whole block.
#include <gtest/gtest.h>

#include <string>

#include "decode/decode.h"
#include "fixtures.h"
#include "ravelin.h"

using namespace ravelin;
using fx::Bytes;

namespace {

void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A little-endian block of `size` bytes: IFD0 holds 512 Exif pointers to
// one directory whose 512 UNDEFINED entries each declare a count larger
// than the block, at offset 0, so each value is the whole block.
Bytes fan_out_block(size_t size) {
    constexpr uint32_t N = MAX_IFD_ENTRIES;
    const uint32_t exif_at = 8 + 2 + 12 * N + 4;
    Bytes b(size, 0x55);
    b[0] = b[1] = 'I';
    put16(b, 2, 42);
    put32(b, 4, 8);
    put16(b, 8, N);
    put16(b, exif_at, N);
    for (uint32_t i = 0; i < N; i++) {
        size_t e = 10 + 12 * i;
        put16(b, e, TAG_EXIF_IFD);
        put16(b, e + 2, TT_LONG);
        put32(b, e + 4, 1);
        put32(b, e + 8, exif_at);
        e = exif_at + 2 + 12 * i;
        put16(b, e, static_cast<uint16_t>(0xC000 + i));
        put16(b, e + 2, TT_UNDEFINED);
        put32(b, e + 4, 0xFFFFFFFFu);
        put32(b, e + 8, 0);
    }
    return b;
}

// The largest block an APP1 segment holds after its "Exif\0\0" signature.
constexpr size_t APP1_BLOCK = 65533 - 6;

std::string write_jpeg(const std::string &name, int blocks) {
    std::vector<Bytes> segs(static_cast<size_t>(blocks), fx::exif_app1(fan_out_block(APP1_BLOCK)));
    std::string p = fx::temp_path(name);
    fx::write_file(p, fx::jpeg_with(segs));
    return p;
}

}  // namespace

TEST(FanOut, RepeatedPointersAreFollowedOnce) {
    Bytes b = fan_out_block(APP1_BLOCK);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    model_from_tiff(m.m, b.data(), b.size());
    EXPECT_EQ(m->ifd0.count, 512);  // the later pointers stay plain entries
    ASSERT_EQ(m->exif.count, 512);  // one directory, read once
    EXPECT_EQ(m->exif.items[0].len, APP1_BLOCK);
    EXPECT_EQ(m->entry_bytes, 512 * 4 + 512 * APP1_BLOCK);
    EXPECT_EQ(m->too_large, 0);
    EXPECT_TRUE(model_complete(m.m));
}

TEST(FanOut, OneHostileBlockIsReadOnce) {
    std::string in = write_jpeg("fan-out.jpg", 1);
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    EXPECT_STREQ(ravelin_get(in.c_str(), "ExifOffset"), "6158");
    EXPECT_STREQ(ravelin_last_error(), "");
    EXPECT_STREQ(ravelin_gps(in.c_str()), "");
    EXPECT_STREQ(ravelin_last_error(), "");
    // The writers may refuse directories this large, but with a reason.
    std::string out = fx::temp_path("fan-out-set.jpg");
    clear_err(default_ctx());
    if (!ravelin_set(in.c_str(), out.c_str(), "Keywords", "x")) {
        EXPECT_STRNE(ravelin_last_error(), "");
        EXPECT_FALSE(fx::file_exists(out));
    }
}

TEST(FanOut, ModelsPastTheEntryCapFailNamingTheFile) {
    // Three blocks of 512 whole-block values pass the 64 MiB cap.
    std::string in = write_jpeg("too-large.jpg", 3);
    const std::string want = "metadata too large: " + in;
    std::string out = fx::temp_path("too-large-out.jpg");
    std::string other = fx::temp_path("target.jpg");
    fx::write_file(other, fx::tiny_jpeg());

    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    EXPECT_STREQ(ravelin_get(in.c_str(), "Make"), "");
    EXPECT_EQ(ravelin_last_error(), want);
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    EXPECT_STREQ(ravelin_gps(in.c_str()), "");
    EXPECT_EQ(ravelin_last_error(), want);
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    EXPECT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", "me"), 0);
    EXPECT_EQ(ravelin_last_error(), want);
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    EXPECT_EQ(ravelin_copy(in.c_str(), other.c_str(), out.c_str()), 0);
    EXPECT_EQ(ravelin_last_error(), want);
    EXPECT_FALSE(fx::file_exists(out));
}
