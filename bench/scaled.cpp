// Removals over metadata of 1x, 4x and 16x the size, each beside the same
// removal over a file of the same size and item count whose layout asks for
// no more than one pass (`benign`): the two grow alike when the removal is
// linear, and the `worst` one by the square of the size when it is not.
//
//   xmp    remove GPS from a PNG whose XMP packet repeats "xmlns:" before a
//          lone "=" (benign: the same length of plain text)
//   iptc   remove IPTC, all datasets different (benign: all one dataset)
//   text   remove one keyword that every other PNG text item has (benign:
//          the same items, the removed ones last)
#include <cstdint>
#include <string>
#include <vector>

#include "bench.h"
#include "ravelin.h"

namespace bench {

namespace {

using Bytes = std::vector<unsigned char>;

void put32(Bytes *b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<unsigned char>(v >> s));
}

uint32_t crc32(const unsigned char *p, std::size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void chunk(Bytes *png, const char *type, const std::string &data) {
    put32(png, static_cast<uint32_t>(data.size()));
    std::size_t from = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    put32(png, crc32(png->data() + from, png->size() - from));
}

// A 1 x 1 grey PNG holding the given text chunks (type, data) before its image data.
Bytes png_with(const std::vector<std::pair<const char *, std::string>> &chunks) {
    static const unsigned char SIG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes png(SIG, SIG + sizeof SIG);
    chunk(&png, "IHDR", std::string("\0\0\0\1\0\0\0\1\x08\0\0\0\0", 13));
    for (const auto &c : chunks) chunk(&png, c.first, c.second);
    // zlib of the one row: filter byte 0, then the pixel.
    chunk(&png, "IDAT", std::string("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10));
    chunk(&png, "IEND", "");
    return png;
}

Bytes xmp_file(int n, bool worst) {
    std::string body;
    for (int i = 0; i < n; i++) body += worst ? "xmlns:" : "plain ";
    std::string packet =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
        "xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='1,2N'><exif:UserComment>" +
        body + "=</exif:UserComment></rdf:Description></rdf:RDF></x:xmpmeta>";
    return png_with({{"iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + packet}});
}

Bytes iptc_file(int n, bool worst) {
    std::string iim;
    for (int i = 0; i < n; i++) {
        int r = worst ? 1 + i / 256 : 2, d = worst ? i % 256 : 25;
        iim += std::string{'\x1c', static_cast<char>(r), static_cast<char>(d), '\0', '\1', 'v'};
    }
    return png_with({{"tEXt", std::string("iptc:IIM10\0", 11) + iim}});
}

Bytes text_file(int n, bool worst) {
    std::vector<std::pair<const char *, std::string>> chunks;
    for (int i = 0; i < n; i++) {
        bool comment = worst ? i % 2 == 1 : i >= n / 2;
        chunks.push_back({"tEXt", std::string(comment ? "Comment" : "Other") + '\0' + std::to_string(i)});
    }
    return png_with(chunks);
}

struct Case {
    const char *name, *key;
    int base;  // items at 1x
    Bytes (*make)(int n, bool worst);
};
// Sizes at 16x about those of the slow inputs first met: a 3.8 MB packet,
// 65,000 IPTC datasets, 320,000 text items (4.5 MB).
constexpr Case CASES[] = {
    {"xmp", "GPS", 40000, xmp_file},
    {"iptc", "IPTC", 4080, iptc_file},
    {"text", "Comment", 20000, text_file},
};

}  // namespace

void register_scaled(const std::string &work) {
    for (const Case &c : CASES)
        for (int scale : {1, 4, 16})
            for (bool worst : {false, true}) {
                std::string tag = std::string(c.name) + "/" + (worst ? "worst" : "benign") + "/" +
                                  std::to_string(scale) + "x";
                std::string in = work + "/scaled-" + c.name + (worst ? "-worst-" : "-benign-") +
                                 std::to_string(scale) + ".png";
                Bytes file = c.make(c.base * scale, worst);
                if (!write_file(in, file)) continue;
                std::string name = std::string("scaled.remove:") + c.key + "/" + tag;
                std::string out = work + "/scaled-out.png";
                const char *key = c.key;
                std::size_t size = file.size();
                benchmark::RegisterBenchmark(name.c_str(), [in, out, key, size](benchmark::State &st) {
                    for (auto _ : st)
                        if (!ravelin_remove(in.c_str(), out.c_str(), key)) {
                            st.SkipWithError(ravelin_last_error());
                            break;
                        }
                    st.SetLabel(std::to_string(size) + " bytes");
                })->Unit(benchmark::kMillisecond)->UseRealTime();
            }
}

}  // namespace bench
