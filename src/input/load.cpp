// Reading a file into the arena, recognising its format and indexing the
// APP1/APP13 segments of a JPEG.
#include <cstdio>
#include <cstring>

#include "input/input.h"

namespace ravelin {

namespace {

constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct FileCloser {
    std::FILE *f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

// Format from the first bytes; 0 when unrecognised. The file name plays no
// part, and nothing after byte 2 (BMP) or byte 8 (PNG) is looked at.
int32_t detect_format(const unsigned char *p, std::size_t size) {
    if (size <= 1) return 0;
    if (p[0] == 0xFF) return p[1] == 0xD8 ? FMT_JPEG : 0;
    if (size >= 8 && p[0] == 0x89)
        return std::memcmp(p, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0 ? FMT_PNG : 0;
    return p[0] == 'B' && p[1] == 'M' ? FMT_BMP : 0;
}

bool is_frame_marker(unsigned m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the markers from after SOI up to the first frame or scan marker,
// indexing APP1 and APP13. False when the marker chain is broken.
bool jpeg_walk(const unsigned char *p, std::size_t size, LoadedImage *out) {
    if (size < 4) return false;
    std::size_t i = 2;
    for (;;) {
        if (p[i] != 0xFF) return false;
        unsigned m = p[i + 1];
        std::size_t next;
        if (m == 0xFF || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            next = i + 2;  // markers without a length
        } else if (m == 0xD9 || m == 0xDA || is_frame_marker(m)) {
            return true;
        } else {
            if (i + 4 > size) return false;
            std::size_t L = (std::size_t{p[i + 2]} << 8) | p[i + 3];
            if (L < 2) return false;
            next = i + 2 + L;
            bool app = m >= 0xE0 && m <= 0xEF;
            // A truncated APPn breaks the file; a truncated table segment
            // merely ends the walk below.
            if (app && next > size) return false;
            if ((m == 0xE1 || m == 0xED) && out->nseg < MAX_JPEG_SEGS)
                out->segs[out->nseg++] = JpegSegment{static_cast<uint8_t>(m), i + 4, L - 2};
        }
        if (next + 2 > size) return true;
        i = next;
    }
}

}  // namespace

int32_t load_image(const char *path, LoadedImage *out) {
    FileCloser fc{std::fopen(path, "rb")};
    if (!fc.f || std::fseek(fc.f, 0, SEEK_END) != 0) {
        set_err("cannot read %s", path);
        return 0;
    }
    long end = std::ftell(fc.f);
    if (end <= 0 || std::fseek(fc.f, 0, SEEK_SET) != 0) {
        set_err("cannot read %s", path);
        return 0;
    }
    std::size_t size = static_cast<std::size_t>(end);

    // The format is decided before the size check, so an oversized file is
    // first recognised from its head.
    if (size > ARENA_SIZE) {
        unsigned char head[8];
        std::size_t n = std::fread(head, 1, sizeof head, fc.f);
        if (n < sizeof head) {
            set_err("cannot read %s", path);
            return 0;
        }
        if (!detect_format(head, size)) {
            set_err("unsupported image format: %s", path);
            return 0;
        }
        set_err("image too large (%zu bytes): %s", size, path);
        return 0;
    }

    // One read straight into the arena: no second copy of the file.
    std::size_t got = std::fread(s_arena, 1, size, fc.f);
    if (got != size) {
        s_arena_len = 0;
        set_err("cannot read %s", path);
        return 0;
    }
    int32_t format = detect_format(s_arena, size);
    if (!format) {
        s_arena_len = 0;
        set_err("unsupported image format: %s", path);
        return 0;
    }
    s_arena_len = size;
    out->format = format;
    out->file_size = size;
    out->nseg = 0;
    if (format == FMT_JPEG && !jpeg_walk(s_arena, size, out)) {
        set_err("corrupt JPEG: %s", path);
        return 0;
    }
    clear_err();
    return 1;
}

}  // namespace ravelin
