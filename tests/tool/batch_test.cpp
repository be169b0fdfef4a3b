// What photographers ask of a batch tool beyond the plain commands: file
// times kept, tables that group like other tools' tables, and metadata
// copied back from originals kept beside the edits.
#include <gtest/gtest.h>
#include <ravelin.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tool_run.h"

using tool::run;
namespace fs = std::filesystem;

namespace {

// 2001-02-03 04:05:06.5 UTC and a day later: times no write could give by chance.
constexpr timespec ACCESSED{981259506 + 86400, 250000000}, MODIFIED{981259506, 500000000};

void set_times(const std::string &path) {
    timespec t[2] = {ACCESSED, MODIFIED};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

// Reading a file may move its access time (relatime), so a check of it
// comes before anything reads the file.
bool has_times(const std::string &path, bool access_too = true) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == MODIFIED.tv_sec &&
           st.st_mtim.tv_nsec == MODIFIED.tv_nsec &&
           (!access_too || (st.st_atim.tv_sec == ACCESSED.tv_sec && st.st_atim.tv_nsec == ACCESSED.tv_nsec));
}

std::string fresh_dir(const std::string &name) {
    std::string dir = fx::temp_path(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

// -P gives every written file the times of the file its pixels come from,
// taken before an edit in place replaces it; without -P a write is new.
TEST(Batch, PreserveTimeGivesOutputsTheirInputsTimes) {
    struct Case {
        std::vector<std::string> args;  // IN, SRC, OUT and DIR stand for the paths below
        std::string written;            // which of them is written
        bool kept;
    } cases[] = {
        {{"set", "-P", "IN", "OUT", "Artist", "Jane"}, "OUT", true},
        {{"set", "--preserve-time", "IN", "IN", "Artist", "Jane"}, "IN", true},
        {{"set", "-P", "-i", "-e", "Artist", "Jane", "IN"}, "IN", true},
        {{"remove", "-P", "-o", "DIR", "-k", "Make", "IN"}, "DIR", true},
        {{"strip", "-P", "IN", "OUT"}, "OUT", true},
        {{"copy", "-P", "SRC", "IN", "OUT"}, "OUT", true},  // the target's times
        {{"set", "IN", "OUT", "Artist", "Jane"}, "OUT", false},
        {{"set", "IN", "IN", "Artist", "Jane"}, "IN", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string dir = fresh_dir("times-" + std::to_string(n++));
        std::string in = dir + "/in.jpg";
        auto path = [&](const std::string &a) {
            return a == "IN" ? in : a == "SRC" ? dir + "/src.jpg" : a == "OUT" ? dir + "/out.jpg"
                 : a == "DIR" ? dir + "/pub" : a;
        };
        fs::copy_file(fx::sample("canon-a20.jpg"), in);
        fs::copy_file(fx::sample("nikon-coolpix-gps.jpg"), path("SRC"));
        set_times(in);
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(path(a));
        // under -o DIR the output mirrors the input's absolute path
        std::string written = c.written == "DIR" ? path("DIR") + in : path(c.written);
        std::string shown = c.args[0] + " " + c.args[1];
        tool::Run r = run(args);
        ASSERT_EQ(r.status, 0) << shown << ": " << r.err;
        EXPECT_EQ(has_times(written), c.kept) << shown;
        EXPECT_STRNE(ravelin_read(written.c_str()), "") << shown;
    }
    // A dry run touches nothing, and a device written directly keeps its times.
    std::string dir = fresh_dir("times-dry");
    std::string in = dir + "/in.jpg";
    fs::copy_file(fx::sample("canon-a20.jpg"), in);
    set_times(in);
    EXPECT_EQ(run({"set", "-P", "-n", "-i", "-e", "Artist", "Jane", in}).status, 0);
    EXPECT_EQ(run({"strip", "-P", in, "/dev/null"}).status, 0);
    EXPECT_TRUE(has_times(in, false));
    EXPECT_STREQ(ravelin_get(in.c_str(), "Artist"), "");
}

// Records drop the spaces that pad a value's end, as other tools print
// them, so that one camera model is one group of a table; --raw and
// `get FILE TAG` give the stored bytes.
TEST(Batch, RecordsDropTrailingPaddingUnlessRaw) {
    std::string path = fx::temp_path("padded.jpg");
    fx::write_file(path, fx::jpeg_with({fx::exif_app1(fx::tiff({{{{0x010F, fx::ascii("   ")},
                                                                  {0x0110, fx::ascii("PENTAX K10D        ")},
                                                                  {0x013B, fx::ascii("  Jane  ")}}}}))}));
    std::string p = "{\"file\":\"" + path + "\",";
    struct Case {
        std::vector<std::string> args;  // F stands for the file
        std::string out;
    } cases[] = {
        {{"get", "--csv", "-t", "Make,Model,Artist", "F"}, "file,Make,Model,Artist,error\n" + path + ",,PENTAX K10D,  Jane,\n"},
        {{"get", "--tsv", "-t", "Model", "F"}, "file\tModel\terror\n" + path + "\tPENTAX K10D\t\n"},
        {{"get", "-t", "Make,Model,Artist", "F"}, p + "\"Make\":\"\",\"Model\":\"PENTAX K10D\",\"Artist\":\"  Jane\"}\n"},
        {{"get", "--raw", "-t", "Make,Model", "F"}, p + "\"Make\":\"   \",\"Model\":\"PENTAX K10D        \"}\n"},
        {{"get", "--raw", "--csv", "-t", "Artist", "F"}, "file,Artist,error\n" + path + ",  Jane  ,\n"},
        {{"get", "F", "Model"}, "PENTAX K10D        \n"},
        {{"get", "--raw", "F", "Artist"}, "  Jane  \n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string &a : args)
            if (a == "F") a = path;
        tool::Run r = run(args);
        EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << args[1] << " " << args[2];
    }
}

// copy --from pairs each edited file with the original at its path below
// the argument it came from: same stem, any image extension.
TEST(Batch, CopyFromPairsEachEditWithItsOriginal) {
    std::string root = fresh_dir("from");
    std::string orig = root + "/orig", edit = root + "/edit";
    for (const char *d : {"/orig/sub", "/edit/sub"}) fs::create_directories(root + d);
    fs::copy_file(fx::sample("canon-a20.jpg"), orig + "/a.jpg");
    fs::copy_file(fx::sample("nikon-coolpix-gps.jpg"), orig + "/sub/b.JPEG");
    fs::copy_file(fx::sample("canon-a20.jpg"), orig + "/two.jpg");
    fs::copy_file(fx::sample("text-chunks.png"), orig + "/two.png");
    fx::write_file(orig + "/sub/lone.txt", fx::bytes("no image\n"));
    // Edited images carry no metadata of their own.
    fx::write_file(edit + "/a.png", fx::tiny_png());
    fx::write_file(edit + "/sub/b.png", fx::tiny_png());
    fx::write_file(edit + "/sub/lone.png", fx::tiny_png());
    fx::write_file(edit + "/two.png", fx::tiny_png());
    fx::write_file(edit + "/notes.txt", fx::bytes("not an image\n"));
    std::string out = root + "/out";

    tool::Run r = run({"copy", "-r", "--from", orig, "-o", out, edit});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ravelin: " + edit + "/sub/lone.png: no original of sub/lone.png in " + orig +
                         "/sub/ (lone with an image extension)\n"
                         "ravelin: " + edit + "/two.png: several originals of two.png in " + orig +
                         "/: two.jpg two.png\n");
    EXPECT_STREQ(ravelin_get((out + edit + "/a.png").c_str(), "Make"), "Canon");
    EXPECT_STREQ(ravelin_get((out + edit + "/sub/b.png").c_str(), "Make"), "NIKON");
    for (const char *left : {"/sub/lone.png", "/two.png", "/notes.txt"})
        EXPECT_FALSE(fs::exists(out + edit + left)) << left;

    // A file named on the command line is paired by its name alone; in
    // place, and with the originals beside the edits, the file itself is no
    // original of its own.
    fs::copy_file(fx::sample("iphone4-gps-be.jpg"), edit + "/sub/b.jpg");
    tool::Run named = run({"copy", "--from", edit + "/sub", "-i", edit + "/sub/b.png", orig + "/../edit/a.png"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "ravelin: " + orig + "/../edit/a.png: no original of a.png in " + edit +
                             "/sub/ (a with an image extension)\n");
    EXPECT_STREQ(ravelin_get((edit + "/sub/b.png").c_str(), "Make"), "Apple");
    EXPECT_STREQ(ravelin_get((edit + "/a.png").c_str(), "Make"), "");
}
