// The one translation unit that compiles the stb codecs. Everything of stb is
// static here, so none of it is exported from the shared object; the rest of
// the library reaches it only through the codec_* wrappers.
#include <cstdlib>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "input/input.h"

namespace ravelin {

unsigned char *codec_decode_rgba(const unsigned char *data, int len, int *w, int *h) {
    int channels = 0;
    return stbi_load_from_memory(data, len, w, h, &channels, 4);
}

const char *codec_failure_reason() {
    const char *r = stbi_failure_reason();
    return r ? r : "unknown";
}

int codec_write_jpg(CodecWriteFn fn, void *context, int w, int h, const unsigned char *rgb,
                    int quality) {
    return stbi_write_jpg_to_func(fn, context, w, h, 3, rgb, quality);
}

unsigned char *codec_write_png_to_mem(const unsigned char *rgba, int stride, int w, int h,
                                      int *out_len) {
    return stbi_write_png_to_mem(rgba, stride, w, h, 4, out_len);
}

int codec_write_bmp(CodecWriteFn fn, void *context, int w, int h, const unsigned char *rgb) {
    return stbi_write_bmp_to_func(fn, context, w, h, 3, rgb);
}

}  // namespace ravelin
