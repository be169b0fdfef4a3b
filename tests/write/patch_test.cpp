// Edits as patches of the EXIF block the file holds: the byte order, the
// directories the model does not describe, maker notes and what their
// offsets reach stay where they were, with the image data kept and
// re-encoded alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decode/decode.h"
#include "fixtures.h"
#include "ravelin.h"
#include "write_support.h"

namespace {

using fx::Bytes;
using namespace ravelin;
using wt::input_file;
using wt::out_path;

struct KeepPixels {
    explicit KeepPixels(int32_t on) { ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, on); }
    ~KeepPixels() { ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0); }
};

bool is_exif(const wt::Segment &s) {
    return s.marker == 0xE1 && s.payload.size() > 6 && std::equal(s.payload.begin(), s.payload.begin() + 6, "Exif\0");
}

// The TIFF blocks of a JPEG's EXIF segments, in order.
std::vector<Bytes> exif_blocks(const std::string &path) {
    std::vector<Bytes> out;
    for (const wt::Segment &s : wt::jpeg_segments(fx::read_file(path)))
        if (is_exif(s)) out.emplace_back(s.payload.begin() + 6, s.payload.end());
    return out;
}

uint16_t get16(const Bytes &b, size_t at, bool be) {
    return static_cast<uint16_t>(be ? b.at(at) << 8 | b.at(at + 1) : b.at(at) | b.at(at + 1) << 8);
}

// The value field (or out-of-line offset) of the first entry with the tag
// in the directory at off; -1 when there is none.
int64_t field(const Bytes &b, size_t off, uint16_t tag) {
    bool be = b.at(0) == 'M';
    for (size_t i = 0, n = get16(b, off, be); i < n; i++) {
        size_t e = off + 2 + 12 * i;
        if (get16(b, e, be) == tag) return wt::get32(b, e + 8, be);
    }
    return -1;
}

size_t find(const Bytes &hay, const std::string &text) {
    Bytes needle = fx::bytes(text);
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

// A big-endian block: IFD0 (Make, Exif pointer), Exif (ISO, CFAPattern,
// the Interoperability pointer), Interoperability ("R98").
Bytes camera_block() {
    return fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Cam")}, {0x8769, {}, 1}}},
                     fx::TiffDir{{{0x8827, fx::shorts({3200})},
                                  {0xA302, fx::bytes_(7, {0, 2, 0, 2, 0, 1, 1, 2})},
                                  {0xA005, {}, 2}}},
                     fx::TiffDir{{{0x0001, fx::ascii("R98")}, {0x0002, fx::bytes_(7, fx::bytes("0100"))}}}},
                    true);
}

}  // namespace

// A new IFD0 entry: IFD0 is written anew at the end and the header points
// to it; every other byte of the block is as it was (the old IFD0 zeroed),
// in the block's byte order, whether the image data is kept or re-encoded.
TEST(Patch, NewEntryMovesOnlyIfd0) {
    Bytes in_block = camera_block();
    std::string in = input_file("be-camera.jpg", fx::jpeg_with({fx::exif_app1(in_block)}));
    const size_t ifd0_end = 8 + 2 + 12 * 2 + 4;
    Bytes kept;
    for (int32_t keep : {1, 0}) {
        KeepPixels option(keep);
        std::string out = out_path(keep ? "be-kept.jpg" : "be-reencoded.jpg");
        ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", "Jane"), 1) << ravelin_last_error();
        std::vector<Bytes> blocks = exif_blocks(out);
        ASSERT_EQ(blocks.size(), 1u) << keep;
        const Bytes &b = blocks[0];
        ASSERT_GT(b.size(), in_block.size());
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), Bytes(in_block.begin(), in_block.begin() + 4));
        EXPECT_EQ(Bytes(b.begin() + ifd0_end, b.begin() + in_block.size()),
                  Bytes(in_block.begin() + ifd0_end, in_block.end()))
            << "Exif, Interoperability and every value where they were";
        EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + ifd0_end), Bytes(ifd0_end - 8, 0)) << "old IFD0 zeroed";
        size_t ifd0 = wt::get32(b, 4, true);
        EXPECT_EQ(ifd0 % 2, 0u);
        EXPECT_GE(ifd0, in_block.size());
        EXPECT_EQ(field(b, ifd0, 0x8769), field(in_block, 8, 0x8769));
        EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "Jane");
        EXPECT_STREQ(ravelin_get(out.c_str(), "Make"), "Cam");
        if (keep) kept = b;
        else EXPECT_EQ(b, kept) << "the same block either way";
    }
}

