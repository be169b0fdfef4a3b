// Copying all metadata of one file onto the pixels of another, and writing
// a file's pixels without any metadata.
#include "ravelin.h"
#include "write/write.h"

using namespace ravelin;

extern "C" {

RAVELIN_API int32_t ravelin_copy(const char *source, const char *target, const char *output) {
    if (!source || !target || !output) {
        set_err("copy: NULL argument (source/target/output)");
        return 0;
    }
    // The source's pixels are never decoded, so only its metadata is read.
    LoadedImage loaded;
    if (!load_image(source, &loaded, LOAD_METADATA)) {
        set_err("copy: cannot load source %s", source);
        return 0;
    }
    // The model owns copies of everything, so the target may overwrite the
    // arena now.
    ModelPtr model;
    if (!model_load_new(&model, &loaded, source)) return 0;
    if (!load_image(target, &loaded)) {
        set_err("copy: cannot load target %s", target);
        return 0;
    }
    RgbaImage image{};
    if (!load_rgba(static_cast<int32_t>(s_arena_len), &image)) {
        set_err("copy: cannot decode target %s", target);
        return 0;
    }
    RgbaGuard image_guard{&image};
    return write_image(output, &image, model.m, loaded.format);
}

RAVELIN_API int32_t ravelin_strip(const char *input, const char *output) {
    if (!input || !output) {
        set_err("strip: NULL argument");
        return 0;
    }
    LoadedImage loaded;
    if (!load_image(input, &loaded)) return 0;
    RgbaImage image{};
    if (!load_rgba(static_cast<int32_t>(s_arena_len), &image)) return 0;
    RgbaGuard image_guard{&image};
    ModelPtr model;  // cleared: nothing of the input's metadata is read
    if (!model.alloc()) {
        set_err("out of memory");
        return 0;
    }
    return write_image(output, &image, model.m, loaded.format);
}

}  // extern "C"
