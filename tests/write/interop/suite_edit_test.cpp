// Edits over whole suites of real files, read back by exiftool: the
// samples and the JPEG and PNG files of Debian's image packages, each
// edited four ways (set Artist, set DateTimeOriginal, remove GPS, copy
// onto itself) with the image data kept and re-encoded. exiftool -j -a
// -G1 -n -b of input and output agree on every tag but those the edit
// names, file-system facts and offsets whose data reads the same; kept
// image data is byte-identical; no output draws a -validate warning its
// input did not.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../write_support.h"
#include "fixtures.h"
#include "interop_support.h"
#include "ravelin.h"

namespace fs = std::filesystem;

namespace {

using fx::Bytes;
using interop::TagMap;

// The Debian packages the README names for suites of real images.
const char *const SUITE_DIRS[] = {"/usr/share/go-1.19/src", "/usr/share/gocode/src/golang.org/x/image",
                                  "/usr/share/gocode/src/github.com/rwcarlsen/goexif"};

bool ends_ci_bmp(const std::string &s) { return s.size() > 4 && (s.substr(s.size() - 4) == ".bmp" || s.substr(s.size() - 4) == ".BMP"); }

std::vector<std::string> suite_files() {
    std::vector<std::string> files;
    for (const std::string &s : fx::all_samples())
        if (!ends_ci_bmp(s)) files.push_back(s);
    for (const char *dir : SUITE_DIRS) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::string ext = it->path().extension().string();
            for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (it->is_regular_file() && (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp" || ext == ".tif" ||
                                           ext == ".tiff"))
                found.push_back(it->path().string());
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

bool is_png(const std::string &path) {
    std::string ext = path.substr(path.rfind('.'));
    return ext == ".png" || ext == ".PNG";
}
bool ends_with(const std::string &s, const char *e) {
    std::size_t n = std::strlen(e);
    return s.size() > n && s.compare(s.size() - n, n, e) == 0;
}
bool is_webp(const std::string &path) { return ends_with(path, ".webp"); }
bool is_tiff(const std::string &path) { return ends_with(path, ".tif") || ends_with(path, ".tiff"); }
const char *output_ext(const std::string &in) {
    return is_png(in) ? ".png" : is_webp(in) ? ".webp" : is_tiff(in) ? ".tif" : ".jpg";
}

// libtiff's own comparison of the decoded images, tags aside (tiffcmp
// reads strips only, so both go through tiffcp into uncompressed strips).
bool same_tiff_images(const std::string &a, const std::string &b) {
    std::string sa = fx::temp_path("cmp-a.tif"), sb = fx::temp_path("cmp-b.tif");
    std::string cmd = "tiffcp -s -c none '" + a + "' '" + sa + "' && tiffcp -s -c none '" + b + "' '" + sb +
                      "' && tiffcmp -t '" + sa + "' '" + sb + "' >/dev/null && echo same";
    return interop::run("(" + cmd + ") 2>/dev/null") == "same\n";
}

// A WebP's chunks but the VP8X head and the metadata, in order.
Bytes webp_image_chunks(const Bytes &f) {
    Bytes out;
    ravelin::RiffWalk w;
    ravelin::RiffChunk c;
    if (!ravelin::riff_begin(&w, ravelin::ByteView{f.data(), f.size()})) return out;
    while (ravelin::riff_next(&w, &c))
        if (!ravelin::riff_is(c, "VP8X") && !ravelin::riff_is(c, "EXIF") && !ravelin::riff_is(c, "XMP "))
            out.insert(out.end(), c.fourcc, c.data.data() + c.data.size());
    return out;
}

// exiftool over many files at once (one process): the tags, or the
// warnings, of each, in the order given.
std::vector<yyjson_doc *> exiftool_batch(const std::vector<std::string> &paths, const std::string &args) {
    std::string list = fx::temp_path("suite-args.txt");
    FILE *f = std::fopen(list.c_str(), "w");
    for (const std::string &p : paths) std::fprintf(f, "%s\n", p.c_str());
    std::fclose(f);
    std::string json = interop::run("exiftool -j " + args + " -@ '" + list + "' 2>/dev/null");
    yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
    return {doc};
}

struct Read {
    std::map<std::string, TagMap> tags;                      // by file
    std::map<std::string, std::set<std::string>> warnings;  // by file
};

std::string text_of(yyjson_val *v) {
    if (yyjson_is_str(v)) return yyjson_get_str(v);
    char *s = yyjson_val_write(v, 0, nullptr);
    std::string r = s ? s : "";
    std::free(s);
    return r;
}

Read read_all(const std::vector<std::string> &paths) {
    Read r;
    for (int pass = 0; pass < 2; pass++) {
        yyjson_doc *doc = exiftool_batch(paths, pass ? "-validate -warning -a -G1" : "-a -G1 -n -b")[0];
        yyjson_val *arr = doc ? yyjson_doc_get_root(doc) : nullptr;
        size_t i, n;
        yyjson_val *obj;
        yyjson_arr_foreach(arr, i, n, obj) {
            yyjson_val *src = yyjson_obj_get(obj, "SourceFile");
            if (!src) continue;
            std::string file = yyjson_get_str(src);
            yyjson_obj_iter it = yyjson_obj_iter_with(obj);
            yyjson_val *key;
            while ((key = yyjson_obj_iter_next(&it))) {
                std::string k = yyjson_get_str(key), v = text_of(yyjson_obj_iter_get_val(key));
                if (pass == 0) {
                    r.tags[file][k] = v;
                } else if (k == "ExifTool:Warning") {
                    r.warnings[file].insert(v);
                }
            }
        }
        yyjson_doc_free(doc);
    }
    return r;
}

enum Op { SET_ARTIST, SET_DATE, SET_GPS_TAG, REMOVE_GPS, COPY_SELF, OP_COUNT };
const char *const OP_NAMES[OP_COUNT] = {"set Artist", "set DateTimeOriginal", "set GPSImgDirection", "remove GPS",
                                        "copy"};

int32_t run_op(Op op, const std::string &in, const std::string &out) {
    switch (op) {
        case SET_ARTIST: return ravelin_set(in.c_str(), out.c_str(), "Artist", "Suite Artist");
        case SET_DATE: return ravelin_set(in.c_str(), out.c_str(), "DateTimeOriginal", "2020:02:02 02:02:02");
        case SET_GPS_TAG: return ravelin_set(in.c_str(), out.c_str(), "GPSImgDirection", "123.5");
        case REMOVE_GPS: return ravelin_remove(in.c_str(), out.c_str(), "GPS");
        case COPY_SELF: return ravelin_copy(in.c_str(), in.c_str(), out.c_str());
        case OP_COUNT: break;
    }
    return 0;
}

bool starts(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }
bool ends(const std::string &s, const char *p) {
    std::string t = p;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

bool has_group(const TagMap &t, const char *prefix) {
    for (const auto &kv : t)
        if (starts(kv.first, prefix)) return true;
    return false;
}

// Keys any edit may change: facts of the file, exiftool's own, computed
// ones, and positions in the file, whose data (thumbnail, preview) -b
// compares itself.
bool always_allowed(const std::string &k) {
    for (const char *p : {"System:", "ExifTool:", "Composite:", "SourceFile"})
        if (starts(k, p)) return true;
    for (const char *s : {"Offset", "Start", ":GPSInfo", ":MPImageLength"})
        if (ends(k, s)) return true;
    return false;
}

// Keys the edit names, or adds with a block it creates.
bool named_by(Op op, const std::string &k, const TagMap &in) {
    bool new_block = !has_group(in, "IFD0:");
    // A simple WebP that gains metadata becomes an extended one.
    if (new_block && (k == "File:FileType" || k == "RIFF:WebP_Flags")) return true;
    if (new_block && (k == "File:ExifByteOrder" || k == "IFD0:XResolution" || k == "IFD0:YResolution" ||
                      k == "IFD0:ResolutionUnit" || k == "IFD0:YCbCrPositioning"))
        return true;
    switch (op) {
        case SET_ARTIST: return k == "IFD0:Artist";
        case SET_DATE: return k == "ExifIFD:DateTimeOriginal" || (new_block && k == "ExifIFD:ExifVersion");
        case SET_GPS_TAG:
            // A GPS directory that did not say its version gains one.
            return k == "GPS:GPSImgDirection" || (k == "GPS:GPSVersionID" && !in.count(k));
        case REMOVE_GPS: return starts(k, "GPS:") || starts(k, "XMP-exif:GPS");
        case COPY_SELF:
        case OP_COUNT: break;
    }
    return false;
}

// Differences every re-encoded output has by design.
bool reencoding_allowed(const std::string &k) {
    for (const char *p : {"File:ImageWidth", "File:ImageHeight", "File:EncodingProcess", "File:BitsPerSample",
                          "File:ColorComponents", "File:YCbCrSubSampling", "File:CurrentIPTCDigest", "JFIF:",
                          "PNG:", "APP12:", "Ducky:", "APP14:", "Adobe:", "MPF0:", "MPImage", "Photoshop:",
                          "File:Comment"})
        if (starts(k, p)) return true;
    return false;
}

// Differences that come from the file, each with its reason.
struct FileException {
    const char *file;  // the end of its path
    const char *key;   // a key prefix
    const char *why;
};
const FileException FILE_EXCEPTIONS[] = {
    {"FailedHash-NoDate-sep-remembory.jpg", "ICC",
     "cut short inside its DQT segment: exiftool drops the segment read before the cut, the EXIF block in "
     "the input and the colour profile in the output, where the EXIF block comes first"},
    {"FailedHash-NoDate-sep-remembory.jpg", "IFD0:", "the same cut: exiftool reads the EXIF only in the output"},
    {"FailedHash-NoDate-sep-remembory.jpg", "ExifIFD:", "the same cut"},
    {"exif-chunk.png", "Entries in IFD0 are out of order",
     "the input's own IFD0 is out of order; exiftool says so once the eXIf chunk stands before IDAT, where "
     "the output puts it"},
    {"exif-chunk.png", "[minor] Odd offset for IFD0 tag 0x0131", "the input's own Software value, as above"},
    {"infinite_loop_exif.jpg", "", "corrupt: IFD0's values overlap IFD0 itself and its link to IFD1 points into "
                                   "it; an edit that writes IFD0 anew leaves those bytes, which then read as "
                                   "another IFD1"},
    {"nikon-d1x-iptc.jpg", "[minor] Bad NikonScanIFD",
     "the maker note's NikonScanIFD pointer lies past the end of the EXIF block; an edit that appends to the "
     "block gives it bytes to point to, and it stays as broken"},
};

bool file_excepted(const std::string &file, const std::string &key) {
    for (const FileException &e : FILE_EXCEPTIONS)
        if (ends(file, e.file) && starts(key, e.key)) return true;
    return false;
}

// A "Missing required ... TAG" warning about a tag the input lacked too:
// an edit that creates a directory adds what it is asked to, no more.
bool missing_before(const std::string &w, const TagMap &in) {
    if (!starts(w, "Missing required")) return false;
    std::string name = ":" + w.substr(w.rfind(' ') + 1);
    for (const auto &kv : in)
        if (ends(kv.first, name.c_str())) return false;
    return true;
}

}  // namespace

TEST(Suite, EditsChangeOnlyWhatTheyName) {
    NEED_EXIFTOOL();
    std::vector<std::string> inputs = suite_files();
    ASSERT_FALSE(inputs.empty());
    std::string root = fx::temp_path("suite-edits");
    fs::remove_all(root);
    fs::create_directories(root);
    Read before = read_all(inputs);

    int edits = 0, whole = 0;
    std::map<std::string, int> lost;  // tag key to how many outputs lost or changed it
    for (int keep = 1; keep >= 0; keep--) {
        ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, keep);
        for (int op = 0; op < OP_COUNT; op++) {
            std::vector<std::string> ins, outs;
            for (size_t i = 0; i < inputs.size(); i++) {
                const std::string &in = inputs[i];
                if (!before.tags.count(in) || !before.tags[in].count("File:FileType")) continue;
                std::string out = root + "/" + std::to_string(keep) + "-" + std::to_string(op) + "-" +
                                  std::to_string(i) + output_ext(in);
                if (!run_op(static_cast<Op>(op), in, out)) {
                    std::string why = ravelin_last_error();
                    // Only pixels the decoder cannot read, for re-encoding,
                    // or a file the library does not load, are passed over.
                    bool undecodable = starts(why, "cannot decode image (") || starts(why, "copy: cannot decode target");
                    bool tiff_target = keep && starts(why, "copy: metadata cannot be copied onto a TIFF file");
                    EXPECT_TRUE((!keep && undecodable) || tiff_target || ravelin_read(in.c_str())[0] == 0)
                        << OP_NAMES[op] << " on " << in << ": " << why;
                    continue;
                }
                ins.push_back(in);
                outs.push_back(out);
                if (keep) {
                    Bytes a = fx::read_file(in), b = fx::read_file(out);
                    if (is_tiff(in)) {
                        EXPECT_TRUE(same_tiff_images(in, out)) << OP_NAMES[op] << " on " << in;
                    } else if (is_webp(in)) {
                        EXPECT_EQ(webp_image_chunks(b), webp_image_chunks(a)) << OP_NAMES[op] << " on " << in;
                    } else if (is_png(in)) {
                        EXPECT_EQ(wt::idat_stream(b), wt::idat_stream(a)) << OP_NAMES[op] << " on " << in;
                    } else {
                        EXPECT_EQ(wt::entropy(b), wt::entropy(a)) << OP_NAMES[op] << " on " << in;
                    }
                }
            }
            Read after = read_all(outs);
            for (size_t i = 0; i < ins.size(); i++) {
                const TagMap &a = before.tags[ins[i]], &b = after.tags[outs[i]];
                std::set<std::string> keys;
                for (const auto &kv : a) keys.insert(kv.first);
                for (const auto &kv : b) keys.insert(kv.first);
                bool kept_all = true;
                for (const std::string &k : keys) {
                    auto ia = a.find(k), ib = b.find(k);
                    std::string va = ia == a.end() ? "<missing>" : ia->second;
                    std::string vb = ib == b.end() ? "<missing>" : ib->second;
                    if (va == vb || always_allowed(k) || named_by(static_cast<Op>(op), k, a)) continue;
                    if (!keep && reencoding_allowed(k)) continue;
                    kept_all = false;
                    lost[k]++;
                    if (file_excepted(ins[i], k)) continue;
                    ADD_FAILURE() << OP_NAMES[op] << (keep ? " (kept)" : " (re-encoded)") << " on " << ins[i] << ": "
                                  << k << " was '" << va.substr(0, 80) << "', is '" << vb.substr(0, 80) << "'";
                }
                for (const std::string &w : after.warnings[outs[i]])
                    EXPECT_TRUE(before.warnings[ins[i]].count(w) || file_excepted(ins[i], w) || missing_before(w, a))
                        << OP_NAMES[op] << (keep ? " (kept)" : " (re-encoded)") << " on " << ins[i]
                        << ": new warning '" << w << "'";
                edits++;
                whole += kept_all;
            }
            for (const std::string &o : outs) fs::remove(o);
        }
    }
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
    std::printf("suite: %zu files, %d edits, %d (%.1f %%) keep every other tag\n", inputs.size(), edits, whole,
                edits ? 100.0 * whole / edits : 0.0);
    for (const auto &kv : lost) std::printf("  changed or lost: %s (%d)\n", kv.first.c_str(), kv.second);
    EXPECT_GT(edits, 0);
}
