// Files that carry every kind of metadata, and the checks shared by the
// hostile-input tests.
#pragma once

#include <yyjson.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "fixtures.h"

namespace rich {

inline fx::Bytes tiff_block() {
    using namespace fx;
    return tiff({TiffDir{{{0x010F, ascii("Canon")},
                          {0x013B, ascii("Someone Else")},
                          {0x0112, shorts({6})},
                          {0x8769, {}, 1},
                          {0x8825, {}, 2}}},
                 TiffDir{{{0x829A, rationals({{1, 250}})},
                          {0x8827, shorts({200})},
                          {0x9286, bytes_(7, bytes(std::string("ASCII\0\0\0a comment", 17)))}}},
                 TiffDir{{{0x0001, ascii("N")},
                          {0x0002, rationals({{40, 1}, {26, 1}, {4612, 100}})},
                          {0x0003, ascii("W")},
                          {0x0004, rationals({{79, 1}, {58, 1}, {5532, 100}})},
                          {0x0006, rationals({{2873, 10}})}}}});
}

inline const std::string XMP =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Rich</rdf:li>"
    "</rdf:Alt></dc:title><dc:creator><rdf:Seq><rdf:li>Rich Artist</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";

inline fx::Bytes iim_stream() {
    return fx::cat({fx::iim(2, 25, "sunset"), fx::iim(2, 25, "sea"), fx::iim(2, 120, "A caption")});
}

// An ICC profile header for RGB display pixels with an empty tag table.
inline fx::Bytes icc_profile() {
    fx::Bytes p(132, 0);
    p[3] = 132;  // size, big-endian
    for (auto [at, text] : {std::pair<int, const char *>{12, "mntr"}, {16, "RGB "}, {20, "XYZ "}, {36, "acsp"}})
        std::copy(text, text + 4, p.begin() + at);
    return p;
}

// The same profile as a zlib stream of one stored block.
inline fx::Bytes icc_zlib() {
    fx::Bytes icc = icc_profile(), z = {0x78, 0x01, 0x01};
    uint16_t n = static_cast<uint16_t>(icc.size());
    for (uint16_t v : {n, static_cast<uint16_t>(~n)}) {
        z.push_back(static_cast<uint8_t>(v));
        z.push_back(static_cast<uint8_t>(v >> 8));
    }
    z.insert(z.end(), icc.begin(), icc.end());
    uint32_t a = 1, b = 0;  // Adler-32
    for (uint8_t c : icc) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    uint32_t adler = b << 16 | a;
    for (int i = 3; i >= 0; i--) z.push_back(static_cast<uint8_t>(adler >> (8 * i)));
    return z;
}

// EXIF, IPTC and XMP in a JPEG, with a colour profile, a comment and an
// Extended XMP segment.
inline fx::Bytes jpeg() {
    fx::Bytes icc = fx::cat({fx::bytes(std::string("ICC_PROFILE\0\1\1", 14)), icc_profile()});
    fx::Bytes ext = fx::bytes(std::string("http://ns.adobe.com/xmp/extension/\0", 35) + std::string(32, 'A') +
                              std::string("\0\0\0\4\0\0\0\0<x/>", 12));
    return fx::jpeg_with({fx::exif_app1(tiff_block()), fx::app13_iptc(iim_stream()), fx::xmp_app1(XMP),
                          fx::segment(0xE2, icc), fx::segment(0xE1, ext), fx::segment(0xFE, fx::bytes("a comment"))});
}

// EXIF, XMP, IPTC and two text items in a PNG, with a colour profile and
// the gamma and pixel size.
inline fx::Bytes png() {
    return fx::png_with({fx::chunk("gAMA", {0, 0, 0xB1, 0x8F}),
                         fx::chunk("iCCP", fx::cat({fx::bytes(std::string("icc\0\0", 5)), icc_zlib()})),
                         fx::chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}),
                         fx::chunk("eXIf", tiff_block()), fx::itxt_chunk(fx::XMP_KEYWORD, XMP),
                         fx::itxt_chunk("iptc:IIM10", fx::str(iim_stream())),
                         fx::text_chunk("Comment", "hello"), fx::text_chunk("Creation Time", "2024")});
}

// Query forms of every kind.
inline const char *const QUERIES[] = {"Make", "0x013B", "ExposureTime", "UserComment", "GPSLatitude",
                                      "2:25", "Caption-Abstract", "xmp", "Comment", "dc:title"};

// The "count" member of a report that parses as a JSON object, or -1.
inline long report_count(const std::string &text) {
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text.data()), text.size(),
                                       YYJSON_READ_ALLOW_INVALID_UNICODE, nullptr, nullptr);
    if (!doc) return -1;
    yyjson_val *count = yyjson_obj_get(yyjson_doc_get_root(doc), "count");
    long n = yyjson_is_int(count) ? static_cast<long>(yyjson_get_sint(count)) : -1;
    yyjson_doc_free(doc);
    return n;
}

}  // namespace rich
