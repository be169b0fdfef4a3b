/*
 * Checks what ravelin_remove takes out of a file and, as strictly, what it leaves alone. Tests
 * build a JPEG or PNG in memory, write it out, remove a key and read the result back through Back
 * into a Model, whose directories, IPTC datasets, XMP text and PNG text items are compared with
 * the expected remainder. The XMP cutting is also driven directly on a hand-built Model, without a
 * file. Failures are read from the default context's error text, which the local remove helper
 * fills with junk before its call, so a stale message cannot pass for a new one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "fixtures.h"
#include "ravelin.h"
#include "write/write.h"
#include "write_support.h"

using namespace ravelin;
using fx::Bytes;
using wt::Back;
using wt::count_with;
using wt::input_file;
using wt::out_path;

namespace {

// Puts a junk error in the context first: a success must then clear it to an empty string and a
// failure must replace it, so both outcomes show that the call itself set the message.
int32_t remove(const std::string &in, const std::string &out, const char *key) {
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    return ravelin_remove(in.c_str(), out.c_str(), key);
}

// Holds the declaration without surrounding spaces; the strings that use it add their own, and the
// expected packets depend on that exact spacing.
constexpr const char *XMP_NS = "xmlns:exif='http://ns.adobe.com/exif/1.0/'";

// IFD0 with Make and the vendor WhiteBalance, Exif with the standard one,
// GPS with a latitude, three IPTC datasets and an XMP packet.
Bytes rich_jpeg() {
    // The third member of a pointer entry is the index of the directory it leads to in this list:
    // 1 is the Exif directory, 2 the GPS one. The tags appear in decimal further down, for example
    // 0xFE4E as 65102 and 0xA403 as 41987.
    Bytes block = fx::tiff({{{{0x010F, fx::ascii("Cam")}, {0x8769, {}, 1}, {0x8825, {}, 2},
                              {0xFE4E, fx::ascii("Auto")}}},
                            {{{0x829A, fx::rationals({{1, 60}})}, {0xA403, fx::shorts({0})}}},
                            {{{0x0001, fx::ascii("N")}, {0x0002, fx::rationals({{1, 1}, {2, 1}, {3, 1}})}}}});
    // One GPS property beside one that is not, so a removal of GPS can be seen to cut the first
    // and keep the second.
    std::string xmp = std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description ") +
                      XMP_NS + " exif:GPSLatitude='1,2N' exif:ExposureTime='1/60'/></rdf:RDF></x:xmpmeta>";
    // Dataset 2:25 occurs twice and 2:5 once, which lets the counts tell them apart: removing 2:25
    // leaves 1 of 3, removing 2:5 leaves 2.
    return fx::jpeg_with({fx::exif_app1(block), fx::xmp_app1(xmp),
                          fx::app13_iptc(fx::cat({fx::iim(2, 25, "one"), fx::iim(2, 5, "title"),
                                                  fx::iim(2, 25, "two")}))});
}

std::string xmp_text(const Model &m) {
    return m.xmp ? std::string(reinterpret_cast<const char *>(m.xmp), m.xmp_len) : "<none>";
}

}  // namespace

TEST(Remove, NullArgumentsAndFailures) {
    std::string in = input_file("rm.jpg", rich_jpeg());
    std::string out = out_path("rm-out.jpg");
    const char *a[3] = {in.c_str(), out.c_str(), "Make"};
    // Each pass makes one of the three arguments null. The API is called directly because the
    // helper takes std::string for the paths and could not pass a null.
    for (int i = 0; i < 3; i++) {
        const char *arg[3] = {a[0], a[1], a[2]};
        arg[i] = nullptr;
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        EXPECT_EQ(ravelin_remove(arg[0], arg[1], arg[2]), 0);
        EXPECT_STREQ(ravelin_last_error(), "remove: NULL argument (input/output/key)");
    }
    EXPECT_EQ(remove(fx::sample("rgb24.bmp"), out, "Make"), 0);
    EXPECT_STREQ(default_ctx().err, "remove: BMP has no metadata support");
    std::string missing = fx::temp_path("rm-missing.jpg");
    EXPECT_EQ(remove(missing, out, "Make"), 0);
    EXPECT_EQ(std::string(default_ctx().err), "cannot read " + missing + ": No such file or directory");
    // On a JPEG a key that could only be a PNG keyword names nothing; so
    // does a malformed number.
    for (const char *key : {"Comment", "0x1G", "2:300", ""}) {
        EXPECT_EQ(remove(in, out, key), 0) << key;
        EXPECT_EQ(std::string(default_ctx().err), std::string("remove: unknown key '") + key + "'");
    }
    // Checked once after all the failures above, since they share this output path: a file left by
    // one of them would show here.
    EXPECT_FALSE(fx::file_exists(out));
}

// Every item the key names goes, and nothing else.
TEST(Remove, WhatAKeyNames) {
    std::string in = input_file("rm-names.jpg", rich_jpeg());
    // The packet as read back from the input, not the literal in rich_jpeg, is the reference for
    // the byte comparison below.
    Back before(in);
    std::string xmp = xmp_text(*before.m.m);
    using Tags = std::set<std::string>;
    // The entries of a model as "dir:tag", without the sub-directory
    // pointers, which the writer adds for every directory it writes.
    auto tags = [](const Model &m) {
        Tags t;
        const std::pair<const char *, const IfdList *> dirs[] = {{"0", &m.ifd0}, {"x", &m.exif}, {"g", &m.gps}};
        // The prefix keeps equal tag numbers of different directories apart, as with "0:" for
        // IFD0, "x:" for Exif and "g:" for GPS.
        for (auto [d, l] : dirs)
            for (int32_t i = 0; i < l->count; i++)
                if (l->items[i].tag != 0x8769 && l->items[i].tag != 0x8825)
                    t.insert(std::string(d) + ":" + std::to_string(l->items[i].tag));
        return t;
    };
    Tags all = tags(*before.m.m);
    // Pins the fixture before any removal; the expectations below are this set minus a row's tags,
    // so a wrong start would make them meaningless.
    ASSERT_EQ(all, (Tags{"0:271", "0:65102", "x:33434", "x:41987", "g:1", "g:2"}));
    // gone lists the EXIF entries that must vanish, and iptc_left counts what remains of the three
    // datasets. The XMP packet has to stay whole unless xmp_gone is set, even for Latitude and
    // GPSInfo: those keys act on the EXIF entries and leave exif:GPSLatitude in the packet, unlike
    // the GPS group tested further down.
    struct Case {
        const char *key;
        Tags gone;
        int iptc_left;
        bool xmp_gone;
    } cases[] = {
        {"make", {"0:271"}, 3, false},
        {"WhiteBalance", {"0:65102", "x:41987"}, 3, false},  // both rows of the name
        {"0x0002", {"g:2"}, 3, false},  // GPSLatitude: no tag 2 in IFD0 or Exif
        {"Latitude", {"g:2"}, 3, false},
        {"GPS:GPSLatitudeRef", {"g:1"}, 3, false},
        {"Unknown_0x829A", {"x:33434"}, 3, false},
        {"ExifOffset", {"x:33434", "x:41987"}, 3, false},  // the pointer and its directory
        {"GPSInfo", {"g:1", "g:2"}, 3, false},
        {"Keywords", {}, 1, false},
        {"2:5", {}, 2, false},
        {"Record2_Dataset25", {}, 1, false},
        {"XMP", {}, 3, true},
        {"LensModel", {}, 3, false},  // not there: nothing changes
        {"EXIF", all, 3, false},
        {"IPTC", {}, 0, false},
    };
    // Rows do not build on each other: each starts from the same input and overwrites the same
    // output.
    for (const Case &c : cases) {
        std::string out = out_path("rm-names-out.jpg");
        ASSERT_EQ(remove(in, out, c.key), 1) << c.key << ": " << default_ctx().err;
        EXPECT_STREQ(default_ctx().err, "");
        Back b(out);
        Tags want;
        // For WhiteBalance this drops 0:65102 and x:41987 and leaves 0:271, x:33434, g:1 and g:2.
        for (const std::string &t : all)
            if (!c.gone.count(t)) want.insert(t);
        EXPECT_EQ(tags(*b.m.m), want) << c.key;
        EXPECT_EQ(b.m->iptc.count, c.iptc_left) << c.key;
        EXPECT_EQ(xmp_text(*b.m.m), c.xmp_gone ? "<none>" : xmp) << c.key;
        // The EXIF row is left out here; that group is checked on the segments of the written file
        // after the loop.
        if (std::strcmp(c.key, "EXIF") != 0) {
            EXPECT_STREQ(ravelin_get(out.c_str(), c.key), "") << c.key;
        }
    }
    // The EXIF group leaves no EXIF segment at all.
    std::string out = out_path("rm-exif.jpg");
    // Written in lower case here and in upper case in the table: group names match regardless of
    // case.
    ASSERT_EQ(remove(in, out, "exif"), 1);
    for (const wt::Segment &seg : wt::jpeg_segments(fx::read_file(out)))
        EXPECT_FALSE(seg.marker == 0xE1 && seg.payload.size() >= 4 && std::memcmp(seg.payload.data(), "Exif", 4) == 0);
}

// The GPS group: the directory, its pointer and the XMP properties.
TEST(Remove, GpsGroup) {
    std::string in = input_file("rm-gps.jpg", rich_jpeg());
    std::string out = out_path("rm-gps-out.jpg");
    ASSERT_EQ(remove(in, out, "GPS"), 1) << default_ctx().err;
    Back b(out);
    EXPECT_EQ(b.m->gps.count, 0);
    // The pointer entry has to go with its directory, so IFD0 does not lead to a GPS directory
    // that is no longer there.
    EXPECT_EQ(count_with(b.m->ifd0, 0x8825), 0);
    EXPECT_EQ(count_with(b.m->ifd0, 0x010F), 1);
    EXPECT_EQ(b.m->iptc.count, 3);
    // The packet read back starts with a NUL byte, which xmp_text preserves. From the original
    // text only the latitude attribute and the one space before it are cut.
    EXPECT_EQ(xmp_text(*b.m.m), std::string(1, '\0') +
                                  "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description " +
                                  XMP_NS + " exif:ExposureTime='1/60'/></rdf:RDF></x:xmpmeta>");
    // An empty answer needs both sources gone, the EXIF directory and the XMP property.
    EXPECT_STREQ(ravelin_gps(out.c_str()), "");
}

// The packet's text outside the GPS properties is kept byte for byte.
TEST(Remove, XmpGpsPropertiesCutFromTheText) {
    const std::string ns = "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
    struct Case {
        const char *what;
        std::string in, want;
    } cases[] = {
        {"attributes, both quotes", "<d " + ns + " exif:GPSLatitude=\"1\" a='b'\n exif:GPSAltitude='2'/>",
         "<d " + ns + " a='b'/>"},
        {"elements with their lines",
         "<d " + ns + ">\n  <exif:GPSLatitude>41,51.18N</exif:GPSLatitude>\n  <exif:Flash>1</exif:Flash>\n"
                      "  <exif:GPSVersionID\n>2.3</exif:GPSVersionID >\n</d>",
         "<d " + ns + ">\n  <exif:Flash>1</exif:Flash>\n</d>"},
        {"empty element", "<d " + ns + "><exif:GPSAltitude rdf:resource='x'/><e/></d>", "<d " + ns + "><e/></d>"},
        {"another prefix", "<d xmlns:e='http://ns.adobe.com/exif/1.0/' e:GPSSpeed='3' exif:GPSSpeed='4'/>",
         "<d xmlns:e='http://ns.adobe.com/exif/1.0/' exif:GPSSpeed='4'/>"},
        {"comments and CDATA stay", "<d " + ns + "><!-- <exif:GPSLatitude> --><![CDATA[<exif:GPSSpeed>]]></d>",
         "<d " + ns + "><!-- <exif:GPSLatitude> --><![CDATA[<exif:GPSSpeed>]]></d>"},
        {"a quoted >", "<d " + ns + " a='>' exif:GPSSpeed='>'/>", "<d " + ns + " a='>'/>"},
        {"spaces around the binding's =", "<d xmlns:e =\n 'http://ns.adobe.com/exif/1.0/' e:GPSSpeed = '3'/>",
         "<d xmlns:e =\n 'http://ns.adobe.com/exif/1.0/'/>"},
        {"no EXIF namespace", "<d exif:GPSSpeed='4'/>", "<d exif:GPSSpeed='4'/>"},
        {"unterminated element: the packet goes", "<d " + ns + "><exif:GPSSpeed>4</d>", "<none>"},
        {"unterminated tag: the packet goes", "<d " + ns + " exif:GPSSpeed='4", "<none>"},
    };
    // The namespace binding decides, not the usual prefix: where e is bound to the EXIF namespace,
    // e:GPSSpeed is cut while exif:GPSSpeed, unbound in that text, stays.
    for (const Case &c : cases) {
        ModelPtr m;
        ASSERT_TRUE(m.alloc());
        // Exactly as many bytes as the text has, with no terminator, so the scan must stop at
        // xmp_len even inside an unfinished tag.
        m->xmp = static_cast<unsigned char *>(std::malloc(c.in.size()));
        ASSERT_NE(m->xmp, nullptr);
        std::memcpy(m->xmp, c.in.data(), c.in.size());
        m->xmp_len = c.in.size();
        // Returns true for the unterminated rows as well: dropping the packet counts as a
        // successful removal.
        ASSERT_TRUE(xmp_remove_gps(m.m)) << c.what;
        EXPECT_EQ(xmp_text(*m.m), c.want) << c.what;
    }
}

// PNG keywords match whole and take every item of theirs, zTXt included.
TEST(Remove, PngKeywords) {
    // Eleven bytes: the 7 of the keyword, its NUL, the compression method 0 and a two-byte zlib
    // header with no data after it. The removal therefore has to work from the keyword, without
    // the text.
    const std::string ztxt("Comment\0\0\x78\x9c", 11);
    // The same keyword in three chunk types and two spellings, plus "Comment Two", which would go
    // too if keywords were matched by their start.
    std::string in = input_file("rm.png", fx::png_with({fx::text_chunk("Comment", "a"), fx::itxt_chunk("comment", "b"),
                                                         fx::chunk("zTXt", fx::bytes(ztxt)),
                                                         fx::text_chunk("Comment Two", "c")}));
    std::string out = out_path("rm-out.png");
    ASSERT_EQ(remove(in, out, "COMMENT"), 1) << default_ctx().err;
    Back b(out);
    ASSERT_EQ(b.m->png_text.count, 1);
    EXPECT_STREQ(b.m->png_text.items[0].key, "Comment Two");
    EXPECT_EQ(b.m->ztxt.count, 0);
    // A keyword the file lacks is no error on a PNG.
    ASSERT_EQ(remove(out, out, "Nothing"), 1) << default_ctx().err;
    // PNG keywords are at most 79 bytes long, so one of 80 cannot name an item and is refused as
    // unknown, unlike the merely absent one above.
    EXPECT_EQ(remove(out, out, std::string(80, 'k').c_str()), 0);
    EXPECT_EQ(std::string(default_ctx().err), "remove: unknown key '" + std::string(80, 'k') + "'");
}

// Removals whose work once grew with the square of the metadata's size,
// at 1x, 4x and 16x, each answer checked whole (their speed is measured in
// bench/): a packet repeating "xmlns:" before a lone "=", thousands of
// different IPTC datasets cleared, and every other PNG text item removed.
TEST(Remove, ManyItemsAtEverySize) {
    for (int scale : {1, 4, 16}) {
        SCOPED_TRACE(scale);
        // head stops inside the open rdf:Description tag and tail begins with its closing bracket.
        // An attribute can thus be placed between them, and head + tail is exactly the packet
        // expected once it is cut.
        std::string head = std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description ") + XMP_NS;
        std::string tail = "><exif:UserComment>";
        for (int i = 0; i < 10000 * scale; i++) tail += "xmlns:";
        tail += "=</exif:UserComment></rdf:Description></rdf:RDF></x:xmpmeta>";
        Bytes iim;
        // Gives each dataset its own record and number: i = 300 becomes record 2, dataset 44, the
        // cast keeping the low byte. The largest run, 64000 datasets, ends at record 250, still
        // within a byte.
        for (int i = 0; i < 4000 * scale; i++) {
            Bytes one = fx::iim(static_cast<uint8_t>(1 + i / 256), static_cast<uint8_t>(i), "v");
            iim.insert(iim.end(), one.begin(), one.end());
        }
        std::vector<Bytes> chunks = {fx::itxt_chunk("XML:com.adobe.xmp", head + " exif:GPSLatitude='1,2N'" + tail),
                                     fx::text_chunk("iptc:IIM10", fx::str(iim))};
        const int texts = 5000 * scale;
        // Even indices become "Other" and odd ones "Comment", each with its index as text, so the
        // survivors can be identified one by one.
        for (int i = 0; i < texts; i++)
            chunks.push_back(fx::text_chunk(i % 2 ? "Comment" : "Other", std::to_string(i)));
        std::string in = input_file("many.png", fx::png_with(chunks));
        {
            Back b(in);  // the fixture is read whole
            ASSERT_EQ(b.m->iptc.count, 4000 * scale);
            // The count equals texts alone: the XMP and IPTC chunks are read into their own fields
            // and are not among the text items.
            ASSERT_EQ(b.m->png_text.count, texts);
        }
        std::string out = out_path("many-out.png");
        // The three removals form a chain: the later two read and write the same path, so the
        // final file must show the effect of all of them.
        ASSERT_EQ(remove(in, out, "GPS"), 1) << default_ctx().err;
        ASSERT_EQ(remove(out, out, "IPTC"), 1) << default_ctx().err;
        ASSERT_EQ(remove(out, out, "Comment"), 1) << default_ctx().err;
        Back b(out);
        EXPECT_EQ(xmp_text(*b.m.m), head + tail);
        EXPECT_EQ(b.m->iptc.count, 0);
        ASSERT_EQ(b.m->png_text.count, texts / 2);
        // Survivors keep their order, so item k is the one built at index 2 * k; for k = 3 its
        // text is "6".
        for (int k = 0; k < texts / 2; k++) {
            ASSERT_STREQ(b.m->png_text.items[k].key, "Other") << k;
            ASSERT_EQ(reinterpret_cast<const char *>(b.m->png_text.items[k].text), std::to_string(2 * k)) << k;
        }
    }
}
