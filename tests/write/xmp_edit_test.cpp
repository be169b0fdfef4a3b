/*
 * Writes small JPEG and PNG files with known XMP packets, edits them through ravelin_edit and
 * checks what comes out. The path is the same throughout: fixture bytes go to a temporary file,
 * edit applies its operations from that input to a separate output, and the output is read back.
 * props reads it as the library's JSON report, for checks on properties; jpeg_packet takes the raw
 * packet bytes, for checks on padding and layout. Library options are set by calls that take no
 * handle, so code that turns one on sets it back to 0 afterwards.
 */
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"

using fx::Bytes;
using namespace std::string_literals;

namespace {

// Leaves rdf:RDF and x:xmpmeta open; TAIL closes them, so a packet is HEAD, some rdf:Description
// elements, then TAIL.
const std::string HEAD =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
const std::string TAIL = "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
// Eight properties in mixed notations: attributes, a plain element, a language Alt, a Bag and an
// rdf:resource. The prefix xap is bound to the namespace that the report calls xmp, so an edit of
// xmp:Rating must find xap:Rating.
const std::string PACKET =
    HEAD +
    "<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:foo=\"http://example.com/foo/\" "
    "xap:Rating=\"4\" exif:DateTimeOriginal=\"2021-06-01T10:00:00\" exif:GPSLatitude=\"48,51.5N\" "
    "foo:Mood=\"calm\"><exif:GPSLongitude>2,17.67E</exif:GPSLongitude></rdf:Description>"
    "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Abend</rdf:li><rdf:li xml:lang=\"x-default\">Evening</rdf:li>"
    "</rdf:Alt></dc:title><dc:subject><rdf:Bag><rdf:li>paris</rdf:li><rdf:li>night</rdf:li></rdf:Bag>"
    "</dc:subject><dc:source rdf:resource=\"http://example.com/a\"/></rdf:Description>" +
    TAIL;

struct Props {
    // A string value keeps its JSON quotes, so a rating of 5 is held as "5" with the quotes. Being
    // a map, it compares equal whatever order the report lists the keys in.
    std::map<std::string, std::string> members;  // key to JSON value text
};

// The report's xmp_properties of a file, member by member.
Props props(const std::string &path) {
    ravelin_set_option(RAVELIN_OPT_XMP_PROPERTIES, 1);
    std::string report = ravelin_read(path.c_str());
    ravelin_set_option(RAVELIN_OPT_XMP_PROPERTIES, 0);
    Props p;
    yyjson_doc *doc = yyjson_read(report.data(), report.size(), 0);
    yyjson_val *obj = yyjson_obj_get(yyjson_doc_get_root(doc), "xmp_properties");
    yyjson_obj_iter it = yyjson_obj_iter_with(obj);
    // A report that does not parse or has no xmp_properties leaves obj null, which the yyjson
    // calls accept; the loop then does not run and the result is empty.
    for (yyjson_val *k; yyjson_is_obj(obj) && (k = yyjson_obj_iter_next(&it));) {
        // yyjson allocates this text with malloc, so it is released with free below. A failed
        // write is stored as an empty text, which is not valid JSON and so matches no expected
        // value.
        char *v = yyjson_val_write(yyjson_obj_iter_get_val(k), 0, nullptr);
        p.members[yyjson_get_str(k)] = v ? v : "";
        std::free(v);
    }
    yyjson_doc_free(doc);
    return p;
}

std::string write_input(const std::string &name, const Bytes &bytes) {
    std::string p = fx::temp_path(name);
    fx::write_file(p, bytes);
    return p;
}

// The operations hold bare pointers to their key and value, so those texts must live until the
// call returns. The result is 1 for success and 0 for failure, with the reason in
// ravelin_last_error.
int32_t edit(const std::string &in, const std::string &out, std::vector<ravelin_edit_op> ops) {
    return ravelin_edit(in.c_str(), out.c_str(), ops.data(), ops.size());
}

// The XMP packet of a written JPEG, as its APP1 segment holds it.
std::string jpeg_packet(const Bytes &f) {
    std::string s = fx::str(f);
    // The s suffix keeps the closing NUL in the search text. Without it, the same address in a
    // namespace declaration could match.
    std::size_t at = s.find("http://ns.adobe.com/xap/1.0/\0"s);
    if (at == std::string::npos) return "";
    // The two bytes ahead of the signature are the segment length, high byte first, and count
    // themselves. Bytes 01 2C give 300, so len is 298; less the 29 bytes of signature and NUL, the
    // packet is 269 bytes. The casts stop bytes above 7F from turning negative.
    std::size_t len = (static_cast<unsigned char>(s[at - 2]) << 8 | static_cast<unsigned char>(s[at - 1])) - 2;
    return s.substr(at + 29, len - 29);
}

}  // namespace

