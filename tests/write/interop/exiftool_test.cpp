// The writers' outputs read back by exiftool, an independent reader: the
// values set or copied, the values kept, no metadata after stripping, and
// no complaint about the TIFF structure.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../write_support.h"
#include "fixtures.h"
#include "input/input.h"
#include "interop_support.h"
#include "ravelin.h"

namespace {

using interop::run;
using interop::Tags;

const char *const CAMERA_TAGS[] = {"Make", "Model", "DateTimeOriginal", "ExposureTime", "FNumber", "ISO"};
const char *const CAMERA_ARGS = "-Make -Model -DateTimeOriginal -ExposureTime -FNumber -ISO";

std::string out_path(const std::string &name) {
    std::string p = fx::temp_path(name);
    std::remove(p.c_str());
    return p;
}

// Whether a warning of exiftool's validation concerns the TIFF structure
// (entry order, offsets, directories, formats of the standard directories).
// Maker-note warnings name the maker note's own directories and pass.
bool is_structural(const std::string &w) {
    auto has = [&](const char *s) { return w.find(s) != std::string::npos; };
    for (const char *s : {"out of sequence", "out of order", "dd offset", "Bad format", "uplicate",
                          "runcated", "xtra data", "Bad APP1", "Bad length", "Invalid EXIF",
                          "Invalid TIFF", "Suspicious IFD0", "Suspicious ExifIFD", "Suspicious GPS"})
        if (has(s)) return true;
    for (const char *dir : {"IFD0", "IFD1", "ExifIFD", "GPS", "InteropIFD"}) {
        std::string d = dir;
        for (const char *what : {" directory", " SubDirectory", " offset"})
            if (has(("Bad " + d + what).c_str())) return true;
        if (has((d + " ").c_str()) && (has("offset") || has("entries"))) return true;
    }
    return false;
}

// exiftool's errors, and its warnings about the TIFF structure.
std::vector<std::string> structure_complaints(const std::string &path) {
    std::vector<std::string> out;
    std::string report = run("exiftool -validate -warning -error -a '" + path + "' 2>&1");
    size_t at = 0;
    while (at < report.size()) {
        size_t nl = report.find('\n', at);
        std::string line = report.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? report.size() : nl + 1;
        bool error = line.rfind("Error", 0) == 0;
        bool warning = line.rfind("Warning", 0) == 0;
        if (error || (warning && is_structural(line))) out.push_back(line);
    }
    return out;
}

struct Dims {
    int w = 0, h = 0;
};

Dims decoded_dims(const std::string &path) {
    fx::Bytes f = fx::read_file(path);
    Dims d;
    unsigned char *px = ravelin::codec_decode_rgba(f.data(), static_cast<int>(f.size()), &d.w, &d.h);
    EXPECT_NE(px, nullptr) << path;
    std::free(px);
    return d;
}

// The output decodes, with the dimensions of the file its pixels came from.
void expect_same_dims(const std::string &out, const std::string &pixels_from) {
    Dims have = decoded_dims(out), want = decoded_dims(pixels_from);
    EXPECT_EQ(have.w, want.w) << out;
    EXPECT_EQ(have.h, want.h) << out;
}

// Artist, latitude, longitude, altitude and a keyword, each call reading
// the previous one's output.
void set_chain(const std::string &in, const std::string &out) {
    struct Step {
        const char *key, *value;
    } steps[] = {{"Artist", "Jane Doe"},
                 {"GPS:latitude", "-33.8688"},
                 {"GPS:longitude", "151.2093"},
                 {"GPS:altitude", "-12.5"},
                 {"Keywords", "sunset"}};
    std::string from = in;
    for (const Step &s : steps) {
        ASSERT_EQ(ravelin_set(from.c_str(), out.c_str(), s.key, s.value), 1)
            << s.key << ": " << ravelin_last_error();
        from = out;
    }
}

void expect_chain_values(const std::string &out) {
    Tags t(out, "-Artist -GPSLatitude -GPSLongitude -GPSAltitude -Keywords");
    EXPECT_EQ(t.text("Artist"), "Jane Doe") << out;
    EXPECT_NEAR(t.num("GPSLatitude"), -33.8688, 1e-6) << out;
    EXPECT_NEAR(t.num("GPSLongitude"), 151.2093, 1e-6) << out;
    EXPECT_NEAR(t.num("GPSAltitude"), -12.5, 1e-6) << out;
    EXPECT_EQ(t.text("Keywords"), "sunset") << out;
    // The library's own readers agree.
    EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "Jane Doe");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Keywords"), "sunset");
    EXPECT_STREQ(ravelin_gps(out.c_str()), "{\"lat\":-33.868800,\"lng\":151.209300,\"altitude\":-12.50}");
}

