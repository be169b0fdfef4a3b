// A WebP written with its image data kept: the EXIF and XMP chunks
// replaced by the model's, every other chunk (the bitstream, ALPH, ICCP,
// ANIM and ANMF, unknown ones) kept byte for byte. libwebpmux takes the
// file apart and puts it together: it writes the VP8X chunk a simple file
// needs once it holds metadata (the canvas size from the bitstream, the
// flags of what the file holds) and the RIFF size.
#include <webp/mux.h>

#include "write/write.h"

namespace ravelin {

namespace {

// The mux, released on every path.
struct MuxGuard {
    WebPMux *mux;
    ~MuxGuard() { WebPMuxDelete(mux); }
};

// Sets or deletes the chunk; false when the mux ran out of memory.
bool put_chunk(WebPMux *mux, const char *fourcc, const unsigned char *data, std::size_t len, bool present) {
    WebPMuxError e = WebPMuxDeleteChunk(mux, fourcc);
    if (e != WEBP_MUX_OK && e != WEBP_MUX_NOT_FOUND) return false;
    if (!present) return true;
    WebPData d{data, len};
    return WebPMuxSetChunk(mux, fourcc, &d, 1) == WEBP_MUX_OK;
}

}  // namespace

int32_t splice_webp(Ctx &cx, ByteBuf *out, const LoadedImage *l, const Model *m, Splice how, const char *input,
                    const char *path) {
    // WebP has no place for IPTC: an edit that sets it fails rather than
    // lose it (a copy takes what the format holds, as for any target).
    if (m->iptc.count && (how == Splice::edit || how == Splice::edit_gps)) {
        set_err(cx, RAVELIN_E_UNSUPPORTED, "IPTC cannot be written to WebP: %s", path);
        return 0;
    }
    WebPData in{l->bytes, l->file_size};
    MuxGuard g{WebPMuxCreate(&in, 0)};
    if (!g.mux) {
        set_err(cx, RAVELIN_E_CORRUPT, "corrupt WebP: %s", input);
        return 0;
    }
    ByteBuf tiff{};
    ByteBufGuard tg{&tiff};
    // One EXIF chunk: the file's first block, as the reader takes it.
    if (tiff_block_count(m) > 0) {
        bool changed;
        if (Why w = build_tiff(m, 0, &tiff, METADATA_BLOCK_MAX, &changed); w != Why::ok) return block_fail(cx, w, path);
    }
    std::size_t xmp_len = 0;
    const unsigned char *xmp = has_xmp(m) ? xmp_packet(m, &xmp_len) : nullptr;
    if (!put_chunk(g.mux, "EXIF", tiff.data, tiff.len, tiff.len > 0) ||
        !put_chunk(g.mux, "XMP ", xmp, xmp_len, xmp != nullptr)) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    WebPData assembled{nullptr, 0};
    WebPMuxError e = WebPMuxAssemble(g.mux, &assembled);
    if (e != WEBP_MUX_OK) {
        WebPDataClear(&assembled);
        if (e == WEBP_MUX_MEMORY_ERROR) set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        else set_err(cx, RAVELIN_E_CORRUPT, "corrupt WebP: %s", input);
        return 0;
    }
    buf_put(out, assembled.bytes, assembled.size);
    WebPDataClear(&assembled);
    return out->failed ? block_fail(cx, Why::no_memory, path) : 1;
}

}  // namespace ravelin
