// The stb baselines, run through the library's own codec wrappers: the
// baselines then execute the very machine code the library executes. (A
// second copy of stb compiled here ran 3 to 10 % faster or slower than the
// library's, from code layout alone, which would swamp a 5 % margin.)
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bench.h"
#include "input/input.h"

namespace bench {

namespace {

void put(void *context, void *data, int size) {
    auto *b = static_cast<OutBuf *>(context);
    std::size_t n = static_cast<std::size_t>(size);
    if (b->len + n > b->data.size()) b->data.resize(std::max(b->data.size() * 2, b->len + n));
    std::memcpy(b->data.data() + b->len, data, n);
    b->len += n;
}

// stb itself: the library's own checks before it are part of what is
// measured against this.
unsigned char *decode(const std::vector<unsigned char> &file, int *w, int *h) {
    return ravelin::codec_decode_rgba_unchecked(file.data(), static_cast<int>(file.size()), w, h);
}

// RGBA to RGB, alpha dropped: what the JPEG encoder is given.
std::vector<unsigned char> drop_alpha(const unsigned char *rgba, int w, int h) {
    std::size_t n = std::size_t(w) * std::size_t(h);
    std::vector<unsigned char> rgb(n * 3);
    for (std::size_t i = 0; i < n; i++) std::memcpy(&rgb[3 * i], rgba + 4 * i, 3);
    return rgb;
}

// The first APP1 segment of a JPEG, marker and length included; empty when
// there is none before the first frame marker.
std::vector<unsigned char> first_app1(const std::vector<unsigned char> &j) {
    std::size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF) {
        unsigned m = j[i + 1];
        std::size_t len = (std::size_t{j[i + 2]} << 8) | j[i + 3];
        if (m == 0xDA || (m >= 0xC0 && m <= 0xCF && m != 0xC4) || i + 2 + len > j.size()) break;
        if (m == 0xE1) return {j.begin() + i, j.begin() + i + 2 + len};
        i += 2 + len;
    }
    return {};
}

}  // namespace

bool stb_decode(const std::vector<unsigned char> &file, int *w, int *h) {
    unsigned char *px = decode(file, w, h);
    std::free(px);
    return px != nullptr;
}

bool stb_decode_encode(benchmark::State &st, const std::vector<unsigned char> &file, bool png,
                       OutBuf *out) {
    int w = 0, h = 0;
    unsigned char *px = decode(file, &w, &h);
    if (!px) return false;
    bool ok;
    if (png) {
        int len = 0;
        unsigned char *p = ravelin::codec_write_png_to_mem(px, w * 4, w, h, &len);
        ok = p && len > 0;
        out->len = ok ? static_cast<std::size_t>(len) : 0;
        std::free(p);
    } else {
        // The encoder takes RGB; making it is not part of the codecs' cost.
        st.PauseTiming();
        std::vector<unsigned char> rgb = drop_alpha(px, w, h);
        st.ResumeTiming();
        out->len = 0;
        ok = ravelin::codec_write_jpg(put, out, w, h, 3, rgb.data(), 95) != 0;
        st.PauseTiming();
        rgb = {};
        st.ResumeTiming();
    }
    std::free(px);
    return ok;
}

bool make_large_jpeg(const std::vector<unsigned char> &src, std::size_t min_bytes,
                     std::vector<unsigned char> *out) {
    int sw = 0, sh = 0;
    unsigned char *rgba = decode(src, &sw, &sh);
    if (!rgba) return false;
    std::vector<unsigned char> px = drop_alpha(rgba, sw, sh);
    std::free(rgba);
    std::vector<unsigned char> app1 = first_app1(src);
    // Start at 12 megapixels in the source's aspect and grow until the file
    // is large enough.
    double scale = std::sqrt(12e6 / (double(sw) * sh));
    OutBuf enc;
    for (int attempt = 0; attempt < 4; attempt++) {
        int w = static_cast<int>(sw * scale) & ~15, h = static_cast<int>(sh * scale) & ~15;
        std::vector<unsigned char> img(std::size_t(w) * h * 3);
        // Mirrored tiles keep the photo's detail without seams.
        for (int y = 0; y < h; y++) {
            int ty = (y / sh) % 2 ? sh - 1 - y % sh : y % sh;
            for (int x = 0; x < w; x++) {
                int tx = (x / sw) % 2 ? sw - 1 - x % sw : x % sw;
                std::memcpy(&img[(std::size_t(y) * w + x) * 3], &px[(std::size_t(ty) * sw + tx) * 3], 3);
            }
        }
        enc.len = 0;
        // Quality 90 is the highest at which stb subsamples the chroma.
        if (!ravelin::codec_write_jpg(put, &enc, w, h, 3, img.data(), 90)) return false;
        if (enc.len + app1.size() >= min_bytes) {
            out->assign(enc.data.begin(), enc.data.begin() + 2);
            out->insert(out->end(), app1.begin(), app1.end());
            out->insert(out->end(), enc.data.begin() + 2, enc.data.begin() + enc.len);
            return true;
        }
        scale *= 1.01 * std::sqrt(double(min_bytes) / double(enc.len + app1.size()));
    }
    return false;
}

}  // namespace bench