void expect_camera_tags_kept(const std::string &source, const std::string &out) {
    Tags want(source, CAMERA_ARGS), have(out, CAMERA_ARGS);
    for (const char *tag : CAMERA_TAGS) {
        ASSERT_NE(want.get(tag), nullptr) << tag << " missing from " << source;
        EXPECT_EQ(have.text(tag), want.text(tag)) << tag << " in " << out;
    }
}

const std::string CAMERA = fx::sample("nikon-coolpix-gps.jpg");

}  // namespace

// The detector itself: a block with its entries out of order is caught.
TEST(Interop, ComplaintsOfAnUnsortedBlockAreSeen) {
    NEED_EXIFTOOL();
    fx::Bytes block = fx::tiff({{{{0x013B, fx::ascii("hello")}, {0x010F, fx::ascii("Maker")}}}});
    std::string bad = fx::temp_path("unsorted.jpg");
    fx::write_file(bad, fx::jpeg_with({fx::exif_app1(block)}));
    EXPECT_FALSE(structure_complaints(bad).empty());
}

TEST(Interop, SetChainOnCameraJpeg) {
    NEED_EXIFTOOL();
    std::string out = out_path("chain.jpg");
    set_chain(CAMERA, out);
    expect_chain_values(out);
    expect_camera_tags_kept(CAMERA, out);
    expect_same_dims(out, CAMERA);
    EXPECT_EQ(structure_complaints(out), std::vector<std::string>{});
}

// The PNG carries the camera's EXIF (copied onto PNG pixels) before the
// chain runs on it.
TEST(Interop, SetChainOnPng) {
    NEED_EXIFTOOL();
    std::string png = out_path("camera.png");
    ASSERT_EQ(ravelin_copy(CAMERA.c_str(), fx::sample("rgba8.png").c_str(), png.c_str()), 1)
        << ravelin_last_error();
    std::string out = out_path("chain.png");
    set_chain(png, out);
    expect_chain_values(out);
    expect_camera_tags_kept(CAMERA, out);
    expect_same_dims(out, fx::sample("rgba8.png"));
    EXPECT_EQ(structure_complaints(out), std::vector<std::string>{});
}

TEST(Interop, CopyOntoPngAndJpegTargets) {
    NEED_EXIFTOOL();
    const char *args = "-Make -Model -DateTimeOriginal -GPSLatitude -GPSLongitude -GPSAltitude";
    Tags want(CAMERA, args);
    ASSERT_FALSE(std::isnan(want.num("GPSLatitude")));
    struct Case {
        std::string target, out;
    } cases[] = {{fx::sample("rgba8.png"), "copy.png"}, {fx::sample("canon-a20.jpg"), "copy.jpg"}};
    for (const Case &c : cases) {
        std::string out = out_path(c.out);
        ASSERT_EQ(ravelin_copy(CAMERA.c_str(), c.target.c_str(), out.c_str()), 1) << ravelin_last_error();
        Tags have(out, args);
        for (const char *tag : {"Make", "Model", "DateTimeOriginal", "GPSLatitude", "GPSLongitude", "GPSAltitude"})
            EXPECT_EQ(have.text(tag), want.text(tag)) << tag << " in " << c.out;
        expect_same_dims(out, c.target);
        EXPECT_EQ(structure_complaints(out), std::vector<std::string>{}) << c.out;
    }
}

