/*
 * Builds small JPEG and PNG files around XMP packets and checks what the in-memory queries and the
 * report return for them. The tests on single properties, a damaged packet and the report share
 * PACKET; the reading-order test builds a short packet per case and adds EXIF and IPTC blocks with
 * differing values, so the answer itself shows which source won. Two tests turn on an option
 * through ravelin_set_option. The setting outlives the call that makes it, so they put it back to
 * 0 before other checks rely on the default.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"

using fx::Bytes;

namespace {

// A packet as a photo editor leaves it: several descriptions, the xmp
// namespace under its old prefix, a namespace declared on an element.
const std::string PACKET =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0/\" "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:foo=\"http://example.com/foo/\" "
    "xap:Rating=\"4\" MicrosoftPhoto:Rating=\"75\" exif:DateTimeOriginal=\"2021-06-01T10:00:00+02:00\" "
    "foo:Mood=\"calm\"/>"
    "<rdf:Description rdf:about=\"\">"
    "<dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><rdf:Alt><rdf:li xml:lang=\"de\">Abend</rdf:li>"
    "<rdf:li xml:lang=\"x-default\">Evening</rdf:li></rdf:Alt></dc:title>"
    "<dc:subject xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><rdf:Bag><rdf:li>paris</rdf:li>"
    "<rdf:li>night</rdf:li></rdf:Bag></dc:subject>"
    "<photoshop:City xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">Paris</photoshop:City>"
    "<xmpMM:DerivedFrom xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" rdf:parseType=\"Resource\">"
    "<stRef:documentID xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\">d1</stRef:documentID>"
    "</xmpMM:DerivedFrom>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";

// Gives back a std::string, so EXPECT_EQ compares text instead of pointers and a result can be
// searched with find.
std::string get_mem(const Bytes &f, const char *key) { return ravelin_get_mem(f.data(), f.size(), key); }

}  // namespace

// One packet goes into a JPEG APP1 segment and into a PNG iTXt chunk, and both files must give the
// same answers: the container may not influence how a key is matched.
TEST(XmpGet, AnswersPropertiesByGroupAndPrefix) {
    const Bytes jpeg = fx::jpeg_with({fx::xmp_app1(PACKET)});
    const Bytes png = fx::png_with({fx::itxt_chunk("XML:com.adobe.xmp", PACKET)});
    struct Case {
        const char *key, *want;
    } cases[] = {
        {"XMP-dc:title", "Evening"},          // x-default, wherever it stands
        {"dc:Title", "Evening"},              // names fold case
        {"dc:title-DE", "Abend"},             // one language
        {"xmp-DC:subject", "paris; night"},   // and so do groups
        {"XMP-xmp:Rating", "4"},              // the standard namespace under the file's xap prefix
        {"xmp:Rating", "4"},
        {"XMP-xap:Rating", "4"},              // the file's own prefix
        {"MicrosoftPhoto:Rating", "75"},
        {"XMP-microsoft:Rating", "75"},
        {"XMP-photoshop:City", "Paris"},
        {"XMP-exif:DateTimeOriginal", "2021-06-01T10:00:00+02:00"},
        {"XMP-foo:Mood", "calm"},
        {"XMP-xmpMM:DerivedFrom", "{documentID=d1}"},
        {"XMP-xmpMM:DerivedFromDocumentID", "d1"},  // a field, named as exiftool flattens it
        {"foo:Mood", ""},                     // a bare prefix must be a well-known one
        {"exif:DateTimeOriginal", ""},        // exif and tiff need XMP-: their names are EXIF tags
        {"XMP-dc:creator", ""},
        {"XMP-nope:Rating", ""},
        {"XMP-exif:Date*", ""},               // globs only remove
    };
    // Each key is asked twice per file, first by a load of its own and then in one batch, so a
    // difference between the two paths shows up under the key's name.
    for (const Bytes *f : {&jpeg, &png}) {
        std::vector<const char *> keys;
        for (const Case &c : cases) {
            EXPECT_EQ(get_mem(*f, c.key), c.want) << c.key;
            keys.push_back(c.key);
        }
        // One load answers them all the same way.
        std::vector<const char *> values(keys.size());
        // values runs parallel to keys. It starts out as null pointers, so a failed call must end
        // the test here. EXPECT_STREQ tells null from "", which means a key without an answer has
        // to yield an empty string in the batch too.
        ASSERT_EQ(ravelin_get_many_mem(f->data(), f->size(), keys.data(), keys.size(), values.data()), 1);
        for (std::size_t i = 0; i < keys.size(); i++) EXPECT_STREQ(values[i], cases[i].want) << keys[i];
    }
    // No file is passed here, so a key is known by its form: any group name after XMP- will do,
    // even though XMP-nope:Rating above finds nothing.
    EXPECT_EQ(ravelin_query_known("XMP-anything:Name"), 1);
    EXPECT_EQ(ravelin_query_known("dc:title"), 1);
}

// The misspelt end tag no longer matches its start tag, which makes the XML ill-formed. The
// replacement has the same 11 characters as the original, so the packet's length does not change
// and the tag is the sole difference.
TEST(XmpGet, BrokenPacketAnswersNothingAndKeepsTheRest) {
    std::string broken = PACKET;
    broken.replace(broken.find("</dc:title>"), 11, "</dc:titel>");
    const Bytes f = fx::jpeg_with({fx::xmp_app1(broken)});
    EXPECT_EQ(get_mem(f, "dc:title"), "");
    // A packet that cannot be parsed does not count as a failed load: the answer is empty and so
    // is the error text.
    EXPECT_STREQ(ravelin_last_error(), "");
    // The packet's text still answers the word xmp.
    EXPECT_NE(get_mem(f, "xmp").find("</dc:titel>"), std::string::npos);
}

// Renders the same file with the option off and on, then compares the two reports piece by piece.
// A new report member that comes between the packet and the count would break the comparison
// below.
TEST(XmpGet, ReportListsPropertiesOnlyWhenAsked) {
    const Bytes f = fx::jpeg_with({fx::xmp_app1(PACKET)});
    std::string plain = ravelin_read_mem(f.data(), f.size());
    EXPECT_EQ(plain.find("xmp_properties"), std::string::npos);
    ASSERT_EQ(ravelin_set_option(RAVELIN_OPT_XMP_PROPERTIES, 1), 1);
    std::string with = ravelin_read_mem(f.data(), f.size());
    // Reset before the checks, so that a failing expectation cannot leave the option on for later
    // tests.
    ravelin_set_option(RAVELIN_OPT_XMP_PROPERTIES, 0);
    // Properties come in packet order under their standard prefix: the file writes xap:Rating, the
    // report says xmp:Rating.
    EXPECT_NE(with.find(R"("xmp_properties":{"xmp:Rating":"4","MicrosoftPhoto:Rating":"75",)"), std::string::npos)
        << with;
    // The shape follows the RDF container: the language alternatives of dc:title become an object
    // keyed by language, the bag in dc:subject an array.
    EXPECT_NE(with.find(R"("dc:title":{"de":"Abend","x-default":"Evening"},"dc:subject":["paris","night"])"),
              std::string::npos);
    // The packet member and the count stay as they were.
    EXPECT_EQ(with.substr(0, with.find(",\"xmp_properties\"")), plain.substr(0, plain.find(",\"count\"")));
    // The properties do not add to the count, which is still 1, and it stays the last member of
    // the report. Searching from the end finds that last one.
    EXPECT_EQ(with.substr(with.rfind(",\"count\"")), ",\"count\":1}");
}

// With the MWG reading order, a value comes from EXIF, else XMP, else IPTC,
// whichever key names it; dates in EXIF's form.
TEST(XmpGet, MwgOrderReadsExifThenXmpThenIptc) {
    // Puts props as attributes on a single self-closing description. They may use the prefixes
    // exif, photoshop and dc, as no others are declared for them.
    auto packet = [](const std::string &props) {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
               "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" " +
               props + "/></rdf:RDF></x:xmpmeta>";
    };
    // The third field of an entry is the index of the directory it points to: 0x8769 in IFD0 leads
    // to directory 1, which holds the date.
    const Bytes exif = fx::exif_app1(fx::tiff(
        {fx::TiffDir{{{0x013B, fx::ascii("Exif Artist")}, {0x8769, {}, 1}}},
         fx::TiffDir{{{0x9003, fx::ascii("2001:02:03 04:05:06")}}}}));
    // Date and time are separate datasets here, and the answer joins them: 20190708 and
    // 091011+0130 become 2019:07:08 09:10:11+01:30.
    const Bytes iptc = fx::app13_iptc(fx::cat({fx::iim(2, 80, "Iptc Artist"), fx::iim(2, 55, "20190708"),
                                               fx::iim(2, 60, "091011+0130"), fx::iim(2, 25, "iptc-kw")}));
    struct Case {
        const char *what;
        Bytes file;
        const char *key, *want, *plain;  // with the order, and without
    } cases[] = {
        {"EXIF first", fx::jpeg_with({exif, fx::xmp_app1(packet("exif:DateTimeOriginal=\"2020-01-01T00:00:00\"")), iptc}),
         "DateTimeOriginal", "2001:02:03 04:05:06", "2001:02:03 04:05:06"},
        {"XMP-only date", fx::jpeg_with({fx::xmp_app1(packet("exif:DateTimeOriginal=\"2020-05-06T07:08:09+02:00\"")), iptc}),
         "DateTimeOriginal", "2020:05:06 07:08:09+02:00", ""},
        {"photoshop date when exif has none", fx::jpeg_with({fx::xmp_app1(packet("photoshop:DateCreated=\"2018-01-02\""))}),
         "datetimeoriginal", "2018:01:02", ""},
        {"IPTC date and time last", fx::jpeg_with({iptc}), "DateTimeOriginal", "2019:07:08 09:10:11+01:30", ""},
        {"XMP before IPTC", fx::jpeg_with({fx::xmp_app1(packet("dc:creator=\"Xmp Artist\"")), iptc}), "Artist",
         "Xmp Artist", ""},
        {"IPTC By-line", fx::jpeg_with({iptc}), "Artist", "Iptc Artist", ""},
        {"Keywords from dc:subject first", fx::jpeg_with({fx::xmp_app1(packet("dc:subject=\"xmp-kw\"")), iptc}),
         "Keywords", "xmp-kw", "iptc-kw"},
        {"a key outside the guidance is as ever", fx::jpeg_with({exif}), "Make", "", ""},
    };
    for (const Case &c : cases) {
        // Asked with the option still off, so plain shows the usual answer: a date found just in
        // XMP or IPTC is not returned for DateTimeOriginal.
        EXPECT_EQ(get_mem(c.file, c.key), c.plain) << c.what;
        ASSERT_EQ(ravelin_set_option(RAVELIN_OPT_MWG_READ, 1), 1);
        EXPECT_EQ(get_mem(c.file, c.key), c.want) << c.what;
        // The next case starts with its plain answer, so the option has to be off again by then.
        ravelin_set_option(RAVELIN_OPT_MWG_READ, 0);
    }
}
