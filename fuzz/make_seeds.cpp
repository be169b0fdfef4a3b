// Writes the fixture seeds of the fuzz corpus: small files that reach every
// container and block reader. Each seed ends with one option byte (0: the
// default query set, the first write case, a .jpg output).
//   fuzz_make_seeds DIR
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

const std::string XMP =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF/></x:xmpmeta>\n<?xpacket end=\"w\"?>";

Bytes iptc_stream() {
    return cat({iim(2, 0, std::string("\0\4", 2)), iim(2, 25, "sunset"), iim(2, 25, "sea"),
                iim(2, 120, "A \"quoted\" caption"), iim(1, 90, "\x1b%G")});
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
        {"bmp-tiny", bytes(std::string("BM", 2))},
    };
    for (auto &[name, data] : seeds) {
        data.push_back(0);
        write_file(dir + "/" + name, data);
    }
    std::printf("wrote %zu seeds to %s\n", seeds.size(), dir.c_str());
    return 0;
}
