// Helpers of the exiftool checks: running a command, whether exiftool is
// there to run, and what it says about a file.
#pragma once

#include <yyjson.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace interop {

// The command's standard output.
inline std::string run(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline bool have_exiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// What exiftool -j -n says about some tags of one file (numbers as numbers).
struct Tags {
    yyjson_doc *doc = nullptr;
    yyjson_val *obj = nullptr;
    Tags(const std::string &path, const std::string &args) {
        std::string json = run("exiftool -j -n " + args + " '" + path + "' 2>/dev/null");
        doc = yyjson_read(json.data(), json.size(), 0);
        obj = doc ? yyjson_arr_get_first(yyjson_doc_get_root(doc)) : nullptr;
    }
    ~Tags() { yyjson_doc_free(doc); }
    yyjson_val *get(const char *key) const { return obj ? yyjson_obj_get(obj, key) : nullptr; }
    double num(const char *key) const {
        yyjson_val *v = get(key);
        return v && yyjson_is_num(v) ? yyjson_get_num(v) : NAN;
    }
    // Any value as text, for comparing one file's with another's.
    std::string text(const char *key) const {
        yyjson_val *v = get(key);
        if (!v) return "<missing>";
        if (yyjson_is_str(v)) return yyjson_get_str(v);
        char *s = yyjson_val_write(v, 0, nullptr);
        std::string r = s ? s : "";
        std::free(s);
        return r;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        yyjson_val *key, *val;
        yyjson_obj_iter it = yyjson_obj_iter_with(obj);
        while ((key = yyjson_obj_iter_next(&it))) {
            val = yyjson_obj_iter_get_val(key);
            (void)val;
            k.push_back(yyjson_get_str(key));
        }
        return k;
    }
};

}  // namespace interop

#define NEED_EXIFTOOL() \
    if (!interop::have_exiftool()) GTEST_SKIP() << "exiftool not installed"
