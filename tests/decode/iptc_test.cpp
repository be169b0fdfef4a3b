/*
 * Feeds hand-built byte sequences to iptc_parse and checks which items end up in the model's IPTC
 * list. The items helper flattens that list into "record:dataset=value" strings, so one vector
 * comparison covers numbers, bytes and order at once. Parsing appends to the list it is given, so
 * a test that needs a clean result allocates its own model. The last test also makes chosen
 * allocations fail to see what survives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/decode.h"
#include "fixtures.h"

using namespace ravelin;
using fx::Bytes;

namespace {

// record:dataset=value for every stored item.
std::vector<std::string> items(const IptcList &l) {
    std::vector<std::string> out;
    for (int i = 0; i < l.count; i++) {
        const IptcItem &it = l.items[i];
        // Holds for empty values too: the "zero length" case stores 2:5 with len 0 and still needs
        // a non-null pointer.
        EXPECT_NE(it.data, nullptr);
        out.push_back(std::to_string(it.record) + ":" + std::to_string(it.dataset) + "=" +
                      std::string(reinterpret_cast<const char *>(it.data), it.len));
    }
    return out;
}

using Items = std::vector<std::string>;

}  // namespace

TEST(IptcReader, WalksDatasetsUntilOneDoesNotFit) {
    Bytes kw = fx::cat({fx::iim(2, 25, "a"), fx::iim(2, 25, "bb"), fx::iim(2, 25, "ccc")});
    Bytes exact = fx::iim(2, 120, "caption");
    Bytes over = exact;
    // Byte 4 is the low half of the big-endian length, so 7 becomes 8 while "caption" still
    // supplies 7 bytes.
    over[4] += 1;  // length one byte beyond the data
    struct Case {
        const char *what;
        Bytes data;
        Items want;
    } cases[] = {
        {"empty", {}, {}},
        {"four bytes", {0x1C, 2, 25, 0}, {}},
        {"no marker", fx::cat({{0x00}, kw}), {}},
        {"zero length", {0x1C, 2, 5, 0, 0}, {"2:5="}},
        {"repeated keywords in order", kw, {"2:25=a", "2:25=bb", "2:25=ccc"}},
        {"value ends at the data end", exact, {"2:120=caption"}},
        {"length one past the end", fx::cat({kw, over}), {"2:25=a", "2:25=bb", "2:25=ccc"}},
        {"zero padding ignored", fx::cat({exact, {0, 0, 0, 0, 0, 0}}), {"2:120=caption"}},
        {"envelope and unnamed records kept", fx::cat({fx::iim(1, 90, "x"), fx::iim(9, 200, "y")}),
         {"1:90=x", "9:200=y"}},
        {"a second sequence after garbage ignored",
         fx::cat({fx::iim(2, 5, "t"), {0x1B}, fx::iim(2, 25, "k")}), {"2:5=t"}},
    };
    // A fresh model per case, since items left from an earlier case would be counted in the next.
    for (const Case &c : cases) {
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        iptc_parse(&m->iptc, c.data.data(), c.data.size());
        EXPECT_EQ(items(m->iptc), c.want) << c.what;
    }
}

TEST(IptcReader, ExtendedLengthIsReadAsAPlainLength) {
    // 0x8004 = 32772 bytes of value: stored when they are all there.
    Bytes head = {0x1C, 2, 202, 0x80, 0x04};
    Bytes whole = fx::cat({head, Bytes(32772, 'v')});
    Bytes short_by_one = fx::cat({head, Bytes(32771, 'v')});
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    // One byte short must store nothing. The count of 1 below relies on that, because the second
    // parse appends to the same model.
    iptc_parse(&m->iptc, short_by_one.data(), short_by_one.size());
    EXPECT_EQ(m->iptc.count, 0);
    iptc_parse(&m->iptc, whole.data(), whole.size());
    ASSERT_EQ(m->iptc.count, 1);
    EXPECT_EQ(m->iptc.items[0].len, 32772u);
}

TEST(IptcReader, BlocksAppendInOrderAndOutOfMemoryKeepsEarlierItems) {
    Bytes a = fx::cat({fx::iim(2, 5, "title"), fx::iim(2, 25, "one")});
    Bytes b = fx::iim(2, 25, "two");
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    iptc_parse(&m->iptc, a.data(), a.size());
    iptc_parse(&m->iptc, b.data(), b.size());
    EXPECT_EQ(items(m->iptc), (Items{"2:5=title", "2:25=one", "2:25=two"}));

    // Allocations: the array of 8, then one block per item; the second
    // item's block (allocation 3) fails and ends the walk.
    Bytes nine;
    for (int i = 0; i < 9; i++) nine = fx::cat({nine, fx::iim(2, 25, std::to_string(i))});
    const struct {
        long fail_at;
        int kept;
    } cases[] = {{1, 0}, {3, 1}, {10, 8}};  // 10: growing the array to 16
    for (const auto &c : cases) {
        ModelPtr n;
        ASSERT_TRUE(n.alloc());
        // Armed only after n.alloc(), so the model's own allocation is not counted. Item i takes
        // allocation i + 2: items 0 to 7 use 2 to 9, and item 8 first needs the larger array,
        // allocation 10, which leaves 8 kept.
        fx::fail_alloc_at(c.fail_at);
        iptc_parse(&n->iptc, nine.data(), nine.size());
        // Zero switches the failure off again before the assertions and the next model allocate.
        fx::fail_alloc_at(0);
        EXPECT_EQ(n->iptc.count, c.kept) << c.fail_at;
    }
}
