// Contexts: the plain functions' per-call cost through the shared object
// beside a library built before contexts (RAVELIN_BENCH_BEFORE, the path of
// its libravelin.so), get_many from 1 and 8 threads on a context each, and
// the memory a loaded library holds (--vm LIB FILE, in a fresh process).
#include <dlfcn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "ravelin.h"

namespace bench {

namespace {

// The benchmarks and both command modes here share the way a tag list or path is handed to a call.
// register_contexts loads the libraries, writes the per-thread copies and registers benchmarks,
// whose bodies run later, when main starts the run. Whatever they capture by reference or pointer,
// such as the collected files, must therefore still be alive then. open_floor_main and vm_main
// instead measure at once, print to stdout and return an exit code.
constexpr const char *TAGS[] = {"Make", "Model", "DateTimeOriginal", "ExposureTime",
                                "GPSLatitude", "Keywords", "xmp", "Orientation"};
constexpr std::size_t NTAGS = std::size(TAGS);

// The entry points every version has, looked up in one loaded copy.
struct Lib {
    // Stays open until the process ends: the registered benchmarks hold copies of the pointers
    // below, which would dangle after a dlclose.
    void *handle = nullptr;
    const char *(*read)(const char *) = nullptr;
    const char *(*get)(const char *, const char *) = nullptr;
    // Path, tags, their count, then an array with room for that many values. dlsym checks no
    // types, so this must match the exported signature.
    int32_t (*get_many)(const char *, const char *const *, size_t, const char **) = nullptr;
    void (*cleanup)() = nullptr;
};

// False when the library cannot be loaded or lacks one of the four entry points. RTLD_NOW resolves
// its symbols here, so lazy binding does not land in the first timed call.
bool open_lib(const char *path, Lib *lib) {
    // RTLD_LOCAL keeps two copies of one symbol set apart.
    lib->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle) return false;
    lib->read = reinterpret_cast<decltype(lib->read)>(dlsym(lib->handle, "ravelin_read"));
    lib->get = reinterpret_cast<decltype(lib->get)>(dlsym(lib->handle, "ravelin_get"));
    lib->get_many = reinterpret_cast<decltype(lib->get_many)>(dlsym(lib->handle, "ravelin_get_many"));
    lib->cleanup = reinterpret_cast<decltype(lib->cleanup)>(dlsym(lib->handle, "ravelin_cleanup"));
    return lib->read && lib->get && lib->get_many && lib->cleanup;
}

// The closures copy lib, since the caller's Lib is a local gone before they run. p points into
// f.path, so f has to outlive the run.
void register_lib(const std::string &side, const Lib &lib, const BenchFile &f) {
    std::string tail = "/" + side + "/" + f.name;
    const char *p = f.path.c_str();
    benchmark::RegisterBenchmark(("ctx.plain.get_many" + tail).c_str(), [lib, p](benchmark::State &st) {
        const char *values[NTAGS];
        for (auto _ : st) benchmark::DoNotOptimize(lib.get_many(p, TAGS, NTAGS, values));
    });
    benchmark::RegisterBenchmark(("ctx.plain.get:Make" + tail).c_str(), [lib, p](benchmark::State &st) {
        for (auto _ : st) benchmark::DoNotOptimize(lib.get(p, "Make"));
    });
    benchmark::RegisterBenchmark(("ctx.plain.read" + tail).c_str(), [lib, p](benchmark::State &st) {
        for (auto _ : st) benchmark::DoNotOptimize(lib.read(p));
    });
}

// The path thread t works on: the one file, or with copies a copy of its own
// (distinct files, as a server's requests mostly are: threads opening one
// file contend in the kernel for its directory entry).
const char *thread_path(const std::vector<std::string> &paths, int t) {
    // A single path gives every thread index 0, while eight copies give threads 0 to 7 one each.
    // paths must not be empty, and the result points into it.
    return paths[static_cast<std::size_t>(t) % paths.size()].c_str();
}

// get_many on a context of the thread's own, and the floor beside it; with n
// threads the rate is the items each thread did, summed.
void register_threads(const BenchFile &f, const std::vector<std::string> &copies) {
    for (bool own : {false, true}) {
        std::vector<std::string> paths = own ? copies : std::vector<std::string>{f.path};
        // No copies could be made, so only the shared-file variant is registered.
        if (paths.empty()) continue;
        std::string tail = "/" + f.name + (own ? "/copies" : "");
        // The body runs once in each thread, which gives each a context of its own, made and freed
        // outside the timed loop. p points into the closure's own copy of paths.
        benchmark::RegisterBenchmark(("ctx.threads.get_many" + tail).c_str(), [paths](benchmark::State &st) {
            ravelin_ctx *ctx = ravelin_ctx_new();
            const char *p = thread_path(paths, st.thread_index());
            const char *values[NTAGS];
            for (auto _ : st) {
                if (!ravelin_ctx_get_many(ctx, p, TAGS, NTAGS, values)) {
                    st.SkipWithError(ravelin_ctx_last_error(ctx));
                    break;
                }
            }
            st.SetItemsProcessed(st.iterations());
            ravelin_ctx_free(ctx);
        })->Threads(1)->Threads(8)->UseRealTime();
        benchmark::RegisterBenchmark(("base.threads.read_64k" + tail).c_str(), [paths](benchmark::State &st) {
            const char *p = thread_path(paths, st.thread_index());
            for (auto _ : st) {
                if (!read_start(p)) {
                    st.SkipWithError("cannot read the file");
                    break;
                }
            }
            st.SetItemsProcessed(st.iterations());
        })->Threads(1)->Threads(8)->UseRealTime();
    }
    // The same query from bytes in memory, so no path is passed. All threads read the one buffer
    // of f, captured by reference.
    benchmark::RegisterBenchmark(("ctx.threads.get_many_mem/" + f.name).c_str(), [&f](benchmark::State &st) {
        ravelin_ctx *ctx = ravelin_ctx_new();
        const char *values[NTAGS];
        for (auto _ : st)
            if (!ravelin_ctx_get_many_mem(ctx, f.bytes.data(), f.bytes.size(), TAGS, NTAGS, values)) {
                st.SkipWithError(ravelin_ctx_last_error(ctx));
                break;
            }
        st.SetItemsProcessed(st.iterations());
        ravelin_ctx_free(ctx);
    })->Threads(1)->Threads(8)->UseRealTime();
}

// VmHWM is the peak of VmRSS, so it stays up after memory is given back; compare VmRSS to see what
// was released.
void print_vm(const char *lib, const char *when) {
    std::printf("%s\t%-22s VmSize %8ld KiB  VmRSS %8ld KiB  VmHWM %8ld KiB\n", lib, when, status_kib("VmSize"),
                status_kib("VmRSS"), status_kib("VmHWM"));
}

}  // namespace

