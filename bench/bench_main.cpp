// The benchmark binary: every exported operation and the baselines it is
// judged against, per file, in one run. Names are OP/GROUP/FILE; ratios.py
// turns the JSON output into per-file ratios and their medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bench.h"
#include "frame/frame.h"
#include "ravelin.h"

namespace {

using bench::BenchFile;

// Each tag query with the libexiv2 key that asks for the same item.
struct Query {
    const char *tag;
    const char *exiv2_key;
};
constexpr Query QUERIES[] = {
    {"Make", "Exif.Image.Make"},                 // an EXIF name
    {"0x0110", "Exif.Image.Model"},              // a tag number
    {"GPSLatitude", "Exif.GPSInfo.GPSLatitude"},  // a GPS name
    {"Keywords", "Iptc.Application2.Keywords"},  // an IPTC name
};

// The edits of ravelin_set: an IFD0 text and a GPS coordinate.
struct Edit {
    const char *key;
    const char *value;
};
constexpr Edit EDITS[] = {{"Artist", "Bench Artist"}, {"GPS:latitude", "-33.8688"}};

// Scans of the many-scan JPEG of the limits group: twenty times the limit.
constexpr int LIMITS_SCANS = 20000;

std::string shorten(const std::string &s) {
    std::string t = s.substr(0, 40);
    for (char &c : t)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return t;
}

template <typename Fn>
void reg(const std::string &op, const BenchFile &f, Fn fn) {
    std::string name = op + "/" + f.group + "/" + f.name;
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// The whole file into buf, which is big enough: the bytes read, or 0 when
// it cannot be opened.
std::size_t read_whole(const std::string &path, std::vector<unsigned char> *buf) {
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp) return 0;
    std::fseek(fp, 0, SEEK_END);
    long n = std::ftell(fp);
    std::fseek(fp, 0, SEEK_SET);
    std::size_t got = std::fread(buf->data(), 1, static_cast<std::size_t>(n), fp);
    std::fclose(fp);
    return got;
}

// len bytes to path, truncated first, then synced.
bool write_synced(const std::string &path, const unsigned char *data, std::size_t len) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = ::write(fd, data, len) == static_cast<ssize_t>(len) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// What the writers do with their output, less the metadata work: a new file
// beside path, written and synced, renamed over path, and the directory
// synced so that the rename lasts.
bool replace_synced(const std::string &path, const unsigned char *data, std::size_t len) {
    const std::string tmp = path + ".new";
    if (!write_synced(tmp, data, len) || std::rename(tmp.c_str(), path.c_str()) != 0) return false;
    int dfd = ::open(path.substr(0, path.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    bool ok = ::fsync(dfd) == 0;
    return ::close(dfd) == 0 && ok;
}

// The input read whole into a reused buffer, then handed to put for the output.
void reg_read_then(const char *op, const BenchFile &f, const std::string &out,
                   bool (*put)(const std::string &, const unsigned char *, std::size_t)) {
    reg(op, f, [&f, out, put](benchmark::State &st) {
        static std::vector<unsigned char> buf;
        if (buf.size() < f.bytes.size()) buf.resize(f.bytes.size());
        for (auto _ : st) {
            std::size_t got = read_whole(f.path, &buf);
            if (!got || !put(out, buf.data(), got)) {
                st.SkipWithError("cannot read the input or put the output");
                break;
            }
        }
    });
}

// stb decoding the file from memory to RGBA, as the library calls it.
void reg_stb_decode(const char *op, const BenchFile &f) {
    reg(op, f, [&f](benchmark::State &st) {
        int w = 0, h = 0;
        for (auto _ : st)
            if (!bench::stb_decode(f.bytes, &w, &h)) {
                st.SkipWithError("stb cannot decode");
                break;
            }
        st.SetLabel(std::to_string(w) + "x" + std::to_string(h));
    });
}

void register_baselines(const BenchFile &f, const std::string &out) {
    reg("base.read_whole", f, [&f](benchmark::State &st) {
        // The reused buffer: only the read itself is timed.
        static std::vector<unsigned char> buf;
        if (buf.size() < f.bytes.size()) buf.resize(f.bytes.size());
        for (auto _ : st) {
            std::size_t got = read_whole(f.path, &buf);
            if (!got) {
                st.SkipWithError("cannot open");
                break;
            }
            benchmark::DoNotOptimize(got);
        }
        st.SetLabel(std::to_string(f.bytes.size()) + " bytes");
    });
    // The floor of a write that keeps the image data: the input read whole,
    // then written whole to the output and synced, since the writers sync
    // what they write before renaming it over the output.
    reg_read_then("base.read_write_fsync", f, out, write_synced);
    // The same with the output replaced as the writers replace it: what the
    // atomic replacement adds to the floor.
    reg_read_then("base.read_replace", f, out, replace_synced);
    reg_stb_decode("base.stb_decode", f);
    reg("base.stb_decode_encode", f, [&f](benchmark::State &st) {
        bench::OutBuf out;
        for (auto _ : st)
            if (!bench::stb_decode_encode(st, f.bytes, f.is_png, &out)) {
                st.SkipWithError("stb cannot decode or encode");
                break;
            }
    });
#if RAVELIN_BENCH_EXIV2
    for (const Query &q : QUERIES) {
        reg(std::string("exiv2.get:") + q.tag, f, [&f, &q](benchmark::State &st) {
            std::string v;
            for (auto _ : st) benchmark::DoNotOptimize(v = bench::exiv2_get(f.path, q.exiv2_key));
            st.SetLabel(shorten(v));
        });
        reg(std::string("exiv2.get_mem:") + q.tag, f, [&f, &q](benchmark::State &st) {
            std::string v;
            for (auto _ : st) benchmark::DoNotOptimize(v = bench::exiv2_get_mem(f.bytes, q.exiv2_key));
            st.SetLabel(shorten(v));
        });
    }
    reg("exiv2.get_many", f, [&f](benchmark::State &st) {
        const char *keys[std::size(QUERIES)];
        for (std::size_t i = 0; i < std::size(QUERIES); i++) keys[i] = QUERIES[i].exiv2_key;
        std::string v;
        for (auto _ : st) benchmark::DoNotOptimize(v = bench::exiv2_get_many(f.path, keys, std::size(keys)));
        st.SetLabel(shorten(v));
    });
    reg("exiv2.gps", f, [&f](benchmark::State &st) {
        std::string v;
        for (auto _ : st) benchmark::DoNotOptimize(v = bench::exiv2_gps(f.path));
        st.SetLabel(shorten(v));
    });

    // libexiv2 edits a file in place, so each edit works on a copy of the
    // input, made before timing. Setting a value and copying a file's own
    // metadata give the same file each time; a removal or a strip is undone,
    // untimed, before the next one.
    const std::string copy = out + ".exiv2" + (f.is_png ? ".png" : ".jpg");
    reg("exiv2.set:Artist", f, [&f, copy](benchmark::State &st) {
        if (!bench::write_file(copy, f.bytes)) st.SkipWithError("cannot write the copy");
        for (auto _ : st)
            if (!bench::exiv2_set(copy, "Exif.Image.Artist", "Bench Artist")) {
                st.SkipWithError("libexiv2 failed");
                break;
            }
    });
    // The same edit of a new file: the input copied to a file made anew
    // each time, then edited. An edit to another output with libexiv2 goes
    // this way, and the file system then does what it does for the
    // writers' new file, whose sync costs more than an overwrite's.
    reg("exiv2.new_file_set:Artist", f, [&f, copy](benchmark::State &st) {
        for (auto _ : st)
            if (std::remove(copy.c_str()), !bench::write_file(copy, f.bytes) ||
                                               !bench::exiv2_set(copy, "Exif.Image.Artist", "Bench Artist")) {
                st.SkipWithError("libexiv2 failed");
                break;
            }
    });
    reg("exiv2.copy", f, [&f, copy](benchmark::State &st) {
        if (!bench::write_file(copy, f.bytes)) st.SkipWithError("cannot write the copy");
        for (auto _ : st)
            if (!bench::exiv2_copy(f.path, copy)) {
                st.SkipWithError("libexiv2 failed");
                break;
            }
    });
    auto undone = [&f, copy](benchmark::State &st, bool (*edit)(const std::string &)) {
        for (auto _ : st) {
            st.PauseTiming();
            bool ok = bench::write_file(copy, f.bytes);
            st.ResumeTiming();
            if (!ok || !edit(copy)) {
                st.SkipWithError("libexiv2 failed");
                break;
            }
        }
    };
    reg("exiv2.remove:GPS", f, [undone](benchmark::State &st) { undone(st, bench::exiv2_remove_gps); });
    reg("exiv2.strip", f, [undone](benchmark::State &st) { undone(st, bench::exiv2_strip); });
#endif
}

// A text-returning call; a failure (empty answer with an error text) ends
// the benchmark with that error.
template <typename Call>
void run_text(benchmark::State &st, Call call) {
    const char *r = "";
    for (auto _ : st) benchmark::DoNotOptimize(r = call());
    if (!*r && *ravelin_last_error())
        st.SkipWithError(ravelin_last_error());
    else
        st.SetLabel(shorten(r));
}

template <typename Call>
void run_write(benchmark::State &st, Call call) {
    for (auto _ : st)
        if (!call()) {
            st.SkipWithError(ravelin_last_error());
            break;
        }
}

void register_library(const BenchFile &f, const std::string &out) {
    const char *p = f.path.c_str();
    for (const Query &q : QUERIES)
        reg(std::string("get:") + q.tag, f,
            [p, &q](benchmark::State &st) { run_text(st, [&] { return ravelin_get(p, q.tag); }); });
    // The same queries of the file's bytes already in memory.
    for (const Query &q : QUERIES)
        reg(std::string("get_mem:") + q.tag, f, [&f, &q](benchmark::State &st) {
            run_text(st, [&] { return ravelin_get_mem(f.bytes.data(), f.bytes.size(), q.tag); });
        });
    // Every query above from one reading of the file.
    reg("get_many", f, [p](benchmark::State &st) {
        const char *tags[std::size(QUERIES)], *values[std::size(QUERIES)];
        for (std::size_t i = 0; i < std::size(QUERIES); i++) tags[i] = QUERIES[i].tag;
        for (auto _ : st)
            if (!ravelin_get_many(p, tags, std::size(tags), values)) {
                st.SkipWithError(ravelin_last_error());
                break;
            }
        std::string label;
        for (std::size_t i = 0; i < std::size(values); i++) {
            if (i) label += '|';
            label += values[i];
        }
        st.SetLabel(shorten(label));
    });
    reg("gps", f, [p](benchmark::State &st) { run_text(st, [&] { return ravelin_gps(p); }); });
    reg("read", f, [p](benchmark::State &st) {
        // A report with zero dimensions is still returned; the benchmark
        // then did not decode, so it is not comparable.
        run_text(st, [&] { return ravelin_read(p); });
        if (std::strstr(ravelin_read(p), "\"width\":0,")) st.SkipWithError(ravelin_last_error());
    });
    for (const Edit &e : EDITS)
        reg(std::string("set:") + e.key, f, [p, &e, out](benchmark::State &st) {
            run_write(st, [&] { return ravelin_set(p, out.c_str(), e.key, e.value); });
        });
    reg("copy", f, [p, out](benchmark::State &st) {
        run_write(st, [&] { return ravelin_copy(p, p, out.c_str()); });
    });
    reg("strip", f, [p, out](benchmark::State &st) {
        run_write(st, [&] { return ravelin_strip(p, out.c_str()); });
    });

    // The same writers keeping the image data. The option is process-wide,
    // so each benchmark turns it on for its own run only.
    auto kept = [out](benchmark::State &st, auto call) {
        ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 1);
        run_write(st, call);
        ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
        std::vector<unsigned char> written;
        if (bench::read_file(out, &written)) st.SetLabel(std::to_string(written.size()) + " bytes written");
    };
    reg("kept.set:Artist", f, [p, out, kept](benchmark::State &st) {
        kept(st, [&] { return ravelin_set(p, out.c_str(), "Artist", "Bench Artist"); });
    });
    reg("kept.copy", f, [p, out, kept](benchmark::State &st) {
        kept(st, [&] { return ravelin_copy(p, p, out.c_str()); });
    });
    reg("kept.remove:GPS", f, [p, out, kept](benchmark::State &st) {
        kept(st, [&] { return ravelin_remove(p, out.c_str(), "GPS"); });
    });
    reg("kept.strip", f, [p, out, kept](benchmark::State &st) {
        kept(st, [&] { return ravelin_strip(p, out.c_str()); });
    });
}

// What the decoding limits save (RAVELIN_BENCH_LIMITS=1): read as it
// runs now, refused before decoding; read with the pixel limit at 2^28,
// the most RAVELIN_OPT_MAX_PIXELS allows and the old default; and stb
// alone, which is what a read cost before the scan limit.
void register_limits(const BenchFile &f) {
    const char *p = f.path.c_str();
    auto read_with = [p](benchmark::State &st, int32_t max_pixels) {
        ravelin_set_option(RAVELIN_OPT_MAX_PIXELS, max_pixels);
        const char *r = "";
        for (auto _ : st) benchmark::DoNotOptimize(r = ravelin_read(p));
        std::string err = ravelin_last_error();
        ravelin_set_option(RAVELIN_OPT_MAX_PIXELS, ravelin::DEFAULT_MAX_PIXELS);
        st.SetLabel(err.empty() ? "decoded" : err);
    };
    reg("limits.read", f, [read_with](benchmark::State &st) { read_with(st, ravelin::DEFAULT_MAX_PIXELS); });
    reg("limits.read_at_2^28", f, [read_with](benchmark::State &st) { read_with(st, ravelin::MAX_PIXELS_CEILING); });
    reg_stb_decode("limits.stb_decode", f);
}

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--mem") == 0) return bench::mem_main(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--mem-one") == 0) return bench::mem_one(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--vm") == 0) return bench::vm_main(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--open-floor") == 0) return bench::open_floor_main(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--walk-floor") == 0) return bench::walk_floor_main(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--make-large") == 0) return bench::make_large_file(argv[2]) ? 0 : 1;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::string work = bench::make_work_dir();
    if (work.empty()) {
        std::fprintf(stderr, "bench: cannot make a work directory\n");
        return 1;
    }
    std::vector<BenchFile> files = bench::collect_files(work);
