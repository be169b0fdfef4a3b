// Helpers of the writer tests: pixels to write, the model of an output as
// read back, and walks over the JPEG segments and PNG chunks of an output.
#pragma once

#include <gtest/gtest.h>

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

// The model of a written file, as the library reads it back.
struct Back {
    ravelin::ModelPtr m;
    ravelin::LoadedImage li{};
    explicit Back(const std::string &path) {
        EXPECT_TRUE(m.alloc());
        EXPECT_EQ(load_image(path.c_str(), &li), 1) << path;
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

}  // namespace wt
