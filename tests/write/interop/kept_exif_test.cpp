// The EXIF block of a write that keeps the image data, as exiftool reads it
// from camera files: maker notes readable with every value and no new
// warning, and the thumbnail directory with its thumbnail carried. The block is built the
// way a kept-pixels set Artist builds it and put in place of the file's own
// EXIF segment, every other byte of the file kept.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../write_support.h"
#include "decode/decode.h"
#include "fixtures.h"
#include "interop_support.h"
#include "write/write.h"

namespace {

using fx::Bytes;
using namespace ravelin;

// Camera files whose maker notes count offsets from the TIFF header
// (Canon) or from themselves (Nikon, Apple), little- and big-endian, each
// with a thumbnail but for the Apple one. Two come from an installed test
// suite; a missing one fails the test rather than shrinking it.
std::vector<std::string> camera_files() {
    const std::string goexif = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/";
    std::vector<std::string> files = {fx::sample("canon-a20.jpg"), fx::sample("nikon-coolpix-gps.jpg"),
                                      fx::sample("nikon-d1x-iptc.jpg")};
    for (const char *f : {"sample1.jpg", "samples/has-lens-info.jpg"}) {
        if (fx::file_exists(goexif + f))
            files.push_back(goexif + f);
        else
            ADD_FAILURE() << goexif << f << " missing: scripts/setup installs golang-github-rwcarlsen-goexif-dev";
    }
    return files;
}

// Sets the option for one scope.
struct KeepPixels {
    int32_t was = default_ctx().options.keep_pixels;
    explicit KeepPixels(int32_t v) { default_ctx().options.keep_pixels = v; }
    ~KeepPixels() { default_ctx().options.keep_pixels = was; }
};

// The file with Artist set and its first EXIF segment replaced by the block
// the writer builds from its model; empty when something fails.
Bytes set_artist(const std::string &path, int32_t keep_pixels) {
    KeepPixels option(keep_pixels);
    if (keep_pixels) {  // the library's own kept-pixels write
        std::string out = wt::out_path("kept-set.jpg");
        if (!ravelin_set(path.c_str(), out.c_str(), "Artist", "x")) return {};
        return fx::read_file(out);
    }
    // The re-encoding writer's TIFF layout, spliced in by hand so that only
    // the layout differs from the kept-pixels write.
    LoadedImage loaded;
    ModelPtr model;
    if (!load_image(default_ctx(), path.c_str(), &loaded) || !model_load_new(default_ctx(), &model, &loaded, path.c_str())) return {};
    ifd_remove(&model->ifd0, 0x013B);
    if (!ifd_push(&model->ifd0, 0x013B, TT_ASCII, 2, "x", 2)) return {};
    ByteBuf block{};
    ByteBufGuard g{&block};
    const std::size_t fit = 65535 - 2 - 6;  // an APP1 segment behind "Exif\0\0"
    if (!tiff_emit(&block, &model->ifd0, &model->exif, &model->gps, keep_pixels ? &model->thumb : nullptr, fit))
        return {};
    Bytes file = fx::read_file(path), out(file.begin(), file.begin() + 2);
    bool replaced = false;
    size_t i = 2;
    for (const wt::Segment &s : wt::jpeg_segments(file)) {
        size_t next = i + 4 + s.payload.size();
        bool exif = s.marker == 0xE1 && s.payload.size() >= 6 && std::memcmp(s.payload.data(), "Exif\0\0", 6) == 0;
        if (exif && !replaced) {
            Bytes seg = fx::exif_app1(Bytes(block.data, block.data + block.len));
            out.insert(out.end(), seg.begin(), seg.end());
            replaced = true;
        } else {
            out.insert(out.end(), file.begin() + i, file.begin() + next);
        }
        i = next;
        if (s.marker == 0xDA) break;
    }
    if (!replaced) return {};
    out.insert(out.end(), file.begin() + i, file.end());
    return out;
}

// The tags of one group family-0 prefix ("MakerNotes:", "EXIF:IFD1:").
interop::TagMap group(const interop::TagMap &all, const std::string &prefix) {
    interop::TagMap out;
    for (const auto &kv : all)
        if (kv.first.rfind(prefix, 0) == 0) out.insert(kv);
    return out;
}

// Warnings an edit turns into others, each for a reason of its file.
struct WarningChange {
    const char *file, *before, *after, *why;
};
const WarningChange WARNING_CHANGES[] = {
    {"nikon-d1x-iptc.jpg", "[minor] Bad NikonScanIFD SubDirectory start", "[minor] Bad NikonScanIFD directory",
     "the maker note's NikonScanIFD pointer lies past the end of the EXIF block, where the edit appends IFD0 "
     "anew: it stays broken, now over bytes that are there"},
};

bool changed_warning(const std::string &file, const std::set<std::string> &before, const std::string &w) {
    for (const WarningChange &c : WARNING_CHANGES)
        if (file.size() >= std::strlen(c.file) && file.compare(file.size() - std::strlen(c.file), std::string::npos, c.file) == 0 &&
            w == c.after && before.count(c.before))
            return true;
    return false;
}

}  // namespace

