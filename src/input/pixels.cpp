// Pixel decoding straight from the arena.
#include <cstdlib>

#include "input/input.h"

namespace ravelin {

RgbaGuard::~RgbaGuard() {
    std::free(img->pixels);
    img->pixels = nullptr;
}

int32_t load_rgba(int32_t len, RgbaImage *out) {
    int w = 0, h = 0;
    unsigned char *px = codec_decode_rgba(s_arena, len, &w, &h);
    if (!px) {
        set_err("cannot decode image (%s)", codec_failure_reason());
        return 0;
    }
    out->width = w;
    out->height = h;
    out->pixels = px;
    clear_err();
    return 1;
}

}  // namespace ravelin
