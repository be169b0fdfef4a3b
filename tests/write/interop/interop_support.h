// Helpers of the exiftool checks: running a command, whether exiftool is
// there to run, and the tags and warnings it reads from files.
#pragma once

#include <yyjson.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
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

// Every tag of a file: key to value text.
using TagMap = std::map<std::string, std::string>;

// "IPTC:Keywords" and "File:System:FileName" alike as "g0:g1:tag".
inline std::string full_key(const std::string &k) {
    size_t a = k.find(':');
    if (a == std::string::npos || k.find(':', a + 1) != std::string::npos) return k;
    return k.substr(0, a) + ":" + k;
}

// exiftool -j -a -G0:1 -n of several files: tag key to value text.
inline std::vector<TagMap> read_tags(const std::vector<std::string> &paths) {
    std::string cmd = "exiftool -j -a -G0:1 -n";
    for (const std::string &p : paths) cmd += " '" + p + "'";
    std::string json = run(cmd + " 2>/dev/null");
    std::vector<TagMap> out(paths.size());
    yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
    yyjson_val *arr = doc ? yyjson_doc_get_root(doc) : nullptr;
    for (size_t i = 0; i < paths.size() && arr; i++) {
        yyjson_val *obj = yyjson_arr_get(arr, i), *key;
        yyjson_obj_iter it = yyjson_obj_iter_with(obj);
        while ((key = yyjson_obj_iter_next(&it))) {
            yyjson_val *v = yyjson_obj_iter_get_val(key);
            std::string text;
            if (yyjson_is_str(v)) {
                text = yyjson_get_str(v);
            } else if (char *s = yyjson_val_write(v, 0, nullptr)) {
                text = s;
                std::free(s);
            }
            out[i][full_key(yyjson_get_str(key))] = text;
        }
    }
    yyjson_doc_free(doc);
    return out;
}

// The warning lines of exiftool -validate for each file.
inline std::vector<std::set<std::string>> read_warnings(const std::vector<std::string> &paths) {
    std::vector<std::set<std::string>> out(paths.size());
    for (size_t i = 0; i < paths.size(); i++) {
        std::string report = run("exiftool -validate -warning -a '" + paths[i] + "' 2>&1");
        size_t at = 0;
        while (at < report.size()) {
            size_t nl = report.find('\n', at);
            std::string line = report.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? report.size() : nl + 1;
            size_t colon = line.find(": ");
            if (line.rfind("Warning", 0) == 0 && colon != std::string::npos) out[i].insert(line.substr(colon + 2));
        }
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