TEST(KeptExif, MakerNotesReadTheSameAfterSetArtist) {
    NEED_EXIFTOOL();
    int compared = 0;
    for (const std::string &in : camera_files()) {
        std::string out = wt::input_file("kept-maker-note.jpg", set_artist(in, 1));
        std::vector<interop::TagMap> t = interop::read_tags({in, out});
        interop::TagMap before = group(t[0], "MakerNotes:"), after = group(t[1], "MakerNotes:");
        if (before.empty()) continue;  // no maker note exiftool reads
        compared++;
        EXPECT_EQ(after, before) << in;
        EXPECT_EQ(t[1]["EXIF:IFD0:Artist"], "x") << in;
        std::vector<std::set<std::string>> w = interop::read_warnings({in, out});
        for (const std::string &warning : w[1])
            EXPECT_TRUE(w[0].count(warning) || changed_warning(in, w[0], warning)) << in << ": " << warning;
    }
    EXPECT_GE(compared, 3);
}

// A maker note that moves loses what its offsets point to: the check above
// sees it (the re-encoding layout, which moves it, reads differently).
TEST(KeptExif, MovedCanonMakerNoteReadsDifferently) {
    NEED_EXIFTOOL();
    std::string in = fx::sample("canon-a20.jpg");
    std::string out = wt::input_file("moved-maker-note.jpg", set_artist(in, 0));
    std::vector<interop::TagMap> t = interop::read_tags({in, out});
    EXPECT_NE(group(t[1], "MakerNotes:"), group(t[0], "MakerNotes:"));
}

TEST(KeptExif, ThumbnailDirectoryAndImageCarried) {
    NEED_EXIFTOOL();
    int with_thumbnail = 0;
    for (const std::string &in : camera_files()) {
        std::string out = wt::input_file("kept-thumbnail.jpg", set_artist(in, 1));
        std::vector<interop::TagMap> t = interop::read_tags({in, out});
        interop::TagMap before = group(t[0], "EXIF:IFD1:"), after = group(t[1], "EXIF:IFD1:");
        // Where the thumbnail lies changes; everything else is the same.
        before.erase("EXIF:IFD1:ThumbnailOffset");
        after.erase("EXIF:IFD1:ThumbnailOffset");
        EXPECT_EQ(after, before) << in;
        std::string thumb = interop::run("exiftool -b -ThumbnailImage '" + in + "' 2>/dev/null");
        EXPECT_EQ(interop::run("exiftool -b -ThumbnailImage '" + out + "' 2>/dev/null"), thumb) << in;
        with_thumbnail += !thumb.empty();
    }
    EXPECT_GE(with_thumbnail, 3);
}
