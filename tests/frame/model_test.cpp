#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "frame/frame.h"

using namespace ravelin;

TEST(Model, IfdListGrowsFrom16To32KeepingValues) {
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    for (uint16_t i = 0; i < 17; i++) {
        uint32_t v = 1000u + i;
        ASSERT_NE(ifd_push(&m->ifd0, i, 4, 1, &v, 4), nullptr);
        if (i == 15) {
            EXPECT_EQ(m->ifd0.cap, 16);
        }
    }
    EXPECT_EQ(m->ifd0.cap, 32);
    for (int i = 0; i < 17; i++) {
        uint32_t v;
        std::memcpy(&v, m->ifd0.items[i].data, 4);
        EXPECT_EQ(v, 1000u + i);
    }
}

TEST(Model, IptcListStartsAt8AndZeroLengthOwnsABlock) {
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    IptcItem *it = iptc_push(&m->iptc, 2, 25, nullptr, 0);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(m->iptc.cap, 8);
    EXPECT_NE(it->data, nullptr);
    EXPECT_EQ(it->len, 0u);
    IfdEntry *e = ifd_push(&m->ifd0, 1, 2, 0, nullptr, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->data, nullptr);
}

TEST(Model, AllocationFailuresLeaveTheListUnchanged) {
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    uint32_t v = 7;
    ASSERT_NE(ifd_push(&m->ifd0, 1, 4, 1, &v, 4), nullptr);
    // The value block fails: no element with a null data is kept.
    fx::fail_alloc_at(1);
    EXPECT_EQ(ifd_push(&m->ifd0, 2, 4, 1, &v, 4), nullptr);
    EXPECT_EQ(m->ifd0.count, 1);
    // Growth fails (list full at 16): count and cap unchanged.
    for (uint16_t t = 2; t <= 16; t++) ASSERT_NE(ifd_push(&m->ifd0, t, 4, 1, &v, 4), nullptr);
    fx::fail_alloc_at(1);
    EXPECT_EQ(ifd_push(&m->ifd0, 17, 4, 1, &v, 4), nullptr);
    fx::fail_alloc_at(0);
    EXPECT_EQ(m->ifd0.count, 16);
    EXPECT_EQ(m->ifd0.cap, 16);
    fx::fail_alloc_at(1);
    EXPECT_EQ(iptc_push(&m->iptc, 2, 5, "x", 1), nullptr);
    fx::fail_alloc_at(0);
    EXPECT_EQ(m->iptc.count, 0);
    EXPECT_EQ(m->iptc.items, nullptr);
}

TEST(Model, FreeTwiceAndOnClearedModelKeepsPngText) {
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    model_free(m.m);
    std::strcpy(m->png_text[0].key, "Comment");
    m->png_text_count = 1;
    uint8_t v = 1;
    ifd_push(&m->gps, 0, 1, 1, &v, 1);
    m->xmp = static_cast<unsigned char *>(std::malloc(3));
    m->xmp_len = 3;
    model_free(m.m);
    model_free(m.m);
    EXPECT_EQ(m->gps.items, nullptr);
    EXPECT_EQ(m->gps.count, 0);
    EXPECT_EQ(m->xmp, nullptr);
    EXPECT_EQ(m->xmp_len, 0u);
    EXPECT_EQ(m->png_text_count, 1);
    EXPECT_STREQ(m->png_text[0].key, "Comment");
}

TEST(Model, RemoveKeepsOrderOfTheRest) {
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    uint16_t tags[] = {1, 2, 1, 3, 1};
    for (uint16_t t : tags) ifd_push(&m->ifd0, t, 1, 1, &t, 1);
    ifd_remove(&m->ifd0, 1);
    ASSERT_EQ(m->ifd0.count, 2);
    EXPECT_EQ(m->ifd0.items[0].tag, 2);
    EXPECT_EQ(m->ifd0.items[1].tag, 3);
}
