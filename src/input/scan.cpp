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

void scan_app1(Model *m, const unsigned char *p, std::size_t n) {
    std::size_t from;
    switch (app1_kind(p, n, &from)) {
        case App1::exif: model_from_tiff(m, p + sizeof EXIF_HEAD, n - sizeof EXIF_HEAD); break;
        case App1::xmp: store_xmp(m, p + from, n - from); break;
        case App1::xmp_extension:
        case App1::other: break;
    }
}

void scan_app13(Model *m, const unsigned char *p, std::size_t n) {
    BimWalk w;
    if (!bim_begin(&w, p, n)) return;
    BimResource res;
    while (bim_next(&w, &res))
        if (res.id == BIM_IPTC) iptc_parse(&m->iptc, res.data, res.len);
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

void scan_png(Model *m, const unsigned char *file, std::size_t size) {
    if (size < 8) return;  // no room for the signature: nothing to walk
    PngWalk w;
    png_begin(&w, file, size, SIZE_MAX);
    PngChunk c;
    while (png_next(&w, &c)) {
        if (png_type_is(c, "eXIf")) {
            if (c.len >= PNG_EXIF_MIN) model_from_tiff(m, c.data, c.len);
        } else if (png_type_is(c, "tEXt")) {
            scan_png_text(m, c, false);
        } else if (png_type_is(c, "iTXt")) {
            scan_png_text(m, c, true);
        } else if (png_type_is(c, "zTXt")) {
            raw_chunk_push(&m->ztxt, c.data, c.len);
        }
    }
}

}  // namespace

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

void model_load(Model *model, const LoadedImage *loaded) {
    model_clear(model);
    if (loaded->format == FMT_JPEG) {
        int32_t nseg = loaded->nseg < MAX_JPEG_SEGS ? loaded->nseg : MAX_JPEG_SEGS;
        for (int32_t i = 0; i < nseg; i++) {
            const JpegSegment &s = loaded->segs[i];
            const unsigned char *p = s_arena + s.offset;
            if (s.marker == JPEG_APP1) scan_app1(model, p, s.len);
            else if (s.marker == JPEG_APP13) scan_app13(model, p, s.len);
        }
    } else if (loaded->format == FMT_PNG) {
        scan_png(model, s_arena, loaded->file_size);
    }
}

int32_t model_load_new(ModelPtr *model, const LoadedImage *loaded, const char *path) {
    if (!model->alloc()) {
        set_err("out of memory");
        return 0;
    }
    model_load(model->m, loaded);
    if (model->m->too_large) {
        set_err("metadata too large: %s", path);
        return 0;
    }
    clear_err();
    return 1;
}

int32_t model_take_thumbnail(Model *model, const LoadedImage *loaded) {
    thumb_free(&model->thumb);
    ModelPtr other;
    if (!other.alloc()) {
        set_err("out of memory");
        return 0;
    }
    model_load(other.m, loaded);
    // Metadata past the model's cap only costs the thumbnail; memory that
    // ran out may have cost more than that, so it fails the write.
    if (!model_complete(other.m) && !other->too_large) {
        set_err("out of memory");
        return 0;
    }
    if (!other->too_large) thumb_move(&model->thumb, &other->thumb);
    return 1;
}

}  // namespace ravelin
