// ravelin_edit: any number of sets and removals of one file as one write,
// or as a dry run that writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"
#include "write_support.h"

using fx::Bytes;
using wt::input_file;
using wt::out_path;

namespace {

namespace fs = std::filesystem;

constexpr int32_t SET = RAVELIN_EDIT_SET, REMOVE = RAVELIN_EDIT_REMOVE;

// The report of a file without its "file_size" member: a patched block's
// layout depends on the edits it went through, its metadata does not.
std::string metadata(const std::string &path) {
    std::string r = ravelin_read(path.c_str());
    EXPECT_EQ(r.rfind("{\"file_size\":", 0), 0u) << path << ": " << ravelin_last_error();
    return r.substr(r.find(','));
}

// The metadata of the ops made one single-edit call at a time, each
// reading the file the one before wrote.
std::string one_at_a_time(const std::string &in, const std::vector<ravelin_edit_op> &ops) {
    std::string step = out_path("edit-step"), next = out_path("edit-step-next");
    fs::copy_file(in, step);
    for (const ravelin_edit_op &op : ops) {
        int32_t ok = op.kind == SET ? ravelin_set(step.c_str(), next.c_str(), op.key, op.value)
                                    : ravelin_remove(step.c_str(), next.c_str(), op.key);
        EXPECT_EQ(ok, 1) << op.key << ": " << ravelin_last_error();
        fs::rename(next, step);
    }
    return metadata(step);
}

}  // namespace

// Ops apply in order to one model, written once: the file holds what the
// single edits made one after another give. The MPF file's GPS removal takes
// the position out of its second image too while other ops come along.
TEST(Edit, OpsInOneWriteGiveWhatTheSingleEditsGive) {
    wt::KeepPixels keep(1);
    std::string jpg = fx::sample("nikon-coolpix-gps.jpg"), png = fx::sample("text-chunks.png");
    std::string mpf = input_file("edit-mpf.jpg", wt::mpf_jpeg(false, true).file);
    struct Case {
        std::string input;
        std::vector<ravelin_edit_op> ops;
    } cases[] = {
        {jpg, {{SET, "Artist", "A"}, {SET, "Copyright", "B"}, {SET, "GPS:altitude", "-3"}}},
        {jpg, {{SET, "Artist", "A"}, {REMOVE, "artist", nullptr}, {REMOVE, "Model", nullptr}}},
        // A block removed and made anew gets the IFD0 tags EXIF requires.
        {jpg, {{REMOVE, "EXIF", nullptr}, {SET, "Artist", "X"}}},
        {mpf, {{SET, "Artist", "A"}, {REMOVE, "GPS", nullptr}, {SET, "Copyright", "C"}}},
        {png, {{SET, "Comment", "dawn"}, {REMOVE, "Software", nullptr}, {SET, "GPS:latitude", "12.5"}}},
    };
    for (const Case &c : cases) {
        std::string out = out_path("edit-out");
        ASSERT_EQ(ravelin_edit(c.input.c_str(), out.c_str(), c.ops.data(), c.ops.size()), 1)
            << c.input << ": " << ravelin_last_error();
        EXPECT_STREQ(ravelin_last_error(), "");
        EXPECT_EQ(metadata(out), one_at_a_time(c.input, c.ops)) << c.input << " " << c.ops[0].key;
    }
    // The removed block's thumbnail does not come back with the new block.
    std::string out = out_path("edit-anew.jpg");
    const ravelin_edit_op anew[] = {{REMOVE, "EXIF", nullptr}, {SET, "Artist", "X"}};
    ASSERT_EQ(ravelin_edit(jpg.c_str(), out.c_str(), anew, 2), 1) << ravelin_last_error();
    const Bytes soi = {0xFF, 0xD8, 0xFF};
    Bytes o = fx::read_file(out);
    EXPECT_EQ(std::search(o.begin() + 1, o.end(), soi.begin(), soi.end()), o.end()) << "a thumbnail is left";

    out = out_path("edit-mpf-out.jpg");
    const ravelin_edit_op ops[] = {{REMOVE, "GPS", nullptr}, {SET, "Artist", "A"}};
    ASSERT_EQ(ravelin_edit(mpf.c_str(), out.c_str(), ops, 2), 1) << ravelin_last_error();
    o = fx::read_file(out);
    std::string second = input_file("edit-mpf-second.jpg", Bytes(o.begin() + wt::mpf_second_at(o), o.end()));
    EXPECT_STREQ(ravelin_get(second.c_str(), "Make"), "Maker");
    EXPECT_STREQ(ravelin_get(second.c_str(), "GPSLatitude"), "");
}

