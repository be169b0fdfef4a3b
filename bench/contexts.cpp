// Contexts: the plain functions' per-call cost through the shared object
// beside a library built before contexts (RAVELIN_BENCH_BEFORE, the path of
// its libravelin.so), get_many from 1 and 8 threads on a context each, and
// the memory a loaded library holds (--vm LIB FILE, in a fresh process).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"
#include "ravelin.h"

namespace bench {

namespace {

constexpr const char *TAGS[] = {"Make", "Model", "DateTimeOriginal", "ExposureTime",
                                "GPSLatitude", "Keywords", "xmp", "Orientation"};
constexpr std::size_t NTAGS = std::size(TAGS);

// The entry points every version has, looked up in one loaded copy.
struct Lib {
    void *handle = nullptr;
    const char *(*read)(const char *) = nullptr;
    const char *(*get)(const char *, const char *) = nullptr;
    int32_t (*get_many)(const char *, const char *const *, size_t, const char **) = nullptr;
    void (*cleanup)() = nullptr;
};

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

// get_many on a context of the thread's own; with n threads the rate is the
// items each thread did, summed.
void register_threads(const BenchFile &f) {
    const char *p = f.path.c_str();
    benchmark::RegisterBenchmark(("ctx.threads.get_many/" + f.name).c_str(), [p](benchmark::State &st) {
        ravelin_ctx *ctx = ravelin_ctx_new();
        const char *values[NTAGS];
        for (auto _ : st)
            if (!ravelin_ctx_get_many(ctx, p, TAGS, NTAGS, values)) {
                st.SkipWithError(ravelin_ctx_last_error(ctx));
                break;
            }
        st.SetItemsProcessed(st.iterations());
        ravelin_ctx_free(ctx);
    })->Threads(1)->Threads(8)->UseRealTime();
    // The same from the bytes in memory: no system call in the loop.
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

void print_vm(const char *lib, const char *when) {
    std::printf("%s\t%-22s VmSize %8ld KiB  VmRSS %8ld KiB  VmHWM %8ld KiB\n", lib, when, status_kib("VmSize"),
                status_kib("VmRSS"), status_kib("VmHWM"));
}

}  // namespace

void register_contexts(const std::vector<BenchFile> &files) {
    const BenchFile *camera = nullptr;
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
    register_threads(*camera);
}

int vm_main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s --vm LIBRARY FILE\n", argv[0]);
        return 2;
    }
    const char *path = argv[2], *file = argv[3];
    print_vm(path, "before loading");
    Lib lib;
    if (!open_lib(path, &lib)) {
        std::fprintf(stderr, "bench: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    print_vm(path, "after loading");
    lib.get(file, "Make");
    print_vm(path, "after get:Make");
    lib.read(file);
    print_vm(path, "after read");
    lib.cleanup();
    print_vm(path, "after cleanup");
    return 0;
}

}  // namespace bench
