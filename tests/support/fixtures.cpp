/*
 * Builds small image files and metadata blocks in memory as byte vectors, and reads and writes
 * test files on disk. The builders nest: value helpers feed tiff, its block goes through exif_app1
 * into segment, and jpeg_with splices the result into an encoded picture; chunk and png_with do
 * the same for PNG. The library's codec supplies only the base pictures, while lengths, checksums
 * and byte order are worked out here. Scratch files share one directory that lives as long as the
 * process.
 */
#include "fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "input/input.h"

namespace fs = std::filesystem;

namespace fx {

const char XMP_SIGNATURE[] = "http://ns.adobe.com/xap/1.0/";
const char XMP_KEYWORD[] = "XML:com.adobe.xmp";

Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    // Stepping over the inserted text keeps a `to` that contains `from` from being replaced again:
    // "a" to "aa" turns "aba" into "aabaa" and ends. An empty `from` would match everywhere, so it
    // leaves s unchanged.
    for (std::size_t at = 0; !from.empty() && (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

namespace {
struct TempRoot {
    std::string path;
    TempRoot() {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/ravelin-test.XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        path = tmpl;
    }
    ~TempRoot() {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
}  // namespace

std::string temp_dir() {
    // Made on the first call and shared by later ones, so equal names passed to temp_path mean the
    // same file.
    static TempRoot root;
    return root.path;
}
std::string temp_path(const std::string &name) { return temp_dir() + "/" + name; }

void write_file(const std::string &path, const Bytes &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened reads as empty; file_exists tells the two cases apart.
    if (!f) return {};
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path) { return fs::exists(path); }

std::string sample(const std::string &name) {
    const char *env = std::getenv("RAVELIN_SAMPLES");
    // A variable set to an empty text counts as unset. RAVELIN_TEST_DATA must be a string literal
    // for the two to join.
    std::string dir = env && *env ? env : RAVELIN_TEST_DATA "/samples";
    return dir + "/" + name;
}

std::vector<std::string> all_samples() {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(fs::path(sample("")))) {
        std::string ext = e.path().extension().string();
        if (ext == ".jpg" || ext == ".png" || ext == ".bmp") out.push_back(e.path().string());
    }
    // Directory iteration has no fixed order; sorting makes runs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// ---- TIFF ----

TiffValue ascii(const std::string &s) {
    Bytes b = bytes(s);
    b.push_back(0);
    return TiffValue{2, static_cast<uint32_t>(b.size()), b};
}
// The count is the byte length, which is right only for types whose elements are one byte.
TiffValue bytes_(uint16_t type, const Bytes &raw) {
    return TiffValue{type, static_cast<uint32_t>(raw.size()), raw};
}
TiffValue shorts(std::initializer_list<uint16_t> v) {
    TiffValue t{3, static_cast<uint32_t>(v.size()), {}};
    for (uint16_t x : v) {
        t.le.push_back(x & 0xFF);
        t.le.push_back(x >> 8);
    }
    return t;
}
TiffValue longs(std::initializer_list<uint32_t> v) {
    TiffValue t{4, static_cast<uint32_t>(v.size()), {}};
    for (uint32_t x : v)
        for (int i = 0; i < 4; i++) t.le.push_back((x >> (8 * i)) & 0xFF);
    return t;
}
// The count is the number of pairs, eight bytes each. For a signed type the caller passes negative
// numbers as their 32-bit two's complement.
TiffValue rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> v, uint16_t type) {
    TiffValue t{type, static_cast<uint32_t>(v.size()), {}};
    for (auto [n, d] : v) {
        for (int i = 0; i < 4; i++) t.le.push_back((n >> (8 * i)) & 0xFF);
        for (int i = 0; i < 4; i++) t.le.push_back((d >> (8 * i)) & 0xFF);
    }
    return t;
}

namespace {
size_t elem_size(uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        // Types not listed count as single bytes, so ordered leaves them unswapped.
        default: return 1;
    }
}
// Value bytes in the block's order: multi-byte elements swapped for "MM".
Bytes ordered(const TiffValue &v, bool be) {
    Bytes b = v.le;
    size_t es = elem_size(v.type);
    if (!be || es == 1) return b;
    // A rational is two 32-bit numbers; every other element is one number.
    size_t half = v.type == 5 || v.type == 10 ? 4 : es;
    // Numerator and denominator are reversed separately: 1/250 goes from 01 00 00 00 FA 00 00 00
    // to 00 00 00 01 00 00 00 FA. A trailing partial element stays as it is.
    for (size_t i = 0; i + half <= b.size(); i += half) std::reverse(b.begin() + i, b.begin() + i + half);
    return b;
}
// Overwrites in place, so b must already reach past at + 1.
void put16(Bytes &b, size_t at, uint16_t v, bool be) {
    b[at] = be ? v >> 8 : v & 0xFF;
    b[at + 1] = be ? v & 0xFF : v >> 8;
}
void put32(Bytes &b, size_t at, uint32_t v, bool be) {
    for (int i = 0; i < 4; i++) b[at + i] = (v >> (be ? 8 * (3 - i) : 8 * i)) & 0xFF;
}
}  // namespace

// Works in two passes: all directory offsets are fixed first, so an entry can point to a later
// directory, then entries are filled in and long values appended behind the last directory.
Bytes tiff(const std::vector<TiffDir> &dirs, bool be) {
    std::vector<size_t> dir_off;
    size_t off = 8;
    for (const TiffDir &d : dirs) {
        dir_off.push_back(off);
        // A 2-byte entry count, 12 bytes per entry and a 4-byte next-directory offset. With four
        // entries that is 54 bytes, so the second directory starts at 62.
        off += 2 + 12 * d.entries.size() + 4;
    }
    // The zero fill leaves each next-directory offset at 0, so directories are not chained and
    // later ones are reached only through points_to. It also pads short inline values.
    Bytes b(off, 0);
    b[0] = b[1] = be ? 'M' : 'I';
    put16(b, 2, 42, be);
    put32(b, 4, 8, be);
    for (size_t di = 0; di < dirs.size(); di++) {
        size_t o = dir_off[di];
        put16(b, o, static_cast<uint16_t>(dirs[di].entries.size()), be);
        for (size_t i = 0; i < dirs[di].entries.size(); i++) {
            const TiffEntry &e = dirs[di].entries[i];
            size_t at = o + 2 + 12 * i;
            put16(b, at, e.tag, be);
            // A pointer entry ignores its value and is written as one LONG; an index past the last
            // directory makes at() throw.
            if (e.points_to >= 0) {
                put16(b, at + 2, 4, be);
                put32(b, at + 4, 1, be);
                put32(b, at + 8, static_cast<uint32_t>(dir_off.at(e.points_to)), be);
                continue;
            }
            put16(b, at + 2, e.value.type, be);
            put32(b, at + 4, e.value.count, be);
            Bytes v = ordered(e.value, be);
            // Up to four bytes sit in the entry itself, left-aligned: SHORT 1 in "MM" order is 00
            // 01 00 00.
            if (v.size() <= 4) {
                std::copy(v.begin(), v.end(), b.begin() + at + 8);
            } else {
                put32(b, at + 8, static_cast<uint32_t>(b.size()), be);
                b.insert(b.end(), v.begin(), v.end());
                // Keeps the next value on an even offset, as TIFF asks.
                if (b.size() % 2) b.push_back(0);
            }
        }
    }
    return b;
}

// ---- JPEG ----

namespace {
// Appends, so the encoder may deliver its output in several pieces.
void collect(void *ctx, void *data, int size) {
    auto *out = static_cast<Bytes *>(ctx);
    auto *p = static_cast<uint8_t *>(data);
    out->insert(out->end(), p, p + size);
}
std::vector<uint8_t> gradient_rgb(int w, int h, int channels) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * channels);
    for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint8_t>(i * 37);
    return px;
}
}  // namespace

Bytes tiny_jpeg(int w, int h) {
    Bytes out;
    std::vector<uint8_t> rgb = gradient_rgb(w, h, 3);
    ravelin::codec_write_jpg(collect, &out, w, h, 3, rgb.data(), 90);
    return out;
}

Bytes segment(uint8_t marker, const Bytes &payload) {
    // The length counts its own two bytes but not the marker: a 2-byte payload gives 4. Payloads
    // must stay within 65533 bytes to fit the field.
    size_t L = payload.size() + 2;
    Bytes s = {0xFF, marker, static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L & 0xFF)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

Bytes jpeg_with(const std::vector<Bytes> &segments, const Bytes &base) {
    // The two SOI bytes stay first, and the new segments precede those the base already has.
    Bytes out(base.begin(), base.begin() + 2);
    for (const Bytes &s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), base.begin() + 2, base.end());
    return out;
}

Bytes exif_app1(const Bytes &block) {
    // The explicit length keeps both NULs, where a plain literal would end at the first.
    return segment(0xE1, cat({bytes(std::string("Exif\0\0", 6)), block}));
}

Bytes xmp_app1(const std::string &packet) {
    return segment(0xE1, cat({bytes(XMP_SIGNATURE), Bytes{0}, bytes(packet)}));
}

Bytes app13_iptc(const Bytes &data) {
    size_t n = data.size();
    // After the resource number 0x0404 come two zero bytes, an empty name padded to even length,
    // then the data size in four big-endian bytes.
    Bytes res = cat({bytes(std::string("Photoshop 3.0\0", 14)), bytes("8BIM"), Bytes{0x04, 0x04, 0, 0},
                     Bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)},
                     data});
    return segment(0xED, res);
}