#if !RAVELIN_BENCH_EXIV2
    std::fprintf(stderr, "bench: built without libexiv2 (scripts/setup --bench); its baselines are left out\n");
#endif
    benchmark::AddCustomContext("cpu_model", cpu_model());
    benchmark::AddCustomContext("exiv2", RAVELIN_BENCH_EXIV2 ? "in-process libexiv2 baselines" : "not built");
    for (const BenchFile &f : files) {
        std::string out = work + (f.is_png ? "/out.png" : "/out.jpg");
        register_baselines(f, out);
        register_library(f, out);
    }
    bench::register_scaled(work);
    const char *large = std::getenv("RAVELIN_BENCH_LARGE");
    if (const std::string png = RAVELIN_BENCH_LARGE_PNG; !png.empty() && !(large && std::strcmp(large, "0") == 0))
        bench::register_large_png(png);
    bench::register_contexts(files, work);
    // Seconds an iteration before the limits: only when asked for.
    std::vector<BenchFile> limits;
    if (const char *l = std::getenv("RAVELIN_BENCH_LIMITS"); l && std::strcmp(l, "1") == 0)
        limits = bench::limit_files(work, LIMITS_SCANS);
    for (const BenchFile &f : limits) register_limits(f);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::remove_tree(work);
    return 0;
}
