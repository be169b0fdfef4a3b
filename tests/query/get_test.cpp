/*
 * Exercises tag queries at two levels: single directory entries rendered to text by ifd_get_value,
 * and whole files asked by name or number through ravelin_get, ravelin_get_many, ravelin_get_typed
 * and ravelin_query_known. The files are built from the fx helpers, written to temporary paths and
 * then queried. The tests share the default context, whose result and error texts are overwritten
 * from call to call. They therefore plant stale text before a call and copy or compare an answer
 * before making the next one. An empty answer alone does not mean failure, so the error text is
 * checked beside it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "query/query.h"
#include "ravelin.h"

using namespace ravelin;
using fx::Bytes;

namespace {

// The shifts fix the byte order as little-endian whatever the host: 38 becomes 26 00 00 00 in hex.
// The hand-made entries are rendered from this order.
Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// Numerator first, then denominator, 8 bytes in all. Signed fractions use the same helper through
// a cast, so -1 is passed as 4294967295 and stored as FF FF FF FF.
Bytes frac(uint32_t n, uint32_t d) { return fx::cat({le32(n), le32(d)}); }

// Wraps the value in a directory of one entry and looks its tag up again. The lookup must return 1
// even when the text comes out empty: a value that cannot be rendered still counts as found.
std::string render(uint16_t tag, uint16_t type, uint32_t count, const Bytes &data) {
    Bytes held = data.empty() ? Bytes{0xAA} : data;  // a stored entry always owns a block
    // The length comes from data, not from held, so an entry without bytes claims 0 while its
    // pointer stays valid. Reading the filler anyway would show up, for a BYTE, as 170 instead of
    // an empty text.
    IfdEntry e{tag, type, count, held.data(), data.size()};
    char out[VALUE_SIZE];
    // The buffer starts without a NUL, so the terminator that std::string relies on below has to
    // come from ifd_get_value itself.
    std::memset(out, 'j', sizeof out);
    EXPECT_EQ(ifd_get_value(&e, 1, tag, out), 1);
    return std::string(out);
}

// Writes the bytes and queries the file, with the error text poisoned first.
std::string get(const Bytes &file, const char *query, const char *name = "q.bin") {
    // Callers that do not pass a name share one temporary file, which each call rewrites before
    // querying it.
    std::string p = fx::temp_path(name);
    fx::write_file(p, file);
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    const char *r = ravelin_get(p.c_str(), query);
    // This compares pointers, not text: the answer is the context's own buffer. Returning it as a
    // std::string copies it, so a later query cannot change an answer already taken.
    EXPECT_EQ(r, default_ctx().result);
    EXPECT_STREQ(ravelin_last_error(), "") << query;
    return r;
}

}  // namespace

TEST(IfdGetValue, RenderingByTypeAndCount) {
    // The explicit length is needed because the literal holds NULs: 8 bytes of character code plus
    // 5 letters make 13. Without it the string would stop after "ASCII".
    std::string comment = std::string("ASCII\0\0\0Hello", 13);
    // With its NUL this makes 5001 bytes, well over the 4095 characters that an answer can carry.
    Bytes long_ascii(5000, 'a');
    long_ascii.push_back(0);
    Bytes many;
    // Seventeen fractions are one more than a rendered list shows, so 17/1 must be missing from
    // the expected text.
    for (uint32_t i = 1; i <= 17; i++) many = fx::cat({many, frac(i, 1)});
    // Hex output stops after 256 input bytes, which is 512 digits. The row that uses this text
    // supplies 300 bytes of 0xAB.
    std::string ab256;
    for (int i = 0; i < 256; i++) ab256 += "ab";
    // The declared count is kept apart from the data, so a row can claim more than it holds. Two
    // shortfalls differ: a rational list drops an incomplete fraction, so 11 bytes give just
    // "40/1", while a SHORT array prints the bytes it has, so 3 bytes give "080008".
    struct Case {
        const char *what;
        uint16_t tag, type;
        uint32_t count;
        Bytes data;
        std::string want;
    } cases[] = {
        {"ASCII", 0x010F, 2, 4, fx::bytes(std::string("ABC\0", 4)), "ABC"},
        {"ASCII without a NUL", 0x010F, 2, 3, fx::bytes("ABC"), "ABC"},
        {"ASCII cut at 4095", 0x010E, 2, 5001, long_ascii, std::string(4095, 'a')},
        {"UserComment prefix skipped", 0x9286, 2, 13, fx::bytes(comment), "Hello"},
        {"UserComment of 8 bytes kept", 0x9286, 2, 8, fx::bytes("ABCDEFGH"), "ABCDEFGH"},
        {"UNDEFINED UserComment, ASCII code", 0x9286, 7, 12, fx::bytes(std::string("ASCII\0\0\0hi\0\0", 12)), "hi"},
        {"UNDEFINED UserComment, undefined code", 0x9286, 7, 10, fx::bytes(std::string(8, '\0') + "hi"), "hi"},
        {"UNDEFINED UserComment, code only", 0x9286, 7, 8, Bytes(8, 0), ""},
        {"UNICODE UserComment as UTF-8", 0x9286, 7, 16,
         fx::bytes(std::string("UNICODE\0h\0\xe9\0\0\0\0\0", 16)), "h\xc3\xa9"},
        {"UNICODE UserComment with a byte-order mark", 0x9286, 7, 14,
         fx::bytes(std::string("UNICODE\0\xfe\xff\0h\0i", 14)), "hi"},
        {"JIS UserComment as its bytes", 0x9286, 7, 11, fx::bytes(std::string("JIS\0\0\0\0\0\x1b$B", 11)), "\x1b$B"},
        {"BYTE XPTitle as UTF-8", 0x9C9B, 1, 10, fx::bytes(std::string("T\0\xe9\0\x3d\xd8\xf7\xdc\0\0", 10)),
         "T\xc3\xa9\xf0\x9f\x93\xb7"},
        {"BYTE XPAuthor of one character", 0x9C9D, 1, 2, fx::bytes(std::string("A\0", 2)), "A"},
        {"ASCII XPSubject stays text", 0x9C9F, 2, 4, fx::bytes(std::string("abc\0", 4)), "abc"},
        {"UNDEFINED XPComment stays hex", 0x9C9C, 7, 2, fx::bytes(std::string("A\0", 2)), "4100"},
        {"BYTE", 0x0001, 1, 1, {255}, "255"},
        {"SBYTE", 0x0001, 6, 1, {0x80}, "-128"},
        {"SHORT", 0x0112, 3, 1, {6, 0}, "6"},
        {"SHORT max", 0xA001, 3, 1, {0xFF, 0xFF}, "65535"},
        {"LONG", 0x8769, 4, 1, le32(38), "38"},
        {"LONG max", 0x0100, 4, 1, le32(4294967295u), "4294967295"},
        {"RATIONAL integral", 0x011A, 5, 1, frac(72, 1), "72"},
        {"RATIONAL 1/200", 0x829A, 5, 1, frac(1, 200), "0.005"},
        {"RATIONAL 28/10", 0x829D, 5, 1, frac(28, 10), "2.8"},
        {"RATIONAL 10/3", 0x829D, 5, 1, frac(10, 3), "3.33333"},
        {"RATIONAL max", 0x829D, 5, 1, frac(4294967295u, 1), "4294967295"},
        {"RATIONAL 5/0", 0x829D, 5, 1, frac(5, 0), "0"},
        {"SRATIONAL -1/3", 0x9204, 10, 1, frac(static_cast<uint32_t>(-1), 3), "-0.333333"},
        {"SRATIONAL -4/2", 0x9204, 10, 1, frac(static_cast<uint32_t>(-4), 2), "-2"},
        {"RATIONAL count 0", 0x829D, 5, 0, {}, ""},
        {"RATIONAL list", 0x0002, 5, 3, fx::cat({frac(40, 1), frac(26, 1), frac(4612, 100)}),
         "40/1,26/1,4612/100"},
        {"SRATIONAL list", 0x0002, 10, 2, fx::cat({frac(static_cast<uint32_t>(-1), 2), frac(3, 4)}),
         "-1/2,3/4"},
        {"RATIONAL list cut at 16", 0x0002, 5, 17, many,
         "1/1,2/1,3/1,4/1,5/1,6/1,7/1,8/1,9/1,10/1,11/1,12/1,13/1,14/1,15/1,16/1"},
        {"BYTE array", 0x0000, 1, 4, {2, 3, 0, 0}, "02030000"},
        {"UNDEFINED", 0x9000, 7, 4, fx::bytes("0232"), "30323332"},
        {"SHORT array", 0x0102, 3, 3, {8, 0, 8, 0, 8, 0}, "080008000800"},
        {"SHORT count 0", 0x0102, 3, 0, {}, ""},
        {"UNDEFINED cut at 256 bytes", 0x927C, 7, 300, Bytes(300, 0xAB), ab256},
        {"DOUBLE held without bytes", 0x0001, 12, 1, {}, ""},
        // Values that lay outside their TIFF block are held with fewer bytes
        // than type and count call for: never read past len.
        {"short SHORT", 0x0112, 3, 1, {6}, ""},
        {"short LONG", 0x0100, 4, 1, {1, 2, 3}, ""},
        {"BYTE without its byte", 0x0001, 1, 1, {}, ""},
        {"short RATIONAL", 0x829A, 5, 1, {1, 0, 0, 0}, ""},
        {"RATIONAL list shorter than its count", 0x0002, 5, 3, fx::cat({frac(40, 1), Bytes{1, 2, 3}}),
         "40/1"},
        {"SHORT array shorter than its count", 0x0102, 3, 3, {8, 0, 8}, "080008"},
    };
    // One number is printed in decimal, several rationals as a list of n/d, other arrays as hex. A
    // single fraction gets six significant digits, 10/3 giving 3.33333, but a whole result keeps
    // its digits up to 4294967295, and a zero denominator gives "0". In the XPTitle row the bytes
    // 3D D8 F7 DC are the surrogates D83D DCF7, that is U+1F4F7, hence the four UTF-8 bytes F0 9F
    // 93 B7.
    for (const Case &c : cases)
        EXPECT_EQ(render(c.tag, c.type, c.count, c.data), c.want) << c.what;
}

TEST(IfdGetValue, FirstMatchAnswersAndAbsentTagLeavesOutUntouched) {
    Bytes a = fx::bytes(std::string("A\0", 2)), b = fx::bytes(std::string("B\0", 2));
    // Two entries carry 0x010F with different values, so the answer tells which was taken: "A" is
    // the earlier one, "B" would mean that the search ran on past the first match.
    IfdEntry items[] = {{0x0110, 2, 2, a.data(), 2}, {0x010F, 2, 2, a.data(), 2}, {0x010F, 2, 2, b.data(), 2}};
    char out[VALUE_SIZE] = "untouched";
    EXPECT_EQ(ifd_get_value(items, 3, 0x0131, out), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(ifd_get_value(items, 0, 0x010F, out), 0);
    // A negative count has to act as an empty directory. Taken as unsigned it would become a huge
    // number and the search would leave the array.
    EXPECT_EQ(ifd_get_value(items, -1, 0x010F, out), 0);
    EXPECT_STREQ(out, "untouched");
    // The same buffer is used after the failed lookups, so this also shows that a hit replaces the
    // old text including its end.
    EXPECT_EQ(ifd_get_value(items, 3, 0x010F, out), 1);
    EXPECT_STREQ(out, "A");
}

namespace {

// A JPEG whose EXIF, GPS and IPTC blocks hold one of everything the query
// forms reach.
Bytes rich_jpeg(bool big_endian) {
    using fx::TiffDir;
    // The third member of an entry is the index of the directory it points to in the list given to
    // fx::tiff below. 0x8769 leads to index 1 and 0x8825 to index 2, so reordering that list would
    // swap EXIF and GPS.
    TiffDir ifd0{{{0x010F, fx::ascii("Canon")},
                  {0x0112, fx::shorts({6})},
                  {0x0102, fx::shorts({8, 8, 8})},
                  {0x8769, {}, 1},
                  {0x8825, {}, 2}}};
    // Both WhiteBalance ids are present with different values, 1 under 0xA403 and 7 under 0xFE4E.
    // The expected answer "1" shows which id wins. The type 7 value "ab" comes back as hex,
    // "6162".
    TiffDir exif{{{0x829A, fx::rationals({{1, 200}})},
                  {0xA403, fx::shorts({1})},
                  {0xFE4E, fx::shorts({7})},
                  {0x8773, fx::bytes_(7, fx::bytes("ab"))}}};
    // Tags 1 and 2 occur in no other directory here, so a bare number such as 0x0002 can only be
    // answered from GPS.
    TiffDir gps{{{0x0001, fx::ascii("N")}, {0x0002, fx::rationals({{40, 1}, {26, 1}, {4612, 100}})}}};
    // Dataset 2:25 appears twice so that the first item, "one", can be told from the second. Item
    // 2:0 starts with a NUL, which makes its text answer empty although the item exists. Record 4
    // repeats dataset number 25, so a lookup that ignored the record would return "one" for 4:25.
    Bytes iim = fx::cat({fx::iim(2, 25, "one"), fx::iim(2, 25, "two"), fx::iim(2, 5, "Title"),
                         fx::iim(4, 25, "record four"), fx::iim(2, 0, std::string("\0\4", 2))});
    // The body is surrounded by a packet wrapper and line breaks. The xmp query must return the
    // body without either, so "<x:xmpmeta/>" is the whole answer.
    std::string packet = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta/>\n"
                         "<?xpacket end='w'?>";
    return fx::jpeg_with({fx::exif_app1(fx::tiff({ifd0, exif, gps}, big_endian)), fx::app13_iptc(iim),
                          fx::xmp_app1(packet)});
}

}  // namespace

TEST(RavelinGet, QueryFormsInBothByteOrders) {
    const std::string lat = "40/1,26/1,4612/100";
    // Tag names match in any letter case but must match whole: "Maker" does not find Make. The
    // "GPS:" prefix is stricter, since "gps:Latitude" finds nothing. Hex numbers may drop leading
    // zeros, and IPTC dataset numbers may carry them. Rows with an empty answer are well formed,
    // because get also demands an empty error text.
    struct Case {
        const char *query;
        std::string want;
    } cases[] = {
        {"Make", "Canon"}, {"make", "Canon"}, {"MAKE", "Canon"}, {"0x010F", "Canon"}, {"0x10f", "Canon"},
        {"0X010f", "Canon"}, {"Unknown_0x010F", "Canon"}, {"unknown_0x10f", "Canon"},
        {"Make and more", ""}, {"Maker", ""}, {"Model Year", ""},
        {"Orientation", "6"}, {"BitsPerSample", "080008000800"}, {"ExposureTime", "0.005"},
        {"GPSLatitude", lat}, {"Latitude", lat}, {"latitude", lat}, {"GPS:GPSLatitude", lat},
        {"GPS:Latitude", lat}, {"gps:Latitude", ""}, {"GPSLatitudeRef", "N"},
        {"0x0002", lat},  // tag 2 only in the GPS directory
        {"WhiteBalance", "1"}, {"ICC_Profile", "6162"},
        {"2:25", "one"}, {"Keywords", "one"}, {"ObjectName", "Title"}, {"2:5", "Title"},
        {"Record2_Dataset5", "Title"}, {"record2_dataset005", "Title"},
        {"4:25", "record four"}, {"Record4_Dataset25", "record four"},  // as the report names it
        {"2:0", ""},   // a value that begins with a NUL
        {"2:7", ""},   // well formed, not in the file
        {"xmp", "<x:xmpmeta/>"}, {"XMP", "<x:xmpmeta/>"},
        {"Unknown_0xBEEF", ""}, {"Nothing", ""}, {"", ""},
    };
    // The expected texts are the same for both orders. BitsPerSample is stored as 00 08 in an MM
    // block, yet answers 0800 as in an II block, so the hex of a query does not follow the file's
    // byte order.
    for (bool be : {false, true}) {
        Bytes file = rich_jpeg(be);
        for (const Case &c : cases)
            EXPECT_EQ(get(file, c.query), c.want) << c.query << (be ? " (MM)" : " (II)");
    }
}

// The function judges a query without any file. A result of 1 means that the name or number is
// understood, not that a value exists; 0 with an empty error leaves the query to PNG keywords.
TEST(RavelinQueryKnown, EveryFormGetResolvesAndNoPngKeyword) {
    struct Case {
        const char *query;
        int known;
    } cases[] = {
        // answered by a file (see QueryFormsInBothByteOrders)
        {"Make", 1}, {"MAKE", 1}, {"0x10f", 1}, {"Unknown_0x010F", 1}, {"GPS:Latitude", 1}, {"Latitude", 1},
        {"GPS:GPSLatitude", 1}, {"Keywords", 1}, {"2:25", 1}, {"Record4_Dataset25", 1}, {"XMP", 1},
        {"ICC_Profile", 1}, {"WhiteBalance", 1},
        // known, whether or not a file holds them
        {"Unknown_0xBEEF", 1}, {"2:7", 1}, {"LensModel", 1}, {"GPSImgDirection", 1}, {"By-line", 1},
        // what only a PNG keyword can answer
        {"Mkae", 0}, {"Maker", 0}, {"Make and more", 0}, {"gps:Latitude", 0}, {"GPS", 0}, {"Comment", 0},
        {"Creation Time", 0}, {"", 0},
    };
    // The result text is seeded once before the loop and checked after it, since asking whether a
    // query is known must not disturb an answer the caller may still be reading.
    std::snprintf(default_ctx().result, RESULT_SIZE, "kept");
    for (const Case &c : cases) {
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        EXPECT_EQ(ravelin_query_known(c.query), c.known) << c.query;
        EXPECT_STREQ(ravelin_last_error(), "") << c.query;
    }
    EXPECT_STREQ(default_ctx().result, "kept");
    // Here 0 comes with an error text, unlike the unknown names above. A caller has to look at
    // ravelin_last_error to tell a malformed query from an unknown one.
    EXPECT_EQ(ravelin_query_known("0x1G"), 0);
    EXPECT_STREQ(ravelin_last_error(), "malformed query: '0x1G'");
    EXPECT_EQ(ravelin_query_known(nullptr), 0);
    EXPECT_STREQ(ravelin_last_error(), "tag_name is NULL");
}

TEST(RavelinGet, MalformedNumericQueriesAnswerNothingWithAnError) {
    std::string p = fx::temp_path("malformed.jpg");
    // The file really holds values such as 2:25, so an empty answer to "2:25x" comes from the
    // rejected syntax and not from missing data.
    fx::write_file(p, rich_jpeg(false));
    // Several of these would pass a careless parser. Cut to 8 bits, 2:376 would become 2:120 and
    // 256:1 would become 0:1; cut to 16 bits, 0x1FFFF would become 0xFFFF. Signs and blanks, as in
    // "2:-5" and "2: 25", are what the strtol family accepts but a query may not contain.
    for (const char *q : {"0x", "0x1G", "0x1FFFF", "0x-1", "0x 10", "0x10 ", "Unknown_0x", "Unknown_0xA434x",
                          "2:", ":5", "2:376", "256:1", "2:25x", "2:-5", "2: 25", "Record2_Dataset",
                          "Record2_Dataset256", "Record2", "Record2_Set5"}) {
        // Both texts are planted again for each query. Otherwise the empty answer and the message
        // could be left over from the query before.
        std::snprintf(default_ctx().result, RESULT_SIZE, "stale");
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        EXPECT_STREQ(ravelin_get(p.c_str(), q), "") << q;
        EXPECT_EQ(std::string(ravelin_last_error()), std::string("malformed query: '") + q + "'");
    }
}

TEST(RavelinGet, SecondIdsAndIptcFallbacks) {
    // Only the second WhiteBalance id, and ICC_Profile only as IPTC 3:66.
    Bytes tiff = fx::tiff({fx::TiffDir{{{0x8769, {}, 1}}}, fx::TiffDir{{{0xFE4E, fx::shorts({7})}}}});
    Bytes file = fx::jpeg_with({fx::exif_app1(tiff), fx::app13_iptc(fx::iim(3, 66, "icc"))});
    // With 0xA403 absent the lookup goes on to the second id and returns its 7. The rich JPEG
    // covers the opposite case, where both ids are present.
    EXPECT_EQ(get(file, "WhiteBalance"), "7");
    // The EXIF entry 0x8773 is missing here, so the name is resolved through IPTC, and the answer
    // is the item's text rather than hex.
    EXPECT_EQ(get(file, "ICC_Profile"), "icc");
    EXPECT_EQ(get(file, "xmp"), "");
}

TEST(RavelinGet, UnicodeUserCommentInTheByteOrderOfItsBlock) {
    for (bool be : {false, true}) {
        // The same two characters, h and U+00E9, are written in the order of the enclosing TIFF
        // block. There is no byte-order mark, so decoding with the wrong order would turn h into
        // U+6800.
        std::string utf16 = be ? std::string("\0h\0\xe9", 4) : std::string("h\0\xe9\0", 4);
        Bytes tiff = fx::tiff({fx::TiffDir{{{0x8769, {}, 1}}},
                               fx::TiffDir{{{0x9286, fx::bytes_(7, fx::bytes(std::string("UNICODE\0", 8) + utf16))}}}},
                              be);
        Bytes file = fx::jpeg_with({fx::exif_app1(tiff)});
        EXPECT_EQ(get(file, "UserComment"), "h\xc3\xa9") << (be ? "MM" : "II");
        std::string p = fx::temp_path("uc.jpg");
        fx::write_file(p, file);
        // The full report has to decode the comment as the single query does. It is searched for
        // the name and value together, which keeps the check independent of the rest of the JSON.
        EXPECT_NE(std::string(ravelin_read(p.c_str())).find("\"UserComment\":\"h\xc3\xa9\""), std::string::npos)
            << (be ? "MM" : "II");
    }
}

TEST(RavelinGet, ExifTagsPreferredOverOlderVendorTagsOfTheSameName) {
    // The older ids are spread over both directories, 0xFDE8 in the first and 0xFDE9 in the EXIF
    // one, and must be found in either when no EXIF tag of that name exists.
    Bytes vendor_only = fx::tiff({fx::TiffDir{{{0x8769, {}, 1}, {0xFDE8, fx::ascii("old owner")}}},
                                  fx::TiffDir{{{0xA434, fx::ascii("EF50mm")}, {0xFDE9, fx::ascii("old sn")}}}});
    // The older serial number stands in the first directory, ahead of the pointer to the EXIF one.
    // Taking whichever came first in the file would answer "old sn"; the choice must go by id.
    Bytes both = fx::tiff({fx::TiffDir{{{0xFDE9, fx::ascii("old sn")}, {0x8769, {}, 1}}},
                           fx::TiffDir{{{0xA431, fx::ascii("new sn")}, {0xA430, fx::ascii("new owner")}}}});
    Bytes a = fx::jpeg_with({fx::exif_app1(vendor_only)});
    Bytes b = fx::jpeg_with({fx::exif_app1(both)});
    EXPECT_EQ(get(a, "LensModel"), "EF50mm");
    EXPECT_EQ(get(a, "OwnerName"), "old owner");
    EXPECT_EQ(get(a, "SerialNumber"), "old sn");
    EXPECT_EQ(get(b, "SerialNumber"), "new sn");
    EXPECT_EQ(get(b, "OwnerName"), "new owner");
}

TEST(RavelinGet, PngKeywords) {
    // Keywords are compared without regard to letter case, and the shorter of query and key may
    // end where the other has a space. "Creation" thus finds "Creation Time", while "Creat" stops
    // inside a word and "Creation Date" differs after the space.
    Bytes file = fx::png_with({fx::text_chunk("Creation Time", "2024"), fx::text_chunk("xmp", "plain"),
                               fx::text_chunk("Comment", std::string(5000, 'c'))});
    EXPECT_EQ(get(file, "Creation"), "2024");
    EXPECT_EQ(get(file, "creation time"), "2024");
    EXPECT_EQ(get(file, "Creation Time zone"), "2024");  // the key ends where the query has a space
    EXPECT_EQ(get(file, "Creation Date"), "");
    EXPECT_EQ(get(file, "Creat"), "");
    EXPECT_EQ(get(file, "xmp"), "plain");  // no XMP packet: falls through to the keywords
    // PNG text obeys the same limit of 4095 characters as the EXIF values above.
    EXPECT_EQ(get(file, "Comment"), std::string(4095, 'c'));
}

// A PNG query is answered from the metadata before the image data when it
// is found there; what only follows the image data is still found, alone or
// among other queries, and a query that nothing answers is no error.
TEST(RavelinGet, PngMetadataBeforeAndAfterTheImageData) {
    // The GPS directory sits at index 1 and gives 10 degrees north without a longitude, so one
    // block can serve both the tag queries and the position checks below.
    Bytes exif = fx::tiff({{{{0x010F, fx::ascii("Maker")}, {0x8825, {}, 1}}},
                           {{{0x0001, fx::ascii("N")}, {0x0002, fx::rationals({{10, 1}, {0, 1}, {0, 1}})}}}});
    std::vector<Bytes> chunks = {fx::chunk("eXIf", exif), fx::text_chunk("Title", "before")};
    // Four chunks of 70000 bytes put 280000 bytes between the two groups of metadata. The filler
    // is not a zlib stream, so the answers have to come without decoding pixels.
    for (int i = 0; i < 4; i++) chunks.push_back(fx::chunk("IDAT", Bytes(70000, 0x12)));
    chunks.push_back(fx::text_chunk("Comment", "after"));
    // A second Title after the image data checks that reading further does not replace the answer
    // already found before it.
    chunks.push_back(fx::text_chunk("Title", "second"));
    Bytes png = fx::png_with(chunks);
    std::string p = fx::temp_path("before-after.png");
    fx::write_file(p, png);
    for (bool memory : {false, true}) {
        // This local get hides the helper of the same name and switches between file and memory
        // input. It returns a copy, so the answers survive later calls.
        auto get = [&](const char *tag) {
            set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
            return std::string(memory ? ravelin_get_mem(png.data(), png.size(), tag) : ravelin_get(p.c_str(), tag));
        };
        EXPECT_EQ(get("Make"), "Maker") << memory;
        EXPECT_EQ(get("Title"), "before") << "the first occurrence answers";
        EXPECT_EQ(get("Comment"), "after");
        EXPECT_EQ(get("Artist"), "");
        EXPECT_STREQ(default_ctx().err, "");
        // Comment forces the reading past the image data while the other two are answered before
        // it. Title must still be "before", and the values follow the order of the queries, not of
        // the chunks.
        const char *tags[] = {"Make", "Comment", "Title"};
        const char *values[3];
        ASSERT_EQ(memory ? ravelin_get_many_mem(png.data(), png.size(), tags, 3, values)
                         : ravelin_get_many(p.c_str(), tags, 3, values), 1);
        EXPECT_STREQ(values[0], "Maker");
        EXPECT_STREQ(values[1], "after");
        EXPECT_STREQ(values[2], "before");
    }
    EXPECT_STREQ(ravelin_gps(p.c_str()), "{\"lat\":10.000000}");
    // A position only after the image data is found too.
    Bytes late = fx::png_with({fx::chunk("IDAT", Bytes(70000, 0x12)), fx::chunk("eXIf", exif)});
    EXPECT_STREQ(ravelin_gps_mem(late.data(), late.size()), "{\"lat\":10.000000}");
    EXPECT_STREQ(ravelin_get_mem(late.data(), late.size(), "Make"), "Maker");
}

TEST(RavelinGet, BmpAnswersNothingWithoutError) {
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    // A BMP is accepted as an image that has no tags to offer. The caller sees an empty text and a
    // cleared error, as for an absent tag.
    EXPECT_STREQ(ravelin_get(fx::sample("rgb24.bmp").c_str(), "Make"), "");
    EXPECT_STREQ(ravelin_last_error(), "");
}

TEST(RavelinGet, Failures) {
    std::snprintf(default_ctx().result, RESULT_SIZE, "stale");
    // Even on a NULL argument the function returns its buffer, emptied, instead of a null pointer,
    // so callers can use the result as a string without testing it.
    EXPECT_EQ(ravelin_get(nullptr, "Make"), default_ctx().result);
    EXPECT_STREQ(default_ctx().result, "");
    EXPECT_STREQ(ravelin_last_error(), "input/tag_name is NULL");
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    EXPECT_STREQ(ravelin_get(fx::sample("canon-a20.jpg").c_str(), nullptr), "");
    EXPECT_STREQ(ravelin_last_error(), "input/tag_name is NULL");
    EXPECT_STREQ(ravelin_get("/nonexistent/x.jpg", "Make"), "");
    EXPECT_STREQ(ravelin_last_error(), "cannot read /nonexistent/x.jpg: No such file or directory");
}

TEST(RavelinGetMany, FullAnswersPackedAndFailuresEmptyEveryValue) {
    // The largest answers the most queries can ask: 256 XMP bodies cut at
    // 4095 characters fill the result text exactly.
    std::string p = fx::temp_path("big-xmp.jpg");
    // The body of 9000 characters is longer than one answer may be, so each xmp query gets its
    // first 4095 characters.
    fx::write_file(p, fx::jpeg_with({fx::xmp_app1(std::string(9000, 'x'))}));
    std::vector<const char *> tags(RAVELIN_GET_MANY_MAX, "xmp");
    // The last query names a tag that this file does not hold. It must still receive its own empty
    // string after 255 answers of full length.
    tags.back() = "Make";
    std::vector<const char *> values(tags.size(), "stale");
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    ASSERT_EQ(ravelin_get_many(p.c_str(), tags.data(), tags.size(), values.data()), 1);
    EXPECT_STREQ(ravelin_last_error(), "");
    // The pointers must all stay valid together, so they are compared only after the call has
    // filled the whole array. ASSERT stops at the first mismatch, sparing the log hundreds of long
    // texts.
    for (std::size_t i = 0; i + 1 < values.size(); i++) ASSERT_EQ(values[i], std::string(4095, 'x')) << i;
    EXPECT_STREQ(values.back(), "");

    // The count is separate from the tags so that a row can exceed the limit. In the malformed row
    // the path does not exist either: the expected message shows that queries are checked before
    // the file is opened, and that the first bad one, "2:", is named rather than "0x".
    struct Case {
        const char *what, *input;
        std::vector<const char *> tags;
        std::size_t count;
        const char *err;
    } cases[] = {
        {"NULL input", nullptr, {"Make"}, 1, "input/tags/values is NULL"},
        {"NULL tag", p.c_str(), {"Make", nullptr}, 2, "tags[1] is NULL"},
        {"malformed before the file is read", "/nonexistent/x.jpg", {"Make", "2:", "0x"}, 3,
         "malformed query: '2:'"},
        {"unreadable file", "/nonexistent/x.jpg", {"Make", "Model"}, 2,
         "cannot read /nonexistent/x.jpg: No such file or directory"},
        {"too many", p.c_str(), tags, RAVELIN_GET_MANY_MAX + 1, "too many tags (257; at most 256)"},
    };
    for (Case &c : cases) {
        // Pads the array so that it really has as many elements as the count claims; for the row
        // over the limit it grows from 256 to 257.
        c.tags.resize(std::max(c.tags.size(), c.count), "Make");
        std::vector<const char *> out(c.count, "stale");
        EXPECT_EQ(ravelin_get_many(c.input, c.tags.data(), c.count, out.data()), 0) << c.what;
        EXPECT_STREQ(ravelin_last_error(), c.err) << c.what;
        // For the call with 257 queries only the first 256 values are expected to be emptied, so
        // the check stops at the limit.
        for (std::size_t i = 0; i < std::min<std::size_t>(c.count, RAVELIN_GET_MANY_MAX); i++)
            EXPECT_STREQ(out[i], "") << c.what << " " << i;
    }
    EXPECT_EQ(ravelin_get_many(p.c_str(), nullptr, 1, values.data()), 0);
    EXPECT_STREQ(ravelin_last_error(), "input/tags/values is NULL");
    EXPECT_EQ(ravelin_get_many_mem("BM", 2, tags.data(), 1, nullptr), 0);
    EXPECT_STREQ(ravelin_last_error(), "tags/values is NULL");
    // No queries still reads the file.
    EXPECT_EQ(ravelin_get_many("/nonexistent/x.jpg", tags.data(), 0, values.data()), 0);
    EXPECT_EQ(ravelin_get_many(p.c_str(), tags.data(), 0, values.data()), 1);
}

// The typed answers of queries of one file, each "" or a JSON object.
std::vector<std::string> typed(const std::string &path, const std::vector<const char *> &tags) {
    // The stale pointers would show through in the returned strings if the call left a value
    // unset. Both checks below apply to whatever queries the caller passes, including those
    // without an answer.
    std::vector<const char *> values(tags.size(), "stale");
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    EXPECT_EQ(ravelin_get_typed(path.c_str(), tags.data(), tags.size(), values.data()), 1);
    EXPECT_STREQ(ravelin_last_error(), "");
    return {values.begin(), values.end()};
}

TEST(RavelinGetTyped, StoredTypeCountAndBytesInTheOrderOfTheBlock) {
    std::string p = fx::temp_path("typed.jpg");
    for (bool be : {false, true}) {
        fx::write_file(p, rich_jpeg(be));
        // Holds two placeholders, for type and count. The byte order is part of the text because
        // the hex that follows is given as stored in the file.
        std::string head = be ? R"({"type":%s,"count":%s,"order":"MM",)" : R"({"type":%s,"count":%s,"order":"II",)";
        auto entry = [&](const char *type, const char *count, const char *rest) {
            // Works on a copy so that head can be reused. Each find returns the first placeholder
            // left, so the type must be filled in before the count.
            std::string h = head;
            h.replace(h.find("%s"), 2, type);
            h.replace(h.find("%s"), 2, count);
            return h + rest;
        };
        // The order matches the list of queries below. Unlike the text answers, the hex keeps the
        // file's order: 1/200 is 00000001 000000c8 in MM and 01000000 c8000000 in II. IPTC and XMP
        // answers carry neither order nor tag. Item 2:0, an empty text for ravelin_get, appears
        // here as 0004.
        std::vector<std::string> want = {
            entry("2", "6", R"("place":"ifd0","tag":271,"hex":"43616e6f6e00"})"),
            entry("3", "3", be ? R"("place":"ifd0","tag":258,"hex":"000800080008"})"
                               : R"("place":"ifd0","tag":258,"hex":"080008000800"})"),
            entry("5", "1", be ? R"("place":"exif","tag":33434,"hex":"00000001000000c8"})"
                               : R"("place":"exif","tag":33434,"hex":"01000000c8000000"})"),
            entry("5", "3", be ? R"("place":"gps","tag":2,"hex":"00000028000000010000001a000000010000120400000064"})"
                               : R"("place":"gps","tag":2,"hex":"28000000010000001a000000010000000412000064000000"})"),
            entry("7", "2", R"("place":"exif","tag":34675,"hex":"6162"})"),
            // Text items as get gives them, before its cut at a NUL.
            R"({"type":2,"count":3,"place":"iptc","hex":"6f6e65"})",
            R"({"type":2,"count":2,"place":"iptc","hex":"0004"})",
            R"({"type":2,"count":12,"place":"xmp","hex":"3c783a786d706d6574612f3e"})",
            "",
        };
        EXPECT_EQ(typed(p, {"Make", "BitsPerSample", "ExposureTime", "0x0002", "ICC_Profile", "Keywords",
                            "2:0", "xmp", "Nothing"}),
                  want)
            << (be ? "MM" : "II");
    }
}

TEST(RavelinGetTyped, LongValuesTakeTheRoomTheOthersLeave) {
    // 256 XMP bodies of 9000 bytes cannot all be given whole: the first
    // ones are, the rest are cut, and the last query still gets its answer.
    std::string p = fx::temp_path("typed-big.jpg");
    fx::write_file(p, fx::jpeg_with({fx::xmp_app1(std::string(9000, 'x'))}));
    std::vector<const char *> tags(RAVELIN_GET_MANY_MAX, "xmp");
    tags.back() = "Make";
    std::vector<std::string> got = typed(p, tags);
    // The count states the stored size, 9000 bytes, and an uncut answer spells them as 18000 hex
    // digits.
    std::string whole = R"({"type":2,"count":9000,"place":"xmp","hex":")";
    for (int i = 0; i < 9000; i++) whole += "78";
    EXPECT_EQ(got[0], whole + R"("})");
    std::size_t total = 0, cut = 0;
    for (std::size_t i = 0; i + 1 < got.size(); i++) {
        // Adds one for the NUL behind each text, since the terminators take room in the shared
        // result too.
        total += got[i].size() + 1;
        // A cut answer still reports the full count of 9000, so a caller learns the real size and
        // recognises the loss by the "cut" member. The remaining answers must equal the first one
        // exactly.
        if (got[i].ends_with(R"(","cut":true})")) {
            cut++;
            EXPECT_TRUE(got[i].starts_with(R"({"type":2,"count":9000,"place":"xmp","hex":"78)")) << i;
        } else {
            EXPECT_EQ(got[i], got[0]) << i;
        }
    }
    // Guards the test itself: if everything fitted, the branch for cut answers would never have
    // run.
    EXPECT_GT(cut, 0u);
    EXPECT_LE(total, std::size_t{RAVELIN_RESULT_BYTES});
    EXPECT_EQ(got.back(), "");

    // Failures are those of ravelin_get_many.
    std::vector<const char *> values(2, "stale");
    const char *bad[] = {"Make", "2:"};
    EXPECT_EQ(ravelin_get_typed(p.c_str(), bad, 2, values.data()), 0);
    EXPECT_STREQ(ravelin_last_error(), "malformed query: '2:'");
    EXPECT_STREQ(values[0], "");
    EXPECT_EQ(ravelin_get_typed_mem("BM", 2, bad, 1, nullptr), 0);
    EXPECT_STREQ(ravelin_last_error(), "tags/values is NULL");
    // The same bytes asked from memory with a single query must give the uncut answer again, equal
    // to the first one from the file.
    std::string jpeg = fx::str(fx::read_file(p));
    ASSERT_EQ(ravelin_get_typed_mem(jpeg.data(), jpeg.size(), tags.data(), 1, values.data()), 1);
    EXPECT_EQ(values[0], got[0]);
}

TEST(RavelinGet, EveryAllocationFailureIsClean) {
    std::string p = fx::temp_path("oom.jpg");
    fx::write_file(p, rich_jpeg(false));
    bool saw_oom = false;
    // Makes the first allocation fail, then the second, and so on. The loop has no bound of its
    // own; it ends once n exceeds the number of allocations the query makes, so that no failure is
    // triggered.
    for (long n = 1;; n++) {
        fx::fail_alloc_at(n);
        const char *r = ravelin_get(p.c_str(), "Make");
        // The flag is read and the failure switched off before any EXPECT runs, because gtest
        // allocates memory for its own messages.
        bool failed = fx::alloc_failed();
        fx::fail_alloc_at(0);
        if (!failed) {
            EXPECT_STREQ(r, "Canon");
            break;
        }
        // The copy of a value may be lost, but never half made.
        EXPECT_TRUE(std::strcmp(r, "Canon") == 0 || r[0] == 0) << n;
        // Not each failed allocation has to be reported as such, so this only records whether the
        // message appeared at all during the loop.
        if (std::strcmp(ravelin_last_error(), "out of memory") == 0) saw_oom = true;
    }
    EXPECT_TRUE(saw_oom);
}
