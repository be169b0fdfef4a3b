// Peak resident memory per operation. Each measurement runs in a fresh
// process (this binary again, with --mem-one), because the arena's pages stay
// resident once touched and would hide the next operation's cost.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"
#include "ravelin.h"

namespace bench {

long status_kib(const char *field) {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') v = std::strtol(line + n + 1, nullptr, 10);
    std::fclose(f);
    return v;
}

namespace {

// Writing 5 to clear_refs resets the peak to the current resident size.
bool reset_peak() {
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

struct Op {
    const char *name;
    const char *limit;  // the limit it is held to, as text
};
constexpr Op OPS[] = {
    {"base.read_whole", "-"},
    // The file read and decoded by stb alone: the floor under read and the
    // writers, since stb holds its component planes beside the RGBA output.
    {"base.read_decode", "-"},
    {"get:Make", "< 1024 KiB"},
    {"gps", "< 1024 KiB"},
    {"read", "file + 4*w*h + 1 MiB"},
    {"set:Artist", "-"},
    {"strip", "-"},
#if RAVELIN_BENCH_EXIV2
    {"exiv2.get:Make", "-"},
#endif
};

bool run_op(const std::string &op, const char *path, const std::string &work) {
    std::string out = work + "/mem-out.jpg";
    if (op == "base.read_whole") {
        std::vector<unsigned char> b;
        return read_file(path, &b);
    }
    if (op == "base.read_decode") {
        std::vector<unsigned char> b;
        int w = 0, h = 0;
        return read_file(path, &b) && stb_decode(b, &w, &h);
    }
    if (op == "get:Make") return *ravelin_get(path, "Make") || !*ravelin_last_error();
    if (op == "gps") return *ravelin_gps(path) || !*ravelin_last_error();
    if (op == "read") return *ravelin_read(path) != 0;
    if (op == "set:Artist") return ravelin_set(path, out.c_str(), "Artist", "Bench Artist") == 1;
    if (op == "strip") return ravelin_strip(path, out.c_str()) == 1;
#if RAVELIN_BENCH_EXIV2
    if (op == "exiv2.get:Make") return !exiv2_get(path, "Exif.Image.Make").empty();
#endif
    return false;
}

// Runs this binary with --mem-one and returns what it printed.
std::string run_child(const std::string &self, const char *op, const std::string &path,
                      const std::string &work) {
    int fd[2];
    if (pipe(fd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        close(fd[1]);
        const char *args[] = {self.c_str(), "--mem-one", op, path.c_str(), work.c_str(), nullptr};
        execv(self.c_str(), const_cast<char *const *>(args));
        _exit(127);
    }
    close(fd[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fd[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return text;
}

}  // namespace

int mem_one(int argc, char **argv) {
    if (argc != 5) return 2;
    ravelin_init();
    bool reset = reset_peak();
    long before = reset ? status_kib("VmRSS") : status_kib("VmHWM");
    bool ok = run_op(argv[2], argv[3], argv[4]);
    long peak = status_kib("VmHWM");
    std::printf("%ld %d\n", peak - before, ok ? 1 : 0);
    return 0;
}

int mem_main(int argc, char **argv) {
    char self_buf[4096];
    ssize_t self_len = readlink("/proc/self/exe", self_buf, sizeof self_buf - 1);
    std::string work = make_work_dir();
    if (work.empty() || self_len <= 0) return 1;
    std::string self(self_buf, static_cast<std::size_t>(self_len));
    std::vector<std::string> paths(argv + 2, argv + argc);
    if (paths.empty()) {
        // The generated large file and the camera samples.
        for (const BenchFile &f : collect_files(work))
            if (f.group == "large" || f.group == "camera") paths.push_back(f.path);
    }
    std::printf("%-16s %-24s %10s %11s %12s %12s  %s\n", "op", "file", "file KiB", "w x h",
                "peak +KiB", "4wh+1M KiB", "limit");
    for (const std::string &path : paths) {
        std::vector<unsigned char> bytes;
        int w = 0, h = 0;
        if (!read_file(path, &bytes) || !stb_decode(bytes, &w, &h)) {
            std::fprintf(stderr, "bench: cannot read %s\n", path.c_str());
            continue;
        }
        long file_kib = static_cast<long>(bytes.size() / 1024);
        long read_limit = file_kib + 4L * w * h / 1024 + 1024;
        for (const Op &op : OPS) {
            long delta = -1;
            int ok = 0;
            std::string answer = run_child(self, op.name, path, work);
            if (std::sscanf(answer.c_str(), "%ld %d", &delta, &ok) != 2) delta = -1;
            std::string name = path.substr(path.rfind('/') + 1);
            std::string dims = std::to_string(w) + "x" + std::to_string(h);
            std::printf("%-16s %-24s %10ld %11s %12ld %12ld  %s%s\n", op.name, name.c_str(), file_kib,
                        dims.c_str(), delta, read_limit, op.limit, ok ? "" : "  (operation failed)");
        }
    }
    remove_tree(work);
    return 0;
}

}  // namespace bench