// Re-encoded and with the image data kept alike.
TEST(Interop, StripLeavesNoMetadataGroups) {
    NEED_EXIFTOOL();
    for (int keep : {0, 1}) {
        for (const char *name : {"photoshop-iptc-xmp.jpg", "nikon-d1x-iptc.jpg", "photoshop-xmp.png", "exif-chunk.png"}) {
            for (const char *ext : {".jpg", ".png"}) {
                std::string out = out_path(std::string("stripped") + ext);
                ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, keep);
                int32_t ok = ravelin_strip(fx::sample(name).c_str(), out.c_str());
                ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
                ASSERT_EQ(ok, 1) << ravelin_last_error();
                Tags t(out, "-G0 -a");
                ASSERT_NE(t.obj, nullptr);
                for (const std::string &k : t.keys())
                    EXPECT_TRUE(k.rfind("EXIF:", 0) && k.rfind("IPTC:", 0) && k.rfind("XMP:", 0) &&
                                k.rfind("Photoshop:", 0))
                        << k << " in " << name << ext << ", keep " << keep;
                EXPECT_EQ(structure_complaints(out), std::vector<std::string>{});
            }
        }
    }
}

// Every sample that can be edited, written as JPEG and as PNG: exiftool
// finds no structure fault the sample did not already have.
TEST(Interop, NoNewStructureComplaintsOverSamples) {
    NEED_EXIFTOOL();
    for (const std::string &s : fx::all_samples()) {
        std::vector<std::string> before = structure_complaints(s);
        std::set<std::string> known(before.begin(), before.end());
        for (const char *ext : {".jpg", ".png"}) {
            std::string out = out_path(std::string("sample-set") + ext);
            if (!ravelin_set(s.c_str(), out.c_str(), "Artist", "Jane Doe")) continue;
            EXPECT_EQ(Tags(out, "-Artist").text("Artist"), "Jane Doe") << s << ext;
            for (const std::string &c : structure_complaints(out))
                EXPECT_TRUE(known.count(c)) << s << ext << ": " << c;
        }
    }
}

// PNG text as exiftool reads it: every item of a file with 40 items, a
// 20 KB one, a UTF-8 iTXt with language tag and translated keyword, a
// compressed iTXt and a zTXt is the same after a set of another key and
// after a copy onto another PNG; the new non-ASCII value reads as written.
TEST(Interop, PngTextSurvivesSetAndCopy) {
    NEED_EXIFTOOL();
    // zlib streams of "compressed international text" and "compressed latin text".
    const std::string itxt_z("\x78\x9c\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\xc8\xcc\x2b\x49\x2d\xca\x4b"
                             "\x2c\xc9\xcc\xcf\x4b\xcc\x51\x28\x49\xad\x28\x01\x00\xb0\x79\x0b\xb3", 37);
    const std::string ztxt_z("\x78\x9c\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\xc8\x49\x2c\xc9\xcc\x53\x28"
                             "\x49\xad\x28\x01\x00\x5c\xa8\x08\x53", 29);
    std::vector<fx::Bytes> chunks;
    for (int i = 0; i < 40; i++) chunks.push_back(fx::text_chunk("Item" + std::to_string(i), "v" + std::to_string(i)));
    chunks.push_back(fx::text_chunk("Big", std::string(20000, 'b')));
    chunks.push_back(fx::chunk("iTXt", fx::bytes(std::string("Description\0\0\0de\0Beschreibung\0Grüße", 37))));
    chunks.push_back(fx::chunk("iTXt", fx::bytes(std::string("Packed\0\1\0\0\0", 11) + itxt_z)));
    chunks.push_back(fx::chunk("zTXt", fx::bytes(std::string("Comment\0\0", 9) + ztxt_z)));
    std::string in = out_path("text-in.png");
    fx::write_file(in, fx::png_with(chunks, fx::tiny_png(3, 2)));
    std::string set_out = out_path("text-set.png"), copy_out = out_path("text-copy.png");
    ASSERT_EQ(ravelin_set(in.c_str(), set_out.c_str(), "Greeting", "Grüße"), 1) << ravelin_last_error();
    // A target without chunks of its own that describe its pixels, which the
    // copy would keep.
    std::string target = out_path("text-target.png");
    fx::write_file(target, fx::tiny_png(4, 4));
    ASSERT_EQ(ravelin_copy(in.c_str(), target.c_str(), copy_out.c_str()), 1)
        << ravelin_last_error();

    const char *const ARGS = "-a -G1 -PNG:all -x PNG:ImageWidth -x PNG:ImageHeight -x PNG:BitDepth "
                             "-x PNG:ColorType -x PNG:Compression -x PNG:Filter -x PNG:Interlace";
    Tags want(in, ARGS);
    ASSERT_NE(want.obj, nullptr);
    EXPECT_EQ(want.text("PNG:Description-de"), "Grüße");
    EXPECT_EQ(want.text("PNG:Packed"), "compressed international text");
    EXPECT_EQ(want.text("PNG:Comment"), "compressed latin text");
    for (const std::string &out : {set_out, copy_out}) {
        Tags have(out, ARGS);
        ASSERT_NE(have.obj, nullptr) << out;
        std::vector<std::string> keys = want.keys();
        EXPECT_EQ(keys.size(), 45u);
        for (const std::string &k : keys) {
            if (k == "SourceFile") continue;
            EXPECT_EQ(have.text(k.c_str()), want.text(k.c_str())) << k << " in " << out;
        }
        size_t extra = out == set_out ? 1 : 0;
        EXPECT_EQ(have.keys().size(), keys.size() + extra) << out;
    }
    EXPECT_EQ(Tags(set_out, ARGS).text("PNG:Greeting"), "Grüße");
    EXPECT_EQ(structure_complaints(set_out), std::vector<std::string>{});
}

