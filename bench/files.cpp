// The files the benchmarks run over, and the small file helpers they share.
#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool has_ext(const std::string &name, const char *ext) {
    std::size_t n = std::strlen(ext);
    if (name.size() <= n) return false;
    return strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

bool is_jpeg_name(const std::string &n) { return has_ext(n, ".jpg") || has_ext(n, ".jpeg"); }

std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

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
    return std::fclose(f) == 0 && ok;
}

std::string make_work_dir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravelin-bench.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
}

void remove_tree(const std::string &dir) {
    if (dir.empty()) return;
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
    if (large && std::strcmp(large, "0") == 0) return files;
    if (const std::string photo = RAVELIN_BENCH_PHOTO; !photo.empty()) {
        std::size_t slash = photo.rfind('/');
        add(&files, photo.substr(0, slash), photo.substr(slash + 1), "photo");
    }
    if (!make_large_file(work_dir + "/large.jpg")) {
        std::fprintf(stderr, "bench: cannot make the large JPEG, left out\n");
        return files;
    }
    add(&files, work_dir, "large.jpg", "large");
    return files;
}

bool make_large_file(const std::string &path) {
    std::vector<unsigned char> src, big;
    return read_file(std::string(RAVELIN_BENCH_SAMPLES) + "/" + LARGE_SOURCE, &src) &&
           make_large_jpeg(src, LARGE_BYTES, &big) && write_file(path, big);
}

}  // namespace bench
