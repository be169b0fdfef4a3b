// Runs every exported operation over each image of a directory, one child
// process per file, and fails on any crash, sanitizer report, broken
// invariant or a file that takes longer than the time limit.
//   suite_runner [DIR]          DIR defaults to $RAVELIN_SUITE_DIR, then the samples
//   suite_runner --inline DIR   every file in this process (for valgrind)
//   suite_runner --one FILE     one file in this process
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <yyjson.h>

#include "exercise.h"
#include "ravelin.h"

namespace fs = std::filesystem;

namespace {

// Time allowed per file: a base for the small files of the image suites, and
// more per megapixel, since every operation decodes and re-encodes the
// pixels (a 12 MP photo written as PNG takes seconds, several times that
// under the sanitizers). Generous on purpose: the limit is there to catch a
// hang, not to measure speed.
constexpr double FILE_TIME_BASE_S = 10;
constexpr double FILE_TIME_PER_MEGAPIXEL_S = 15;
constexpr double WALL_FACTOR = 10;

// The file's pixel count from its header (no decode); 0 when unknown.
double megapixels(const std::string &file) {
    ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 0);
    const char *report = ravelin_read(file.c_str());
    ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 1);
    yyjson_doc *doc = yyjson_read(report, std::strlen(report), 0);
    if (!doc) return 0;
    yyjson_val *root = yyjson_doc_get_root(doc);
    double w = static_cast<double>(yyjson_get_uint(yyjson_obj_get(root, "width")));
    double h = static_cast<double>(yyjson_get_uint(yyjson_obj_get(root, "height")));
    yyjson_doc_free(doc);
    return w * h / 1e6;
}

// All nine operations: the queries, then set (an IFD0 text into a JPEG, a
// GPS value into a PNG), strip and copy both ways and onto itself; then the
// writers again with the image data kept (an IPTC keyword into a JPEG, an
// empty Artist into a PNG).
void run_one(const char *path) {
    harness::exercise_read(path, nullptr);
    harness::exercise_write(path, 0x20 | 0, nullptr, nullptr);
    harness::exercise_write(path, (1 << 3) | 2, nullptr, nullptr);
    harness::exercise_write(path, 0x40 | 0x20 | 6, nullptr, nullptr);
    harness::exercise_write(path, 0x40 | (1 << 3) | 1, nullptr, nullptr);
}

std::vector<std::string> list_files(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() != ".md") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Processor seconds a running child has used (user and system), or -1 when
// its /proc entry cannot be read.
double child_cpu_s(pid_t pid) {
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    char buf[1024];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields after the command name, which may hold spaces and ends at the last ')'.
    const char *p = std::strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs this program with --one FILE; returns a description of the failure,
// or an empty text. The limit counts the child's processor time, so that a
// loaded machine does not make a slow file of a busy one; a child that
// uses no processor but does not end (blocked) is caught by a wall-clock
// bound of WALL_FACTOR times the limit.
std::string run_child(const char *self, const std::string &file) {
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        execl("/proc/self/exe", self, "--one", file.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    double limit = FILE_TIME_BASE_S + FILE_TIME_PER_MEGAPIXEL_S * megapixels(file);
    double start = now_s();
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        double cpu = child_cpu_s(pid);
        if ((cpu >= 0 ? cpu : now_s() - start) > limit || now_s() - start > WALL_FACTOR * limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "took longer than " + std::to_string(static_cast<int>(limit)) + " s";
        }
        usleep(10000);
    }
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--one") == 0) {
        run_one(argv[2]);
        return 0;
    }
    bool inline_run = argc == 3 && std::strcmp(argv[1], "--inline") == 0;
    std::string dir;
    if (argc == 2 || inline_run) {
        dir = argv[argc - 1];
    } else if (const char *env = std::getenv("RAVELIN_SUITE_DIR"); env && *env) {
        dir = env;
    } else {
        dir = RAVELIN_DEFAULT_SUITE_DIR;
    }
    if (!fs::is_directory(dir)) {
        std::fprintf(stderr, "suite: %s is not a directory\n", dir.c_str());
        return 2;
    }
    std::vector<std::string> files = list_files(dir);
    int failed = 0;
    for (const std::string &f : files) {
        if (inline_run) {
            run_one(f.c_str());
            continue;
        }
        std::string why = run_child(argv[0], f);
        std::printf("%s %s%s%s\n", why.empty() ? "ok  " : "FAIL", f.c_str(), why.empty() ? "" : ": ",
                    why.c_str());
        if (!why.empty()) failed++;
    }
    std::printf("suite: %zu files, %d failing\n", files.size(), failed);
    return failed ? 1 : 0;
}