// A changed value that fits the old one's bytes is written there; the rest
// of them zeroed, nothing else moves.
TEST(Patch, ChangedValueStaysInPlace) {
    KeepPixels option(1);
    Bytes in_block = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Cam")}, {0x013B, fx::ascii("A rather long name")}}}});
    std::string in = input_file("in-place.jpg", fx::jpeg_with({fx::exif_app1(in_block)}));
    std::string out = out_path("in-place-out.jpg");
    ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", "Short"), 1) << ravelin_last_error();
    Bytes b = exif_blocks(out).at(0);
    ASSERT_EQ(b.size(), in_block.size());
    size_t at = find(in_block, "A rather long name");
    EXPECT_EQ(field(b, 8, 0x013B), static_cast<int64_t>(at));
    Bytes want = in_block;
    std::fill(want.begin() + at, want.begin() + at + 19, 0);
    std::copy_n("Short", 6, want.begin() + at);
    want[8 + 2 + 12 + 4] = 6;  // the count, little-endian
    EXPECT_EQ(b, want);
}

// A headerless maker note whose inner offset counts from the TIFF header
// and points past its own bytes (as Nikon and Olympus previews do): the
// Exif directory grows and is written anew, the maker note and what it
// points to stay at their offsets.
TEST(Patch, MakerNoteAndWhatItReachesStay) {
    KeepPixels option(1);
    const std::string placeholder = "\xDE\xAD\xBE\xEF";
    Bytes note = fx::bytes("MNOTE" + placeholder + "end");
    Bytes block = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Cam")}, {0x8769, {}, 1}}},
                            fx::TiffDir{{{0x927C, fx::bytes_(7, note)}}}},
                           true);
    size_t inner = find(block, placeholder);
    ASSERT_NE(inner, std::string::npos);
    wt::put32(block, inner, static_cast<uint32_t>(block.size()), true);
    Bytes preview = fx::bytes("PREVIEW BYTES");
    size_t preview_at = block.size();
    block.insert(block.end(), preview.begin(), preview.end());
    std::string in = input_file("maker.jpg", fx::jpeg_with({fx::exif_app1(block)}));
    std::string out = out_path("maker-out.jpg");
    ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "DateTimeOriginal", "2024:01:02 03:04:05"), 1)
        << ravelin_last_error();
    Bytes b = exif_blocks(out).at(0);
    size_t note_at = inner - 5;
    ASSERT_GE(b.size(), block.size());
    EXPECT_EQ(Bytes(b.begin() + note_at, b.begin() + block.size()), Bytes(block.begin() + note_at, block.end()));
    EXPECT_EQ(wt::get32(b, inner, true), preview_at);
    size_t exif = wt::get32(b, 8 + 2 + 12 + 8, true);
    EXPECT_GE(exif, block.size()) << "the Exif directory written anew";
    EXPECT_EQ(field(b, exif, 0x927C), static_cast<int64_t>(note_at));
    EXPECT_STREQ(ravelin_get(out.c_str(), "DateTimeOriginal"), "2024:01:02 03:04:05");
}

