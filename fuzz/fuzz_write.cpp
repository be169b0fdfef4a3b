// Fuzz target: the fuzzer's bytes as an image file, run through the three
// writers (set, strip, copy from and onto it), re-encoding or keeping the
// pixels as the options say. A free text in the options is taken as
// "key=value" for set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    harness::Options o = harness::parse_options(data, size);
    static const std::string path = std::string(harness::work_dir()) + "/in";
    harness::write_bytes(path.c_str(), o.file, o.file_len);
    const char *key = nullptr, *value = nullptr;
    if (o.has_text) {
        char *eq = std::strchr(o.text, '=');
        key = o.text;
        value = eq ? eq + 1 : "";
        if (eq) *eq = 0;
    }
    harness::exercise_write(path.c_str(), o.select, key, value, o.keep_pixels, o.jpeg_quality);
    return 0;
}
