// The images after a JPEG's primary image (MPF secondary images, previews
// that phones and cameras append): their EXIF is patched where it lies.
#include <cstring>

#include "write/write.h"

namespace ravelin {

namespace {

// The GPS position out of the TIFF block of n bytes at p, patched to the
// same size: the GPS directory and its values are zeroed and IFD0 shrinks
// by its pointer where it stands.
bool block_remove_gps(unsigned char *p, std::size_t n) {
    TiffReader r;
    IfdView d0;
    if (!tiff_init(&r, p, n) || !tiff_dir(&r, tf32(&r, 4), &d0) || !tiff_gps_dir(&r, d0))
        return true;  // no position to take out
    ModelPtr m;
    if (!m.alloc()) return false;
    if (!model_from_tiff(m.m, p, n, 1) || !model_complete(m.m) ||
        !tiff_block_push(&m->blocks, p, n, -1, 0))
        return false;
    m->tiff_blocks = 1;
    exif_remove_gps(m.m);
    ByteBuf out{};
    ByteBufGuard g{&out};
    bool changed;
    if (patch_tiff(m.m, 0, n, &out, &changed) != Why::ok || out.len != n) return false;
    std::memcpy(p, out.data, n);
    return true;
}

}  // namespace

bool trailer_remove_gps(unsigned char *p, std::size_t n) {
    // A JPEG starts with SOI and a marker; inside entropy-coded data 0xFF
    // 0xD8 cannot stand, so each one found starts an image.
    for (std::size_t i = 0; i + 4 <= n; i++) {
        if (p[i] != 0xFF || p[i + 1] != JPEG_SOI || p[i + 2] != 0xFF) continue;
        std::size_t j = i + 2;
        while (j + 4 <= n && p[j] == 0xFF) {
            unsigned m = p[j + 1];
            if (m == 0xFF) {
                j++;
                continue;
            }
            if (m == JPEG_SOS || m == JPEG_EOI || (m >= 0xD0 && m <= 0xD8) || m == 0x01) break;
            std::size_t len = get_be16(p + j + 2);
            if (len < 2 || j + 2 + len > n) break;
            unsigned char *payload = p + j + 4;
            std::size_t plen = len - 2, from;
            if (m == JPEG_APP1 && app1_kind(payload, plen, &from) == App1::exif &&
                !block_remove_gps(payload + sizeof EXIF_HEAD, plen - sizeof EXIF_HEAD))
                return false;
            j += 2 + len;
        }
        i = j > i ? j - 1 : i;
    }
    return true;
}

}  // namespace ravelin
