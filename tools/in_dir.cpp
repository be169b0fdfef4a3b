// Files opened by their name in a directory held open.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "cli.h"

namespace cli {

InDir::~InDir() {
    if (fd_ >= 0) ::close(fd_);
}

int InDir::at(const std::string &path, const char **name) {
    std::size_t slash = path.rfind('/');
    // A name alone is opened from the current directory anyway, and a path
    // ending in '/' names no file in a directory: both go as they are.
    if (slash == std::string::npos || slash + 1 == path.size()) {
        *name = path.c_str();
        return AT_FDCWD;
    }
    std::size_t dir_len = slash == 0 ? 1 : slash;  // "/x" is in "/"
    if (fd_ < 0 || dir_.size() != dir_len || path.compare(0, dir_len, dir_) != 0) {
        if (fd_ >= 0) ::close(fd_);
        dir_.assign(path, 0, dir_len);
        // O_PATH: searching a directory is all openat needs, as for the
        // whole path; a directory that may be searched but not listed
        // still serves.
        fd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        // The call by the whole path then fails or succeeds as it would.
        *name = path.c_str();
        return AT_FDCWD;
    }
    *name = path.c_str() + slash + 1;
    return fd_;
}

std::string InDir::renamed(const char *msg, const char *name, const std::string &path) {
    std::string m = msg;
    if (name == path.c_str()) return m;
    std::size_t n = std::strlen(name);
    constexpr std::string_view READ = "cannot read ";
    if (m.compare(0, READ.size(), READ) == 0 && m.compare(READ.size(), n, name) == 0 &&
        (m.size() == READ.size() + n || m[READ.size() + n] == ':'))
        return m.replace(READ.size(), n, path);
    if (m.size() >= n + 2 && m.compare(m.size() - n, n, name) == 0 && m.compare(m.size() - n - 2, 2, ": ") == 0)
        return m.replace(m.size() - n, n, path);
    return m;
}

}  // namespace cli
