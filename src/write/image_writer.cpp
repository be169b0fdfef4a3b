// The image writer: pixels re-encoded, the model's metadata inserted as JPEG
// segments or PNG chunks, the file written in one piece by write_output.
#include <cstdlib>
#include <cstring>

#include "write/write.h"

namespace ravelin {

namespace {

// ---- CRC-32 of PNG chunks (reflected 0xEDB88320), table built at compile time ----

struct CrcTable {
    uint32_t v[256];
};

constexpr CrcTable crc_build() {
    CrcTable t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.v[n] = c;
    }
    return t;
}

constexpr CrcTable CRC_TABLE = crc_build();

void buf_put_be32(ByteBuf *b, std::size_t v) {
    if (unsigned char *p = buf_reserve(b, 4)) put_be32(p, v);
}

}  // namespace

void put_segment(ByteBuf *b, unsigned char marker, const void *head, std::size_t head_len,
                 const void *body, std::size_t body_len) {
    unsigned char *p = buf_reserve(b, 4);
    if (!p) return;
    p[0] = 0xFF;
    p[1] = marker;
    put_be16(p + 2, 2 + head_len + body_len);
    buf_put(b, head, head_len);
    buf_put(b, body, body_len);
}

int32_t block_fail(Ctx &cx, Why why, const char *path) {
    constexpr int32_t L = RAVELIN_E_LIMIT;
    switch (why) {
        case Why::no_memory: set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory"); break;
        case Why::exif_build: set_err(cx, L, "cannot build EXIF block for %s", path); break;
        case Why::exif_size: set_err(cx, L, "EXIF block too large for a JPEG segment: %s", path); break;
        case Why::iim_size: set_err(cx, L, "IPTC data too large for a JPEG segment: %s", path); break;
        case Why::dataset_size: set_err(cx, L, "IPTC dataset longer than 65535 bytes: %s", path); break;
        case Why::xmp_size: set_err(cx, L, "XMP packet too large for a JPEG segment: %s", path); break;
        case Why::bim_size: set_err(cx, L, "Photoshop resources too large for a JPEG segment: %s", path); break;
        case Why::bim_split:
            set_err(cx, L, "IPTC in Photoshop resources continued over two JPEG segments cannot be rewritten: %s", path);
            break;
        case Why::raw_profile_size: set_err(cx, L, "IPTC data too large for a PNG raw profile: %s", path); break;
        case Why::ok: break;
    }
    return 0;
}

bool wants_tiff(const Model *m) { return m->has_tiff || m->exif.count || m->gps.count; }
bool has_xmp(const Model *m) { return m->xmp && m->xmp_len > 0; }

const unsigned char *xmp_packet(const Model *m, std::size_t *len) {
    bool nul = m->xmp[0] == 0;
    *len = m->xmp_len - nul;
    return m->xmp + nul;
}

// The model's TIFF block; IFD1 goes in only while the block stays within
// fit (the size its container holds).
int32_t tiff_block_count(const Model *m) {
    if (!wants_tiff(m)) return 0;
    return m->blocks.count ? m->blocks.count : 1;
}

Why build_tiff(const Model *m, int32_t k, ByteBuf *tiff, std::size_t fit, bool *changed) {
    if (m->blocks.count) return patch_tiff(m, k, fit, tiff, changed);
    *changed = true;
    if (tiff_emit(tiff, &m->ifd0, &m->exif, &m->gps, &m->thumb, fit, m->keep_maker_note)) return Why::ok;
    return tiff->failed ? Why::no_memory : Why::exif_build;
}

Why build_iim(const IptcList *list, ByteBuf *iim) {
    for (int32_t i = 0; i < list->count; i++) {
        const IptcItem &it = list->items[i];
        if (it.len > MAX_DATASET) return Why::dataset_size;
        unsigned char *p = buf_reserve(iim, 5);
        if (!p) return Why::no_memory;
        p[0] = 0x1C;
        p[1] = it.record;
        p[2] = it.dataset;
        put_be16(p + 3, it.len);
        buf_put(iim, it.data, it.len);
    }
    return iim->failed ? Why::no_memory : Why::ok;
}

