// `ravelin_bench --walk-floor DIR [--read BYTES] [--runs N] [--by-path] [--stat]`: the least a
// batch read of a tree must cost on one thread. It walks DIR as the tool
// does (depth first, each directory's entries sorted by name, the listing's
// file types trusted and an entry looked at only when its type is unknown,
// links not followed) and, for every regular file, opens it, reads its
// first BYTES with one pread and closes it. No parsing, no output per file:
// what is left is the system's part of the work. --by-path and --stat add
// what a careful reader given paths must do beyond that: open each file by
// its whole path, and fstat it open to refuse what is not a regular file
// before reading any of it. --library hands each file to the library
// instead (ravelin_read_at on the directory, the report without decoding,
// its text left unread): the walk's share of the tool's run is then left
// out, and what the tool adds to the library shows.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "ravelin.h"

namespace bench {

namespace {

// What the library reads of a file's start before it knows where its
// metadata lies.
constexpr std::size_t DEFAULT_READ = 16 * 1024;
// Far past any file start worth reading; keeps a typo from asking for
// gigabytes of buffer.
constexpr std::size_t MAX_READ = 64u << 20;
constexpr int DEFAULT_RUNS = 5;
constexpr int MAX_RUNS = 1000;

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

struct Tally {
    std::size_t files = 0;
    std::size_t bytes = 0;
    std::size_t errors = 0;  // files or directories that could not be opened or read
};

// What is done for each file beyond open, read and close.
struct Mode {
    bool by_path = false;  // opened by its whole path, not relative to its directory
    bool stat = false;     // fstat of the open file, its type checked before the read
    bool library = false;  // the library's report of each file instead of open, read and close
};

struct Entry {
    std::string name;
    bool dir;
    bool operator<(const Entry &o) const { return name < o.name; }
};

void report(const std::string &path, const char *what) {
    std::fprintf(stderr, "walk-floor: cannot %s %s: %s\n", what, path.c_str(), std::strerror(errno));
}

// The library's report of the file `name` in the directory open as dir_fd.
// A file it found broken was read as much as any other; one it could not
// open or read is an error.
void library_report(int dir_fd, const std::string &name, Tally &t) {
    bool read = *ravelin_read_at(dir_fd, name.c_str());
    switch (read ? 0 : ravelin_last_error_code()) {
        case RAVELIN_E_NOT_FOUND:
        case RAVELIN_E_PERMISSION:
        case RAVELIN_E_NOT_REGULAR:
        case RAVELIN_E_READ:
            std::fprintf(stderr, "walk-floor: %s\n", ravelin_last_error());
            t.errors++;
            return;
        default: t.files++;
    }
}

// Reads every regular file under the directory open as fd (taken over and
// closed here), whose path is `path`, into buf.
void walk(int fd, const std::string &path, std::vector<unsigned char> &buf, Tally &t, const Mode &m) {
    DirPtr d(fdopendir(fd));
    if (!d) {
        report(path, "list");
        close(fd);
        t.errors++;
        return;
    }
    std::vector<Entry> entries;
    while (dirent *e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR || type == DT_REG) entries.push_back({e->d_name, type == DT_DIR});
    }
    std::sort(entries.begin(), entries.end());
    for (const Entry &e : entries) {
        if (m.library && !e.dir) {
            library_report(dirfd(d.get()), e.name, t);
            continue;
        }
        int child = m.by_path && !e.dir ? open((path + "/" + e.name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)
                                      : openat(dirfd(d.get()), e.name.c_str(),
                           (e.dir ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
        if (child < 0) {
            report(path + "/" + e.name, "open");
            t.errors++;
            continue;
        }
        if (e.dir) {
            walk(child, path + "/" + e.name, buf, t, m);
            continue;
        }
        struct stat st;
        if (m.stat && (fstat(child, &st) != 0 || !S_ISREG(st.st_mode))) {
            report(path + "/" + e.name, "stat a regular file");
            t.errors++;
            close(child);
            continue;
        }
        ssize_t got = pread(child, buf.data(), buf.size(), 0);
        if (got < 0) {
            report(path + "/" + e.name, "read");
            t.errors++;
        } else {
            t.files++;
            t.bytes += static_cast<std::size_t>(got);
        }
        close(child);
    }
}

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A whole decimal number in [lo, hi], or false.
bool parse_count(const char *s, unsigned long long lo, unsigned long long hi, unsigned long long *out) {
    if (!*s || *s == '-') return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

int usage(const char *argv0) {
    std::fprintf(stderr,
                 "usage: %s --walk-floor DIR [--read BYTES] [--runs N] [--by-path] [--stat] [--library]\n"
                 "  BYTES from 1 to %zu (default %zu), N from 1 to %d (default %d)\n",
                 argv0, MAX_READ, DEFAULT_READ, MAX_RUNS, DEFAULT_RUNS);
    return 2;
}

}  // namespace

int walk_floor_main(int argc, char **argv) {
    const char *dir = nullptr;
    unsigned long long bytes = DEFAULT_READ, runs = DEFAULT_RUNS;
    Mode mode;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--read") == 0 && i + 1 < argc) {
            if (!parse_count(argv[++i], 1, MAX_READ, &bytes)) return usage(argv[0]);
        } else if (std::strcmp(argv[i], "--by-path") == 0) {
            mode.by_path = true;
        } else if (std::strcmp(argv[i], "--stat") == 0) {
            mode.stat = true;
        } else if (std::strcmp(argv[i], "--library") == 0) {
            mode.library = true;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            if (!parse_count(argv[++i], 1, MAX_RUNS, &runs)) return usage(argv[0]);
        } else if (!dir && argv[i][0] != '-') {
            dir = argv[i];
        } else {
            return usage(argv[0]);
        }
    }
    if (!dir || (mode.library && (mode.by_path || mode.stat))) return usage(argv[0]);
    if (mode.library) ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 0);

    std::vector<unsigned char> buf(bytes);
    std::vector<double> times;
    Tally t;
    for (unsigned long long r = 0; r < runs; r++) {
        int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            report(dir, "open directory");
            return 1;
        }
        t = {};
        double start = now_ms();
        walk(fd, dir, buf, t, mode);
        times.push_back(now_ms() - start);
    }
    std::sort(times.begin(), times.end());
    double ms = times[times.size() / 2];
    if (times.size() % 2 == 0) ms = (ms + times[times.size() / 2 - 1]) / 2;
    double us = t.files ? ms * 1e3 / static_cast<double>(t.files) : 0.0;
    if (mode.library) {
        std::printf("walk-floor: %zu files %.3f ms %.3f us/file (median of %llu runs; the library's reports; "
                    "%zu errors)\n", t.files, ms, us, runs, t.errors);
    } else {
        std::printf("walk-floor: %zu files %.3f ms %.3f us/file (median of %llu runs; reads of %llu bytes, "
                    "%.1f MiB read a run; %zu errors)\n",
                    t.files, ms, us, runs, bytes, static_cast<double>(t.bytes) / (1 << 20), t.errors);
    }
    return t.errors ? 1 : 0;
}

}  // namespace bench