Bytes iim(uint8_t record, uint8_t dataset, const std::string &value) {
    size_t n = value.size();
    return cat({Bytes{0x1C, record, dataset, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)},
                bytes(value)});
}

// ---- PNG ----

Bytes tiny_png(int w, int h) {
    std::vector<uint8_t> rgba = gradient_rgb(w, h, 4);
    int len = 0;
    unsigned char *p = ravelin::codec_write_png_to_mem(rgba.data(), w * 4, w, h, &len);
    Bytes out(p, p + len);
    // The encoder's buffer belongs to the caller and is released once copied.
    std::free(p);
    return out;
}

uint32_t crc32(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

Bytes chunk(const std::string &type, const Bytes &data) {
    size_t n = data.size();
    Bytes c = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)};
    Bytes body = cat({bytes(type), data});
    c.insert(c.end(), body.begin(), body.end());
    // The CRC covers type and data but not the length field.
    uint32_t crc = crc32(body.data(), body.size());
    for (int i = 3; i >= 0; i--) c.push_back((crc >> (8 * i)) & 0xFF);
    return c;
}

Bytes png_with(const std::vector<Bytes> &chunks, const Bytes &base) {
    // 33 is the 8-byte signature plus the 25-byte IHDR chunk: length 4, type 4, data 13, CRC 4.
    Bytes out(base.begin(), base.begin() + 33);
    for (const Bytes &c : chunks) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), base.begin() + 33, base.end());
    return out;
}