namespace {

// Whether the library knows every offset of a file's single block, so that
// it may lay the block out anew: no thumbnail directory, maker note or
// Interoperability directory, and nothing but known tags of known types
// (any other may hold an offset). Only little-endian, the order the new
// layout has: some values mean something else in the other order.
bool relocatable(const Model *m) {
    if (m->blocks.count != 1 || m->thumb.ifd1.count || m->thumb.jpeg) return false;
    const TiffBlock &b = m->blocks.items[0];
    TiffReader r;
    IfdView d0;
    if (!tiff_init(&r, b.data, b.len) || !r.little_endian || !tiff_dir(&r, tf32(&r, 4), &d0) || tiff_dir_link(&r, d0))
        return false;
    for (const IfdList *l : {&m->ifd0, &m->exif, &m->gps})
        for (int32_t i = 0; i < l->count; i++) {
            const IfdEntry &e = l->items[i];
            bool known = l == &m->gps ? gps_tag_name(e.tag) != nullptr : exif_tag_row(e.tag) != nullptr;
            if (!known || tiff_elem_size(e.type) == 0 || e.tag == TAG_MAKER_NOTE || e.tag == TAG_INTEROP_IFD)
                return false;
        }
    return true;
}

}  // namespace

Why put_exif_segment(const Model *m, ByteBuf *segs, const LoadedImage *own) {
    for (int32_t k = 0, n = tiff_block_count(m); k < n; k++) {
        ByteBuf tiff{};
        ByteBufGuard g{&tiff};
        bool changed;
        // A patched block is measured after the patch; one built anew takes
        // IFD1 only while it fits the segment.
        Why w = build_tiff(m, k, &tiff, m->blocks.count ? METADATA_BLOCK_MAX : EXIF_BLOCK_MAX, &changed);
        if (w != Why::ok) return w;
        if (tiff.len > EXIF_BLOCK_MAX && changed && relocatable(m)) {
            // The patch left the old bytes of what it moved behind; a block
            // whose every offset is known is laid out anew instead.
            tiff.len = 0;
            if (!tiff_emit(&tiff, &m->ifd0, &m->exif, &m->gps, nullptr, EXIF_BLOCK_MAX, m->keep_maker_note))
                return tiff.failed ? Why::no_memory : Why::exif_build;
        }
        if (tiff.len <= EXIF_BLOCK_MAX) {
            put_segment(segs, JPEG_APP1, EXIF_HEAD, sizeof EXIF_HEAD, tiff.data, tiff.len);
            continue;
        }
        // A block continued over several segments goes back as it was, or
        // not at all: few readers join such segments.
        const TiffBlock *b = m->blocks.count ? &m->blocks.items[k] : nullptr;
        if (changed || !own || !b || b->nsegs < 2 || b->seg_index + b->nsegs > own->nseg) return Why::exif_size;
        for (int32_t i = b->seg_index; i < b->seg_index + b->nsegs; i++) {
            const JpegSegment &s = own->segs[i];
            buf_put(segs, own->bytes + s.offset - 4, s.len + 4);
        }
    }
    return segs->failed ? Why::no_memory : Why::ok;
}

Why put_xmp_segment(const Model *m, ByteBuf *segs) {
    if (!has_xmp(m)) return Why::ok;
    std::size_t len;
    const unsigned char *packet = xmp_packet(m, &len);
    // sizeof counts the signature's NUL, which the segment carries.
    if (len > MAX_SEGMENT - 2 - sizeof XMP_SIGNATURE) return Why::xmp_size;
    put_segment(segs, JPEG_APP1, XMP_SIGNATURE, sizeof XMP_SIGNATURE, packet, len);
    return segs->failed ? Why::no_memory : Why::ok;
}

