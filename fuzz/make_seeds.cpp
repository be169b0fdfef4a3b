// Writes the fixture seeds of the fuzz corpus: small files that reach every
// container and block reader. Each seed ends with one option byte (0: the
// default query set, the first write case, a .jpg output; 0x58: the same
// with the pixels kept and an output of the input's format).
//   fuzz_make_seeds DIR
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

using namespace fx;

namespace {

Bytes exif_block(bool be) {
    return tiff({TiffDir{{{0x010F, ascii("Canon")},
                          {0x0112, shorts({6})},
                          {0x011A, rationals({{72, 1}})},
                          {0x8769, {}, 1},
                          {0x8825, {}, 2}}},
                 TiffDir{{{0x829A, rationals({{1, 250}})},
                          {0x8827, shorts({200})},
                          {0x9000, bytes_(7, bytes("0231"))},
                          {0x9286, bytes_(7, bytes(std::string("ASCII\0\0\0hi", 10)))}}},
                 TiffDir{{{0x0001, ascii("S")},
                          {0x0002, rationals({{40, 1}, {26, 1}, {4612, 100}})},
                          {0x0005, shorts({2})},
                          {0x0006, rationals({{2873, 10}})}}}},
                be);
}

// Every RDF form the XMP parser reads: attributes, elements, Bag, Seq, Alt
// with languages, structures three ways, a resource, two descriptions.
const std::string XMP_FORMS =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmp:Rating=\"3\" exif:GPSLatitude=\"48,51.5N\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li><rdf:li xml:lang=\"de\">D</rdf:li></rdf:Alt>"
    "</dc:title><dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>"
    "<dc:creator><rdf:Seq><rdf:li>c</rdf:li></rdf:Seq></dc:creator>"
    "<exif:Flash exif:Fired=\"False\"/><xmp:BaseURL rdf:resource=\"http://a/\"/></rdf:Description>"
    "<rdf:Description xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
    "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"><xmpMM:History><rdf:Seq>"
    "<rdf:li rdf:parseType=\"Resource\"><stEvt:action>saved</stEvt:action></rdf:li>"
    "<rdf:li><rdf:Description stEvt:action=\"created\"/></rdf:li></rdf:Seq></xmpMM:History></rdf:Description>"
    "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
const std::string XMP =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF/></x:xmpmeta>\n<?xpacket end=\"w\"?>";

Bytes iptc_stream() {
    return cat({iim(2, 0, std::string("\0\4", 2)), iim(2, 25, "sunset"), iim(2, 25, "sea"),
                iim(2, 120, "A \"quoted\" caption"), iim(1, 90, "\x1b%G")});
}

void put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes &b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
Bytes be32(uint32_t v) {
    Bytes b;
    put32(b, v);
    return b;
}

Bytes insert_at(Bytes b, std::size_t at, const Bytes &what) {
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), what.begin(), what.end());
    return b;
}

// Where the first segment with this marker starts, or past it; the JPEGs
// here are the fixtures' own, so the walk need not be tolerant.
std::size_t marker_at(const Bytes &jpg, uint8_t marker, bool after = false) {
    std::size_t i = 2;
    while (i + 4 <= jpg.size() && jpg[i + 1] != marker) i += 2 + (jpg[i + 2] << 8 | jpg[i + 3]);
    return after ? i + 2 + (jpg[i + 2] << 8 | jpg[i + 3]) : i;
}

// An ICC profile header with no tags: size, version 2.1, a display
// profile of RGB data, the "acsp" signature.
Bytes icc_profile() {
    Bytes p(132, 0);
    Bytes size = be32(132);
    std::copy(size.begin(), size.end(), p.begin());
    p[8] = 2, p[9] = 0x10;
    for (auto [at, sig] : {std::pair{12, "mntr"}, {16, "RGB "}, {20, "XYZ "}, {36, "acsp"}})
        std::copy(sig, sig + 4, p.begin() + at);
    return p;
}

// zlib streams (level 9) of what the PNG text and profile chunks below
// compress: a UTF-8 text, an ASCII text and icc_profile().
const Bytes ZLIB_UTF8 = bytes(std::string(
    "\x78\xda\x73\x2f\x3a\xbc\xe7\xf0\xfc\x54\x85\xc4\xd2\x62\x85\x94\xd4\x22\x85\xe0\x92\xc4\x94"
    "\x12\x1d\x05\x77\xa8\x70\x59\x7e\xae\x82\x6f\x6a\x6a\x11\x00\x51\x35\x10\x4a", 42));
const Bytes ZLIB_ASCII = bytes(std::string(
    "\x78\xda\x73\x54\x48\xce\xcf\xcd\x4d\xcd\x2b\x51\xc8\x4e\x2d\x28\x01\x71\x0a\x8a\x52\x8b"
    "\x8b\x53\x53\x74\x14\x12\x71\x49\xe9\x01\x00\x0a\x72\x13\x95", 37));
