// Runs the library's exported operations over one file and checks the
// invariants callers rely on. Shared by the fuzz targets, their replay
// build and the real-image suite runner. A broken invariant prints what
// broke and aborts: that is the harness's verdict, never the library's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace harness {

// Text buffer and error text sizes the public header promises.
inline constexpr std::size_t RESULT_CAP = std::size_t{1} << 20;
inline constexpr std::size_t ERR_CAP = 512;
// Longest answer of a tag query.
inline constexpr std::size_t VALUE_CAP = 4095;

// Options taken from the trailing bytes of a fuzz input, so that one input
// carries both the file and what to do with it. The last byte selects; its
// bit 6 has the writers keep the pixels. When its top bit is set, the byte
// before it gives in its low six bits the length of a free text (query, or
// key=value) that precedes it, and in its top two bits the quality of
// re-encoded JPEG output (95, 1, 50 or 100).
inline constexpr int32_t DEFAULT_JPEG_QUALITY = 95;  // the library's default
struct Options {
    const uint8_t *file;
    std::size_t file_len;
    uint8_t select;
    char text[64];
    bool has_text;
    bool keep_pixels;
    int32_t jpeg_quality;
};
Options parse_options(const uint8_t *data, std::size_t size);

// A fresh directory for this process's files (removed at exit).
const char *work_dir();
// Writes bytes to path; aborts when it cannot (the harness is broken then).
void write_bytes(const char *path, const uint8_t *data, std::size_t n);

// A small valid PNG carrying EXIF (IFD0, Exif, GPS), XMP, IPTC and a text
// item, written once into the work directory; its path.
const char *good_png();

// read (with and without the pixel decode), gps and get for a fixed set of
// query forms plus `extra` (may be null), checking every answer and the
// error text; where the library reads from memory too, every answer from
// the file's bytes in memory must be the file's answer.
void exercise_read(const char *path, const char *extra);

// set (key/value; null key picks one from `select`), strip, copy from and
// onto the file; the output extension follows `select`. Every output a
// writer reports as written is read back and checked; one that kept the
// pixels must hold the image data of the file they came from.
void exercise_write(const char *path, uint8_t select, const char *key, const char *value,
                    bool keep_pixels = false, int32_t jpeg_quality = DEFAULT_JPEG_QUALITY);

}  // namespace harness