// Each op changes its property and nothing else of the packet.
TEST(XmpEdit, ChangesOnlyTheNamedProperty) {
    for (const char *ext : {".jpg", ".png"}) {
        Bytes src = std::string(ext) == ".jpg" ? fx::jpeg_with({fx::xmp_app1(PACKET)})
                                               : fx::png_with({fx::itxt_chunk("XML:com.adobe.xmp", PACKET)});
        std::string in = write_input("xmp-in"s + ext, src), out = fx::temp_path("xmp-out"s + ext);
        Props before = props(in);
        // A wrong starting set would make each later comparison meaningless, so the test stops
        // here.
        ASSERT_EQ(before.members.size(), 8u);
        struct Case {
            ravelin_edit_op op;
            const char *key;   // the report's key of the property changed
            const char *want;  // its JSON value after, or null for gone
        } cases[] = {
            {{RAVELIN_EDIT_SET, "dc:title", "Sunset"}, "dc:title", R"({"de":"Abend","x-default":"Sunset"})"},
            {{RAVELIN_EDIT_SET, "XMP-dc:subject", "one"}, "dc:subject", R"(["one"])"},
            {{RAVELIN_EDIT_ADD, "dc:subject", "rain"}, "dc:subject", R"(["paris","night","rain"])"},
            {{RAVELIN_EDIT_REMOVE, "dc:subject", "night"}, "dc:subject", R"(["paris"])"},
            {{RAVELIN_EDIT_ADD, "XMP-dc:contributor", "Bob"}, "dc:contributor", R"(["Bob"])"},
            {{RAVELIN_EDIT_SET, "dc:creator", "Ann & Co <1>"}, "dc:creator", R"(["Ann & Co <1>"])"},
            {{RAVELIN_EDIT_SET, "dc:description", "two\nlines\ttab"}, "dc:description",
             R"({"x-default":"two\nlines\ttab"})"},
            {{RAVELIN_EDIT_SET, "xmp:Rating", "5"}, "xmp:Rating", R"("5")"},
            {{RAVELIN_EDIT_SET, "XMP-foo:Mood", "\"happy\""}, "foo:Mood", R"("\"happy\"")"},
            {{RAVELIN_EDIT_SET, "XMP-photoshop:City", "K\xC3\xB6ln"}, "photoshop:City", "\"K\xC3\xB6ln\""},
            {{RAVELIN_EDIT_REMOVE, "dc:title", nullptr}, "dc:title", nullptr},
            {{RAVELIN_EDIT_REMOVE, "XMP-exif:DateTimeOriginal", nullptr}, "exif:DateTimeOriginal", nullptr},
            {{RAVELIN_EDIT_REMOVE, "XMP-dc:nothing", nullptr}, "dc:nothing", nullptr},
        };
        for (const Case &c : cases) {
            // Each case edits the same untouched input, so no case depends on the one before it.
            ASSERT_EQ(edit(in, out, {c.op}), 1) << c.op.key << ": " << ravelin_last_error();
            Props after = props(out);
            // Comparing the whole map also catches damage to neighbouring properties. For
            // dc:nothing the erase has no effect: removing an absent property must succeed and
            // change nothing.
            Props want = before;
            if (c.want) want.members[c.key] = c.want;
            else want.members.erase(c.key);
            EXPECT_EQ(after.members, want.members) << ext << " " << c.op.key;
        }
        // A glob takes every property of its group that it matches.
        ASSERT_EQ(edit(in, out, {{RAVELIN_EDIT_REMOVE, "xmp-exif:GPS*", nullptr}}), 1);
        // One GPS property is an attribute and the other an element, so the glob must reach both
        // notations; exif:DateTimeOriginal is in the same group and has to stay.
        Props want = before;
        want.members.erase("exif:GPSLatitude");
        want.members.erase("exif:GPSLongitude");
        EXPECT_EQ(props(out).members, want.members);
    }
}

