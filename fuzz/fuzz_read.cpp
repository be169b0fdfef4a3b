// Fuzz target: the fuzzer's bytes as an image file, run through the three
// queries (report, GPS position, tag values).
#include <cstddef>
#include <cstdint>
#include <string>

#include "exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    harness::Options o = harness::parse_options(data, size);
    static const std::string path = std::string(harness::work_dir()) + "/in";
    harness::write_bytes(path.c_str(), o.file, o.file_len);
    harness::exercise_read(path.c_str(), o.has_text ? o.text : nullptr);
    return 0;
}
