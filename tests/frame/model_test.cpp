/*
 * Exercises the growable lists of the metadata model: the pushes that append an entry, the
 * removals and model_free. Each test allocates a fresh model through ModelPtr, fills its lists and
 * then looks at count, cap and items directly. Failure cases arm fx::fail_alloc_at just before a
 * push and reset it with 0, so that the checks after it run with working allocations.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures.h"
#include "frame/frame.h"

using namespace ravelin;

// The push with i == 15 is the sixteenth and still fits, so cap stays 16. The seventeenth doubles
// it to 32, and the values 1000 to 1016 must survive the move.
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
    // A null pointer is accepted when the length is 0, and the item still gets a non-null data
    // block, so readers need no special case for empty values.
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
    // This first push already makes room for 16 entries, so the next one has no growth to do and
    // the armed failure hits its value block.
    ASSERT_NE(ifd_push(&m->ifd0, 1, 4, 1, &v, 4), nullptr);
    // The value block fails: no element with a null data is kept.
    fx::fail_alloc_at(1);
    EXPECT_EQ(ifd_push(&m->ifd0, 2, 4, 1, &v, 4), nullptr);
    EXPECT_EQ(m->ifd0.count, 1);
    // Growth fails (list full at 16): count and cap unchanged.
    for (uint16_t t = 2; t <= 16; t++) ASSERT_NE(ifd_push(&m->ifd0, t, 4, 1, &v, 4), nullptr);
    // The list holds 1 + 15 = 16 entries here, so the next push has to grow it.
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

TEST(Model, FreeTwiceAndOnClearedModel) {
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    // Freeing empties the model but not the struct itself, which is filled again below.
    model_free(m.m);
    uint8_t v = 1;
    ifd_push(&m->gps, 0, 1, 1, &v, 1);
    ASSERT_NE(png_text_push(&m->png_text, {false, 0, 0, "Comment", {}, {}, {}}), nullptr);
    ASSERT_NE(raw_chunk_push(&m->ztxt, "k\0\0x", 4), nullptr);
    // The model owns this block from here on, and model_free releases it and resets both fields.
    m->xmp = static_cast<unsigned char *>(std::malloc(3));
    m->xmp_len = 3;
    model_free(m.m);
    model_free(m.m);
    EXPECT_EQ(m->gps.items, nullptr);
    EXPECT_EQ(m->gps.count, 0);
    EXPECT_EQ(m->xmp, nullptr);
    EXPECT_EQ(m->xmp_len, 0u);
    EXPECT_EQ(m->png_text.count, 0);
    EXPECT_EQ(m->ztxt.count, 0);
}

// Every field of a PNG text item is its own copy, the text's bytes whole
// (NULs inside included); a failed push leaves the list and marks the model
// incomplete.
TEST(Model, PngTextItemsHoldEveryField) {
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    // The literal spells six bytes and its closing NUL makes the seventh, so the text has NULs
    // both inside and at its end.
    std::string key = "Title", lang = "de-DE", tkey = "Titel", text("zl\0ib\0", 7);
    PngTextFields f{true, 1, 0, key, lang, tkey,
                    {reinterpret_cast<const unsigned char *>(text.data()), text.size()}};
    const PngText *t = png_text_push(&m->png_text, f);
    ASSERT_NE(t, nullptr);
    // Changing the sources after the push would show up in the item if it only pointed at them.
    key = lang = tkey = text = "changed";
    EXPECT_EQ(t->itxt, 1);
    EXPECT_EQ(t->compressed, 1);
    EXPECT_STREQ(t->key, "Title");
    EXPECT_STREQ(t->lang, "de-DE");
    EXPECT_STREQ(t->tkey, "Titel");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t->text), t->text_len), std::string("zl\0ib\0", 7));
    // A terminator follows the seven bytes and is not counted in text_len.
    EXPECT_EQ(t->text[t->text_len], 0);

    EXPECT_TRUE(model_complete(m.m));
    fx::fail_alloc_at(1);
    EXPECT_EQ(png_text_push(&m->png_text, f), nullptr);
    fx::fail_alloc_at(0);
    EXPECT_EQ(m->png_text.count, 1);
    EXPECT_FALSE(model_complete(m.m));
    EXPECT_EQ(png_text_remove_if(&m->png_text, [](const PngText &, const void *) { return true; }, nullptr), 1);
    EXPECT_EQ(m->png_text.count, 0);
}

TEST(Model, RemoveKeepsOrderOfTheRest) {
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    // The tag to remove stands first, in the middle and last, so 1, 2, 1, 3, 1 must become 2, 3.
    uint16_t tags[] = {1, 2, 1, 3, 1};
    for (uint16_t t : tags) ifd_push(&m->ifd0, t, 1, 1, &t, 1);
    ifd_remove(&m->ifd0, 1);
    ASSERT_EQ(m->ifd0.count, 2);
    EXPECT_EQ(m->ifd0.items[0].tag, 2);
    EXPECT_EQ(m->ifd0.items[1].tag, 3);
}
