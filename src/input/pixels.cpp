// Pixel decoding straight from the loaded file's bytes.
#include <cstdlib>

#include "input/input.h"

namespace ravelin {

// Turns a loaded image into a heap buffer of pixels handed over through the caller's RgbaImage,
// which an RgbaGuard frees when it goes out of scope.
RgbaGuard::~RgbaGuard() {
    std::free(img->pixels);
    img->pixels = nullptr;
}

int32_t load_rgba(Ctx &cx, const LoadedImage *img, RgbaImage *out) {
    int w = 0, h = 0;
    DecodeFailure why;
    unsigned char *px = codec_decode_rgba(img->bytes, static_cast<int32_t>(img->file_size), &w, &h,
                                          cx.options.max_pixels, &why);
    if (!px) {
        set_err(cx, RAVELIN_E_DECODE, "cannot decode image (%s)", why.text);
        return 0;
    }
    // Filled in only once decoding has succeeded, so a failed call leaves *out as it was.
    out->width = w;
    out->height = h;
    out->pixels = px;
    clear_err(cx);
    return 1;
}

}  // namespace ravelin