TEST(XmpEdit, FileWithoutXmpGainsAPaddedPacket) {
    std::string in = write_input("xmp-none.jpg", fx::tiny_jpeg()), out = fx::temp_path("xmp-none-out.jpg");
    ASSERT_EQ(edit(in, out, {{RAVELIN_EDIT_SET, "dc:title", "Sunset"}, {RAVELIN_EDIT_ADD, "dc:subject", "a"},
                             {RAVELIN_EDIT_ADD, "dc:subject", "b"}}),
              1)
        << ravelin_last_error();
    EXPECT_STREQ(ravelin_get(out.c_str(), "dc:title"), "Sunset");
    // The first add has to create the list and the second extend it, both within one call.
    EXPECT_STREQ(ravelin_get(out.c_str(), "dc:subject"), "a; b");
    std::string packet = jpeg_packet(fx::read_file(out));
    std::size_t end = packet.find("<?xpacket end");
    ASSERT_NE(end, std::string::npos);
    // 2 KiB of padding after the line that ends the XML.
    std::size_t pad = packet.find_last_not_of(" \n", end - 1);
    // pad is the last character of the XML. With it at 500 and the trailer at 2550, 2550 - 500 - 1
    // gives 2049: one newline and 2048 bytes of padding.
    EXPECT_EQ(end - pad - 1, 1 + 2048u);
    // Removing what is not there makes no packet.
    ASSERT_EQ(edit(in, out, {{RAVELIN_EDIT_REMOVE, "dc:title", nullptr}}), 1);
    // The output still held a packet from the edit above, so an empty result also shows that the
    // file was replaced.
    EXPECT_EQ(jpeg_packet(fx::read_file(out)), "");
}

TEST(XmpEdit, PaddingGoesWhenThePacketWouldNotFitItsSegment) {
    auto with_value = [](std::size_t n) {
        return HEAD + "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"" +
               std::string(n, 'v') + "\"/>" + TAIL;
    };
    // A JPEG segment length is at most 65535, which leaves 65504 bytes for the packet after the
    // length field and signature. The value of 64000 fits, but 64000 + 2049 bytes of padding would
    // not.
    std::string in = write_input("xmp-big.jpg", fx::jpeg_with({fx::xmp_app1(with_value(64000))}));
    std::string out = fx::temp_path("xmp-big-out.jpg");
    ASSERT_EQ(edit(in, out, {{RAVELIN_EDIT_SET, "xmp:Rating", "1"}}), 1) << ravelin_last_error();
    std::string packet = jpeg_packet(fx::read_file(out));
    EXPECT_NE(packet.find("dc:format=\"vvv"), std::string::npos);
    // Neither HEAD, TAIL nor the value holds three spaces in a row, so a match could only be
    // padding.
    EXPECT_EQ(packet.find("   "), std::string::npos);
    // Grown past one segment it cannot be written at all.
    ASSERT_EQ(edit(in, out, {{RAVELIN_EDIT_SET, "xmp:Label", std::string(2000, 'w').c_str()}}), 0);
    // The message names the output, not the input.
    EXPECT_EQ(std::string(ravelin_last_error()), "XMP packet too large for a JPEG segment: " + out);
}