void register_contexts(const std::vector<BenchFile> &files, const std::string &work_dir) {
    const BenchFile *camera = nullptr;
    // The first camera file serves for all of these benchmarks; without one, none is registered.
    for (const BenchFile &f : files)
        if (f.group == "camera" && !camera) camera = &f;
    if (!camera) return;
    Lib now, before;
    if (open_lib(RAVELIN_BENCH_SHARED_LIB, &now)) register_lib("now", now, *camera);
    const char *b = std::getenv("RAVELIN_BENCH_BEFORE");
    if (b && *b) {
        if (open_lib(b, &before))
            register_lib("before", before, *camera);
        else
            std::fprintf(stderr, "bench: cannot load RAVELIN_BENCH_BEFORE=%s: %s\n", b, dlerror());
    }
    // Matches the largest thread count registered above, so no two threads share a copy.
    constexpr int COPIES = 8;
    std::vector<std::string> copies;
    for (int t = 0; t < COPIES; t++) {
        std::string p = work_dir + "/thread" + std::to_string(t) + "-" + camera->name;
        if (!write_file(p, camera->bytes)) {
            // A partial set would defeat the purpose: with three copies, threads 0, 3 and 6 would
            // open the same file.
            copies.clear();
            break;
        }
        copies.push_back(p);
    }
    register_threads(*camera, copies);
}

int open_floor_main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s --open-floor FILE N\n", argv[0]);
        return 2;
    }
    int n = std::atoi(argv[3]);
    std::vector<unsigned char> bytes;
    std::string work = make_work_dir();
    // atoi yields 0 for text that is not a number, which the lower bound turns away.
    if (n < 1 || n > 256 || !read_file(argv[2], &bytes) || work.empty()) return 2;
    std::vector<std::string> one{argv[2]}, copies;
    for (int k = 0; k < n; k++) {
        copies.push_back(work + "/copy" + std::to_string(k));
        if (!write_file(copies.back(), bytes)) return 1;
    }
    constexpr int CALLS = 200000;  // per thread or process
    // Thousands of calls a second, over n threads (or processes) at once.
    auto rate = [&](const std::vector<std::string> &paths, int width, bool procs) {
        auto t0 = std::chrono::steady_clock::now();
        auto loop = [&](int k) {
            for (int i = 0; i < CALLS; i++) read_start(thread_path(paths, k));
        };
        if (procs) {
            for (int k = 0; k < width; k++)
                if (fork() == 0) {
                    loop(k);
                    // _exit skips the flushing of stdio, or a child could print again the parent's
                    // buffered line from the previous round.
                    _exit(0);
                }
            // wait fails once no child is left, so the clock stops after the last one has ended.
            while (wait(nullptr) > 0) {
            }
        } else {
            std::vector<std::thread> threads;
            for (int k = 0; k < width; k++) threads.emplace_back(loop, k);
            for (std::thread &t : threads) t.join();
        }
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        // The time includes starting and ending the workers. With 8 workers and 2 seconds, 8 *
        // 200000 / 2 / 1000 gives 800 k/s.
        return static_cast<double>(width) * CALLS / d.count() / 1e3;
    };
    for (bool own : {false, true}) {
        const std::vector<std::string> &paths = own ? copies : one;
        // Measured in this order, with the threads joined before any fork. If one thread does 400
        // k/s and eight do 800, the line shows 2.0 x, where perfect scaling would show 8.0 x.
        double base = rate(paths, 1, false), threads = rate(paths, n, false), procs = rate(paths, n, true);
        std::printf("open, 64 KiB read, close (%s): 1 thread %.0f k/s; %d threads %.0f k/s (%.1f x); "
                    "%d processes %.0f k/s (%.1f x)\n",
                    own ? "a copy each" : "one file", base, n, threads, threads / base, n, procs, procs / base);
    }
    remove_tree(work);
    return 0;
}

int vm_main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s --vm LIBRARY FILE\n", argv[0]);
        return 2;
    }
    const char *path = argv[2], *file = argv[3];
    // The baseline: later lines less this one give what loading and each call added.
    print_vm(path, "before loading");
    Lib lib;
    if (!open_lib(path, &lib)) {
        std::fprintf(stderr, "bench: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    print_vm(path, "after loading");
    // The answer is dropped, as only the memory the call leaves behind matters here.
    lib.get(file, "Make");
    print_vm(path, "after get:Make");
    lib.read(file);
    print_vm(path, "after read");
    // VmRSS after this, less that after loading, is what the process still holds from the two
    // calls; freed memory the allocator keeps counts too.
    lib.cleanup();
    print_vm(path, "after cleanup");
    return 0;
}

}  // namespace bench
