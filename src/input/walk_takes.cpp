// Which files a directory walk takes: the one rule of the tool and the
// bindings, from the format table and the writers' temporary names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/input.h"
#include "write/write.h"

namespace ravelin {
namespace {

// Reads up to n bytes from the start of an open file; -1 on a failed read.
ssize_t read_head(int fd, unsigned char *out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

int32_t walk_takes(const char *path) {
    if (!path) return 0;
    const char *slash = std::strrchr(path, '/');
    if (is_temporary_name(slash ? slash + 1 : path)) return 0;
    if (format_named_by_ext(path_extension(path))) return 1;
    struct stat st;
    // Non-blocking, so that a file turned into a pipe since the stat is no wait.
    Fd f{::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return 1;
    if (!S_ISREG(st.st_mode)) return 0;
    unsigned char head[SIGNATURE_BYTES];
    ssize_t n = read_head(f.fd, head, sizeof head);
    if (n < 0) return 1;
    return format_sniff({head, static_cast<std::size_t>(n)}, static_cast<std::size_t>(st.st_size)) != FMT_NONE;
}

}  // namespace
}  // namespace ravelin

extern "C" RAVELIN_API int32_t ravelin_walk_takes(const char *path) { return ravelin::walk_takes(path); }
