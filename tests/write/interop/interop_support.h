// Helpers of the exiftool checks: running a command and whether exiftool
// is there to run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace interop

#define NEED_EXIFTOOL() \
    if (!interop::have_exiftool()) GTEST_SKIP() << "exiftool not installed"