const Bytes ZLIB_ICC = bytes(std::string(
    "\x78\xda\x63\x60\x60\x68\xc9\xcb\xcf\x4b\x65\x12\x60\x60\xc8\xcd\x2b\x29\x0a\x72\x77\x52"
    "\x88\x88\x8c\x52\x60\x40\x02\x89\xc9\xc5\x05\x0c\x34\x04\x00\x7f\x2a\x07\xd5", 41));

// A Photoshop image resource: "8BIM", id, the name as a Pascal string
// padded to an even length, the data size, the data padded to even.
Bytes bim(uint16_t id, const std::string &name, const Bytes &data) {
    Bytes r = bytes("8BIM");
    put16(r, id);
    r.push_back(static_cast<uint8_t>(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    if (r.size() % 2) r.push_back(0);
    put32(r, static_cast<uint32_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    if (data.size() % 2) r.push_back(0);
    return r;
}

// A primary image with an MPF APP2 right after SOI, and a second image
// after its EOI that the MP entries point to.
Bytes jpeg_mpf() {
    Bytes primary = jpeg_with({exif_app1(exif_block(false))}), second = tiny_jpeg(4, 4);
    // Two MP entries (attributes, size, offset, two dependent images): the
    // primary image at offset 0, the second at an offset from the MP header.
    auto mpf = [&](uint32_t primary_size, uint32_t second_offset) {
        Bytes entries;
        for (uint32_t v : {0x20030000u, primary_size, 0u, 0u, 0x00020002u, static_cast<uint32_t>(second.size()),
                           second_offset, 0u})
            put32(entries, v);
        Bytes mp = tiff({TiffDir{{{0xB000, bytes_(7, bytes("0100"))},
                                  {0xB001, longs({2})},
                                  {0xB002, bytes_(7, entries)}}}},
                        true);
        return segment(0xE2, cat({bytes(std::string("MPF\0", 4)), mp}));
    };
    auto primary_size = static_cast<uint32_t>(primary.size() + mpf(0, 0).size());
    // The MP header follows SOI, the APP2 marker and length, and "MPF\0".
    constexpr uint32_t MP_HEADER_AT = 2 + 4 + 4;
    return cat({insert_at(primary, 2, mpf(primary_size, primary_size - MP_HEADER_AT)), second});
}

// The chunks of a PNG, and a PNG of chunks.
std::vector<std::pair<std::string, Bytes>> chunks_of(const Bytes &png) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (std::size_t i = 8; i + 12 <= png.size();) {
        std::size_t len = static_cast<std::size_t>(png[i] << 24 | png[i + 1] << 16 | png[i + 2] << 8 | png[i + 3]);
        out.emplace_back(std::string(png.begin() + i + 4, png.begin() + i + 8),
                         Bytes(png.begin() + i + 8, png.begin() + i + 8 + len));
        i += 12 + len;
    }
    return out;
}
Bytes png_of(const std::vector<std::pair<std::string, Bytes>> &chunks) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto &[type, data] : chunks) png = cat({png, chunk(type, data)});
    return png;
}

// An animated PNG of two frames: acTL after IHDR, the first frame's fcTL
// before IDAT (the default image is frame 0), the second frame as fcTL and
// fdAT (a sequence number, then the same image data) after it.
Bytes apng() {
    auto in = chunks_of(tiny_png(4, 4));
    auto fctl = [](uint32_t seq) {
        Bytes f;
        for (uint32_t v : {seq, 4u, 4u, 0u, 0u}) put32(f, v);
        put16(f, 1);   // delay 1/10 s
        put16(f, 10);
        f.push_back(0);  // dispose: none
        f.push_back(0);  // blend: source
        return f;
    };
    std::vector<std::pair<std::string, Bytes>> out;
    uint32_t seq = 0;
    for (const auto &[type, data] : in) {
        if (type == "IDAT" && seq == 0) out.emplace_back("fcTL", fctl(seq++));
        if (type == "IEND") {
            out.emplace_back("fcTL", fctl(seq++));
            for (const auto &[t, d] : in)
                if (t == "IDAT") out.emplace_back("fdAT", cat({be32(seq++), d}));
            out.emplace_back("tEXt", bytes(std::string("Comment\0two frames", 18)));
        }
        out.emplace_back(type, data);
        if (type == "IHDR") out.emplace_back("acTL", cat({be32(2), be32(0)}));
    }
    return png_of(out);
}