namespace {

Why jpeg_segments(const Model *m, ByteBuf *segs) {
    if (Why w = put_exif_segment(m, segs); w != Why::ok) return w;
    if (m->iptc.count) {
        ByteBuf iim{};
        ByteBufGuard g{&iim};
        if (Why w = build_iim(&m->iptc, &iim); w != Why::ok) return w;
        // The Photoshop header, the resource's head and its 4-byte size.
        unsigned char head[sizeof PHOTOSHOP_HEAD + sizeof IPTC_RESOURCE_HEAD + 4];
        if (iim.len > MAX_SEGMENT - 2 - sizeof head) return Why::iim_size;
        std::memcpy(head, PHOTOSHOP_HEAD, sizeof PHOTOSHOP_HEAD);
        std::memcpy(head + sizeof PHOTOSHOP_HEAD, IPTC_RESOURCE_HEAD, sizeof IPTC_RESOURCE_HEAD);
        put_be32(head + sizeof PHOTOSHOP_HEAD + sizeof IPTC_RESOURCE_HEAD, iim.len);
        // No pad byte after odd-sized data: the segment ends with the stream.
        put_segment(segs, JPEG_APP13, head, sizeof head, iim.data, iim.len);
    }
    return put_xmp_segment(m, segs);
}

// The profile in APP2 segments numbered from 1, each holding at most
// ICC_SEGMENT_MAX bytes of it; carry_from keeps it within 255 of them.
void put_icc_segments(const ByteBuf *icc, ByteBuf *segs) {
    std::size_t count = (icc->len + ICC_SEGMENT_MAX - 1) / ICC_SEGMENT_MAX;
    for (std::size_t k = 0; k < count; k++) {
        unsigned char head[ICC_HEAD];
        std::memcpy(head, ICC_SIGNATURE, sizeof ICC_SIGNATURE);
        head[sizeof ICC_SIGNATURE] = static_cast<unsigned char>(k + 1);
        head[sizeof ICC_SIGNATURE + 1] = static_cast<unsigned char>(count);
        std::size_t at = k * ICC_SEGMENT_MAX;
        std::size_t len = icc->len - at < ICC_SEGMENT_MAX ? icc->len - at : ICC_SEGMENT_MAX;
        put_segment(segs, 0xE2, head, sizeof head, icc->data + at, len);
    }
}

// After the metadata: the profile, then the comments and Extended XMP as
// they stood.
Why jpeg_carried(const Carried *c, const Model *m, ByteBuf *segs) {
    if (c->icc.len) put_icc_segments(&c->icc, segs);
    put_carried_meta(c, m, true, segs);
    return segs->failed ? Why::no_memory : Why::ok;
}

// Profile name of an iCCP made from a JPEG's profile.
constexpr char ICCP_NAME[] = "ICC profile";

// Before the metadata, right after IHDR (PNG wants gAMA, cHRM, sRGB and
// iCCP before PLTE, pHYs before IDAT): the chunks as they stood, then the
// profile, as the PNG held it or compressed from a JPEG's.
Why png_carried(const Carried *c, ByteBuf *chunks) {
    if (c->pixel_chunks.len) buf_put(chunks, c->pixel_chunks.data, c->pixel_chunks.len);
    if (c->iccp.len) {
        png_emit_chunk(chunks, "iCCP", c->iccp.data, c->iccp.len);
    } else if (c->icc.len) {
        std::size_t zlen = 0;
        unsigned char *z = codec_zlib_compress(c->icc.data, c->icc.len, &zlen);
        if (!z) return Why::no_memory;
        ByteBuf data{};
        ByteBufGuard g{&data};
        buf_put(&data, ICCP_NAME, sizeof ICCP_NAME);  // with its NUL
        buf_put8(&data, 0);                            // compression method: zlib
        buf_put(&data, z, zlen);
        std::free(z);
        if (data.failed) return Why::no_memory;
        png_emit_chunk(chunks, "iCCP", data.data, data.len);
    }
    return chunks->failed ? Why::no_memory : Why::ok;
}

// iTXt data: keyword, NUL, no compression (flag and method 0), an empty
// language tag, the keyword again as the translated keyword, then the text.
void put_itxt(ByteBuf *chunks, ByteBuf *scratch, const char *keyword, const void *text,
              std::size_t len) {
    static constexpr unsigned char FLAGS[4] = {0, 0, 0, 0};  // NUL, flag, method, language NUL
    scratch->len = 0;
    buf_puts(scratch, keyword);
    buf_put(scratch, FLAGS, sizeof FLAGS);
    buf_puts(scratch, keyword);
    buf_put8(scratch, 0);
    buf_put(scratch, text, len);
    if (!scratch->failed) png_emit_chunk(chunks, "iTXt", scratch->data, scratch->len);
}

// The name line and the hex lines of the IPTC raw profile, as exiftool
// writes them (ImageMagick's lines are as long): 36 bytes, 72 digits a line.
constexpr char RAW_IPTC_NAME[] = "IPTC profile";
constexpr std::size_t RAW_PROFILE_LINE_BYTES = 36;

// The IIM stream in the form exiftool and ImageMagick read from a PNG: one
// BIM_IPTC Photoshop resource (padded to an even length), as a raw profile
// in a zTXt chunk.
Why put_raw_iptc(ByteBuf *chunks, ByteBuf *scratch, const ByteBuf *iim) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::size_t pad = iim->len & 1;
    std::size_t len = sizeof IPTC_RESOURCE_HEAD + 4 + iim->len + pad;
    if (len > RAW_PROFILE_MAX) return Why::raw_profile_size;
    unsigned char size[4];
    put_be32(size, iim->len);
    scratch->len = 0;
    buf_printf(scratch, "\n%s\n%8zu\n", RAW_IPTC_NAME, len);
    std::size_t at = 0;
    auto put_hex = [&](const void *src, std::size_t n) {
        for (std::size_t i = 0; i < n; i++, at++) {
            unsigned char b = static_cast<const unsigned char *>(src)[i];
            buf_put8(scratch, static_cast<unsigned char>(HEX[b >> 4]));
            buf_put8(scratch, static_cast<unsigned char>(HEX[b & 15]));
            if ((at + 1) % RAW_PROFILE_LINE_BYTES == 0 || at + 1 == len) buf_put8(scratch, '\n');
        }
    };
    static constexpr unsigned char ZERO = 0;
    put_hex(IPTC_RESOURCE_HEAD, sizeof IPTC_RESOURCE_HEAD);
    put_hex(size, sizeof size);
    put_hex(iim->data, iim->len);
    put_hex(&ZERO, pad);
    if (scratch->failed) return Why::no_memory;
    std::size_t zlen = 0;
    unsigned char *z = codec_zlib_compress(scratch->data, scratch->len, &zlen);
    if (!z) return Why::no_memory;
    scratch->len = 0;
    buf_put(scratch, RAW_IPTC_KEYWORD, sizeof RAW_IPTC_KEYWORD);  // with its NUL
    buf_put8(scratch, 0);                                         // compression method: zlib
    buf_put(scratch, z, zlen);
    std::free(z);
    if (!scratch->failed) png_emit_chunk(chunks, "zTXt", scratch->data, scratch->len);
    return scratch->failed ? Why::no_memory : Why::ok;
}

}  // namespace

