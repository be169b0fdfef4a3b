// IPTC IIM datasets as JSON members.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "report/report.h"

using namespace ravelin;
using fx::Bytes;

// Feeds hand-built dataset bytes to iptc_iim_json and compares both its return value and the exact
// text it appends. The result is 1 once at least one dataset has been read and 0 otherwise, and
// the text is bare members without enclosing braces. A malformed dataset ends the walk but keeps
// the members before it: a declared length of 9 with one byte left still yields the two earlier
// values. Lengths are plain 16-bit big-endian numbers, so 0x80 0x02 means 32770, more than the two
// bytes that follow.
TEST(IptcJson, DatasetsTable) {
    struct Case {
        const char *what;
        Bytes data;
        int32_t found;
        std::string want;
    } cases[] = {
        {"repeated datasets stay repeated",
         fx::cat({fx::iim(2, 25, "a"), fx::iim(2, 25, "b"), fx::iim(2, 25, "c")}), 1,
         "\"Keywords\":\"a\",\"Keywords\":\"b\",\"Keywords\":\"c\""},
        {"named datasets", fx::cat({fx::iim(2, 5, "Title"), fx::iim(2, 120, "x")}), 1,
         "\"ObjectName\":\"Title\",\"Caption-Abstract\":\"x\""},
        {"unnamed dataset, control bytes escaped", fx::iim(1, 90, "\x1B%G"), 1,
         "\"Record1_Dataset90\":\"\\u001b%G\""},
        {"binary value", fx::iim(2, 0, std::string("\0\4", 2)), 1,
         "\"ApplicationRecordVersion\":\"\\u0000\\u0004\""},
        {"quote and backslash escaped, UTF-8 kept, Latin-1 converted",
         fx::iim(2, 5, "a\"b\\c\xC3\xA9\xFF"), 1, "\"ObjectName\":\"a\\\"b\\\\c\xC3\xA9\xC3\xBF\""},
        {"empty value", fx::iim(2, 5, ""), 1, "\"ObjectName\":\"\""},
        {"not a dataset", fx::bytes("8BIM\x04\x04"), 0, ""},
        {"empty data", {}, 0, ""},
        {"short head", Bytes{0x1C, 2, 5, 0}, 0, ""},
        {"length beyond the rest ends the walk",
         fx::cat({fx::iim(2, 5, "one"), fx::iim(2, 25, "two"), Bytes{0x1C, 2, 25, 0, 9, 'x'}}), 1,
         "\"ObjectName\":\"one\",\"Keywords\":\"two\""},
        {"a byte other than 0x1C ends the walk", fx::cat({fx::iim(2, 5, "one"), Bytes{0}, fx::iim(2, 25, "k")}), 1,
         "\"ObjectName\":\"one\""},
        {"extended length read as an ordinary one", Bytes{0x1C, 2, 5, 0x80, 0x02, 0, 0}, 0, ""},
    };
    for (const Case &c : cases) {
        // A fresh buffer for each case, since members are appended and would otherwise run into
        // the next comparison.
        ByteBuf b{};
        ByteBufGuard g{&b};
        EXPECT_EQ(iptc_iim_json(&b, c.data.data(), c.data.size()), c.found) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data), b.len), c.want) << c.what;
    }
}

TEST(IptcJson, LargestValueWhole) {
    // 65535 is the largest length two bytes can hold; its top bit is set, yet it must count as an
    // ordinary length.
    std::string v(65535, 'v');
    Bytes d = fx::iim(2, 120, v);
    ByteBuf b{};
    ByteBufGuard g{&b};
    EXPECT_EQ(iptc_iim_json(&b, d.data(), d.size()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data), b.len), "\"Caption-Abstract\":\"" + v + "\"");
}

TEST(IptcJson, FullOrFailedBufferStillTellsDatasetsWereFound) {
    Bytes d = fx::cat({fx::iim(2, 5, "x"), fx::iim(2, 25, "y")});
    ByteBuf failed{};
    // Set before the call, so the result must come from the datasets and not from a successful
    // append.
    failed.failed = 1;
    EXPECT_EQ(iptc_iim_json(&failed, d.data(), d.size()), 1);
    EXPECT_EQ(failed.len, 0u);

    ByteBuf full{};
    ByteBufGuard g{&full};
    // Uses up the whole budget beforehand; the same length after the call shows that neither
    // member was added, even in part.
    buf_reserve(&full, RENDER_BUDGET);
    EXPECT_EQ(iptc_iim_json(&full, d.data(), d.size()), 1);
    EXPECT_EQ(full.len, RENDER_BUDGET);
}
