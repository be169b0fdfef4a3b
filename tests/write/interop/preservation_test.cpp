// What the writers keep, as exiftool sees it: every tag of an input is in
// the output of set Artist, of a GPS set and of a copy onto another image,
// with its value, but for the tags set, the encoder's own and the listed
// exceptions; and the outputs draw no exiftool warning their input did not.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../write_support.h"
#include "decode/decode.h"
#include "fixtures.h"
#include "interop_support.h"
#include "ravelin.h"

namespace {

using fx::Bytes;

struct Exception {
    const char *prefix;  // of a key "family 0:family 1:tag"
    const char *why;
};

// Differences every re-encoded output has by design.
const Exception REENCODING[] = {
    {"File:System:", "the file itself: name, size, dates, permissions"},
    {"File:File:ImageWidth", "the encoder's frame"},
    {"File:File:ImageHeight", "the encoder's frame"},
    {"File:File:EncodingProcess", "the encoder's frame"},
    {"File:File:BitsPerSample", "the encoder's frame"},
    {"File:File:ColorComponents", "the encoder's frame"},
    {"File:File:YCbCrSubSampling", "the encoder's frame"},
    {"File:File:CurrentIPTCDigest", "MD5 of the IIM bytes, whose padding after the last dataset is not carried; "
                                    "the datasets are compared themselves"},
    {"JFIF:", "the encoder's own APP0 segment"},
    {"PNG:PNG:ImageWidth", "the encoder's IHDR"},
    {"PNG:PNG:ImageHeight", "the encoder's IHDR"},
    {"PNG:PNG:BitDepth", "the encoder's IHDR"},
    {"PNG:PNG:ColorType", "the encoder's IHDR"},
    {"PNG:PNG:Compression", "the encoder's IHDR"},
    {"PNG:PNG:Filter", "the encoder's IHDR"},
    {"PNG:PNG:Interlace", "the encoder's IHDR"},
    {"PNG:PNG:Palette", "the encoder writes RGBA, no palette"},
    {"PNG:PNG:Transparency", "the encoder writes RGBA, no tRNS"},
    {"PNG:PNG:BackgroundColor", "bKGD is in the input's colour type; re-encoding does not carry it"},
    {"PNG:PNG:ModifyDate", "tIME is not carried by re-encoding"},
    {"Composite:", "computed by exiftool from other tags, which are compared themselves"},
    {"ExifTool:", "exiftool's version and warning; warnings are checked on their own"},
    {"APP12:", "re-encoding produces no APP12 segment"},
    {"Ducky:", "re-encoding produces no APP12 Ducky segment"},
    {"APP14:", "re-encoding produces no Adobe APP14 segment"},
    {"MPF:", "re-encoding produces no MPF segment"},
    {"Photoshop:", "Photoshop resources other than IPTC are not carried"},
};

// What describes the pixels: a copy writes the target's, not the source's.
const Exception PIXEL_DESCRIPTION[] = {
    {"ICC_Profile:", "the colour profile of the pixels"},
    {"PNG:PNG:Gamma", "gAMA"},
    {"PNG:PNG:WhitePoint", "cHRM"},
    {"PNG:PNG:Red", "cHRM"},
    {"PNG:PNG:Green", "cHRM"},
    {"PNG:PNG:Blue", "cHRM"},
    {"PNG:PNG:SRGBRendering", "sRGB"},
    {"PNG:PNG-pHYs:", "pHYs"},
    {"EXIF:IFD1:", "the thumbnail shows the target's pixels: its own, or none"},
};

// The IFD0 tags set adds to a new EXIF block.
const char *const REQUIRED_IFD0[] = {"EXIF:IFD0:XResolution", "EXIF:IFD0:YResolution",
                                     "EXIF:IFD0:ResolutionUnit", "EXIF:IFD0:YCbCrPositioning"};

using interop::TagMap;
using interop::read_tags;

using interop::read_warnings;

bool has_prefix(const std::string &key, const char *prefix) { return key.rfind(prefix, 0) == 0; }

template <size_t N>
const char *matches(const std::string &key, const Exception (&table)[N]) {
    for (const Exception &e : table)
        if (has_prefix(key, e.prefix)) return e.why;
    return nullptr;
}

bool has_exif(const TagMap &t) {
    for (const auto &kv : t)
        if (has_prefix(kv.first, "EXIF:")) return true;
    return false;
}

enum class Op { set_artist, set_gps, copy };

struct Case {
    std::string input;
    Op op;
};

// Keys that may differ for this operation besides the exception tables.
bool allowed(const std::string &key, Op op, const TagMap &in) {
    bool created = !in.count(key);
    if (op == Op::set_artist && key == "EXIF:IFD0:Artist") return true;
    if (op == Op::set_gps && (key == "EXIF:GPS:GPSLatitude" || key == "EXIF:GPS:GPSLatitudeRef")) return true;
    if (op == Op::set_gps && key == "EXIF:GPS:GPSVersionID" && created) return true;
    if (op != Op::copy && !has_exif(in))
        for (const char *k : REQUIRED_IFD0)
            if (key == k) return true;
    // A new block says its byte order.
    if (key == "File:File:ExifByteOrder" && created) return true;
    // A position in the file, which moves with the segments before the
    // block; the thumbnail itself is compared where it is carried.
    if (key == "EXIF:IFD1:ThumbnailOffset") return true;
    return false;
}

// A warning the output may have that its input had not: maker-note
// internals (minor, naming no standard directory, in a file with a maker
// note), or a required tag that the input lacked as well.
// "Bad format (0) for GPS entry 3" where the input said "... entry 1": the
// same entry of no known type, which a directory written anew keeps after
// the entries it sorts.
bool moved_bad_entry(const std::string &w, const std::set<std::string> &before) {
    size_t at = w.rfind(" entry ");
    if (w.rfind("Bad format (", 0) != 0 || at == std::string::npos) return false;
    for (const std::string &b : before)
        if (b.compare(0, at + 7, w, 0, at + 7) == 0) return true;
    return false;
}

bool excused(const std::string &w, const TagMap &in) {
    bool maker_note = false;
    for (const auto &kv : in) maker_note |= has_prefix(kv.first, "MakerNotes:");
    bool standard = false;
    for (const char *d : {"IFD0", "IFD1", "ExifIFD", "GPS", "InteropIFD", "JPEG", "PNG", "XMP", "IPTC", "JFIF"})
        standard |= w.find(d) != std::string::npos;
    if (maker_note && has_prefix(w, "[minor]") && (!standard || w.find("aker") != std::string::npos)) return true;
    size_t req = w.find("Missing required");
    if (req == std::string::npos) return false;
    std::string name = w.substr(w.rfind(' ') + 1);
    for (const auto &kv : in)
        if (kv.first.size() > name.size() && kv.first.compare(kv.first.size() - name.size(), name.size(), name) == 0 &&
            kv.first[kv.first.size() - name.size() - 1] == ':')
            return false;
    return true;
}

const char *op_name(Op op) { return op == Op::set_artist ? "set Artist" : op == Op::set_gps ? "set GPS" : "copy"; }

// A JPEG and a PNG holding signed and floating-point values, an Orientation
// that turns and a GPS position: what the samples lack.
std::vector<std::string> fixtures() {
    Bytes block = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Fixture")},
                                         {ravelin::TAG_ORIENTATION, fx::shorts({6})},
                                         {0x882A, {ravelin::TT_SSHORT, 1, {0xFB, 0xFF}}},  // TimeZoneOffset -5
                                         {ravelin::TAG_EXIF_IFD, {}, 1},
                                         {ravelin::TAG_GPS_IFD, {}, 2}}},
                            fx::TiffDir{{{0x9000, fx::bytes_(7, fx::bytes("0232"))},
                                         {0x9400, {ravelin::TT_FLOAT, 1, {0, 0, 0xC0, 0xBF}}},  // -1.5 degrees
                                         {0x9402, {ravelin::TT_DOUBLE, 1, {0, 0, 0, 0, 0, 0, 4, 0x40}}},  // 2.5 hPa
                                         {0xEA1D, {ravelin::TT_SLONG, 1, {0xF0, 0xF1, 0xFF, 0xFF}}}}},  // -3600
                            fx::TiffDir{{{0, fx::bytes_(1, {2, 3, 0, 0})},
                                         {1, fx::bytes_(2, {'S', 0})},
                                         {2, fx::rationals({{33, 1}, {52, 1}, {76800, 10000}})}}}},
                           true);
    std::string jpg = fx::temp_path("typed-fixture.jpg"), png = fx::temp_path("typed-fixture.png");
    fx::write_file(jpg, fx::jpeg_with({fx::exif_app1(block)}));
    fx::write_file(png, fx::png_with({fx::chunk("eXIf", block)}));
    return {jpg, png};
}

