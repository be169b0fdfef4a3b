// UTF-16 text (UserComment, XP tags) turned into UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "frame/frame.h"

using namespace ravelin;

namespace {

// Converts into a 64-byte buffer, so cap must not exceed 64. The result is built from the returned
// length, which keeps inner NULs.
std::string conv(const std::string &utf16, bool le, std::size_t cap = 64) {
    unsigned char out[64];
    std::size_t n = utf16_to_utf8(reinterpret_cast<const unsigned char *>(utf16.data()),
                                  utf16.size(), le, out, cap);
    return std::string(reinterpret_cast<char *>(out), n);
}

}  // namespace

TEST(Utf16ToUtf8, Table) {
    using namespace std::string_literals;
    // The pair D83D DCF7 gives 10000 + F400 + F7 = 1F4F7 in hexadecimal, four bytes in UTF-8. A
    // surrogate without its partner becomes EF BF BD, and the unit after it is still converted.
    // With cap 3, the letter takes one byte and the next character needs three, so it is dropped.
    struct Case {
        const char *what;
        std::string le;  // little-endian units; the big-endian case swaps them
        std::size_t cap;
        std::string want;
    } cases[] = {
        {"ASCII", "h\0i\0"s, 64, "hi"},
        {"trailing NUL units dropped", "h\0i\0\0\0\0\0"s, 64, "hi"},
        {"inner NUL kept", "a\0\0\0b\0"s, 64, "a\0b"s},
        {"odd last byte ignored", "a\0b"s, 64, "a"},
        {"two- and three-byte characters", "\xe9\0\xac\x20"s, 64, "\xc3\xa9\xe2\x82\xac"},
        {"surrogate pair joined", "\x3d\xd8\xf7\xdc"s, 64, "\xf0\x9f\x93\xb7"},
        {"lone high surrogate", "\x3d\xd8x\0"s, 64, "\xef\xbf\xbdx"},
        {"lone low surrogate", "\xf7\xdc"s, 64, "\xef\xbf\xbd"},
        {"high surrogate last", "x\0\x3d\xd8"s, 64, "x\xef\xbf\xbd"},
        {"a character that does not fit is left out whole", "a\0\xac\x20"s, 3, "a"},
        {"empty", ""s, 64, ""},
    };
    for (const Case &c : cases) {
        std::string be = c.le;
        // An odd last byte has no partner and stays where it is.
        for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
        EXPECT_EQ(conv(c.le, true, c.cap), c.want) << c.what;
        EXPECT_EQ(conv(be, false, c.cap), c.want) << c.what << " (big-endian)";
    }
}
