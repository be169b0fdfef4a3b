// Writes that keep the image data (RAVELIN_OPT_KEEP_PIXELS): the file is
// copied with only its metadata replaced, and nothing is decoded.
#include <cstring>

#include "write/write.h"

namespace ravelin {

bool keeps_pixels(const Ctx &cx, const char *path, int32_t format) {
    return cx.options.keep_pixels && choose_format(path, format) == format;
}

bool write_refused(Ctx &cx, const char *op, int32_t format, bool keep) {
    if (format == FMT_HEIF || format == FMT_AVIF) {
        set_err(cx, RAVELIN_E_UNSUPPORTED, "%s: HEIF files are read-only", op);
        return true;
    }
    // A copy onto a TIFF would patch the source's EXIF over the target's
    // file; only the file's own edits are patches of it.
    if (keep && format == FMT_TIFF && std::strcmp(op, "copy") == 0) {
        set_err(cx, RAVELIN_E_UNSUPPORTED, "copy: metadata cannot be copied onto a TIFF file");
        return true;
    }
    return false;
}

int32_t load_for_write(Ctx &cx, const char *op, const char *input, const char *output, LoadedImage *loaded,
                       bool *keep, RgbaImage *image) {
    if (!load_image(cx, input, loaded)) return 0;
    *keep = keeps_pixels(cx, output, loaded->format);
    if (write_refused(cx, op, loaded->format, *keep)) return 0;
    return *keep || load_rgba(cx, loaded, image);
}

int32_t splice_image(Ctx &cx, const char *input, const char *path, const LoadedImage *loaded, Model *model,
                     Splice how, const Carried *carried) {
    if (!prepare_model(cx, model, path)) return 0;
    ByteBuf out{};
    ByteBufGuard g{&out};
    // The output is about the input's size; one allocation in most cases.
    if (buf_reserve(&out, loaded->file_size + 4096)) out.len = 0;
    int32_t ok = 0;
    switch (loaded->format) {
        case FMT_JPEG: ok = splice_jpeg(cx, &out, loaded, model, how, input, path, carried); break;
        case FMT_PNG: ok = splice_png(cx, &out, loaded, model, how, input, path); break;
        case FMT_WEBP: ok = splice_webp(cx, &out, loaded, model, how, input, path); break;
        case FMT_TIFF: ok = splice_tiff(cx, &out, loaded, model, input, path); break;
        case FMT_BMP:
            // A BMP holds no metadata: the file is its image data.
            if (!write_output(cx, path, loaded->bytes, loaded->file_size)) return 0;
            clear_err(cx);
            return 1;
        case FMT_NONE:
        case FMT_HEIF:
        case FMT_AVIF:
        case FMT_GIF:
            // Never spliced (write_refused stops HEIF and AVIF first); refused
            // rather than copied as if it were.
            set_err(cx, RAVELIN_E_UNSUPPORTED, "unsupported format: %s: %s",
                    loaded->format ? format_row(loaded->format)->name : "none", input);
            return 0;
    }
    if (!ok) return 0;
    // The kept image data must be the image a decoder finds in the input: a
    // damaged JPEG whose marker walk passed over bytes could give the output
    // another frame (an embedded thumbnail's) or none. An input whose frame
    // the decoder cannot find (or may not be shown) has none to lose.
    int iw = 0, ih = 0, ic = 0, ow = 0, oh = 0, oc = 0;
    int32_t limit = cx.options.max_pixels;
    bool in_info = loaded->skipped_bytes && codec_info(loaded->bytes, loaded->file_size, &iw, &ih, &ic, limit);
    bool out_info = in_info && codec_info(out.data, out.len, &ow, &oh, &oc, limit);
    if (in_info && (!out_info || iw != ow || ih != oh || ic != oc)) {
        set_err(cx, RAVELIN_E_CORRUPT, "the image data could not be kept: %s", path);
        return 0;
    }
    if (!write_output(cx, path, out.data, out.len)) return 0;
    clear_err(cx);
    return 1;
}

}  // namespace ravelin