Why png_chunks(const Model *m, ByteBuf *chunks) {
    ByteBuf scratch{};
    ByteBufGuard g{&scratch};
    for (int32_t k = 0, n = tiff_block_count(m); k < n; k++) {
        scratch.len = 0;
        bool changed;
        if (Why w = build_tiff(m, k, &scratch, METADATA_BLOCK_MAX, &changed); w != Why::ok) return w;
        png_emit_chunk(chunks, "eXIf", scratch.data, scratch.len);
    }
    if (has_xmp(m)) {
        std::size_t len;
        const unsigned char *packet = xmp_packet(m, &len);
        put_itxt(chunks, &scratch, XMP_KEYWORD, packet, len);
    }
    if (m->iptc.count) {
        ByteBuf iim{};
        ByteBufGuard gi{&iim};
        if (Why w = build_iim(&m->iptc, &iim); w != Why::ok) return w;
        if (Why w = put_raw_iptc(chunks, &scratch, &iim); w != Why::ok) return w;
    }
    // Each text item in the chunk type it came in, every field as stored.
    for (int32_t i = 0; i < m->png_text.count; i++) {
        const PngText &t = m->png_text.items[i];
        scratch.len = 0;
        buf_puts(&scratch, t.key);
        buf_put8(&scratch, 0);
        if (t.itxt) {
            buf_put8(&scratch, t.compressed);
            buf_put8(&scratch, t.method);
            buf_puts(&scratch, t.lang);
            buf_put8(&scratch, 0);
            buf_puts(&scratch, t.tkey);
            buf_put8(&scratch, 0);
        }
        buf_put(&scratch, t.text, t.text_len);
        if (!scratch.failed) png_emit_chunk(chunks, t.itxt ? "iTXt" : "tEXt", scratch.data, scratch.len);
    }
    for (int32_t i = 0; i < m->ztxt.count; i++)
        png_emit_chunk(chunks, "zTXt", m->ztxt.items[i].data, m->ztxt.items[i].len);
    return scratch.failed || chunks->failed ? Why::no_memory : Why::ok;
}

