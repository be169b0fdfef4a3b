/*
 * Checks which slice of a raw XMP payload xmp_core picks out as the body. The table pairs an input
 * with the exact bytes wanted, covering what is skipped in front, which trailer ends the body and
 * which padding is trimmed. The loop first makes sure that the returned pointer and length lie
 * within the input, and only then compares the bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "decode/decode.h"

using namespace ravelin;

namespace {

const std::string HDR = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
const std::string META = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
const std::string END = "<?xpacket end=\"w\"?>";

}  // namespace

TEST(XmpLocator, FindsTheBodyBetweenHeaderAndTrailer) {
    using namespace std::string_literals;
    // Strings with NULs carry the s suffix, which keeps the full length; a plain literal would end
    // at the first NUL. The two cases around the 12-byte limit differ by one digit: "<a>1234567/>"
    // is 12 bytes and the trailer after it is cut, "<a>123456/>" is 11 and the trailer stays in
    // the body. Space, tab, CR and LF are trimmed at the end, while vertical tab, form feed, NUL
    // and A0 stop the trimming.
    struct Case {
        const char *what;
        std::string in;
        std::string want;
    } cases[] = {
        {"empty", "", ""},
        {"only NULs", "\0\0\0"s, ""},
        {"JPEG payload", "\0"s + HDR + "\n" + META + "\n" + END, META},
        {"padding before the trailer", HDR + META + std::string(2000, ' ') + "\n" + END + "\n",
         META},
        {"no header: leading whitespace kept", " \t<a/>\v\r\n ", " \t<a/>\v"},
        {"BOM skipped", "\xEF\xBB\xBF" + HDR + META + END, META},
        {"lone EF kept", "\xEF<a/>", "\xEF<a/>"},
        {"EF BB without BF kept", "\xEF\xBB<a/>", "\xEF\xBB<a/>"},
        {"header without '>'", "  <?xpacket begin <a", "<?xpacket begin <a"},
        {"XML declaration first", "<?xml version=\"1.0\"?>\n" + HDR + META + END,
         HDR + META},
        {"two trailers: the last one ends the body", HDR + META + END + "<b/>" + END,
         META + END + "<b/>"},
        {"trailer in capitals not recognised", HDR + META + "<?XPACKET END?>",
         META + "<?XPACKET END?>"},
        {"empty body keeps the trailer", HDR + END, END},
        {"trailer 12 bytes after the start recognised", HDR + "<a>1234567/>" + END,
         "<a>1234567/>"},
        {"trailer 11 bytes after the start not", HDR + "<a>123456/>" + END,
         "<a>123456/>" + END},
        {"trailer is the last 13 bytes", HDR + META + "<?xpacket end", META},
        {"form feed kept", HDR + "<abcdefgh/>\f \n" + END, "<abcdefgh/>\f"},
        {"only whitespace after the header", HDR + " \n\t\r", ""},
        {"mixed padding ends at a byte that is not padding", HDR + META + "\xA0" + std::string(5, '\t') +
         std::string(19, ' ') + "\r\n" + std::string(9, ' ') + END, META + "\xA0"},
        {"NUL in the padding kept", HDR + META + " \0"s + std::string(21, ' ') + END, META + " \0"s},
    };
    for (const Case &c : cases) {
        const auto *d = reinterpret_cast<const unsigned char *>(c.in.data());
        // A start value that no case wants, so an empty result passes only if the call itself
        // writes 0.
        uint64_t n = 99;
        const unsigned char *p = xmp_core(d, c.in.size(), &n);
        // The bounds come first because building a string from a pointer or length outside the
        // input would read foreign memory. Even an empty result has to point into the input.
        ASSERT_GE(p, d) << c.what;
        ASSERT_LE(p + n, d + c.in.size()) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), n), c.want) << c.what;
    }
}
