// A TIFF file written with its image data kept. The file is one TIFF
// block, so the edit is a patch of it: values over their old bytes or
// appended, changed directories rewritten at the end, and every strip,
// tile, SubIFD and private directory left where it lies.
#include <algorithm>
#include <cstring>

#include "write/write.h"

namespace ravelin {

namespace {

// Sorted: TIFF 6.0 baseline and extension tags of the image data (254 to
// 532), the ICC profile (34675).
constexpr uint16_t IMAGE_TAGS[] = {
    254, 255, 256, 257, 258, 259, 262, 263, 264, 265, 266, 273, 277, 278, 279, 280, 281, 284, 290, 291, 292,
    293, 296, 317, 318, 319, 320, 322, 323, 324, 325, 330, 338, 339, 340, 341, 347, 512, 513, 514, 515, 517,
    518, 519, 520, 521, 529, 530, 531, 532, 34675,
};
// DNG's own IFD0 tags (DNG 1.7: 50706 DNGVersion to 52553).
constexpr uint16_t DNG_TAGS_FIRST = 50706, DNG_TAGS_LAST = 52553;

bool same_bytes(ByteView a, const unsigned char *b, std::size_t n) {
    return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n) == 0);
}

// The IIM stream of the datasets the file holds (tag 33723's, else those of
// Photoshop's IPTC resources, as the scan reads them), written as the
// writer writes the model's: the two compare equal when the edit left the
// IPTC alone, whatever padding the file's stream had.
Why file_iim(const TiffFileBlocks &f, ByteBuf *out) {
    IptcList list{};
    if (!f.iptc.empty())
        iptc_parse(&list, f.iptc.data(), f.iptc.size());
    else
        raw_iptc_streams(f.photoshop.data(), f.photoshop.size(),
                         [&list](const unsigned char *p, std::size_t n) { iptc_parse(&list, p, n); });
    Why w = list.failed ? Why::no_memory : build_iim(&list, out);
    iptc_clear(&list);
    return w;
}

// IFD0's tag set to the bytes, or removed when there are none. XMP is a
// BYTE value (XMP part 3); IPTC goes as LONGs, as readers expect it, its
// stream padded to whole LONGs with NULs (which IIM readers pass over).
// The model holds values little-endian, so for a big-endian file the LONGs
// are turned round here and back by the writer, leaving the stream's bytes
// as they are.
bool put_block_tag(Model *m, uint16_t tag, const unsigned char *p, std::size_t n, bool big_endian) {
    ifd_remove(&m->ifd0, tag);
    if (n == 0) return true;
    if (tag == TAG_XMP_PACKET) return ifd_push(&m->ifd0, tag, TT_BYTE, static_cast<uint32_t>(n), p, n);
    ByteBuf longs{};
    ByteBufGuard g{&longs};
    buf_put(&longs, p, n);
    while (longs.len % 4) buf_put8(&longs, 0);
    if (longs.failed) return false;
    if (big_endian) tiff_swap_values(longs.data, longs.len, TT_LONG, static_cast<uint32_t>(longs.len / 4));
    return ifd_push(&m->ifd0, tag, TT_LONG, static_cast<uint32_t>(longs.len / 4), longs.data, longs.len);
}

}  // namespace

bool tiff_image_tag(uint16_t tag) {
    return std::binary_search(std::begin(IMAGE_TAGS), std::end(IMAGE_TAGS), tag) ||
           (tag >= DNG_TAGS_FIRST && tag <= DNG_TAGS_LAST);
}

bool tiff_block_tag(uint16_t tag) {
    return tag == TAG_XMP_PACKET || tag == TAG_IPTC_NAA || tag == TAG_PHOTOSHOP_RESOURCES;
}

int32_t splice_tiff(Ctx &cx, ByteBuf *out, const LoadedImage *l, Model *m, const char *input, const char *path) {
    if (l->gathered) {
        set_err(cx, RAVELIN_E_LIMIT, "image too large (%zu bytes): %s", l->file_size, input);
        return 0;
    }
    if (m->blocks.count != 1) return block_fail(cx, Why::exif_build, path);
    // The XMP and IPTC go back into their tags only when the edit changed
    // them, so that an edit of other tags leaves those values as they lie.
    const TiffBlock &b = m->blocks.items[0];
    TiffFileBlocks f = tiff_file_blocks(ByteView{b.data, b.len});
    bool big_endian = b.len >= 2 && b.data[0] == 'M';
    std::size_t xmp_len = 0;
    const unsigned char *xmp = has_xmp(m) ? xmp_packet(m, &xmp_len) : nullptr;
    ByteBuf iim{}, was{};
    ByteBufGuard gi{&iim}, gw{&was};
    if (Why w = build_iim(&m->iptc, &iim); w != Why::ok) return block_fail(cx, w, path);
    if (Why w = file_iim(f, &was); w != Why::ok) return block_fail(cx, w, path);
    if (!same_bytes(f.xmp, xmp, xmp_len) && !put_block_tag(m, TAG_XMP_PACKET, xmp, xmp_len, big_endian))
        return block_fail(cx, Why::no_memory, path);
    if (!same_bytes(ByteView{was.data, was.len}, iim.data, iim.len)) {
        // Photoshop's resources keep their own copy: readers take 33723 first.
        if (!put_block_tag(m, TAG_IPTC_NAA, iim.data, iim.len, big_endian)) return block_fail(cx, Why::no_memory, path);
    }
    bool changed;
    if (Why w = patch_tiff(m, 0, SIZE_MAX, out, &changed); w != Why::ok) return block_fail(cx, w, path);
    return 1;
}

}  // namespace ravelin
