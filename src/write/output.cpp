// The output file: a regular file (or a link to one) is replaced through a
// temporary beside it, so that a failed or killed write leaves the old file
// whole; anything else (a pipe, a device) is written directly.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "write/write.h"

namespace ravelin {

namespace {

// Links followed at most when looking where one leads: the kernel's own
// limit (MAXSYMLINKS in Linux).
constexpr int MAX_LINK_HOPS = 40;
// Names tried before giving up on a unique temporary (each collision is a
// leftover or a concurrent writer; a hundred in a row means something else).
constexpr int TEMP_TRIES = 100;
constexpr std::size_t SUFFIX_LEN = RAVELIN_TEMP_SUFFIX_LEN;
// What a temporary's name adds to the output's: the leading "." and
// ".ravelin-XXXXXX".
constexpr std::size_t TEMP_EXTRA = 1 + sizeof RAVELIN_TEMP_MARK - 1 + SUFFIX_LEN;

// Writes all bytes, again after short writes and interruptions.
bool write_all(int fd, const unsigned char *data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

int open_retry(const char *path, int flags, mode_t mode) {
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Length of the directory part of path, its last '/' included; 0 for a
// bare name.
std::size_t dir_len(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

// The directory part of path ("." for a bare name) into out.
void dir_of(const char *path, char *out, std::size_t n) {
    std::size_t d = dir_len(path);
    std::snprintf(out, n, "%.*s", d ? static_cast<int>(d) : 1, d ? path : ".");
}

// Whether the link at path leads through procfs, as /dev/stdout does
// (/proc/self/fd/1): such a link names an open file, not a directory entry
// that could be replaced.
bool link_into_proc(const char *path) {
    char cur[PATH_MAX], text[PATH_MAX], dir[PATH_MAX];
    if (std::snprintf(cur, sizeof cur, "%s", path) >= static_cast<int>(sizeof cur)) return false;
    for (int hop = 0; hop < MAX_LINK_HOPS; hop++) {
        ssize_t n = ::readlink(cur, text, sizeof text - 1);
        if (n < 0) return false;  // the end of the chain
        text[n] = 0;
        int w = text[0] == '/'
                    ? std::snprintf(dir, sizeof dir, "%s", text)
                    : std::snprintf(dir, sizeof dir, "%.*s%s", static_cast<int>(dir_len(cur)), cur, text);
        if (w < 0 || w >= static_cast<int>(sizeof dir)) return false;
        std::memcpy(cur, dir, static_cast<std::size_t>(w) + 1);
        dir_of(cur, dir, sizeof dir);
        struct statfs fs;
        if (::statfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) return true;
    }
    return false;
}

// Six name characters, different on every call of a process and between
// processes.
void temp_suffix(char *out) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> counter;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = (uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 30)) + (uint64_t(getpid()) << 40) +
                 ++counter * 0x9E3779B97F4A7C15u;
    // splitmix64's finaliser spreads every input bit over the suffix.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    constexpr std::size_t n = sizeof ALPHABET - 1;
    for (std::size_t i = 0; i < SUFFIX_LEN; i++, x /= n) out[i] = ALPHABET[x % n];
    out[SUFFIX_LEN] = 0;
}

// Creates ".NAME.ravelin-XXXXXX" beside the output (NAME cut so that the
// whole fits a file name); its path goes to tmp. -1 with errno set.
int create_temp(const char *path, char *tmp, std::size_t tmp_size, mode_t mode) {
    std::size_t d = dir_len(path);
    const char *base = path + d;
    int keep = static_cast<int>(std::strlen(base));
    if (keep > NAME_MAX - static_cast<int>(TEMP_EXTRA)) keep = NAME_MAX - static_cast<int>(TEMP_EXTRA);
    for (int i = 0; i < TEMP_TRIES; i++) {
        char suffix[SUFFIX_LEN + 1];
        temp_suffix(suffix);
        int w = std::snprintf(tmp, tmp_size, "%.*s.%.*s" RAVELIN_TEMP_MARK "%s", static_cast<int>(d), path, keep, base,
                              suffix);
        if (w < 0 || static_cast<std::size_t>(w) >= tmp_size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open_retry(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int32_t write_direct(Ctx &cx, const char *path, const unsigned char *data, std::size_t len) {
    int fd = open_retry(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return set_err_sys(cx, "write", path, errno);
    bool ok = write_all(fd, data, len);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok ? 1 : set_err_sys(cx, "write", path, err);
}

// Gives the written temporary the old file's owner (where the process may)
// and permission bits; owner first, since a change of owner clears set-id
// bits. False when the bits cannot be set.
bool carry_attributes(int fd, const struct stat &old) {
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
        // Not permitted for another user's file: the group may still be.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

int32_t replace(Ctx &cx, const char *path, const unsigned char *data, std::size_t len, const struct stat *old) {
    // Replacing a file, the temporary stays private until it has the old
    // file's bits, so that nobody can open it in between; a new file gets
    // 0666 less the umask, as any new file does.
    char tmp[PATH_MAX];
    int fd = create_temp(path, tmp, sizeof tmp, old ? 0600 : 0666);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            return set_err_sys(cx, "write", path, errno, "its directory is not writable");
        }
        return set_err_sys(cx, "write", path, errno);
    }
    bool ok = write_all(fd, data, len) && (!old || carry_attributes(fd, *old));
    while (ok && ::fsync(fd) != 0)
        if (errno != EINTR) ok = false;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp, path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp);
        return set_err_sys(cx, "write", path, err);
    }
    // The rename itself is made durable with the directory; a failure here
    // leaves a whole file in place, so it is not reported.
    char dir[PATH_MAX];
    dir_of(path, dir, sizeof dir);
    int dfd = open_retry(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return 1;
}

}  // namespace

bool is_temporary_name(std::string_view name) {
    constexpr std::string_view MARK = RAVELIN_TEMP_MARK;
    constexpr std::size_t TAIL = MARK.size() + SUFFIX_LEN;
    if (name.size() <= TAIL + 1 || name[0] != '.') return false;
    std::string_view tail = name.substr(name.size() - TAIL);
    if (!tail.starts_with(MARK)) return false;
    for (char c : tail.substr(MARK.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

DryRun::DryRun(Ctx &c, bool on) : cx(c), was(c.dry_run) { cx.dry_run = on; }
DryRun::~DryRun() { cx.dry_run = was; }

int32_t write_output(Ctx &cx, const char *path, const unsigned char *data, std::size_t len) {
    if (cx.dry_run) return 1;
    // A name ending in '/' (or an empty one) names no file to replace:
    // open gives the reason.
    if (path[dir_len(path)] == 0) return write_direct(cx, path, data, len);
    struct stat link{}, target{};
    if (::lstat(path, &link) != 0) return replace(cx, path, data, len, nullptr);
    if (S_ISREG(link.st_mode)) return replace(cx, path, data, len, &link);
    if (!S_ISLNK(link.st_mode)) return write_direct(cx, path, data, len);
    // A link: replaced itself when it leads to a regular file (or nowhere),
    // never written through; a link to a pipe or device is written to.
    if (::stat(path, &target) != 0) return replace(cx, path, data, len, nullptr);
    if (!S_ISREG(target.st_mode) || link_into_proc(path)) return write_direct(cx, path, data, len);
    return replace(cx, path, data, len, &target);
}

}  // namespace ravelin