// What re-encoding carries, as exiftool reads it: a profile split over two
// segments, in a JPEG and compressed into a PNG; the comment and the
// Extended XMP by set and by copy (the source's, whose GUID its main XMP
// names); the PNG chunks that describe the pixels, through set and strip.
// No output draws a warning its input did not.
TEST(Interop, CarriedProfileCommentExtendedXmpAndPngChunks) {
    NEED_EXIFTOOL();
    const std::string A(32, 'A'), B(32, 'B');
    fx::Bytes profile = wt::rgb_profile(70000);
    fx::Bytes first(profile.begin(), profile.begin() + 65519), second(profile.begin() + 65519, profile.end());
    std::string jpg = out_path("carry-in.jpg"), target = out_path("carry-target.jpg");
    fx::write_file(jpg, fx::jpeg_with({fx::xmp_app1(wt::xmp_pointing_to(A)),
                                       wt::ext_xmp_app1(A, wt::xmp_extension("from-source")),
                                       wt::icc_app2(1, 2, first), wt::icc_app2(2, 2, second),
                                       fx::segment(0xFE, fx::bytes("a comment"))}));
    fx::write_file(target, fx::jpeg_with({fx::xmp_app1(wt::xmp_pointing_to(B)),
                                          wt::ext_xmp_app1(B, wt::xmp_extension("from-target"))}));
    std::string png = out_path("carry-in.png");
    fx::write_file(png, fx::png_with({fx::chunk("sRGB", {0}), fx::chunk("gAMA", {0, 0, 0xB1, 0x8F}),
                                      fx::chunk("cHRM", fx::Bytes{0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0xFA, 0, 0, 0,
                                                              0x80, 0xE8, 0, 0, 0x75, 0x30, 0, 0, 0xEA, 0x60, 0, 0,
                                                              0x3A, 0x98, 0, 0, 0x17, 0x70}),
                                      fx::chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1})}));
    auto out = [](const std::string &name, int32_t ok) {
        EXPECT_EQ(ok, 1) << name << ": " << ravelin_last_error();
        return fx::temp_path(name);
    };
    auto set = [&](const std::string &in, const std::string &name) {
        std::string o = out_path(name);
        return out(name, ravelin_set(in.c_str(), o.c_str(), "Artist", "x"));
    };
    std::string copied = out_path("carry-copy.jpg"), stripped = out_path("carry-strip.png");
    struct Case {
        std::string in, out;
        std::vector<const char *> keys;
    } cases[] = {
        {jpg, set(jpg, "carry-set.jpg"),
         {"ICC_Profile:ProfileDescription", "ICC-header:ColorSpaceData", "File:Comment", "XMP-dc:Format"}},
        {jpg, out("carry-copy.jpg", ravelin_copy(jpg.c_str(), target.c_str(), copied.c_str())),
         {"File:Comment", "XMP-dc:Format"}},
        {jpg, set(jpg, "carry-set.png"), {"ICC_Profile:ProfileDescription", "ICC-header:ColorSpaceData"}},
        {png, set(png, "carry-set-png.png"),
         {"PNG:SRGBRendering", "PNG:Gamma", "PNG:WhitePointX", "PNG:BlueY", "PNG-pHYs:PixelsPerUnitX"}},
        {png, out("carry-strip.png", ravelin_strip(png.c_str(), stripped.c_str())),
         {"PNG:SRGBRendering", "PNG:Gamma", "PNG:WhitePointX", "PNG:BlueY", "PNG-pHYs:PixelsPerUnitX"}},
    };
    const char *const ARGS = "-a -G1 -ICC_Profile:all -ICC-header:all -File:Comment -XMP:all -PNG:all -PNG-pHYs:all";
    auto warnings = [](const std::string &path) {
        std::set<std::string> w;
        std::string report = run("exiftool -validate -warning -a '" + path + "' 2>&1"), line;
        for (char ch : report + "\n") {
            if (ch != '\n') {
                line += ch;
            } else if (line.rfind("Warning", 0) == 0) {
                w.insert(line.substr(line.find(':') + 1));
                line.clear();
            } else {
                line.clear();
            }
        }
        return w;
    };
    for (const Case &c : cases) {
        Tags want(c.in, ARGS), have(c.out, ARGS);
        for (const char *k : c.keys) {
            EXPECT_NE(want.text(k), "<missing>") << k << " in " << c.in;
            EXPECT_EQ(have.text(k), want.text(k)) << k << " in " << c.out;
        }
        std::set<std::string> before = warnings(c.in);
        for (const std::string &w : warnings(c.out)) EXPECT_TRUE(before.count(w)) << c.out << ": new warning" << w;
    }
    EXPECT_EQ(Tags(copied, ARGS).text("XMP-dc:Format"), "from-source");
}