// EXIF whose values run on into a second APP1 segment: read as one block,
// and written as one.
TEST(Patch, ExifContinuedInANextSegmentIsJoined) {
    KeepPixels option(1);
    const std::string description(300, 'd');
    Bytes block = fx::tiff({fx::TiffDir{{{0x010E, fx::ascii(description)}, {0x010F, fx::ascii("Cam")}}}});
    size_t cut = 60;
    Bytes first = fx::cat({fx::bytes(std::string("Exif\0\0", 6)), Bytes(block.begin(), block.begin() + cut)});
    Bytes rest = fx::cat({fx::bytes(std::string("Exif\0\0", 6)), Bytes(block.begin() + cut, block.end())});
    std::string in = input_file("split.jpg", fx::jpeg_with({fx::segment(0xE1, first), fx::segment(0xE1, rest)}));
    EXPECT_EQ(ravelin_get(in.c_str(), "ImageDescription"), description);
    // The report reads the same one block.
    std::string report = ravelin_read(in.c_str());
    EXPECT_NE(report.find("\"ImageDescription\":\"" + description + "\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"count\":1}"), std::string::npos) << report;
    std::string out = out_path("split-out.jpg");
    ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", "Jane"), 1) << ravelin_last_error();
    std::vector<Bytes> blocks = exif_blocks(out);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Bytes(blocks[0].begin() + 8 + 2 + 24 + 4, blocks[0].begin() + block.size()),
              Bytes(block.begin() + 8 + 2 + 24 + 4, block.end()));
    EXPECT_EQ(ravelin_get(out.c_str(), "ImageDescription"), description);
    EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "Jane");
}

// A patch that would pass the segment limit fails with nothing written:
// the maker note cannot move, and no directory is dropped to make room.
TEST(Patch, BlockPastTheSegmentLimitFailsClearly) {
    KeepPixels option(1);
    Bytes block = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Cam")}, {0x8769, {}, 1}}},
                            fx::TiffDir{{{0x927C, fx::bytes_(7, Bytes(65000, 'n'))}}}});
    std::string in = input_file("full.jpg", fx::jpeg_with({fx::exif_app1(block)}));
    std::string out = out_path("full-out.jpg");
    std::remove(out.c_str());
    EXPECT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", std::string(1000, 'a').c_str()), 0);
    EXPECT_EQ(std::string(ravelin_last_error()), "EXIF block too large for a JPEG segment: " + out);
    EXPECT_FALSE(fx::file_exists(out));

    // A block whose every offset the library knows is laid out anew
    // instead: the grown value's old bytes do not count against the limit.
    Bytes plain = fx::tiff({fx::TiffDir{{{0x010E, fx::ascii(std::string(40000, 'd'))}}}});
    in = input_file("plain.jpg", fx::jpeg_with({fx::exif_app1(plain)}));
    std::string longer(40002, 'e');
    ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "ImageDescription", longer.c_str()), 1) << ravelin_last_error();
    Bytes b = exif_blocks(out).at(0);
    EXPECT_LT(b.size(), 41000u);
    EXPECT_NE(find(b, longer), std::string::npos);
}

// copy with the image data kept carries the source's Extended XMP with the
// packet that points to it.
TEST(Patch, CopyCarriesExtendedXmp) {
    KeepPixels option(1);
    std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    Bytes ext = wt::ext_xmp_app1(guid, wt::xmp_extension("image/jpeg"));
    std::string src = input_file("ext-src.jpg", fx::jpeg_with({fx::xmp_app1(wt::xmp_pointing_to(guid)), ext}));
    std::string target = input_file("ext-target.jpg", fx::tiny_jpeg(8, 8));
    std::string out = out_path("ext-out.jpg");
    ASSERT_EQ(ravelin_copy(src.c_str(), target.c_str(), out.c_str()), 1) << ravelin_last_error();
    Bytes o = fx::read_file(out);
    EXPECT_NE(find(o, std::string(ext.begin(), ext.end())), std::string::npos);
    EXPECT_NE(find(o, "HasExtendedXMP"), std::string::npos);
}

