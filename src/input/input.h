// Image input: loading a file into the arena, the container scan that turns
// it into a Model, and pixel decoding. Internal header; never installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/frame.h"

namespace ravelin {

enum ImageFormat : int32_t { FMT_JPEG = 1, FMT_PNG = 2, FMT_BMP = 3 };

// APP1/APP13 segments indexed per JPEG file: our own cap.
inline constexpr int MAX_JPEG_SEGS = 32;

struct JpegSegment {
    uint8_t marker;      // 0xE1 (APP1) or 0xED (APP13)
    std::size_t offset;  // arena offset of the first payload byte
    std::size_t len;     // payload length (length field minus 2)
};

struct LoadedImage {
    int32_t format;  // ImageFormat
    std::size_t file_size;
    JpegSegment segs[MAX_JPEG_SEGS];
    int32_t nseg;
};

// Reads the file at path into the arena, recognises its format and, for
// JPEG, indexes its APP1/APP13 segments. 1 on success (error text emptied),
// 0 with the error text set.
int32_t load_image(const char *path, LoadedImage *out);

// Fills a cleared model from the loaded file. Never fails, never sets the
// error text; blocks it cannot use are passed over.
void model_load(Model *model, const LoadedImage *loaded);

struct RgbaImage {
    int32_t width;
    int32_t height;
    unsigned char *pixels;  // width * height * 4 bytes, top row first; free()
};

// Releases the pixel block on every path of the owning scope.
struct RgbaGuard {
    RgbaImage *img;
    ~RgbaGuard();
};

// Decodes the first len bytes of the arena to 8-bit RGBA. 1 on success
// (error text emptied); 0 with "cannot decode image (%s)", out untouched.
int32_t load_rgba(int32_t len, RgbaImage *out);

// ---- the pixel codecs (one translation unit holds their implementation) ----

unsigned char *codec_decode_rgba(const unsigned char *data, int len, int *w, int *h);
const char *codec_failure_reason();
using CodecWriteFn = void (*)(void *context, void *data, int size);
int codec_write_jpg(CodecWriteFn fn, void *context, int w, int h, const unsigned char *rgb,
                    int quality);
unsigned char *codec_write_png_to_mem(const unsigned char *rgba, int stride, int w, int h,
                                      int *out_len);
int codec_write_bmp(CodecWriteFn fn, void *context, int w, int h, const unsigned char *rgb);

}  // namespace ravelin