// ---- writes that keep the image data (RAVELIN_OPT_KEEP_PIXELS = 1) ----

namespace {

struct KeepPixels {
    KeepPixels() { ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 1); }
    ~KeepPixels() { ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0); }
};

// exiftool's values by "family 0:family 1:name", without what an edit of
// the metadata is not yet able to keep. Until the EXIF writer carries them:
// maker notes (and what exiftool composes from them), the thumbnail
// directory IFD1 and the interoperability directory.
std::map<std::string, std::string> comparable_tags(const std::string &path, bool *maker_notes) {
    Tags t(path, "-a -G0:1");
    std::map<std::string, std::string> out;
    *maker_notes = false;
    for (const std::string &k : t.keys()) {
        if (k.rfind("MakerNotes:", 0) == 0) *maker_notes = true;
        bool skip = false;
        for (const char *g : {"SourceFile", "ExifTool:", "File:System:", "MakerNotes:", "Composite:", "EXIF:IFD1:",
                              "EXIF:InteropIFD:"})
            skip = skip || k.rfind(g, 0) == 0;
        if (skip) continue;
        out[k] = t.text(k.c_str());
    }
    return out;
}

std::vector<std::string> validate_warnings(const std::string &path) {
    std::string report = run("exiftool -validate -warning -a '" + path + "' 2>&1");
    std::vector<std::string> out;
    size_t at = 0;
    while (at < report.size()) {
        size_t nl = report.find('\n', at);
        std::string line = report.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? report.size() : nl + 1;
        if (line.rfind("Warning", 0) == 0) out.push_back(line);
    }
    return out;
}

}  // namespace

