// Helpers of the writer tests: pixels to write, and walks over the JPEG
// segments and PNG chunks of an output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "input/input.h"

namespace wt {

using fx::Bytes;

// A temporary output path, with nothing there yet.
inline std::string out_path(const std::string &name) {
    std::string p = fx::temp_path(name);
    std::remove(p.c_str());
    return p;
}

// A temporary file holding data.
inline std::string input_file(const std::string &name, const Bytes &data) {
    std::string p = fx::temp_path(name);
    fx::write_file(p, data);
    return p;
}

// An RGBA image over its own pixel vector (released with it).
struct Pixels {
    std::vector<uint8_t> px;
    ravelin::RgbaImage img{};
    Pixels(int w, int h) : px(static_cast<size_t>(w) * h * 4) {
        for (size_t i = 0; i < px.size(); i++) px[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 29);
        img = ravelin::RgbaImage{w, h, px.data()};
    }
};

struct Segment {
    uint8_t marker;
    Bytes payload;
};

// Marker segments after SOI, up to and including the first SOS.
inline std::vector<Segment> jpeg_segments(const Bytes &f) {
    std::vector<Segment> out;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        uint8_t m = f[i + 1];
        size_t len = size_t{f[i + 2]} << 8 | f[i + 3];
        if (len < 2 || i + 2 + len > f.size()) break;
        out.push_back({m, Bytes(f.begin() + i + 4, f.begin() + i + 2 + len)});
        if (m == 0xDA) break;
        i += 2 + len;
    }
    return out;
}

struct Chunk {
    std::string type;
    Bytes data;
    uint32_t crc;
};

inline uint32_t be32(const Bytes &b, size_t at) {
    return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 |
           b.at(at + 3);
}

// The chunks after the PNG signature, as written.
inline std::vector<Chunk> png_chunks(const Bytes &f) {
    std::vector<Chunk> out;
    size_t i = 8;
    while (i + 12 <= f.size()) {
        size_t len = be32(f, i);
        if (i + 12 + len > f.size()) break;
        out.push_back({std::string(f.begin() + i + 4, f.begin() + i + 8),
                       Bytes(f.begin() + i + 8, f.begin() + i + 8 + len), be32(f, i + 8 + len)});
        i += 12 + len;
    }
    return out;
}

inline std::vector<std::string> chunk_types(const Bytes &f) {
    std::vector<std::string> t;
    for (const Chunk &c : png_chunks(f)) t.push_back(c.type);
    return t;
}

inline std::vector<uint8_t> segment_markers(const Bytes &f) {
    std::vector<uint8_t> m;
    for (const Segment &s : jpeg_segments(f)) m.push_back(s.marker);
    return m;
}

// ---- colour profiles and what else re-encoding carries ----

struct IccPart {
    int seq, count;
    Bytes data;  // after the 14-byte head
};

// The APP2 ICC_PROFILE segments of a JPEG, in file order.
inline std::vector<IccPart> icc_parts(const Bytes &f) {
    static const std::string SIG("ICC_PROFILE\0", 12);
    std::vector<IccPart> out;
    for (const Segment &s : jpeg_segments(f))
        if (s.marker == 0xE2 && s.payload.size() >= 14 && std::string(s.payload.begin(), s.payload.begin() + 12) == SIG)
            out.push_back({s.payload[12], s.payload[13], Bytes(s.payload.begin() + 14, s.payload.end())});
    return out;
}

// The parts put together in file order.
inline Bytes jpeg_profile(const Bytes &f) {
    Bytes p;
    for (const IccPart &part : icc_parts(f)) p.insert(p.end(), part.data.begin(), part.data.end());
    return p;
}

inline Bytes icc_app2(int seq, int count, const Bytes &part) {
    Bytes payload = fx::cat({fx::bytes(std::string("ICC_PROFILE\0", 12)),
                             Bytes{static_cast<uint8_t>(seq), static_cast<uint8_t>(count)}, part});
    return fx::segment(0xE2, payload);
}

// The RGB display profile of a sample photo, whole, grown to `size` bytes
// (zeros after its tags, the header's size field updated) when larger.
inline Bytes rgb_profile(size_t size = 0) {
    Bytes p = jpeg_profile(fx::read_file(fx::sample("iphone4-gps-be.jpg")));
    if (size > p.size()) p.resize(size);
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(p.size() >> (24 - 8 * i));
    return p;
}

// The profile with another colour space in header bytes 16 to 19.
inline Bytes with_space(Bytes profile, const char *space) {
    std::copy(space, space + 4, profile.begin() + 16);
    return profile;
}

// An Extended XMP APP1 segment holding the whole of `packet`.
inline Bytes ext_xmp_app1(const std::string &guid, const std::string &packet) {
    Bytes head = fx::bytes(std::string("http://ns.adobe.com/xmp/extension/\0", 35) + guid);
    Bytes sizes(8, 0);
    for (int i = 0; i < 4; i++) sizes[i] = static_cast<uint8_t>(packet.size() >> (24 - 8 * i));
    return fx::segment(0xE1, fx::cat({head, sizes, fx::bytes(packet)}));
}

// Main XMP that points to an extension, and the extension with one
// dc:format value.
inline std::string xmp_pointing_to(const std::string &guid) {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:xmpNote='http://ns.adobe.com/xmp/note/' xmpNote:HasExtendedXMP='" +
           guid + "'/></rdf:RDF></x:xmpmeta>";
}
inline std::string xmp_extension(const std::string &format) {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='" +
           format + "'/></rdf:RDF></x:xmpmeta>";
}

}  // namespace wt