std::string extension(const std::string &path) { return path.substr(path.rfind('.')); }

// Runs the operation on every sample and fixture and compares.
void check_preserved(Op op) {
    NEED_EXIFTOOL();
    std::vector<std::string> inputs = fx::all_samples();
    for (const std::string &f : fixtures()) inputs.push_back(f);
    const std::map<std::string, std::string> targets = {
        {".jpg", wt::input_file("preserve-target.jpg", fx::tiny_jpeg(6, 5))},
        {".png", wt::input_file("preserve-target.png", fx::tiny_png(6, 5))}};
    int compared = 0;
    for (const std::string &in : inputs) {
        std::string ext = extension(in);
        if (!targets.count(ext)) continue;  // BMP: no metadata to keep
        std::string out = wt::out_path("preserved" + ext);
        int32_t ok = op == Op::set_artist ? ravelin_set(in.c_str(), out.c_str(), "Artist", "x")
                     : op == Op::set_gps  ? ravelin_set(in.c_str(), out.c_str(), "GPS:latitude", "48.8584")
                                          : ravelin_copy(in.c_str(), targets.at(ext).c_str(), out.c_str());
        if (!ok) {
            // Only a file the library cannot load, or whose pixels it cannot
            // decode for re-encoding, is passed over.
            std::string why = ravelin_last_error();
            EXPECT_TRUE(why.rfind("cannot decode image (", 0) == 0 || ravelin_read(in.c_str())[0] == 0)
                << in << ": " << op_name(op) << ": " << why;
            continue;
        }
        std::vector<TagMap> t = read_tags({in, out});
        const TagMap &a = t[0], &b = t[1];
        ASSERT_FALSE(a.empty() || b.empty()) << in;
        // exiftool refuses the input itself (broken-1.jpg, a copy source):
        // there is nothing to compare with.
        if (!a.count("File:File:FileType")) continue;
        compared++;
        std::set<std::string> keys;
        for (const auto &kv : a) keys.insert(kv.first);
        for (const auto &kv : b) keys.insert(kv.first);
        keys.erase("SourceFile");
        for (const std::string &k : keys) {
            auto ia = a.find(k), ib = b.find(k);
            std::string va = ia == a.end() ? "<missing>" : ia->second;
            std::string vb = ib == b.end() ? "<missing>" : ib->second;
            if (va == vb || allowed(k, op, a) || matches(k, REENCODING) ||
                (op == Op::copy && matches(k, PIXEL_DESCRIPTION)))
                continue;
            ADD_FAILURE() << op_name(op) << " on " << in << ": " << k << " was '" << va << "', is '" << vb << "'";
        }
        if (op == Op::set_artist) {
            EXPECT_EQ(b.count("EXIF:IFD0:Artist") ? b.at("EXIF:IFD0:Artist") : "", "x") << in;
        }
        if (op == Op::set_gps) {
            EXPECT_EQ(b.count("EXIF:GPS:GPSLatitudeRef") ? b.at("EXIF:GPS:GPSLatitudeRef") : "", "N") << in;
            EXPECT_NEAR(std::atof(b.count("EXIF:GPS:GPSLatitude") ? b.at("EXIF:GPS:GPSLatitude").c_str() : "0"),
                        48.8584, 1e-6)
                << in;
        }
        std::vector<std::set<std::string>> w = read_warnings({in, out});
        for (const std::string &warning : w[1])
            EXPECT_TRUE(w[0].count(warning) || excused(warning, a) || moved_bad_entry(warning, w[0]))
                << op_name(op) << " on " << in << ": new warning '" << warning << "'";
    }
    EXPECT_GT(compared, 0);
}

}  // namespace

TEST(Preservation, SetArtistKeepsEverythingElse) { check_preserved(Op::set_artist); }
TEST(Preservation, SetGpsKeepsEverythingElse) { check_preserved(Op::set_gps); }
TEST(Preservation, CopyCarriesTheSourcesMetadata) { check_preserved(Op::copy); }

// The fixture's values are what it is meant to show: exiftool reads the
// signed and floating-point values, which the comparison then holds to.
TEST(Preservation, FixtureHoldsSignedAndFloatValues) {
    NEED_EXIFTOOL();
    for (const std::string &f : fixtures()) {
        TagMap t = read_tags({f})[0];
        EXPECT_EQ(t["EXIF:IFD0:TimeZoneOffset"], "-5") << f;
        EXPECT_EQ(t["EXIF:ExifIFD:OffsetSchema"], "-3600") << f;
        EXPECT_EQ(t["EXIF:ExifIFD:AmbientTemperature"], "-1.5") << f;
        EXPECT_EQ(t["EXIF:ExifIFD:Pressure"], "2.5") << f;
    }
}
