// Helpers of the exiftool checks: running a command, whether exiftool is
// there to run, and the tags and warnings it reads from files.
#pragma once

#include <yyjson.h>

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

using Tags = std::map<std::string, std::string>;

// "IPTC:Keywords" and "File:System:FileName" alike as "g0:g1:tag".
inline std::string full_key(const std::string &k) {
    size_t a = k.find(':');
    if (a == std::string::npos || k.find(':', a + 1) != std::string::npos) return k;
    return k.substr(0, a) + ":" + k;
}

// exiftool -j -a -G0:1 -n of several files: tag key to value text.
inline std::vector<Tags> read_tags(const std::vector<std::string> &paths) {
    std::string cmd = "exiftool -j -a -G0:1 -n";
    for (const std::string &p : paths) cmd += " '" + p + "'";
    std::string json = run(cmd + " 2>/dev/null");
    std::vector<Tags> out(paths.size());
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

}  // namespace interop

#define NEED_EXIFTOOL() \
    if (!interop::have_exiftool()) GTEST_SKIP() << "exiftool not installed"