namespace {

// Inserts ins into img at offset at, in place.
bool splice(ByteBuf *img, std::size_t at, const ByteBuf *ins) {
    std::size_t tail = img->len - at;
    if (!buf_reserve(img, ins->len)) return false;
    std::memmove(img->data + at + ins->len, img->data + at, tail);
    std::memcpy(img->data + at, ins->data, ins->len);
    return true;
}

}  // namespace

int32_t choose_format(const char *path, int32_t format) {
    ImageFormat chosen = format_chosen_by_ext(path_extension(path));
    return chosen ? chosen : format;
}

namespace {

// The sub-directory pointers the TIFF writer fills in; appended when a
// non-empty directory has none.
bool ensure_pointer(IfdList *ifd0, const IfdList *sub, uint16_t tag) {
    if (sub->count == 0) return true;
    for (int32_t i = 0; i < ifd0->count; i++)
        if (ifd0->items[i].tag == tag) return true;
    static constexpr unsigned char ZERO[4] = {};
    return ifd_push(ifd0, tag, TT_LONG, 1, ZERO, sizeof ZERO) != nullptr;
}

constexpr int32_t JPEG_MAX_DIMENSION = 65535;

bool is_opaque(const RgbaImage *image) {
    std::size_t n = std::size_t(image->width) * std::size_t(image->height);
    for (std::size_t i = 0; i < n; i++)
        if (image->pixels[4 * i + 3] != 255) return false;
    return true;
}

// JPEG or BMP: the pixels flattened to RGB and handed to an encoder that
// writes through out_cb into img.
int32_t encode_rgb(Ctx &cx, const RgbaImage *image, ByteBuf *img, int32_t format, const char *path) {
    const char *failed = format == FMT_JPEG ? "JPEG encode failed for %s" : "BMP encode failed for %s";
    // A JPEG frame header holds 16-bit dimensions; the encoder would write
    // larger ones cut short, a file no decoder reads.
    bool too_large = format == FMT_JPEG && (image->width > JPEG_MAX_DIMENSION || image->height > JPEG_MAX_DIMENSION);
    if (image->width <= 0 || image->height <= 0 || too_large) {
        set_err(cx, RAVELIN_E_ENCODE, failed, path);
        return 0;
    }
    int ok;
    if (format == FMT_JPEG && is_opaque(image)) {
        // Flattening would change nothing, and the JPEG encoder reads RGBA as
        // well: the same file without a copy of the pixels (every decoded
        // JPEG is opaque).
        ok = codec_write_jpg(out_cb, img, image->width, image->height, 4, image->pixels, cx.options.jpeg_quality);
    } else {
        unsigned char *rgb = rgba_to_rgb(image);
        if (!rgb) {
            set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
            return 0;
        }
        ok = format == FMT_JPEG ? codec_write_jpg(out_cb, img, image->width, image->height, 3, rgb, cx.options.jpeg_quality)
                                : codec_write_bmp(out_cb, img, image->width, image->height, rgb);
        std::free(rgb);
    }
    if (img->failed) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    if (!ok || img->len == 0) {
        set_err(cx, RAVELIN_E_ENCODE, failed, path);
        return 0;
    }
    return 1;
}

int32_t encode_png(Ctx &cx, const RgbaImage *image, ByteBuf *img, const char *path) {
    int len = 0;
    unsigned char *p = nullptr;
    if (image->width > 0 && image->height > 0)
        p = codec_write_png_to_mem(image->pixels, image->width * 4, image->width, image->height, &len);
    if (!p || len <= 0) {
        std::free(p);
        set_err(cx, RAVELIN_E_ENCODE, "PNG encode failed for %s", path);
        return 0;
    }
    // The encoder's block comes from malloc: the buffer adopts it.
    *img = ByteBuf{p, static_cast<std::size_t>(len), static_cast<std::size_t>(len), 0};
    return 1;
}

}  // namespace

void out_cb(void *context, void *data, int size) {
    auto *b = static_cast<ByteBuf *>(context);
    if (size > 0) buf_put(b, data, static_cast<std::size_t>(size));
}

void png_emit_chunk(ByteBuf *buf, const char *type, const void *data, std::size_t len) {
    unsigned char *p = buf_reserve(buf, 4);
    if (!p) return;
    put_be32(p, len);
    std::size_t start = buf->len;
    buf_put(buf, type, 4);
    buf_put(buf, data, len);
    if (buf->failed) return;
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = start; i < buf->len; i++) c = CRC_TABLE.v[(c ^ buf->data[i]) & 0xFF] ^ (c >> 8);
    buf_put_be32(buf, ~c);
}