// A failing op, named by its kind, leaves the output as it was; malformed
// ops are refused before the input is read. A dry run (no output) gives
// the same verdicts.
TEST(Edit, AFailingOpWritesNothing) {
    std::string jpg = fx::sample("canon-a20.jpg"), bmp = fx::sample("rgb24.bmp");
    std::string missing = fx::temp_path("edit-missing.jpg");
    struct Case {
        std::string input;
        std::vector<ravelin_edit_op> ops;
        std::string err;
    } cases[] = {
        {jpg, {{SET, "Artist", "x"}, {SET, "GPS:latitude", "91"}}, "set: invalid value for GPS:latitude: '91' (out of range -90 to 90)"},
        {jpg, {{SET, "Artist", "x"}, {REMOVE, "Mkae", nullptr}}, "remove: unknown key 'Mkae'"},
        {jpg, {{REMOVE, "GPS", nullptr}, {SET, "Comment", "x"}}, "set: unknown key 'Comment' for JPEG"},
        {bmp, {{REMOVE, "GPS", nullptr}, {SET, "Artist", "x"}}, "remove: BMP has no metadata support"},
        {missing, {{SET, "Artist", "x"}}, "cannot read " + missing + ": No such file or directory"},
        {missing, {{SET, "Artist", "x"}, {SET, nullptr, "x"}}, "edit: op 1 has a NULL key"},
        {missing, {{SET, "Artist", nullptr}}, "edit: op 0 has a NULL value"},
        {missing, {{7, "Artist", "x"}}, "edit: op 0 has unknown kind 7"},
        {missing, {}, "edit: no ops (n is 0)"},
    };
    std::string out = out_path("edit-kept.jpg");
    for (const Case &c : cases) {
        fx::write_file(out, fx::bytes("old"));
        for (const char *to : {out.c_str(), static_cast<const char *>(nullptr)}) {
            EXPECT_EQ(ravelin_edit(c.input.c_str(), to, c.ops.data(), c.ops.size()), 0) << c.err;
            EXPECT_EQ(ravelin_last_error(), c.err);
        }
        EXPECT_EQ(fx::str(fx::read_file(out)), "old") << c.err;
    }
    const ravelin_edit_op op{SET, "Artist", "x"};
    EXPECT_EQ(ravelin_edit(jpg.c_str(), out.c_str(), nullptr, 1), 0);
    EXPECT_STREQ(ravelin_last_error(), "edit: NULL argument (input/ops)");
    EXPECT_EQ(ravelin_edit(nullptr, out.c_str(), &op, 1), 0);
    EXPECT_STREQ(ravelin_last_error(), "edit: NULL argument (input/ops)");
}

// Without an output every step runs but the write: the input and its
// directory stay as they were, and what only building the output finds
// (a block too large for its segment) is found, named by the input.
TEST(Edit, DryRunChecksEverythingAndWritesNothing) {
    std::string dir = fx::temp_path("edit-dry");
    fs::remove_all(dir);
    fs::create_directory(dir);
    std::string photo = dir + "/photo.jpg";
    Bytes before = fx::read_file(fx::sample("nikon-coolpix-gps.jpg"));
    fx::write_file(photo, before);
    std::string huge(70000, 'x');
    for (int32_t keep : {1, 0}) {
        wt::KeepPixels option(keep);
        const ravelin_edit_op good[] = {{SET, "Artist", "A"}, {REMOVE, "GPS", nullptr}};
        EXPECT_EQ(ravelin_edit(photo.c_str(), nullptr, good, 2), 1) << ravelin_last_error();
        EXPECT_STREQ(ravelin_last_error(), "");
        const ravelin_edit_op too_large[] = {{SET, "ImageDescription", huge.c_str()}};
        EXPECT_EQ(ravelin_edit(photo.c_str(), nullptr, too_large, 1), 0);
        EXPECT_EQ(ravelin_last_error(), "EXIF block too large for a JPEG segment: " + photo) << keep;
    }
    EXPECT_EQ(fx::read_file(photo), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}
