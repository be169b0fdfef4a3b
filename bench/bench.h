// Shared pieces of the benchmark binary: the files it runs over, the stb
// baselines (compiled in codecs.cpp) and the libexiv2 peer (exiv2_peer.cpp).
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct BenchFile {
    std::string path;
    std::string name;   // file name, as shown in benchmark names
    std::string group;  // camera, jpeg, png, large, photo or dir
    bool is_png = false;
    std::vector<unsigned char> bytes;
};

// Camera JPEGs and PNGs of the samples, every JPEG and PNG of the directory
// named by RAVELIN_BENCH_DIR, and (unless RAVELIN_BENCH_LARGE=0) the
// 10-megapixel photo of the build directory (group photo) and a generated
// 4 MiB camera-like JPEG in work_dir. Prints to stderr what it left out.
std::vector<BenchFile> collect_files(const std::string &work_dir);

bool read_file(const std::string &path, std::vector<unsigned char> *out);
// What any reader of a file's start pays, the floor of the queries: open,
// one 64 KiB read, close (large_png.cpp). Safe on any thread.
bool read_start(const char *path);
bool write_file(const std::string &path, const std::vector<unsigned char> &bytes);

// A directory of its own under $TMPDIR (or /tmp), removed by remove_tree.
std::string make_work_dir();
void remove_tree(const std::string &dir);

// Writes the generated large JPEG (see collect_files) to path.
bool make_large_file(const std::string &path);

// Inputs that cost the decoder far more than their size (RAVELIN_BENCH_LIMITS=1,
// group limits): the 32 KB PNG of 16384 x 16384 1-bit pixels among the
// crashers, and a progressive 1024 x 1024 grey JPEG of `scans` scans (a DC
// scan, then scans of nothing but one end-of-band run over all blocks),
// written to work_dir. Prints to stderr what it left out.
std::vector<BenchFile> limit_files(const std::string &work_dir, int scans);

// ---- stb baselines (through the library's codec_* wrappers) ----

// A reused output buffer of the encoders, grown by doubling.
struct OutBuf {
    std::vector<unsigned char> data;
    std::size_t len = 0;
};

// Decodes to 8-bit RGBA as the library does; false when stb cannot.
bool stb_decode(const std::vector<unsigned char> &file, int *w, int *h);
// Decode as above, then encode: JPEG at quality 95 (the library's setting)
// from the pixels without their alpha (the repacking is not timed), or PNG
// from the RGBA pixels with stb's defaults.
bool stb_decode_encode(benchmark::State &st, const std::vector<unsigned char> &file, bool png,
                       OutBuf *out);

// A JPEG of at least min_bytes, made by tiling the pixels of src (a JPEG)
// and encoding them with stb at quality 90 (4:2:0, like camera files), with
// src's first APP1 segment (its EXIF) right after the start-of-image marker.
bool make_large_jpeg(const std::vector<unsigned char> &src, std::size_t min_bytes,
                     std::vector<unsigned char> *out);

// ---- libexiv2 peer (exiv2_peer.cpp, built when RAVELIN_BENCH_EXIV2 is set) ----

// The value of one key (such as Exif.Image.Make) as text, empty when absent.
std::string exiv2_get(const std::string &path, const char *key);
// The values of n keys from one opening and reading of the file, joined by '|'.
std::string exiv2_get_many(const std::string &path, const char *const *keys, std::size_t n);
// The same from bytes in memory (ImageFactory::open on the buffer).
std::string exiv2_get_mem(const std::vector<unsigned char> &bytes, const char *key);
// Latitude, longitude and altitude, converted like the library's position.
std::string exiv2_gps(const std::string &path);
// Edits of the file at path in place: read its metadata, set one EXIF key
// (such as Exif.Image.Artist), or take all of source's metadata, or remove
// the GPS directory and the XMP packet's GPS properties, or clear it all;
// write the metadata back, then fsync the file. False on any failure.
bool exiv2_set(const std::string &path, const char *key, const char *value);
bool exiv2_copy(const std::string &source, const std::string &path);
bool exiv2_remove_gps(const std::string &path);
bool exiv2_strip(const std::string &path);

// ---- removals at three sizes (scaled.cpp) ----

// Registers the scaled.remove:* benchmarks over files it writes to work.
void register_scaled(const std::string &work);

// ---- a 12-megapixel PNG (large_png.cpp) ----

// Registers base.read_64k, get:Make and exiv2.get:Make over the PNG at
// path, warm and cold (the file dropped from the page cache before each
// run, prefix "cold."), and get:Keywords, which it does not hold.
void register_large_png(const std::string &path);

// ---- memory mode (mem.cpp) ----

// `ravelin_bench --mem [FILE...]`: peak resident memory per operation, each
// measured in a fresh process.
int mem_main(int argc, char **argv);
// A field of /proc/self/status in KiB (VmSize, VmRSS, VmHWM); -1 when absent.
long status_kib(const char *field);
// contexts.cpp: the per-call cost of the plain functions (and of a library
// from before contexts, RAVELIN_BENCH_BEFORE), get_many on 1 and 8 threads
// beside the open-read-close floor, of one file and of a copy per thread
// (made in work_dir);
// and --vm LIBRARY FILE, the memory a loaded library holds around a read.
void register_contexts(const std::vector<BenchFile> &files, const std::string &work_dir);
int vm_main(int argc, char **argv);
// --open-floor FILE N: the floor of the file form (open, a 64 KiB read,
// close) on 1 thread, N threads and N processes, to tell contention in the
// process's kernel state from the machine's.
int open_floor_main(int argc, char **argv);
// The child side: `ravelin_bench --mem-one OP FILE WORKDIR`.
int mem_one(int argc, char **argv);

// ---- the floor of a batch walk (walk_floor.cpp) ----

// `ravelin_bench --walk-floor DIR [--read BYTES] [--runs N] [--by-path]
// [--stat] [--library]`: walks DIR as the tool does, reading the first
// BYTES (16 KiB) of every regular file with one pread (opened by its whole
// path with --by-path, fstat-ed first with --stat; with --library, the
// library's report of it instead, without decoding), and prints the files,
// the median milliseconds of N runs (5) and the microseconds per file.
int walk_floor_main(int argc, char **argv);

}  // namespace bench
