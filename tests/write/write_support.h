// Helpers of the writer tests: pixels to write, the model of an output as
// read back, and walks over the JPEG segments and PNG chunks of an output.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "input/input.h"
#include "ravelin.h"

namespace wt {

using fx::Bytes;

// RAVELIN_OPT_KEEP_PIXELS for one scope, back to its default after.
struct KeepPixels {
    explicit KeepPixels(int32_t on) { ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, on); }
    ~KeepPixels() { ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0); }
};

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

// The model of a written file, as the library reads it back.
struct Back {
    ravelin::ModelPtr m;
    ravelin::LoadedImage li{};
    explicit Back(const std::string &path) {
        EXPECT_TRUE(m.alloc());
        EXPECT_EQ(load_image(ravelin::default_ctx(), path.c_str(), &li), 1) << path;
        model_load(m.m, &li);
    }
};

inline const ravelin::IfdEntry *last_with(const ravelin::IfdList &l, uint16_t tag) {
    for (int32_t i = l.count - 1; i >= 0; i--)
        if (l.items[i].tag == tag) return &l.items[i];
    return nullptr;
}

inline int count_with(const ravelin::IfdList &l, uint16_t tag) {
    int n = 0;
    for (int32_t i = 0; i < l.count; i++) n += l.items[i].tag == tag;
    return n;
}

inline Bytes value(const ravelin::IfdEntry *e) { return e ? Bytes(e->data, e->data + e->len) : Bytes{}; }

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


// ---- files with more than one image: MPF and APNG ----

inline void put32(Bytes &b, size_t at, uint32_t v, bool be) {
    for (int i = 0; i < 4; i++) b.at(at + i) = static_cast<uint8_t>(be ? v >> (24 - 8 * i) : v >> (8 * i));
}
inline uint32_t get32(const Bytes &b, size_t at, bool be) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t{b.at(at + i)} << (be ? 24 - 8 * i : 8 * i);
    return v;
}

// The APP2 "MPF" payload of two images: an MP index IFD (version, number of
// images, MP entries), the offsets counted from the MP header after "MPF\0".
inline Bytes mpf_payload(bool be, uint32_t size1, uint32_t size2, uint32_t offset2) {
    Bytes p = fx::bytes(std::string("MPF\0", 4));
    Bytes t(8 + 2 + 3 * 12 + 4 + 32, 0);
    auto p16 = [&](size_t at, uint16_t v) {
        t[at] = static_cast<uint8_t>(be ? v >> 8 : v);
        t[at + 1] = static_cast<uint8_t>(be ? v : v >> 8);
    };
    t[0] = t[1] = be ? 'M' : 'I';
    p16(2, 42);
    put32(t, 4, 8, be);
    p16(8, 3);
    const struct {
        uint16_t tag, type;
        uint32_t count, value;
    } entries[] = {{0xB000, 7, 4, 0}, {0xB001, 4, 1, 2}, {0xB002, 7, 32, 50}};
    for (int i = 0; i < 3; i++) {
        size_t e = 10 + 12 * i;
        p16(e, entries[i].tag);
        p16(e + 2, entries[i].type);
        put32(t, e + 4, entries[i].count, be);
        put32(t, e + 8, entries[i].value, be);
    }
    std::copy_n("0100", 4, t.begin() + 18);  // MPFVersion, in place
    put32(t, 50, 0x20030000, be);            // representative baseline primary image
    put32(t, 54, size1, be);
    put32(t, 66, 0x00020002, be);            // multi-frame disparity (a stereo pair)
    put32(t, 70, size2, be);
    put32(t, 74, offset2, be);
    p.insert(p.end(), t.begin(), t.end());
    return p;
}

struct Mpf {
    Bytes file, second;
};

// The GPS latitude seconds the MPF fixture's images hold when given a
// position: a numerator no other field of the fixture holds.
inline constexpr uint32_t MPF_GPS_SECONDS = 0x0BADF00D;

// An EXIF block with Make and, with gps, a GPS latitude.
inline Bytes make_and_gps(bool gps, bool be) {
    if (!gps) return fx::tiff({{{{0x010F, fx::ascii("Maker")}}}}, be);
    return fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Maker")}, {0x8825, {}, 1}}},
                     fx::TiffDir{{{0x0001, fx::ascii("N")},
                                  {0x0002, fx::rationals({{48, 1}, {51, 1}, {MPF_GPS_SECONDS, 1000}})}}}},
                    be);
}