Bytes text_chunk(const std::string &key, const std::string &text) {
    return chunk("tEXt", cat({bytes(key), Bytes{0}, bytes(text)}));
}

Bytes itxt_chunk(const std::string &key, const std::string &text) {
    // The five zeros are the keyword's end, compression flag, compression method, and the ends of
    // an empty language tag and an empty translated keyword.
    return chunk("iTXt", cat({bytes(key), Bytes{0, 0, 0, 0, 0}, bytes(text)}));
}

Bytes ztxt_chunk(const std::string &key, const std::string &text) {
    Bytes z = {0x78, 0x01};
    size_t at = 0;
    // Runs at least once, so an empty text still gets its final block. A stored block holds at
    // most 65535 bytes: 70000 become 65535 and 4465, with only the second marked last.
    do {
        size_t n = std::min<size_t>(text.size() - at, 65535);
        bool last = at + n == text.size();
        // The block header is the last-block flag, then the length and its complement, both low
        // byte first.
        z.insert(z.end(), {static_cast<uint8_t>(last), static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
        z.insert(z.end(), text.begin() + at, text.begin() + at + n);
        at += n;
    } while (at < text.size());
    uint32_t a = 1, b = 0;
    for (unsigned char ch : text) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    uint32_t adler = (b << 16) | a;
    // The Adler-32 checksum goes high byte first, unlike the block lengths.
    for (int i = 3; i >= 0; i--) z.push_back((adler >> (8 * i)) & 0xFF);
    return chunk("zTXt", cat({bytes(key), Bytes{0, 0}, z}));
}

std::string raw_profile(const std::string &name, const Bytes &data) {
    static const char hex[] = "0123456789abcdef";
    char len[16];
    std::snprintf(len, sizeof len, "%8zu", data.size());
    std::string t = "\n" + name + "\n" + len + "\n";
    for (size_t i = 0; i < data.size(); i++) {
        t += hex[data[i] >> 4];
        t += hex[data[i] & 15];
        // 36 bytes make 72 digits. The two conditions share one newline, so a full last line is
        // not followed by a blank one.
        if ((i + 1) % 36 == 0 || i + 1 == data.size()) t += '\n';
    }
    return t;
}

}  // namespace fx