// copy writes the target's thumbnail directory into the source's block; an
// entry of it whose count asks for gigabytes fails the write at once
// instead of building them.
TEST(Patch, CopyThumbnailWithALyingCountFails) {
    KeepPixels option(1);
    Bytes src_block = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Source")}}}});
    fx::TiffDir ifd0{{{0x010F, fx::ascii("Target")}}};
    fx::TiffDir ifd1{{{0x011A, fx::rationals({{72, 1}})}, {0x0201, fx::longs({0})}, {0x0202, fx::longs({4})}}};
    Bytes target_block = fx::tiff({ifd0, ifd1});
    size_t ifd1_at = 8 + 2 + 12 + 4;
    wt::put32(target_block, 8 + 2 + 12, static_cast<uint32_t>(ifd1_at), false);  // IFD0 links to IFD1
    wt::put32(target_block, ifd1_at + 2 + 4, 0x40000000, false);                  // XResolution count
    // The thumbnail: four bytes at the end of the block.
    wt::put32(target_block, ifd1_at + 2 + 12 + 8, static_cast<uint32_t>(target_block.size()), false);
    target_block.insert(target_block.end(), {0xFF, 0xD8, 0xFF, 0xD9});
    std::string src = input_file("lying-src.jpg", fx::jpeg_with({fx::exif_app1(src_block)}));
    std::string target = input_file("lying-target.jpg", fx::jpeg_with({fx::exif_app1(target_block)}));
    std::string out = out_path("lying-out.jpg");
    std::remove(out.c_str());
    EXPECT_EQ(ravelin_copy(src.c_str(), target.c_str(), out.c_str()), 0);
    EXPECT_EQ(std::string(ravelin_last_error()), "EXIF block too large for a JPEG segment: " + out);
    EXPECT_FALSE(fx::file_exists(out));
}

// A GPS pointer no reader can follow (SHORT, or a LONG of count 0): an edit
// of the position writes the GPS directory with a proper pointer in its
// place, never a second pointer behind the broken one.
TEST(Patch, UnusablePointerIsReplaced) {
    KeepPixels option(1);
    const fx::TiffValue broken[] = {fx::shorts({99}), {TT_LONG, 0, {}}};
    for (const fx::TiffValue &v : broken) {
        Bytes block = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Cam")}, {0x8825, v}}}});
        std::string in = input_file("broken-ptr.jpg", fx::jpeg_with({fx::exif_app1(block)}));
        std::string out = out_path("broken-ptr-out.jpg");
        ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "GPS:latitude", "48.8584"), 1) << ravelin_last_error();
        EXPECT_NE(std::string(ravelin_gps(out.c_str())).find("\"lat\":48.8584"), std::string::npos)
            << ravelin_gps(out.c_str());
        Bytes b = exif_blocks(out).at(0);
        size_t ifd0 = wt::get32(b, 4, false);
        int pointers = 0;
        for (size_t i = 0, n = get16(b, ifd0, false); i < n; i++) pointers += get16(b, ifd0 + 2 + 12 * i, false) == 0x8825;
        EXPECT_EQ(pointers, 1);
    }
}

// An IFD0 of more entries than the reader takes: a new entry keeps every
// one of them, also those past the cap, whether the image data is kept or
// re-encoded.
TEST(Patch, DirectoryPastTheReadCapKeptWhole) {
    fx::TiffDir big;
    for (uint16_t t = 0; t < 600; t++) big.entries.push_back({static_cast<uint16_t>(0xC000 + t), fx::shorts({t})});
    Bytes block = fx::tiff({big});
    std::string in = input_file("600.jpg", fx::jpeg_with({fx::exif_app1(block)}));
    for (int32_t keep : {1, 0}) {
        KeepPixels option(keep);
        std::string out = out_path("600-out.jpg");
        ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Copyright", "C"), 1) << ravelin_last_error();
        Bytes b = exif_blocks(out).at(0);
        size_t ifd0 = wt::get32(b, 4, false);
        ASSERT_EQ(get16(b, ifd0, false), 601) << keep;
        EXPECT_EQ(field(b, ifd0, 0xC000 + 599), 599) << keep;
        EXPECT_STREQ(ravelin_get(out.c_str(), "Copyright"), "C");
    }
}

