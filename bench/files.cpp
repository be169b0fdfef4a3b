// The files the benchmarks run over, and the small file helpers they share.
#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "bench.h"

namespace bench {

namespace {

// Sample JPEGs written by cameras and phones, as they left the device.
constexpr const char *CAMERA_JPEGS[] = {"canon-a20.jpg", "iphone4-gps-be.jpg", "nikon-coolpix-gps.jpg",
                                        "nikon-d1x-iptc.jpg"};
// Sample JPEGs an image editor wrote.
constexpr const char *OTHER_JPEGS[] = {"iptc-be.jpg", "photoshop-iptc-xmp.jpg"};
// The source of the generated large file's pixels and EXIF.
constexpr const char *LARGE_SOURCE = "canon-a20.jpg";
constexpr std::size_t LARGE_BYTES = std::size_t{4} << 20;

// The comparison ignores case and starts n bytes from the end, so "a.PNG" matches ".png" from
// offset 1. A name that is nothing but the extension is refused by the size test.
bool has_ext(const std::string &name, const char *ext) {
    std::size_t n = std::strlen(ext);
    if (name.size() <= n) return false;
    return strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

bool is_jpeg_name(const std::string &n) { return has_ext(n, ".jpg") || has_ext(n, ".jpeg"); }

// A directory that cannot be opened gives an empty list. Entries come back unfiltered, "." and
// ".." included, so callers select by extension.
std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting keeps the benchmarks in the same sequence from run to
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

// Loads the whole file up front, so an entry in the list always has its bytes. On failure the list
// is unchanged and the caller can carry on with the next name.
bool add(std::vector<BenchFile> *files, const std::string &dir, const std::string &name,
         const char *group) {
    BenchFile f;
    f.path = dir + "/" + name;
    f.name = name;
    f.group = group;
    f.is_png = has_ext(name, ".png");
    if (!read_file(f.path, &f.bytes)) {
        std::fprintf(stderr, "bench: cannot read %s, left out\n", f.path.c_str());
        return false;
    }
    files->push_back(std::move(f));
    return true;
}

}  // namespace

// Takes the size from the end offset, then reads that many bytes in one call. An empty file counts
// as a failure, and after a short read *out keeps its new size although the result is false.
bool read_file(const std::string &path, std::vector<unsigned char> *out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long n = ok ? std::ftell(f) : -1;
    ok = n > 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(static_cast<std::size_t>(n));
        ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    return ok;
}

bool write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes what stdio still buffers, so a full disk may show only here. It stands before
    // ok so that the file is closed even after a failed fwrite.
    return std::fclose(f) == 0 && ok;
}

std::string make_work_dir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravelin-bench.XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable copy with its own terminating 0.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
}

void remove_tree(const std::string &dir) {
    // make_work_dir returns an empty string when it fails.
    if (dir.empty()) return;
    // FTW_DEPTH visits a directory after its contents, since remove only takes an empty one.
    // FTW_PHYS removes a symbolic link itself rather than following it. A failed remove returns
    // nonzero, which ends the walk and leaves the rest in place.
    nftw(
        dir.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return std::remove(p); }, 8,
        FTW_DEPTH | FTW_PHYS);
}

std::vector<BenchFile> collect_files(const std::string &work_dir) {
    std::vector<BenchFile> files;
    const std::string samples = RAVELIN_BENCH_SAMPLES;
    for (const char *n : CAMERA_JPEGS) add(&files, samples, n, "camera");
    for (const char *n : OTHER_JPEGS) add(&files, samples, n, "jpeg");
    for (const std::string &n : list_dir(samples))
        if (has_ext(n, ".png")) add(&files, samples, n, "png");

    if (const char *dir = std::getenv("RAVELIN_BENCH_DIR"); dir && *dir) {
        std::size_t before = files.size();
        for (const std::string &n : list_dir(dir))
            if (is_jpeg_name(n) || has_ext(n, ".png")) add(&files, dir, n, "dir");
        if (files.size() == before) std::fprintf(stderr, "bench: no JPEG or PNG file in %s\n", dir);
    }

    const char *large = std::getenv("RAVELIN_BENCH_LARGE");
    // "0" leaves out the photo as well as the generated file; unset or any other value keeps both.
    if (large && std::strcmp(large, "0") == 0) return files;
    if (const std::string photo = RAVELIN_BENCH_PHOTO; !photo.empty()) {
        std::size_t slash = photo.rfind('/');
        add(&files, photo.substr(0, slash), photo.substr(slash + 1), "photo");
    }
    // The file has to be on disk before add, which reads it back from the work directory.
    if (!make_large_file(work_dir + "/large.jpg")) {
        std::fprintf(stderr, "bench: cannot make the large JPEG, left out\n");
        return files;
    }
    add(&files, work_dir, "large.jpg", "large");
    return files;
}

