// The one path of every metadata edit: any number of sets, adds and removals
// applied to one loaded file's model, then one write (or a dry run).
#include "ravelin.h"
#include "write/write.h"

namespace ravelin {

namespace {

bool has_exif(const Model *m) { return m->has_tiff || m->ifd0.count || m->exif.count || m->gps.count; }

const char *op_name(int32_t kind) {
    return kind == RAVELIN_EDIT_SET ? "set" : kind == RAVELIN_EDIT_ADD ? "add" : "remove";
}

// Whether every op can be applied at all, before any file is read.
bool ops_valid(Ctx &cx, const ravelin_edit_op *ops, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        const ravelin_edit_op &op = ops[i];
        if (op.kind != RAVELIN_EDIT_SET && op.kind != RAVELIN_EDIT_ADD && op.kind != RAVELIN_EDIT_REMOVE) {
            set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "edit: op %zu has unknown kind %d", i, static_cast<int>(op.kind));
            return false;
        }
        if (!op.key || (op.kind != RAVELIN_EDIT_REMOVE && !op.value)) {
            set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "edit: op %zu has a NULL %s", i, op.key ? "value" : "key");
            return false;
        }
    }
    return true;
}

}  // namespace

int32_t edit_file(Ctx &cx, const char *input, const char *output, const ravelin_edit_op *ops, std::size_t n) {
    if (!ops_valid(cx, ops, n)) return 0;
    // A dry run is an edit in place that stops short of writing.
    DryRun dry{cx, output == nullptr};
    const char *out = output ? output : input;
    LoadedImage loaded;
    bool keep;
    RgbaImage image{};
    if (!load_for_write(cx, op_name(ops[0].kind), input, out, &loaded, &keep, &image)) return 0;
    RgbaGuard image_guard{&image};
    // After decoding, so that a broken BMP is reported as such.
    if (const FormatRow *row = format_row(loaded.format); !row->ops.metadata) {
        set_err(cx, RAVELIN_E_UNSUPPORTED, "%s: %s has no metadata support", op_name(ops[0].kind), row->name);
        return 0;
    }
    ModelPtr model;
    if (!model_load_new(cx, &model, &loaded, input, true)) return 0;
    Carried carried;  // for re-encoding only: a splice keeps all of it in place
    if (!keep && !carry_from(&loaded, CARRY_PIXELS | CARRY_METADATA, &carried)) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    int32_t out_format = choose_format(out, loaded.format);
    // The writer's own bound on a JPEG XMP segment; PNG text has none below
    // the model's.
    const EditTarget target{loaded.format, input,
                            out_format == FMT_JPEG ? MAX_SEGMENT - 2 - sizeof XMP_SIGNATURE : METADATA_BLOCK_MAX};
    bool gps_after_primary = false;
    EditCall call;
    const bool sync = cx.options.sync != 0;
    for (std::size_t i = 0; i < n; i++) {
        const ravelin_edit_op &op = ops[i];
        // Each op that creates the block adds the required tags, as a
        // single edit of what the ops before it wrote would.
        bool had_exif = has_exif(model.m);
        bool ok = op.kind == RAVELIN_EDIT_SET   ? apply_set(cx, model.m, target, op.key, op.value, &call)
                  : op.kind == RAVELIN_EDIT_ADD ? apply_add(cx, model.m, target, op.key, op.value)
                                                : apply_remove(cx, model.m, target, op.key, op.value, &gps_after_primary);
        if (!ok || (sync && !sync_copies(cx, model.m, target, op))) return 0;
        if (!had_exif && has_exif(model.m) && !add_required_ifd0(&model->ifd0, out_format)) {
            set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
            return 0;
        }
    }
    // Re-encoded output holds the primary image alone, so gps_after_primary
    // matters only when the image data is kept.
    if (keep)
        return splice_image(cx, input, out, &loaded, model.m, gps_after_primary ? Splice::edit_gps : Splice::edit);
    return write_image(cx, out, &image, model.m, loaded.format, &carried);
}

}  // namespace ravelin

using namespace ravelin;

namespace {

int32_t edit_checked(Ctx &cx, const char *input, const char *output, const ravelin_edit_op *ops, size_t n) {
    if (!input || (n && !ops)) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "edit: NULL argument (input/ops)");
        return 0;
    }
    if (n == 0) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "edit: no ops (n is 0)");
        return 0;
    }
    return edit_file(cx, input, output, ops, n);
}

}  // namespace

extern "C" RAVELIN_API int32_t ravelin_edit(const char *input, const char *output, const ravelin_edit_op *ops,
                                            size_t n) {
    return edit_checked(default_ctx(), input, output, ops, n);
}

extern "C" RAVELIN_API int32_t ravelin_ctx_edit(ravelin_ctx *ctx, const char *input, const char *output,
                                                const ravelin_edit_op *ops, size_t n) {
    return ctx ? edit_checked(*ctx, input, output, ops, n) : 0;
}