TEST(XmpEdit, RefusesWhatItCannotWrite) {
    std::string broken = PACKET;
    // Both tags are 11 characters long, so only the mismatch of opening and closing tag makes the
    // packet malformed.
    broken.replace(broken.find("</dc:title>"), 11, "</dc:titel>");
    std::string bad_in = write_input("xmp-broken.jpg", fx::jpeg_with({fx::xmp_app1(broken)}));
    std::string in = write_input("xmp-ok.jpg", fx::jpeg_with({fx::xmp_app1(PACKET)}));
    // Besides the broken packet, the cases cover unknown groups, adding to something that is no
    // list, a control character XML does not allow, a broken UTF-8 sequence, and names that are a
    // glob or start with a digit.
    struct Case {
        const std::string *input;
        ravelin_edit_op op;
        std::string want;
    } cases[] = {
        {&bad_in, {RAVELIN_EDIT_SET, "dc:title", "x"}, "XMP packet cannot be parsed: " + bad_in},
        {&bad_in, {RAVELIN_EDIT_ADD, "dc:subject", "x"}, "XMP packet cannot be parsed: " + bad_in},
        {&bad_in, {RAVELIN_EDIT_REMOVE, "XMP-exif:GPS*", nullptr}, "XMP packet cannot be parsed: " + bad_in},
        {&in, {RAVELIN_EDIT_SET, "XMP-nope:Thing", "x"}, "set: unknown XMP group in 'XMP-nope:Thing'"},
        {&in, {RAVELIN_EDIT_ADD, "dc:title", "x"}, "add: dc:title is not a Bag or Seq"},
        {&in, {RAVELIN_EDIT_ADD, "xmp:Rating", "x"}, "add: xmp:Rating is not a Bag or Seq"},
        {&in, {RAVELIN_EDIT_ADD, "Artist", "x"}, "add: Artist is not repeatable"},
        {&in, {RAVELIN_EDIT_SET, "dc:title", "bell\x07"}, "set: invalid value for dc:title: 'bell\x07'"},
        {&in, {RAVELIN_EDIT_SET, "dc:title", "\xC3("}, "set: invalid value for dc:title: '\xC3('"},
        {&in, {RAVELIN_EDIT_SET, "XMP-dc:ti*", "x"}, "set: XMP-dc:ti* cannot be set from text"},
        {&in, {RAVELIN_EDIT_SET, "XMP-dc:1st", "x"}, "set: XMP-dc:1st cannot be set from text"},
    };
    std::string out = fx::temp_path("xmp-refused.jpg");
    for (const Case &c : cases) {
        // Clears the path first, so that a file found after the refused edit can only have come
        // from that edit.
        std::remove(out.c_str());
        EXPECT_EQ(edit(*c.input, out, {c.op}), 0) << c.op.key;
        EXPECT_EQ(ravelin_last_error(), c.want);
        EXPECT_FALSE(fx::file_exists(out)) << c.op.key;
    }
    // Other edits of a file with a broken packet leave the packet alone.
    ASSERT_EQ(ravelin_set(bad_in.c_str(), out.c_str(), "Artist", "Me"), 1);
    // The misspelt closing tag is still there, which shows the packet was carried over without
    // being parsed and rewritten.
    EXPECT_NE(jpeg_packet(fx::read_file(out)).find("</dc:titel>"), std::string::npos);
}

// The main packet names its extension by the GUID in xmpNote:HasExtendedXMP;
// the extension stays while the packet written still names it.
TEST(XmpEdit, ExtendedXmpStaysOnlyWithThePacketThatNamesIt) {
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    std::string ext_body = HEAD + "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"x\"/>" + TAIL;
    // Signature, GUID, the full length and this part's offset (big-endian).
    const auto n = static_cast<uint32_t>(ext_body.size());
    // For a body of 300 bytes this is 00 00 01 2C and four zeros: the offset is 0 because one
    // segment holds the whole extension.
    Bytes sizes = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                   static_cast<uint8_t>(n), 0, 0, 0, 0};
    Bytes ext = fx::cat({fx::bytes("http://ns.adobe.com/xmp/extension/"), Bytes{0}, fx::bytes(guid), sizes,
                         fx::bytes(ext_body)});
    std::string main = HEAD +
                       "<rdf:Description xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
                       guid + "\"/>" + TAIL;
    std::string in = write_input("xmp-ext.jpg", fx::jpeg_with({fx::xmp_app1(main), fx::segment(0xE1, ext)}));
    std::string out = fx::temp_path("xmp-ext-out.jpg");
    // The GUID alone would also match the main packet, where a quote follows it; with the size
    // bytes behind it, only the extension segment matches. The output is read afresh on each call.
    auto has_ext = [&] { return fx::str(fx::read_file(out)).find(guid + fx::str(sizes)) != std::string::npos; };
    // The rule must hold with the option off and on.
    for (int keep : {0, 1}) {
        ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, keep);
        ASSERT_EQ(edit(in, out, {{RAVELIN_EDIT_SET, "dc:title", "t"}}), 1) << ravelin_last_error();
        EXPECT_TRUE(has_ext()) << keep;
        // The main packet may remain here, but it no longer names the GUID, so the extension has
        // to go.
        ASSERT_EQ(edit(in, out, {{RAVELIN_EDIT_REMOVE, "XMP-xmpNote:HasExtendedXMP", nullptr}}), 1);
        EXPECT_FALSE(has_ext()) << keep;
        ASSERT_EQ(edit(in, out, {{RAVELIN_EDIT_REMOVE, "xmp", nullptr}}), 1);
        EXPECT_FALSE(has_ext()) << keep;
    }
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
}