namespace {

// The progressive JPEG of limit_files: 1024 x 1024 grey, 16384 blocks, one
// quantization table, a DC table coding the difference 0 in one bit and an
// AC table whose one code (one bit) is EOB14: a run of 2^14 blocks plus 14
// extra bits, here 0, so one code ends the band in every block.
std::vector<unsigned char> many_scan_jpeg(int scans) {
    std::vector<unsigned char> b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    b.insert(b.end(), 64, 1);
    const unsigned char head[] = {
        0xFF, 0xC2, 0x00, 0x0B, 8, 0x04, 0x00, 0x04, 0x00, 1, 1, 0x11, 0,  // SOF2: 1024 x 1024, one component
        0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // DC: 0
        0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0,  // AC: EOB14
        0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0};  // the DC scan
    b.insert(b.end(), std::begin(head), std::end(head));
    // 1024 / 8 = 128 blocks a side, 128 * 128 = 16384 in all, so the scan takes 2048 bytes.
    b.insert(b.end(), 16384 / 8, 0);  // one 0 bit a block
    const unsigned char ac[] = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 63, 0,
                                0x00, 0x01};  // EOB14, 14 zero bits, 1 bit of padding
    // Counts from 1 because head already holds the DC scan: 100 scans are that one and 99 AC
    // scans. Each adds only 12 bytes yet covers all 16384 blocks, so decoding work can grow far
    // faster than the file.
    for (int i = 1; i < scans; i++) b.insert(b.end(), std::begin(ac), std::end(ac));
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

}  // namespace

std::vector<BenchFile> limit_files(const std::string &work_dir, int scans) {
    std::vector<BenchFile> files;
    // The crasher is a fuzz input: the file, then one option byte.
    BenchFile bomb;
    if (read_file(std::string(RAVELIN_BENCH_SAMPLES) + "/../crashers/write/png-16384-x-16384-from-32-kb",
                  &bomb.bytes)) {
        // read_file succeeds only with at least one byte, so there is one to drop.
        bomb.bytes.pop_back();
        bomb.name = "bomb-16384x16384-1bit.png";
        bomb.path = work_dir + "/" + bomb.name;
        bomb.group = "limits";
        bomb.is_png = true;
        // The entry joins the list only once its file exists, as path must name something that can
        // be opened.
        if (write_file(bomb.path, bomb.bytes)) files.push_back(std::move(bomb));
    } else {
        std::fprintf(stderr, "bench: cannot read the PNG bomb among the crashers, left out\n");
    }
    BenchFile jpeg;
    jpeg.bytes = many_scan_jpeg(scans);
    jpeg.name = "progressive-1024x1024-" + std::to_string(scans) + "-scans.jpg";
    jpeg.path = work_dir + "/" + jpeg.name;
    jpeg.group = "limits";
    if (write_file(jpeg.path, jpeg.bytes)) files.push_back(std::move(jpeg));
    return files;
}

bool make_large_file(const std::string &path) {
    std::vector<unsigned char> src, big;
    return read_file(std::string(RAVELIN_BENCH_SAMPLES) + "/" + LARGE_SOURCE, &src) &&
           make_large_jpeg(src, LARGE_BYTES, &big) && write_file(path, big);
}

}  // namespace bench