// More segments than the index holds before the EXIF: every call that reads
// or writes the metadata says so, none answers or writes without it; EXIF
// ahead of them is read as ever.
TEST(Patch, MetadataPastTheSegmentIndexIsNeverLostSilently) {
    std::vector<Bytes> segs(300, fx::segment(0xFE, fx::bytes("c")));
    Bytes exif = fx::exif_app1(fx::tiff({{{{0x010F, fx::ascii("Cam")}}}}));
    std::vector<Bytes> after = segs, before = segs;
    after.push_back(exif);
    before.insert(before.begin(), exif);
    std::string late = input_file("late-exif.jpg", fx::jpeg_with(after));
    std::string early = input_file("early-exif.jpg", fx::jpeg_with(before));
    const std::string why = "too many marker segments to read the metadata: " + late;
    EXPECT_STREQ(ravelin_get(late.c_str(), "Make"), "");
    EXPECT_EQ(std::string(ravelin_last_error()), why);
    EXPECT_STREQ(ravelin_read(late.c_str()), "");
    EXPECT_EQ(std::string(ravelin_last_error()), why);
    for (int32_t keep : {1, 0}) {
        KeepPixels option(keep);
        std::string out = out_path("late-out.jpg");
        std::remove(out.c_str());
        EXPECT_EQ(ravelin_set(late.c_str(), out.c_str(), "Artist", "x"), 0) << keep;
        EXPECT_EQ(std::string(ravelin_last_error()), why) << keep;
        EXPECT_FALSE(fx::file_exists(out)) << keep;
    }
    EXPECT_STREQ(ravelin_get(early.c_str(), "Make"), "Cam");
}

// A GPS pointer in the Exif directory, where some writers put it: get reads
// the position, set changes it there, and remove GPS leaves none of its
// bytes in the file.
TEST(Patch, GpsPointedToFromTheExifDirectory) {
    KeepPixels option(1);
    Bytes block = fx::tiff({fx::TiffDir{{{0x010F, fx::ascii("Cam")}, {0x8769, {}, 1}}},
                            fx::TiffDir{{{0x829A, fx::rationals({{1, 250}})}, {0x8825, {}, 2}}},
                            fx::TiffDir{{{0x0000, fx::bytes_(1, {2, 3, 0, 0})},
                                         {0x0001, fx::ascii("N")},
                                         {0x0002, fx::rationals({{48, 1}, {51, 1}, {0x0BADF00D, 1000}})}}}});
    std::string in = input_file("gps-in-exif.jpg", fx::jpeg_with({fx::exif_app1(block)}));
    EXPECT_NE(std::string(ravelin_gps(in.c_str())).find("\"lat\":"), std::string::npos);
    EXPECT_STREQ(ravelin_get(in.c_str(), "GPSLatitudeRef"), "N");

    std::string out = out_path("gps-in-exif-out.jpg");
    ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "GPS:latitude", "-10.5"), 1) << ravelin_last_error();
    EXPECT_STREQ(ravelin_gps(out.c_str()), "{\"lat\":-10.500000}");
    Bytes b = exif_blocks(out).at(0);
    EXPECT_EQ(b.size(), block.size()) << "changed where it stands";
    EXPECT_EQ(field(b, 8, 0x8825), -1) << "no second GPS directory from IFD0";

    ASSERT_EQ(ravelin_remove(in.c_str(), out.c_str(), "GPS"), 1) << ravelin_last_error();
    EXPECT_STREQ(ravelin_gps(out.c_str()), "");
    EXPECT_STREQ(ravelin_get(out.c_str(), "ExposureTime"), "0.004");
    Bytes o = fx::read_file(out);
    const Bytes seconds = {0x0D, 0xF0, 0xAD, 0x0B};
    EXPECT_EQ(std::search(o.begin(), o.end(), seconds.begin(), seconds.end()), o.end());
}