unsigned char *rgba_to_rgb(const RgbaImage *image) {
    if (image->width < 0 || image->height < 0) return nullptr;
    uint64_t n = uint64_t(image->width) * uint64_t(image->height);
    if (n > SIZE_MAX / 3) return nullptr;
    auto *rgb = static_cast<unsigned char *>(std::malloc(n ? n * 3 : 1));
    if (!rgb) return nullptr;
    const unsigned char *s = image->pixels;
    for (uint64_t i = 0; i < n; i++, s += 4) {
        unsigned a = s[3];
        // Opaque pixels (all of a decoded JPEG) come out unchanged; skipping
        // the divisions makes this pass a quarter of its cost.
        if (a == 255) {
            std::memcpy(rgb + 3 * i, s, 3);
            continue;
        }
        // Composited over white, rounding down.
        for (int c = 0; c < 3; c++) rgb[3 * i + c] = static_cast<unsigned char>((s[c] * a + 255 * (255 - a)) / 255);
    }
    return rgb;
}

int32_t prepare_model(Ctx &cx, Model *model, const char *path) {
    // A model that lost entries to a failed allocation would give a file
    // without them; no file is better than an incomplete one.
    if (!model_complete(model)) return block_fail(cx, Why::no_memory, path);
    if (!ensure_pointer(&model->ifd0, &model->exif, TAG_EXIF_IFD) ||
        !ensure_pointer(&model->ifd0, &model->gps, TAG_GPS_IFD))
        return block_fail(cx, Why::no_memory, path);
    if (model->ifd0.count) model->has_tiff = 1;
    model->keep_maker_note = cx.options.keep_pixels;
    return 1;
}

int32_t write_image(Ctx &cx, const char *path, const RgbaImage *image, Model *model, int32_t format,
                    const Carried *carried) {
    format = choose_format(path, format);
    if (!prepare_model(cx, model, path)) return 0;
    // The blocks keep the thumbnail of the same picture; a block built anew
    // takes none, but for a copy's target's.
    if (!model->thumb_replaced) thumb_free(&model->thumb);
    const FormatRow *row = format_row(static_cast<ImageFormat>(format));
    if (!row || !row->ops.encode) {
        set_err(cx, RAVELIN_E_UNSUPPORTED, "unsupported output format: %s", path);
        return 0;
    }

    // The metadata is built before the pixels are encoded, so a block that
    // cannot be written fails the call before the costly part.
    ByteBuf meta{};
    ByteBufGuard gm{&meta};
    Why w = Why::ok;
    switch (row->id) {
        case FMT_JPEG:
            w = jpeg_segments(model, &meta);
            if (w == Why::ok && carried) w = jpeg_carried(carried, model, &meta);
            break;
        case FMT_PNG:
            if (carried) w = png_carried(carried, &meta);
            if (w == Why::ok) w = png_chunks(model, &meta);
            break;
        case FMT_BMP: break;  // holds no metadata
        case FMT_NONE:
        case FMT_TIFF:
        case FMT_HEIF:
        case FMT_AVIF:
        case FMT_WEBP:
        case FMT_GIF: return 0;  // not encoded (ops.encode)
    }
    if (w != Why::ok) return block_fail(cx, w, path);

    ByteBuf img{};
    ByteBufGuard gi{&img};
    if (format == FMT_PNG ? !encode_png(cx, image, &img, path) : !encode_rgb(cx, image, &img, format, path))
        return 0;

    // Segments go right after the start-of-image marker, chunks right after
    // the signature and IHDR; an encoder output without them is kept as is.
    if (meta.len) {
        bool is_jpeg = format == FMT_JPEG;
        bool room = is_jpeg ? img.len >= 2 && img.data[0] == 0xFF && img.data[1] == JPEG_SOI
                            : img.len > PNG_AFTER_IHDR;
        if (room && !splice(&img, is_jpeg ? 2 : PNG_AFTER_IHDR, &meta)) return block_fail(cx, Why::no_memory, path);
    }

    if (!write_output(cx, path, img.data, img.len)) return 0;
    clear_err(cx);
    return 1;
}

}  // namespace ravelin
