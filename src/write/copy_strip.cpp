// Copying all metadata of one file onto the pixels of another, and writing
// a file's pixels without metadata (but for an Orientation that turns them,
// with what EXIF requires beside it, and what describes the pixels: their
// colour profile and PNG chunks).
#include <cstdlib>

#include "ravelin.h"
#include "write/write.h"

using namespace ravelin;

namespace {

// Orientation tells viewers how to turn the pixels, so a stripped photo
// taken with the camera turned keeps it, as a SHORT in IFD0 with nothing
// else but the entries EXIF requires of IFD0. The first entry counts, as
// for get. 1 is upright and needs none; EXIF defines 2 to 8 as the turned
// and mirrored ones, and any other number is no orientation at all.
bool turns_picture(const IfdEntry &e) {
    if (e.tag != TAG_ORIENTATION || e.type != TT_SHORT || e.len < 2) return false;
    unsigned v = get_le16(e.data);
    return v >= 2 && v <= 8;
}

bool keep_orientation(const Model *from, Model *to, int32_t out_format) {
    for (int32_t i = 0; i < from->ifd0.count; i++) {
        const IfdEntry &e = from->ifd0.items[i];
        if (e.tag != TAG_ORIENTATION) continue;
        if (!turns_picture(e)) return true;
        return ifd_push(&to->ifd0, TAG_ORIENTATION, TT_SHORT, 1, e.data, 2) &&
               add_required_ifd0(&to->ifd0, out_format);
    }
    return true;
}

// A TIFF's IFD0 describes its own strips and holds its XMP and IPTC as
// tags: none of them belongs to a target's pixels.
void drop_tiff_image_tags(IfdList *ifd0) {
    ifd_remove_if(ifd0, [](const IfdEntry &e, const void *) { return tiff_image_tag(e.tag) || tiff_block_tag(e.tag); },
                  nullptr);
}

// A TIFF stripped with its image data kept: the file's own IFD0 patched
// down to the tags of its image data and an Orientation that turns it; the
// Exif and GPS directories, XMP and IPTC go.
int32_t strip_tiff(Ctx &cx, const char *input, const char *output, const LoadedImage *loaded) {
    ModelPtr model;
    if (!model_load_new(cx, &model, loaded, input, true)) return 0;
    if (!model_complete(model.m)) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    Model *m = model.m;
    ifd_remove_if(&m->ifd0, [](const IfdEntry &e, const void *) { return !tiff_image_tag(e.tag) && !turns_picture(e); },
                  nullptr);
    ifd_clear(&m->exif);
    ifd_clear(&m->gps);
    iptc_clear(&m->iptc);
    std::free(m->xmp);
    m->xmp = nullptr;
    m->xmp_len = 0;
    return splice_image(cx, input, output, loaded, m, Splice::strip);
}

int32_t copy_files(Ctx &cx, const char *source, const char *target, const char *output) {
    if (!source || !target || !output) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "copy: NULL argument (source/target/output)");
        return 0;
    }
    // The source's pixels are never decoded, so only its metadata is read.
    LoadedImage loaded;
    if (!load_image(cx, source, &loaded, LOAD_METADATA)) {
        set_err(cx, cx.err_code, "copy: cannot load source %s", source);
        return 0;
    }
    // The model owns copies of everything, so the target may overwrite the
    // file buffer now.
    ModelPtr model;
    // A TIFF's block is the whole file: the copy builds the EXIF anew.
    if (!model_load_new(cx, &model, &loaded, source, loaded.format != FMT_TIFF)) return 0;
    if (loaded.format == FMT_TIFF) drop_tiff_image_tags(&model->ifd0);
    // The comments and Extended XMP go with the source's metadata; the
    // profile and what else describes the pixels come from the target.
    Carried carried;
    if (!carry_from(&loaded, CARRY_METADATA, &carried)) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    if (!load_image(cx, target, &loaded)) {
        set_err(cx, cx.err_code, "copy: cannot load target %s", target);
        return 0;
    }
    if (write_refused(cx, "copy", loaded.format, keeps_pixels(cx, output, loaded.format))) return 0;
    // The thumbnail shows the pixels written: the target's, not the source's.
    if (!model_take_thumbnail(cx, model.m, &loaded)) return 0;
    if (keeps_pixels(cx, output, loaded.format))
        return splice_image(cx, target, output, &loaded, model.m, Splice::copy, &carried);
    RgbaImage image{};
    if (!load_rgba(cx, &loaded, &image)) {
        set_err(cx, RAVELIN_E_DECODE, "copy: cannot decode target %s", target);
        return 0;
    }
    RgbaGuard image_guard{&image};
    if (!carry_from(&loaded, CARRY_PIXELS, &carried)) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    return write_image(cx, output, &image, model.m, loaded.format, &carried);
}

int32_t strip_file(Ctx &cx, const char *input, const char *output) {
    if (!input || !output) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "strip: NULL argument");
        return 0;
    }
    LoadedImage loaded;
    bool keep;
    RgbaImage image{};
    if (!load_for_write(cx, "strip", input, output, &loaded, &keep, &image)) return 0;
    RgbaGuard image_guard{&image};
    ModelPtr model;
    {
        ModelPtr input_model;  // read only for its Orientation
        if (!model_load_new(cx, &input_model, &loaded, input)) return 0;
        // A model short of entries may have lost the Orientation.
        if (!model_complete(input_model.m) || !model.alloc() ||
            !keep_orientation(input_model.m, model.m, choose_format(output, loaded.format))) {
            set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
            return 0;
        }
    }
    if (keep && loaded.format == FMT_TIFF) return strip_tiff(cx, input, output, &loaded);
    if (keep) return splice_image(cx, input, output, &loaded, model.m, Splice::strip);
    // What describes the pixels stays with them; the comments go.
    Carried carried;
    if (!carry_from(&loaded, CARRY_PIXELS, &carried)) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    return write_image(cx, output, &image, model.m, loaded.format, &carried);
}

}  // namespace

extern "C" {

RAVELIN_API int32_t ravelin_copy(const char *source, const char *target, const char *output) {
    return copy_files(default_ctx(), source, target, output);
}

RAVELIN_API int32_t ravelin_strip(const char *input, const char *output) {
    return strip_file(default_ctx(), input, output);
}

RAVELIN_API int32_t ravelin_ctx_copy(ravelin_ctx *ctx, const char *source, const char *target, const char *output) {
    return ctx ? copy_files(*ctx, source, target, output) : 0;
}

RAVELIN_API int32_t ravelin_ctx_strip(ravelin_ctx *ctx, const char *input, const char *output) {
    return ctx ? strip_file(*ctx, input, output) : 0;
}

}  // extern "C"
