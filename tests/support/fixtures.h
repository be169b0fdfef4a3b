// Test support: files on disk, the sample images, and builders for small
// TIFF blocks, JPEG segments and PNG chunks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace fx {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string &s);
std::string str(const Bytes &b);
Bytes cat(std::initializer_list<Bytes> parts);
// s with every occurrence of `from` replaced by `to` (a message's path
// swapped for the name another call gives it).
std::string replace_all(std::string s, const std::string &from, const std::string &to);

// A fresh directory for the running test (removed at process exit).
std::string temp_dir();
std::string temp_path(const std::string &name);
void write_file(const std::string &path, const Bytes &data);
Bytes read_file(const std::string &path);
bool file_exists(const std::string &path);

// Bundled sample images (tests/data/samples, or $RAVELIN_SAMPLES).
std::string sample(const std::string &name);
std::vector<std::string> all_samples();

// ---- TIFF ----
struct TiffValue {
    uint16_t type;
    uint32_t count;
    Bytes le;  // value bytes little-endian (the builder swaps for "MM")
};
TiffValue ascii(const std::string &s);  // adds the NUL
TiffValue bytes_(uint16_t type, const Bytes &raw);  // BYTE/UNDEFINED/SBYTE/ASCII raw
TiffValue shorts(std::initializer_list<uint16_t> v);
TiffValue longs(std::initializer_list<uint32_t> v);
TiffValue rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> v, uint16_t type = 5);

struct TiffEntry {
    uint16_t tag;
    TiffValue value;
    int points_to = -1;  // index of a directory: a LONG pointer resolved on layout
};
struct TiffDir {
    std::vector<TiffEntry> entries;
};
// Lays out directories in order (dir 0 is IFD0 at offset 8), values after
// them, pointers resolved. big_endian writes "MM".
Bytes tiff(const std::vector<TiffDir> &dirs, bool big_endian = false);

// ---- JPEG ----
// A real, decodable JPEG of w x h pixels (encoded by the library's codec).
Bytes tiny_jpeg(int w = 4, int h = 3);
Bytes segment(uint8_t marker, const Bytes &payload);  // FF marker, length, payload
// Inserts segments right after SOI of a JPEG.
Bytes jpeg_with(const std::vector<Bytes> &segments, const Bytes &base = tiny_jpeg());
Bytes exif_app1(const Bytes &tiff_block);     // APP1 "Exif\0\0" + block
Bytes xmp_app1(const std::string &packet);    // APP1 XMP signature + NUL + packet
Bytes app13_iptc(const Bytes &iim);           // APP13 Photoshop 3.0 / 8BIM 0x0404
Bytes iim(uint8_t record, uint8_t dataset, const std::string &value);

// ---- PNG ----
Bytes tiny_png(int w = 4, int h = 3);
uint32_t crc32(const uint8_t *p, size_t n);  // independent, bitwise
Bytes chunk(const std::string &type, const Bytes &data);
// Inserts chunks right after IHDR of a PNG.
Bytes png_with(const std::vector<Bytes> &chunks, const Bytes &base = tiny_png());
Bytes text_chunk(const std::string &key, const std::string &text);
Bytes itxt_chunk(const std::string &key, const std::string &text);
// zTXt: keyword, NUL, method 0, the text as a zlib stream of stored blocks
// (built here, independent of the library's deflate).
Bytes ztxt_chunk(const std::string &key, const std::string &text);
// A raw profile's text as ImageMagick writes it: newline, name, newline,
// the length in 8 columns, newline, lowercase hex in lines of 72 digits.
std::string raw_profile(const std::string &name, const Bytes &data);

extern const char XMP_SIGNATURE[];  // 28 characters
extern const char XMP_KEYWORD[];    // 17 characters

// ---- allocation failures (the test binaries wrap malloc/realloc/calloc) ----
// Makes the n-th allocation from now fail (n = 1 is the next one); 0 disarms.
void fail_alloc_at(long n);
// Allocations seen since the last fail_alloc_at call.
long alloc_calls();
bool alloc_failed();  // whether the armed failure has happened

}  // namespace fx
