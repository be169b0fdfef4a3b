// A query of a 12-megapixel PNG beside its floor and its peer, warm and
// cold: the cost of finding the metadata of a file whose image data is
// hundreds of chunks long.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench.h"
#include "ravelin.h"

namespace bench {

namespace {

// The file's pages out of the page cache, so that the next read comes from
// the disk (clean pages of a file go; no privileges needed).
void drop_cache(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

template <typename Fn>
void reg(const std::string &op, const std::string &name, bool cold, Fn fn) {
    std::string full = (cold ? "cold." : "") + op + "/png12mp/" + name;
    benchmark::RegisterBenchmark(full.c_str(), [=](benchmark::State &st) {
        for (auto _ : st) {
            if (cold) {
                st.PauseTiming();
                drop_cache(fn.path);
                st.ResumeTiming();
            }
            if (!fn()) {
                st.SkipWithError("failed");
                break;
            }
        }
    })->Unit(benchmark::kMicrosecond)->UseRealTime();
}

struct Floor {
    std::string path;
    bool operator()() const { return read_start(path.c_str()); }
};
struct Get {
    std::string path;
    const char *tag;
    // An absent tag is an answer too; only a failure is not.
    bool operator()() const { return *ravelin_get(path.c_str(), tag) || !*ravelin_last_error(); }
};
#if RAVELIN_BENCH_EXIV2
struct Exiv2Get {
    std::string path;
    const char *key;
    bool operator()() const { return !exiv2_get(path, key).empty(); }
};
#endif

}  // namespace

bool read_start(const char *path) {
    constexpr std::size_t FLOOR_READ = 64 * 1024;
    thread_local std::vector<unsigned char> buf(FLOOR_READ);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::pread(fd, buf.data(), buf.size(), 0) > 0;
    return ::close(fd) == 0 && ok;
}

void register_large_png(const std::string &path) {
    std::string name = path.substr(path.rfind('/') + 1);
    for (bool cold : {false, true}) {
        reg("base.read_64k", name, cold, Floor{path});
        reg("get:Make", name, cold, Get{path, "Make"});
#if RAVELIN_BENCH_EXIV2
        reg("exiv2.get:Make", name, cold, Exiv2Get{path, "Exif.Image.Make"});
#endif
    }
    // A query the metadata before the image data does not answer walks every
    // chunk head of the file.
    reg("get:Keywords", name, false, Get{path, "Keywords"});
}

}  // namespace bench