// A primary JPEG with an EXIF block and an MPF segment, followed by a
// second JPEG that the MP entries point to; with gps, both images' EXIF
// hold a position.
inline Mpf mpf_jpeg(bool be, bool gps = false) {
    Bytes exif = fx::exif_app1(make_and_gps(gps, be));
    Bytes base = fx::tiny_jpeg(8, 8);
    Mpf m{{}, gps ? fx::jpeg_with({fx::exif_app1(make_and_gps(true, be))}, fx::tiny_jpeg(2, 2)) : fx::tiny_jpeg(2, 2)};
    Bytes probe = fx::jpeg_with({exif, fx::segment(0xE2, mpf_payload(be, 0, 0, 0))}, base);
    uint32_t header = static_cast<uint32_t>(2 + exif.size() + 8);
    uint32_t primary = static_cast<uint32_t>(probe.size());
    auto second = static_cast<uint32_t>(m.second.size());
    m.file = fx::jpeg_with({exif, fx::segment(0xE2, mpf_payload(be, primary, second, primary - header))}, base);
    m.file.insert(m.file.end(), m.second.begin(), m.second.end());
    return m;
}

// The MP entries of a file's MPF segment: the MP header's offset, its byte
// order and where the entries start; false when the file has none.
inline bool mpf_entries(const Bytes &f, size_t *header, bool *be, size_t *entries) {
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA) {
        size_t len = size_t{f[i + 2]} << 8 | f[i + 3];
        if (f[i + 1] == 0xE2 && len > 8 && std::equal(f.begin() + i + 4, f.begin() + i + 8, "MPF")) {
            *header = i + 8;
            *be = f.at(*header) == 'M';
            *entries = *header + get32(f, *header + 8 + 2 + 2 * 12 + 8, *be);
            return true;
        }
        i += 2 + len;
    }
    return false;
}

// Where the MP entries of a file say its second image starts (0 when the
// file has no MPF segment with two entries).
inline size_t mpf_second_at(const Bytes &f) {
    size_t h, entries;
    bool be;
    return mpf_entries(f, &h, &be, &entries) ? h + get32(f, entries + 16 + 8, be) : 0;
}

// The primary image's size in the first MP entry (0 without MPF).
inline size_t mpf_primary_size(const Bytes &f) {
    size_t h, entries;
    bool be;
    return mpf_entries(f, &h, &be, &entries) ? get32(f, entries + 4, be) : 0;
}

// An animated PNG of two frames: acTL, then fcTL and IDAT for the first
// frame, fcTL and fdAT for the second.
inline Bytes apng() {
    Bytes base = fx::tiny_png(4, 3);
    std::vector<Chunk> cs = png_chunks(base);
    Bytes idat;
    for (const Chunk &c : cs)
        if (c.type == "IDAT") idat.insert(idat.end(), c.data.begin(), c.data.end());
    auto fctl = [](uint32_t seq) {
        Bytes d(26, 0);
        put32(d, 0, seq, true);
        put32(d, 4, 4, true);
        put32(d, 8, 3, true);
        d[21] = 1;   // delay 1/10 s
        d[23] = 10;
        return fx::chunk("fcTL", d);
    };
    Bytes actl(8, 0);
    put32(actl, 0, 2, true);
    Bytes fdat(4, 0);
    put32(fdat, 0, 2, true);
    fdat.insert(fdat.end(), idat.begin(), idat.end());
    return fx::cat({Bytes(base.begin(), base.begin() + 33), fx::chunk("acTL", actl), fctl(0),
                    fx::chunk("IDAT", idat), fctl(1), fx::chunk("fdAT", fdat), fx::chunk("IEND", {})});
}

// From the first SOS marker up to and including the EOI after it: the
// image data of a JPEG.
inline Bytes entropy(const Bytes &f) {
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA) i += 2 + (size_t{f[i + 2]} << 8 | f[i + 3]);
    for (size_t j = i; j + 1 < f.size(); j++)
        if (f[j] == 0xFF && f[j + 1] == 0xD9) return Bytes(f.begin() + i, f.begin() + j + 2);
    return {};
}

// The data of every IDAT chunk, in order.
inline Bytes idat_stream(const Bytes &f) {
    Bytes out;
    for (const Chunk &c : png_chunks(f))
        if (c.type == "IDAT") out.insert(out.end(), c.data.begin(), c.data.end());
    return out;
}

}  // namespace wt