// iTXt: keyword, compression flag and method, language tag, translated
// keyword, text (zlib when compressed).
Bytes itxt(const std::string &key, bool compressed, const std::string &lang, const std::string &translated,
           const Bytes &text) {
    return chunk("iTXt", cat({bytes(key), Bytes{0, static_cast<uint8_t>(compressed), 0}, bytes(lang), Bytes{0},
                              bytes(translated), Bytes{0}, text}));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    // A self-referencing IFD0: the Exif pointer leads back to IFD0.
    Bytes loop = tiff({TiffDir{{{0x010F, ascii("Loop")}, {0x8769, {}, 0}}}});
    std::vector<std::pair<std::string, Bytes>> seeds = {
        {"jpeg-all-le", jpeg_with({exif_app1(exif_block(false)), app13_iptc(iptc_stream()), xmp_app1(XMP)})},
        {"jpeg-exif-be", jpeg_with({exif_app1(exif_block(true))})},
        {"jpeg-exif-loop", jpeg_with({exif_app1(loop)})},
        {"jpeg-xmp-zeros", jpeg_with({segment(0xE1, cat({Bytes{0, 0, 0}, bytes(XMP_SIGNATURE), Bytes{0},
                                                          bytes(XMP)}))})},
        {"jpeg-plain", tiny_jpeg(8, 8)},
        {"png-all", png_with({chunk("eXIf", exif_block(false)), itxt_chunk(XMP_KEYWORD, XMP),
                              itxt_chunk("iptc:IIM10", str(iptc_stream())),
                              text_chunk("Comment", "hello"), text_chunk("Creation Time", "2024")})},
        {"png-exif-be", png_with({chunk("eXIf", exif_block(true)), text_chunk(XMP_KEYWORD, XMP)})},
        {"png-plain", tiny_png(8, 8)},
        {"jpeg-xmp-forms", jpeg_with({xmp_app1(XMP_FORMS)})},
        {"png-xmp-forms", png_with({itxt_chunk(XMP_KEYWORD, XMP_FORMS)})},
        {"bmp-tiny", bytes(std::string("BM", 2))},
        // Fill bytes before markers (T.81 B.1.1.2), right after SOI and before the frame.
        {"jpeg-fill-bytes", [] {
             Bytes j = jpeg_with({exif_app1(exif_block(false))});
             j = insert_at(j, marker_at(j, 0xC0), {0xFF, 0xFF});
             return insert_at(j, 2, {0xFF, 0xFF, 0xFF});
         }()},
        // An XMP segment whose length is three bytes short, as editors leave
        // them: the walk meets stray bytes, then the IPTC.
        {"jpeg-stray-bytes", [] {
             Bytes j = jpeg_with({xmp_app1(XMP), app13_iptc(iptc_stream())});
             j[5] = static_cast<uint8_t>(j[5] - 3);
             return j;
         }()},
        // Metadata after the frame header: XMP after SOF0, IPTC after DHT.
        {"jpeg-xmp-after-sof", [] {
             Bytes j = jpeg_with({exif_app1(exif_block(true))});
             j = insert_at(j, marker_at(j, 0xC4, true), app13_iptc(iptc_stream()));
             return insert_at(j, marker_at(j, 0xC0, true), xmp_app1(XMP));
         }()},
        // A named, odd-sized resource before the IPTC, and the IPTC digest.
        {"jpeg-photoshop-named", jpeg_with({segment(
             0xED, cat({bytes(std::string("Photoshop 3.0\0", 14)), bim(0x0FA0, "ab", bytes("odd!!")),
                        bim(0x0404, "", iptc_stream()), bim(0x0425, "", Bytes(16, 0x5A))}))})},
        {"jpeg-mpf", jpeg_mpf()},
        // The segments that describe the image's colour and a comment: ICC
        // profile, Adobe, COM.
        {"jpeg-icc-adobe-com", jpeg_with({segment(0xE2, cat({bytes(std::string("ICC_PROFILE\0\1\1", 14)), icc_profile()})),
                                          segment(0xEE, bytes(std::string("Adobe\0\x64\0\0\0\0\1", 12))),
                                          segment(0xFE, bytes("a comment")), xmp_app1(XMP)})},
        {"png-apng", apng()},
        // Text in every kind of chunk and a colour profile: iTXt plain with a
        // language tag, iTXt compressed, zTXt, iCCP.
        {"png-text-kinds", png_with({itxt("Title", false, "de", "Titel", bytes("Gr\xC3\xBC\xC3\x9F""e")),
                                     itxt("Description", true, "en-GB", "", ZLIB_UTF8),
                                     chunk("zTXt", cat({bytes(std::string("Comment\0\0", 9)), ZLIB_ASCII})),
                                     chunk("iCCP", cat({bytes(std::string("profile\0\0", 9)), ZLIB_ICC})),
                                     chunk("eXIf", exif_block(false))})},
    };
    // Each seed twice: as it is, and with the writers keeping the pixels
    // into an output of the seed's own format (option byte 0x58).
    for (auto &[name, data] : seeds) {
        data.push_back(0);
        write_file(dir + "/" + name, data);
        data.back() = 0x58;
        write_file(dir + "/" + name + "-kept", data);
    }
    std::printf("wrote %zu seeds to %s\n", 2 * seeds.size(), dir.c_str());
    return 0;
}