// Every sample through set Artist with its image data kept: exiftool sees
// Artist added and nothing else changed, and validation finds nothing new
// but required tags the source lacked too and, in files with maker notes,
// the minor complaints about them.
TEST(Interop, KeptImageDataSetChangesOnlyTheValue) {
    NEED_EXIFTOOL();
    KeepPixels keep;
    for (const std::string &s : fx::all_samples()) {
        std::string ext = s.substr(s.rfind('.'));
        // Nothing to compare where exiftool cannot read the sample at all.
        if (ext == ".bmp" || Tags(s, "-Error").get("Error")) continue;
        std::string out = out_path("kept" + ext);
        if (!ravelin_set(s.c_str(), out.c_str(), "Artist", "Jane Doe")) continue;  // the loader's refusals
        bool notes, notes_out;
        std::map<std::string, std::string> want = comparable_tags(s, &notes), have = comparable_tags(out, &notes_out);
        EXPECT_EQ(have["EXIF:IFD0:Artist"], "Jane Doe") << s;
        for (auto *m : {&want, &have}) {
            m->erase("EXIF:IFD0:Artist");
            m->erase("File:ExifByteOrder");  // the block is written little-endian
        }
        // The tags a new EXIF block gets because the format requires them.
        for (const char *t : {"EXIF:IFD0:XResolution", "EXIF:IFD0:YResolution", "EXIF:IFD0:ResolutionUnit",
                              "EXIF:IFD0:YCbCrPositioning"})
            if (!want.count(t)) have.erase(t);
        EXPECT_EQ(have, want) << s;

        std::vector<std::string> before = validate_warnings(s);
        std::set<std::string> known(before.begin(), before.end());
        for (const std::string &w : validate_warnings(out)) {
            bool allowed = known.count(w) || w.find("Missing required") != std::string::npos ||
                           (notes && w.find("[minor]") != std::string::npos);
            EXPECT_TRUE(allowed) << s << ": " << w;
        }
        before = structure_complaints(s);
        known = std::set<std::string>(before.begin(), before.end());
        for (const std::string &c : structure_complaints(out)) EXPECT_TRUE(known.count(c)) << s << ": " << c;
    }
}

// A turned photo stripped, re-encoded and with its image data kept: the
// Orientation stays, and exiftool misses none of the IFD0 tags it requires.
TEST(Interop, StrippedOrientationIsValidExif) {
    NEED_EXIFTOOL();
    std::string turned = out_path("turned.jpg");
    ASSERT_EQ(ravelin_set(fx::sample("photoshop-iptc-xmp.jpg").c_str(), turned.c_str(), "Orientation", "6"), 1)
        << ravelin_last_error();
    for (int keep : {0, 1}) {
        for (const char *ext : {".jpg", ".png"}) {
            std::string out = out_path(std::string("turned-strip") + ext);
            ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, keep);
            int32_t ok = ravelin_strip(turned.c_str(), out.c_str());
            ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
            ASSERT_EQ(ok, 1) << ravelin_last_error();
            EXPECT_EQ(Tags(out, "-n -Orientation").text("Orientation"), "6") << ext << " keep " << keep;
            for (const std::string &w : validate_warnings(out))
                EXPECT_EQ(w.find("IFD0 tag"), std::string::npos) << ext << " keep " << keep << ": " << w;
        }
    }
}

// exiftool finds the second image of an MPF file where the MP entries say,
// after set; strip leaves none.
TEST(Interop, KeptImageDataMpfSecondImage) {
    NEED_EXIFTOOL();
    KeepPixels keep;
    wt::Mpf m = wt::mpf_jpeg(true);
    std::string src = fx::temp_path("mpf-src.jpg"), out = out_path("mpf-set.jpg");
    fx::write_file(src, m.file);
    ASSERT_EQ(ravelin_set(src.c_str(), out.c_str(), "Artist", "A longer name than none"), 1) << ravelin_last_error();
    std::string second = run("exiftool -b -MPImage2 '" + out + "'");
    EXPECT_EQ(fx::Bytes(second.begin(), second.end()), m.second);
    EXPECT_EQ(structure_complaints(out), std::vector<std::string>{});
    ASSERT_EQ(ravelin_strip(out.c_str(), out.c_str()), 1) << ravelin_last_error();
    EXPECT_EQ(run("exiftool -b -MPImage2 '" + out + "'"), "");
    Tags t(out, "-a -G0");
    for (const std::string &k : t.keys())
        EXPECT_TRUE(k.rfind("EXIF:", 0) && k.rfind("MPF:", 0) && k.rfind("XMP:", 0)) << k;
}

// UTF-8 IPTC text reads as written, JPEG and PNG alike: the library
// declares the character set exiftool decodes it by.
TEST(Interop, Utf8IptcReadsAsWritten) {
    NEED_EXIFTOOL();
    const std::string name = "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m";
    for (const char *ext : {".jpg", ".png"}) {
        std::string out = out_path(std::string("utf8-iptc") + ext);
        std::string in = std::string(ext) == ".jpg" ? CAMERA : fx::sample("rgba8.png");
        ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "By-line", name.c_str()), 1) << ravelin_last_error();
        interop::Tags t(out, "-IPTC:By-line -IPTC:CodedCharacterSet");
        EXPECT_EQ(t.text("By-line"), name) << ext;
    }
}
