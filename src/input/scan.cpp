// The container scan: finds the metadata blocks of a loaded JPEG or PNG file
// and hands each to the reader that understands it, filling a Model.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/decode.h"
#include "input/input.h"

namespace ravelin {

namespace {

// The last XMP block of a file wins; the one it replaces is released. When
// the copy cannot be allocated the model is left with no XMP at all.
void store_xmp(Model *m, const unsigned char *p, std::size_t n) {
    std::free(m->xmp);
    m->xmp = static_cast<unsigned char *>(std::malloc(n ? n : 1));
    m->xmp_len = m->xmp ? n : 0;
    if (!m->xmp) m->xmp_failed = 1;
    if (m->xmp && n) std::memcpy(m->xmp, p, n);
}

// One TIFF block into the model, numbered in file order; with keep, the
// model keeps its bytes too.
void scan_tiff(Model *m, const unsigned char *p, std::size_t n, bool keep, int32_t seg_index,
               int32_t nsegs) {
    auto origin = static_cast<uint16_t>(m->tiff_blocks + 1);
    if (m->tiff_blocks == UINT16_MAX || !model_from_tiff(m, p, n, origin)) return;
    m->tiff_blocks++;
    if (keep) tiff_block_push(&m->blocks, p, n, seg_index, nsegs);
}

// The APP1 at index i, and the segments continuing it when it is EXIF;
// returns how many segments it took.
int32_t scan_app1(Model *m, const LoadedImage *l, int32_t i, bool keep) {
    const JpegSegment &s = l->segs[i];
    const unsigned char *p = l->bytes + s.offset;
    std::size_t from;
    switch (app1_kind(p, s.len, &from)) {
        case App1::exif: break;
        case App1::xmp: store_xmp(m, p + from, s.len - from); return 1;
        case App1::xmp_extension:
        case App1::other: return 1;
    }
    ByteBuf joined{};
    ByteBufGuard g{&joined};
    const unsigned char *data;
    std::size_t len;
    int32_t n = exif_block_at(l, i, &joined, &data, &len);
    if (joined.failed) {
        m->blocks.failed = 1;  // the model would lack the block's entries
        return n;
    }
    scan_tiff(m, data, len, keep, i, n);
    return n;
}

void scan_app13(Model *m, PhotoshopStream *ps, const unsigned char *p, std::size_t n) {
    photoshop_feed(ps, p, n, [&](const BimResource &res) {
        if (res.id == BIM_IPTC) iptc_parse(&m->iptc, res.data, res.len);
    });
    if (ps->joined.failed) m->iptc.failed = 1;  // the model would lack its datasets
}

void scan_png_text(Model *m, const PngChunk &c, bool itxt) {
    PngTextView t;
    if (!png_text_split(c, itxt, &t)) return;
    if (t.key_len > 0) {
        if (name_eq_until_space(t.key, XMP_KEYWORD)) {
            store_xmp(m, t.text, t.text_len);
            return;
        }
        if (name_eq_until_space(t.key, IPTC_KEYWORD)) {
            iptc_parse(&m->iptc, t.text, t.text_len);
            return;
        }
    }
    // The text is kept to the end of the chunk, trailing NULs and all: a
    // compressed iTXt's zlib stream may well end in a 0x00 byte.
    std::size_t stored = static_cast<std::size_t>(c.data + c.len - t.text);
    png_text_push(&m->png_text, PngTextFields{itxt, t.compressed, t.method, {t.key, t.key_len},
                                              {t.lang, t.lang_len}, {t.tkey, t.tkey_len},
                                              {t.text, stored}});
}

// A raw profile read as the block it holds, unless the file has a block of
// its own of that kind. True when the chunk is taken: the model (or the
// file's own block) stands for it, and writers leave it out. A profile
// that cannot be read is not taken, and travels as a text chunk.
bool scan_raw_profile(Model *m, const PngChunk &c, PngNative native, bool keep) {
    RawProfile kind = raw_profile_kind(c);
    if (kind == RawProfile::none) return false;
    ByteBuf bytes{};
    ByteBufGuard g{&bytes};
    if (!raw_profile_bytes(c, kind, &bytes)) {
        if (!bytes.failed) return false;
        // The model would lack the profile's block.
        if (kind == RawProfile::exif) m->blocks.failed = 1;
        else m->iptc.failed = 1;
        return true;
    }
    if (kind == RawProfile::exif && !native.exif) scan_tiff(m, bytes.data, bytes.len, keep, -1, 0);
    if (kind == RawProfile::iptc && !native.iptc)
        raw_iptc_streams(bytes.data, bytes.len,
                         [m](const unsigned char *p, std::size_t n) { iptc_parse(&m->iptc, p, n); });
    return true;
}

void scan_png(Model *m, const unsigned char *file, std::size_t size, bool keep) {
    if (size < 8) return;  // no room for the signature: nothing to walk
    PngNative native = png_native_blocks(file, size, SIZE_MAX);
    PngWalk w;
    png_begin(&w, file, size, SIZE_MAX);
    PngChunk c;
    while (png_next(&w, &c)) {
        if (png_type_is(c, "eXIf")) {
            if (png_is_exif_chunk(c)) scan_tiff(m, c.data, c.len, keep, -1, 0);
        } else if (scan_raw_profile(m, c, native, keep)) {
            continue;
        } else if (png_type_is(c, "tEXt")) {
            scan_png_text(m, c, false);
        } else if (png_type_is(c, "iTXt")) {
            scan_png_text(m, c, true);
        } else if (png_type_is(c, "zTXt")) {
            raw_chunk_push(&m->ztxt, c.data, c.len);
        }
    }
}

// A TIFF file is one TIFF block; XMP and IPTC stand in IFD0's values. IPTC
// is taken from Photoshop's resources only when no IPTC tag holds it, as
// writers put the same record in both.
void scan_tiff_file(Model *m, ByteView file, bool keep) {
    scan_tiff(m, file.data(), file.size(), keep, -1, 0);
    TiffFileBlocks b = tiff_file_blocks(file);
    if (!b.xmp.empty()) store_xmp(m, b.xmp.data(), b.xmp.size());
    if (!b.iptc.empty())
        iptc_parse(&m->iptc, b.iptc.data(), b.iptc.size());
    else if (!b.photoshop.empty())
        raw_iptc_streams(b.photoshop.data(), b.photoshop.size(),
                         [m](const unsigned char *p, std::size_t n) { iptc_parse(&m->iptc, p, n); });
}

void scan_webp(Model *m, ByteView file, bool keep) {
    webp_blocks(
        file, [&](ByteView t) { scan_tiff(m, t.data(), t.size(), keep, -1, 0); },
        [&](ByteView x) { store_xmp(m, x.data(), x.size()); });
}

void scan_heif(Model *m, ByteView file) {
    HeifMeta h = heif_meta(file);
    if (!h.exif.empty()) scan_tiff(m, h.exif.data(), h.exif.size(), false, -1, 0);
    if (!h.xmp.empty()) store_xmp(m, h.xmp.data(), h.xmp.size());
}

}  // namespace

namespace {

bool is_tiff_header(const unsigned char *p, std::size_t n) {
    static constexpr unsigned char II[4] = {'I', 'I', 42, 0}, MM[4] = {'M', 'M', 0, 42};
    return n >= 4 && (std::memcmp(p, II, 4) == 0 || std::memcmp(p, MM, 4) == 0);
}

// An APP1 that continues the EXIF block of the one before it: the Exif
// head, then no TIFF header but more of the block (cameras whose block
// outgrew one segment).
bool continues_exif(const LoadedImage *l, const JpegSegment &s) {
    const unsigned char *p = l->bytes + s.offset;
    std::size_t from;
    return s.marker == JPEG_APP1 && app1_kind(p, s.len, &from) == App1::exif &&
           !is_tiff_header(p + sizeof EXIF_HEAD, s.len - sizeof EXIF_HEAD);
}

}  // namespace

int32_t exif_block_at(const LoadedImage *l, int32_t i, ByteBuf *joined, const unsigned char **data,
                      std::size_t *len) {
    const JpegSegment &s = l->segs[i];
    *data = l->bytes + s.offset + sizeof EXIF_HEAD;
    *len = s.len - sizeof EXIF_HEAD;
    int32_t end = i + 1;
    while (end < l->nseg && continues_exif(l, l->segs[end])) end++;
    if (end == i + 1) return 1;
    for (int32_t k = i; k < end; k++)
        buf_put(joined, l->bytes + l->segs[k].offset + sizeof EXIF_HEAD, l->segs[k].len - sizeof EXIF_HEAD);
    *data = joined->data;
    *len = joined->len;
    return end - i;
}

int32_t metadata_past_index(Ctx &cx, const char *path) {
    set_err(cx, RAVELIN_E_LIMIT, "too many marker segments to read the metadata: %s", path);
    return 0;
}

App1 app1_kind(const unsigned char *p, std::size_t n, std::size_t *from) {
    *from = 0;
    if (n >= sizeof EXIF_HEAD && std::memcmp(p, EXIF_HEAD, sizeof EXIF_HEAD) == 0) return App1::exif;
    if (n > sizeof XMP_EXT_SIGNATURE && std::memcmp(p, XMP_EXT_SIGNATURE, sizeof XMP_EXT_SIGNATURE) == 0)
        return App1::xmp_extension;
    if (n == 0) return App1::other;
    // Some writers pad the payload with NULs before the XMP signature.
    std::size_t k = 0;
    while (k < n - 1 && p[k] == 0) k++;
    if (n - k > XMP_SIGNATURE_LEN && std::memcmp(p + k, XMP_SIGNATURE, XMP_SIGNATURE_LEN) == 0) {
        // The model keeps the packet from the signature's own terminating NUL on.
        *from = k + XMP_SIGNATURE_LEN;
        return App1::xmp;
    }
    return App1::other;
}

void model_load(Model *model, const LoadedImage *loaded, bool keep_blocks) {
    model_clear(model);
    if (loaded->format == FMT_JPEG) {
        int32_t nseg = loaded->nseg < MAX_JPEG_SEGS ? loaded->nseg : MAX_JPEG_SEGS;
        PhotoshopStream ps{};
        for (int32_t i = 0; i < nseg;) {
            const JpegSegment &s = loaded->segs[i];
            if (s.marker == JPEG_APP1) {
                i += scan_app1(model, loaded, i, keep_blocks);
                continue;
            }
            if (s.marker == JPEG_APP13) scan_app13(model, &ps, loaded->bytes + s.offset, s.len);
            i++;
        }
    } else if (loaded->format == FMT_PNG) {
        scan_png(model, loaded->bytes, loaded->png_head_end ? loaded->png_head_end : loaded->file_size, keep_blocks);
    } else if (loaded->format == FMT_TIFF) {
        scan_tiff_file(model, loaded_view(*loaded), keep_blocks && !loaded->gathered);
    } else if (loaded->format == FMT_WEBP) {
        scan_webp(model, loaded_view(*loaded), keep_blocks);
    } else if (loaded->format == FMT_HEIF || loaded->format == FMT_AVIF) {
        scan_heif(model, loaded_view(*loaded));
    }
}

int32_t model_load_new(Ctx &cx, ModelPtr *model, const LoadedImage *loaded, const char *path, bool keep_blocks) {
    if (loaded->meta_overflow) return metadata_past_index(cx, path);
    if (!model->alloc()) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    model_load(model->m, loaded, keep_blocks);
    if (model->m->too_large) {
        set_err(cx, RAVELIN_E_LIMIT, "metadata too large: %s", path);
        return 0;
    }
    clear_err(cx);
    return 1;
}

int32_t model_take_thumbnail(Ctx &cx, Model *model, const LoadedImage *loaded) {
    thumb_free(&model->thumb);
    ModelPtr other;
    if (!other.alloc()) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    model_load(other.m, loaded);
    // Metadata past the model's cap only costs the thumbnail; memory that
    // ran out may have cost more than that, so it fails the write.
    if (!model_complete(other.m) && !other->too_large) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    if (!other->too_large) thumb_move(&model->thumb, &other->thumb);
    model->thumb_replaced = 1;
    return 1;
}

}  // namespace ravelin
