// The tool over a small photo archive: directory walks, the record forms,
// worker processes, output directories and the exit statuses.
#include <gtest/gtest.h>
#include <ravelin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "tool_run.h"

using tool::run;
namespace fs = std::filesystem;

namespace {

// root/
//   a/x.jpg         the Canon sample, Artist "Caf\xe9" (Latin-1)
//   b/sub/y.jpg     the iPhone sample (GPS)
//   b/x.jpg         the Nikon sample (GPS), same name as a/x.jpg
//   b/loop -> ..    a link back up: walked once even with -L
//   broken-1.jpg    fails to load (a start-of-image marker, then nothing)
//   c.png           a PNG whose Comment holds a comma, quotes and a newline
//   link -> ../outside (holds z.jpg): only with -L
//   notes.txt       not an image: skipped in a walk
struct Archive {
    std::string root = fx::temp_path("archive");
    Archive() {
        fs::create_directories(root + "/a");
        fs::create_directories(root + "/b/sub");
        fs::create_directories(fx::temp_path("outside"));
        EXPECT_EQ(ravelin_set(fx::sample("canon-a20.jpg").c_str(), (root + "/a/x.jpg").c_str(),
                              "Artist", "Caf\xe9"),
                  1);
        fs::copy_file(fx::sample("iphone4-gps-be.jpg"), root + "/b/sub/y.jpg");
        fs::copy_file(fx::sample("nikon-coolpix-gps.jpg"), root + "/b/x.jpg");
        fs::create_directory_symlink("..", root + "/b/loop");
        fx::write_file(root + "/broken-1.jpg", {0xFF, 0xD8, 0x00, 0x00});
        EXPECT_EQ(ravelin_set(fx::sample("text-chunks.png").c_str(), (root + "/c.png").c_str(),
                              "Comment", "a,\"b\"\nc"),
                  1);
        fs::copy_file(fx::sample("rgb24.bmp"), fx::temp_path("outside/z.bmp"));
        fs::create_directory_symlink(fx::temp_path("outside"), root + "/link");
        fx::write_file(root + "/notes.txt", fx::bytes("not an image\n"));
    }
    std::string operator()(const std::string &rel) const { return root + "/" + rel; }
};

const Archive &archive() {
    static Archive a;
    return a;
}

// The "file" member of each line of JSON Lines output, in order.
// An environment variable set for the tool runs of one scope, then put back.
struct EnvFor {
    std::string name;
    bool had;
    std::string old;
    EnvFor(const char *n, const std::string &value) : name(n), had(getenv(n) != nullptr), old(had ? getenv(n) : "") {
        setenv(n, value.c_str(), 1);
    }
    ~EnvFor() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

std::vector<std::string> files_of(const std::string &out) {
    std::vector<std::string> files;
    for (std::size_t p = 0; (p = out.find("{\"file\":\"", p)) != std::string::npos;) {
        p += 9;
        files.push_back(out.substr(p, out.find('"', p) - p));
    }
    return files;
}

std::string corrupt(const std::string &path) {
    return "{\"file\":\"" + path + "\",\"error\":\"corrupt JPEG: " + path + "\"}";
}

}  // namespace

TEST(Archive, WalksDirectoriesSortedSkippingWhatIsNoImage) {
    const Archive &t = archive();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;
    } cases[] = {
        {{"read", t.root}, {t("broken-1.jpg"), t("c.png")}},
        {{"read", "-r", t.root}, {t("a/x.jpg"), t("b/sub/y.jpg"), t("b/x.jpg"), t("broken-1.jpg"), t("c.png")}},
        {{"read", "-r", "-L", t.root},
         {t("a/x.jpg"), t("b/sub/y.jpg"), t("b/x.jpg"), t("broken-1.jpg"), t("c.png"), t("link/z.bmp")}},
        {{"read", "-r", "--ext", "PNG,bmp", "-L", t.root}, {t("c.png"), t("link/z.bmp")}},
        // Named files are never skipped or filtered; the order is the arguments'.
        {{"read", "--ext", "png", t("notes.txt"), t("b/x.jpg")}, {t("notes.txt"), t("b/x.jpg")}},
    };
    for (const Case &c : cases) {
        tool::Run r = run(c.args);
        EXPECT_EQ(files_of(r.out), c.files) << c.args[1];
    }
    tool::Run named = run({"read", t("notes.txt")});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, "{\"file\":\"" + t("notes.txt") + "\",\"error\":\"unsupported image format: " +
                             t("notes.txt") + "\"}\n");
}

TEST(Archive, RecordFormsOfGetAndGps) {
    const Archive &t = archive();
    std::string y = t("b/sub/y.jpg"), x = t("b/x.jpg");
    std::string no_comment = "\"error\":\"unknown tag 'Comment'\"";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
        int files = 5;  // the number of records, for the closing count
        int failed = 1;
    } cases[] = {
        // JSON Lines: values as strings, absent tags left out, a failure in
        // place. Comment names no tag: only a PNG keyword answers it, and
        // the JPEGs say so beside their answers.
        {{"get", "-r", t.root, "-t", "Make", "--tag", "Artist", "-t", "Comment"},
         "{\"file\":\"" + t("a/x.jpg") + "\",\"Make\":\"Canon\",\"Artist\":\"Caf\xc3\xa9\"," + no_comment + "}\n"
         "{\"file\":\"" + y + "\",\"Make\":\"Apple\"," + no_comment + "}\n"
         "{\"file\":\"" + x + "\",\"Make\":\"NIKON\"," + no_comment + "}\n" +
             corrupt(t("broken-1.jpg")) + "\n"
             "{\"file\":\"" + t("c.png") + "\",\"Comment\":\"a,\\\"b\\\"\\nc\"}\n",
         2, 5, 4},
        {{"get", "-r", t.root, "-t", "Make", "--tag", "Artist"},
         "{\"file\":\"" + t("a/x.jpg") + "\",\"Make\":\"Canon\",\"Artist\":\"Caf\xc3\xa9\"}\n"
         "{\"file\":\"" + y + "\",\"Make\":\"Apple\"}\n"
         "{\"file\":\"" + x + "\",\"Make\":\"NIKON\"}\n" +
             corrupt(t("broken-1.jpg")) + "\n"
             "{\"file\":\"" + t("c.png") + "\"}\n",
         1},
        // The last argument is the tag when -t is not given.
        {{"get", t("a/x.jpg"), x, "Model"},
         "{\"file\":\"" + t("a/x.jpg") + "\",\"Model\":\"Canon PowerShot A20\"}\n"
         "{\"file\":\"" + x + "\",\"Model\":\"COOLPIX P6000\"}\n",
         0},
        // CSV: a header, RFC 4180 quoting, Latin-1 read as such.
        {{"get", "-r", t.root, "--tags", "Make,Artist,Comment", "--csv"},
         "file,Make,Artist,Comment,error\n" + t("a/x.jpg") + ",Canon,Caf\xc3\xa9,,unknown tag 'Comment'\n" + y +
             ",Apple,,,unknown tag 'Comment'\n" + x + ",NIKON,,,unknown tag 'Comment'\n" + t("broken-1.jpg") +
             ",,,,corrupt JPEG: " + t("broken-1.jpg") + "\n" + t("c.png") + ",,,\"a,\"\"b\"\"\nc\",\n",
         2, 5, 4},
        {{"get", "--tsv", "-t", "Comment", "-t", "Make", t("c.png"), x},
         "file\tComment\tMake\terror\n" + t("c.png") + "\t\"a,\"\"b\"\"\nc\"\t\t\n" + x +
             "\t\tNIKON\tunknown tag 'Comment'\n",
         2, 2, 1},
        {{"gps", "-r", t("b")},
         "{\"file\":\"" + y + "\",\"lat\":41.853000,\"lng\":12.488833}\n"
         "{\"file\":\"" + x + "\",\"lat\":43.467448,\"lng\":11.885127}\n",
         0},
        {{"gps", "--csv", t("a/x.jpg"), x},
         "file,lat,lng,altitude,error\n" + t("a/x.jpg") + ",,,,\n" + x + ",43.467448,11.885127,,\n", 0},
        {{"gps", "--json", t("a/x.jpg"), t("broken-1.jpg")},
         "[\n{\"file\":\"" + t("a/x.jpg") + "\"},\n" + corrupt(t("broken-1.jpg")) + "\n]\n", 1, 2},
    };
    for (const Case &c : cases) {
        tool::Run r = run(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.err, c.status ? "ravelin: " + std::to_string(c.failed) + " of " + std::to_string(c.files) +
                                        " files failed\n"
                                  : "")
            << c.args[1];
    }
    // More tags than one reading of a file answers: the last ones still count.
    std::string tags;
    for (int n = 0; n < 300; n++) tags += "Artist,";
    EXPECT_EQ(run({"get", "--tags", tags + "Make", x}).out, "{\"file\":\"" + x + "\",\"Make\":\"NIKON\"}\n");
}

TEST(Archive, ReadJsonArrayAndEmptyRuns) {
    const Archive &t = archive();
    tool::Run lines = run({"read", t.root});
    tool::Run array = run({"read", "--json", t.root});
    EXPECT_EQ(array.status, 1);
    std::size_t cut = lines.out.find('\n');
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(array.out, "[\n" + lines.out.substr(0, cut) + ",\n" + lines.out.substr(cut + 1, lines.out.size() - cut - 2) + "\n]\n");

    // A walk that finds no image prints an empty array and succeeds.
    std::string empty = fx::temp_path("no-images");
    fs::create_directories(empty);
    fx::write_file(empty + "/a.txt", fx::bytes("text"));
    tool::Run none = run({"read", "--json", "-r", empty});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "[]\n");
    EXPECT_EQ(run({"read", empty}).out, "");
}

TEST(Archive, WorkersKeepTheInputOrder) {
    // More files than a handful, so that the default uses several workers;
    // some in nested directories, which the walk reaches while the first
    // files are already at work.
    std::string dir = fx::temp_path("many");
    fs::create_directories(dir);
    std::vector<std::string> samples = fx::all_samples();
    for (int i = 0; i < 60; i++) {
        char name[48];
        std::string sub = i % 3 ? "" : "/d" + std::to_string(i / 20) + (i % 2 ? "/e" : "");
        std::snprintf(name, sizeof name, "/%02d%s", i, fs::path(samples[i % samples.size()]).extension().c_str());
        fs::create_directories(dir + sub);
        fs::copy_file(samples[i % samples.size()], dir + sub + name);
    }
    fx::write_file(dir + "/33.jpg", {0xFF, 0xD8, 0x00, 0x00});  // one that fails to load
    tool::Run one = run({"read", "-r", "-j", "1", dir});
    ASSERT_EQ(files_of(one.out).size(), 61u);
    ASSERT_EQ(one.status, 1);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"read", "-r", "-j", "7", dir}, {"read", "-r", dir}}) {
        tool::Run r = run(args);
        EXPECT_EQ(r.out, one.out) << args[1];
        EXPECT_EQ(r.status, one.status);
        EXPECT_EQ(r.err, one.err);
    }
    tool::Run csv1 = run({"get", "-r", "-j", "1", "--csv", "-t", "Make", dir});
    EXPECT_EQ(run({"get", "-r", "-j", "5", "--csv", "-t", "Make", dir}).out, csv1.out);
}

// A tree of 40 copies of one photo, half of them a directory down, and
// what -j 1 prints for it.
std::string forty_photos(const std::string &name, tool::Run *one) {
    std::string dir = fx::temp_path(name);
    fs::remove_all(dir);
    fs::create_directories(dir + "/sub");
    for (int i = 0; i < 40; i++)
        fs::copy_file(fx::sample("canon-a20.jpg"), dir + (i % 2 ? "/sub/" : "/") + std::to_string(100 + i) + ".jpg");
    *one = run({"read", "-r", "-j", "1", dir});
    return dir;
}

// The tool with calls that fail on demand (calls_fail.c) preloaded, for the
// runs of one scope. The sanitizers' runtime wants to be loaded first; the
// shim does not mind.
struct FailingCalls {
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    EnvFor preload{"LD_PRELOAD", RAVELIN_TEST_CALLS_FAIL},
        asan_order{"ASAN_OPTIONS", (asan.empty() ? "" : asan + ":") + "verify_asan_link_order=0"};
};

// When the parent can no longer wait for its processes (poll fails, as it
// may when memory runs out), the files in hand get records saying so, the
// run fails, and nothing is printed twice or out of order.
TEST(Archive, FailedWaitForWorkersFailsTheFilesInHand) {
    tool::Run one;
    std::string dir = forty_photos("poll-fails", &one);
    std::vector<std::string> all = files_of(one.out);
    ASSERT_EQ(all.size(), 40u);
    FailingCalls calls;
    for (const char *at : {"1", "3"}) {
        EnvFor fail_at("RAVELIN_TEST_POLL_FAILS_AT", at);
        tool::Run r = run({"read", "-r", "-j", "3", dir});
        EXPECT_EQ(r.status, 1) << at;
        EXPECT_EQ(r.signal, 0) << at;
        std::vector<std::string> files = files_of(r.out);
        ASSERT_LE(files.size(), all.size()) << at;
        EXPECT_TRUE(std::equal(files.begin(), files.end(), all.begin())) << at;
        EXPECT_NE(r.out.find("cannot wait for the worker processes: Cannot allocate memory"), std::string::npos) << at;
        // Files the walk had not given yet are not silently left out.
        if (files.size() < all.size()) {
            EXPECT_NE(r.err.find("directory walk stopped"), std::string::npos) << at;
        }
    }
}

// When no worker process can be started (fork fails once the walk has its
// own), the files are done in the parent, as -j 1 would do them.
TEST(Archive, NoWorkerProcessMeansTheWorkIsDoneHere) {
    tool::Run one;
    std::string dir = forty_photos("fork-fails", &one);
    ASSERT_EQ(one.status, 0);
    FailingCalls calls;
    EnvFor fail_at("RAVELIN_TEST_FORK_FAILS_AT", "2");
    tool::Run r = run({"read", "-r", "-j", "3", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, one.out);
}

// Outputs stay inside -o DIR: a symbolic link in DIR's subtree that leads
// out of it is refused, dry run included, and nothing is made outside; one
// that stays inside is followed.
TEST(Archive, OutputsStayInsideTheOutputDirectory) {
    std::string src = fx::temp_path("link-src"), out = fx::temp_path("link-out"), away = fx::temp_path("link-away");
    fs::remove_all(src), fs::remove_all(out), fs::remove_all(away);
    fs::create_directories(src + "/a");
    fs::create_directories(src + "/b");
    fs::create_directories(away);
    fs::copy_file(fx::sample("canon-a20.jpg"), src + "/a/x.jpg");
    fs::copy_file(fx::sample("canon-a20.jpg"), src + "/b/x.jpg");
    // src/a mirrors to out/<src>/a: that directory, a link out of out; and
    // src/b to a link to a directory inside out.
    fs::create_directories(out + src);
    fs::create_directories(out + "/inside");
    fs::create_directory_symlink(away, out + src + "/a");
    fs::create_directory_symlink(out + "/inside", out + src + "/b");
    std::string a = src + "/a/x.jpg", b = src + "/b/x.jpg";
    std::string refused = "ravelin: " + a + ": " + out + a + " would leave " + out +
                          " (a symbolic link on its way leads out of it)\n";
    for (const char *cmd : {"strip", "set"}) {
        std::vector<std::string> args = {cmd, "-o", out};
        if (std::string(cmd) == "set") args.insert(args.end(), {"-e", "Artist", "X"});
        args.insert(args.end(), {a, b});
        std::vector<std::string> dry = args;
        dry.insert(dry.begin() + 1, "-n");
        tool::Run d = run(dry);
        EXPECT_EQ(d.status, 1) << cmd;
        EXPECT_EQ(d.err, refused) << cmd;
        EXPECT_EQ(d.out, b + " -> " + out + b + "\n") << cmd;
        tool::Run r = run(args);
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_EQ(r.err, refused) << cmd;
        EXPECT_TRUE(fs::is_empty(away)) << cmd;
        EXPECT_TRUE(fs::exists(out + "/inside/x.jpg")) << cmd;
        fs::remove(out + "/inside/x.jpg");
    }
    // Deeper: the directories an output needs are not made through the link.
    fs::create_directories(src + "/a/deep");
    fs::rename(src + "/a/x.jpg", src + "/a/deep/x.jpg");
    EXPECT_EQ(run({"strip", "-o", out, src + "/a/deep/x.jpg"}).status, 1);
    EXPECT_TRUE(fs::is_empty(away));
}

TEST(Archive, WritesIntoAnOutputDirectoryMirroringPaths) {
    const Archive &t = archive();
    std::string out = fx::temp_path("publish");
    auto mirrored = [&](const std::string &rel) { return out + t(rel); };  // t() is absolute
    std::string broken_err = "ravelin: " + t("broken-1.jpg") + ": corrupt JPEG: " + t("broken-1.jpg") + "\n";

    tool::Run dry = run({"strip", "-n", "-o", out, "-r", t.root});
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.out, t("a/x.jpg") + " -> " + mirrored("a/x.jpg") + "\n" + t("b/sub/y.jpg") + " -> " +
                           mirrored("b/sub/y.jpg") + "\n" + t("b/x.jpg") + " -> " + mirrored("b/x.jpg") +
                           "\n" + t("c.png") + " -> " + mirrored("c.png") + "\n");
    EXPECT_EQ(dry.err, broken_err);
    EXPECT_FALSE(fs::exists(out)) << "a dry run wrote something";

    // Inputs that mirror to one output: every one after the first is refused.
    std::string dot = t("a") + "/./x.jpg";
    tool::Run twice = run({"strip", "-n", "-o", out, t("a/x.jpg"), t("b/x.jpg"), dot, dot});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.out, t("a/x.jpg") + " -> " + mirrored("a/x.jpg") + "\n" + t("b/x.jpg") + " -> " +
                             mirrored("b/x.jpg") + "\n");
    std::string again_err = "ravelin: " + dot + ": another input already goes to " + mirrored("a/x.jpg") + "\n";
    EXPECT_EQ(twice.err, again_err + again_err);

    tool::Run wet = run({"strip", "-o", out, "-r", t.root});
    EXPECT_EQ(wet.status, 1);
    EXPECT_EQ(wet.out, "");
    EXPECT_EQ(wet.err, broken_err);
    for (const char *rel : {"a/x.jpg", "b/x.jpg", "b/sub/y.jpg", "c.png"}) {
        std::string report = ravelin_read(mirrored(rel).c_str());
        EXPECT_NE(report.find("\"count\":0}"), std::string::npos) << rel << ": " << report;
    }
    EXPECT_FALSE(fs::exists(mirrored("notes.txt")));

    // Outputs that exist stay unless -f.
    tool::Run again = run({"strip", "-o", out, t("a/x.jpg")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "ravelin: " + t("a/x.jpg") + ": " + mirrored("a/x.jpg") + " exists (-f replaces it)\n");
    EXPECT_EQ(run({"strip", "-f", "-o", out, t("a/x.jpg")}).status, 0);

    // One source's metadata onto every image of a directory; notes.txt is
    // no image and is passed over.
    std::string copied = fx::temp_path("copied");
    tool::Run cp = run({"copy", "-o", copied, fx::sample("canon-a20.jpg"), t.root});
    EXPECT_EQ(cp.status, 1);
    EXPECT_EQ(cp.err, "ravelin: " + t("broken-1.jpg") + ": copy: cannot load target " + t("broken-1.jpg") + "\n");
    EXPECT_STREQ(ravelin_get((copied + t("c.png")).c_str(), "Make"), "Canon");
    EXPECT_FALSE(fs::exists(copied + t("notes.txt")));

    // Several edits per file through -e; "..": cannot be mirrored.
    std::string tagged = fx::temp_path("tagged");
    tool::Run set = run({"set", "-r", "-o", tagged, "-e", "Artist", "Jane", "-e", "GPS:latitude", "-12.5",
                         t("b"), t("a") + "/../a/x.jpg"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.err, "ravelin: " + t("a") + "/../a/x.jpg: cannot place " + t("a") + "/../a/x.jpg under " +
                           tagged + " (give it without \"..\")\n");
    for (const char *rel : {"b/x.jpg", "b/sub/y.jpg"}) {
        std::string path = tagged + t(rel);
        EXPECT_STREQ(ravelin_get(path.c_str(), "Artist"), "Jane") << rel;
        EXPECT_EQ(std::string(ravelin_gps(path.c_str())).substr(0, 16), "{\"lat\":-12.50000") << rel;
    }
}

TEST(Archive, SetAppliesEveryEditInOneWrite) {
    std::string dir = fx::temp_path("chain");
    fs::create_directories(dir);
    std::string in = fx::sample("nikon-coolpix-gps.jpg"), out = dir + "/out.jpg";
    tool::Run r = run({"set", in, out, "Artist", "A", "Copyright", "B", "GPS:altitude", "-3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "A");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Copyright"), "B");
    EXPECT_STREQ(ravelin_gps(out.c_str()), "{\"lat\":43.467448,\"lng\":11.885127,\"altitude\":-3.00}");
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"out.jpg"}) << "a temporary file was left behind";
}

// Several edits write their output as one edit does: a pipe and standard
// output get the file, a replaced file keeps its mode, and a temporary a
// killed run left behind is no photo of a later walk.
TEST(Archive, SeveralEditsWriteAsOneEditDoes) {
    std::string dir = fx::temp_path("several");
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string in = fx::sample("canon-a20.jpg");
    const std::vector<std::string> edits = {"Artist", "A", "Make", "M"};
    auto set_to = [&](const std::string &out, const std::string &stdout_path = "") {
        std::vector<std::string> args = {"set", "-f", in, out};
        args.insert(args.end(), edits.begin(), edits.end());
        return run(args, stdout_path);
    };
    auto edited = [](const std::string &path) {
        std::string artist = ravelin_get(path.c_str(), "Artist");  // the next call reuses the text
        return artist + "/" + ravelin_get(path.c_str(), "Make");
    };

    std::string pipe = dir + "/pipe", got = dir + "/from-pipe.jpg";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A second name of the pipe ends the reader's wait should the tool
    // replace the first instead of writing to it.
    ASSERT_EQ(link(pipe.c_str(), (pipe + "-2").c_str()), 0);
    fx::Bytes read_back;
    std::thread reader([&] { read_back = fx::read_file(pipe); });
    tool::Run r = set_to(pipe);
    int unblock = open((pipe + "-2").c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
    fx::write_file(got, read_back);
    EXPECT_EQ(edited(got), "A/M");

    std::string captured = dir + "/stdout.jpg";
    r = set_to("/dev/stdout", captured);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(edited(captured), "A/M");

    std::string kept = dir + "/kept.jpg";
    fs::copy_file(in, kept);
    chmod(kept.c_str(), 0640);
    EXPECT_EQ(set_to(kept).status, 0);
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0640));
    EXPECT_EQ(edited(kept), "A/M");

    std::string walked = dir + "/walked";
    fs::create_directories(walked);
    fs::copy_file(in, walked + "/x.jpg");
    fs::copy_file(in, walked + "/.x.jpg.ravelin-a8Zq0c");
    EXPECT_EQ(files_of(run({"get", "-t", "Make", walked}).out), std::vector<std::string>{walked + "/x.jpg"});
}

// A dry run says what the real run says, and writes nothing: its verdict
// on keys, values and where the output goes is the real run's.
TEST(Archive, DryRunRefusesWhatTheRealRunRefuses) {
    std::string dir = fx::temp_path("dry");
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string jpg = fx::sample("canon-a20.jpg"), out = dir + "/out.jpg", in_the_way = dir + "/file";
    fx::write_file(in_the_way, fx::bytes("x"));
    std::string nowhere = dir + "/missing/out.jpg";
    struct Case {
        std::vector<std::string> args;  // the output is the first argument after IN
        std::string output;             // what is written, "" nothing
    } cases[] = {
        {{"set", jpg, out, "Mkae", "x"}, ""},
        {{"set", jpg, out, "Artist", "A", "GPS:latitude", "91"}, ""},
        {{"set", jpg, out, "Artist", "A", "ExposureTime", "abc"}, ""},
        {{"remove", jpg, out, "Artist", "NoSuchKey"}, ""},
        {{"set", jpg, nowhere, "Artist", "A"}, ""},
        {{"strip", jpg, nowhere}, ""},
        {{"set", jpg, dir, "Artist", "A"}, ""},
        {{"set", "-o", in_the_way + "/sub", "-e", "Artist", "A", jpg}, ""},
        {{"set", jpg, out, "Artist", "A", "Make", "M"}, out},
        {{"remove", "-o", dir + "/new/deeper", "-k", "Make", "-k", "GPS", jpg}, dir + "/new/deeper" + jpg},
    };
    for (const Case &c : cases) {
        std::vector<std::string> dry = c.args;
        dry.insert(dry.begin() + 1, "-n");
        tool::Run d = run(dry), w = run(c.args);
        std::string shown = c.args[0] + " " + c.args.back();
        EXPECT_EQ(d.status, w.status) << shown << ": " << w.err;
        EXPECT_EQ(d.err, w.err) << shown;
        if (c.output.empty()) {
            EXPECT_EQ(d.status, 1) << shown;
            EXPECT_EQ(d.out, "") << shown;
            EXPECT_FALSE(fs::exists(out)) << shown;
        } else {
            EXPECT_EQ(d.out, jpg + " -> " + c.output + "\n") << shown;
            EXPECT_TRUE(fs::exists(c.output)) << shown;
            fs::remove(c.output);
        }
    }
}

TEST(Archive, AnOutputNameMustSayTheFormatTheWriteGives) {
    std::string dir = fx::temp_path("names");
    fs::create_directories(dir);
    std::string jpg = fx::sample("nikon-coolpix-gps.jpg"), png = fx::sample("text-chunks.png");
    const std::string choose = " (.jpg, .jpeg, .png and .bmp choose the output format)\n";
    struct Case {
        std::vector<std::string> args;  // the output is dir + "/" + args.back()
        std::string err;                // standard error; OUT stands for the output
        std::string format;             // what is written; "" nothing
    } cases[] = {
        // TIFF is written only from a TIFF
        {{"set", jpg, "Artist", "A", "out.tif"},
         "ravelin: OUT: .tif says TIFF, but this write gives JPEG, the format of " + jpg + choose, ""},
        {{"strip", jpg, "out.GIF"}, "ravelin: OUT: ravelin does not write GIF" + choose, ""},
        {{"strip", "-n", jpg, "dry.heic"}, "ravelin: OUT: ravelin does not write HEIF" + choose, ""},
        // another name of the input's format, which the output gets
        {{"strip", jpg, "out.jpe"}, "", "jpeg"},
        {{"strip", png, "png.jpe"},
         "ravelin: OUT: .jpe says JPEG, but this write gives PNG, the format of " + png + choose, ""},
        // copy writes the pixels of its target, and so its format
        {{"copy", jpg, png, "copy.dib"},
         "ravelin: OUT: .dib says BMP, but this write gives PNG, the format of " + png + choose, ""},
        {{"strip", png, "out.jpg"}, "", "jpeg"},
        {{"strip", jpg, "noext"}, "", "jpeg"},
        {{"strip", png, "out.bak"},
         "ravelin: warning: OUT: .bak is no format ravelin writes; it gets the format of " + png + "\n", "png"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        std::string out = dir + "/" + args.back();
        args.back() = out;
        if (args[0] == "set") std::rotate(args.begin() + 2, args.end() - 1, args.end());
        tool::Run r = run(args);
        std::string err = c.err;
        for (std::size_t p = err.find("OUT"); p != std::string::npos; p = err.find("OUT", p)) err.replace(p, 3, out);
        EXPECT_EQ(r.status, c.format.empty() ? 1 : 0) << out;
        EXPECT_EQ(r.err, err);
        if (c.format.empty()) {
            EXPECT_FALSE(fs::exists(out)) << out;
        } else {
            EXPECT_NE(std::string(ravelin_read(out.c_str())).find("\"format\":\"" + c.format + "\""),
                      std::string::npos)
                << out;
        }
    }
}

TEST(Archive, RemoveTakesSeveralKeysInOneWrite) {
    std::string dir = fx::temp_path("remove");
    fs::create_directories(dir);
    std::string geotagged = dir + "/geotagged.jpg", out = dir + "/public.jpg";
    ASSERT_EQ(ravelin_set(fx::sample("nikon-coolpix-gps.jpg").c_str(), geotagged.c_str(), "Artist", "Jane"), 1);
    ASSERT_STRNE(ravelin_gps(geotagged.c_str()), "");

    tool::Run r = run({"remove", geotagged, out, "GPS", "Artist"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_STREQ(ravelin_gps(out.c_str()), "");
    EXPECT_STREQ(ravelin_last_error(), "");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Artist"), "");
    EXPECT_STREQ(ravelin_get(out.c_str(), "Model"), "COOLPIX P6000") << "removed more than asked";
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"geotagged.jpg", "public.jpg"})) << "a temporary file was left behind";

    // Under an output directory the keys come with -k, and every argument is a path.
    std::string pub = fx::temp_path("remove-publish");
    const Archive &t = archive();
    tool::Run dry = run({"remove", "-n", "-o", pub, "-r", "-k", "GPS", t("b")});
    EXPECT_EQ(dry.out, t("b/sub/y.jpg") + " -> " + pub + t("b/sub/y.jpg") + "\n" + t("b/x.jpg") + " -> " + pub +
                           t("b/x.jpg") + "\n");
    EXPECT_FALSE(fs::exists(pub)) << "a dry run wrote something";
    tool::Run many = run({"remove", "-o", pub, "-r", "-k", "GPS", "--key", "Model", t("b")});
    EXPECT_EQ(many.status, 0) << many.err;
    for (const char *rel : {"b/x.jpg", "b/sub/y.jpg"}) {
        std::string path = pub + t(rel);
        EXPECT_STREQ(ravelin_gps(path.c_str()), "") << rel;
        EXPECT_STREQ(ravelin_get(path.c_str(), "Model"), "") << rel;
        EXPECT_STRNE(ravelin_get(path.c_str(), "Make"), "") << rel;
    }
}

TEST(Archive, PlainGetEscapesControlCharactersOnlyOnATerminal) {
    std::string path = fx::temp_path("controls.png");
    std::string value = "a\x1b[31mb\tc\x7f\xc2\x9b\xff\xc3\xa9";  // ESC, tab, DEL, C1 CSI, a stray byte, é
    // Text neither UTF-8 nor Latin-1, which set refuses to write, as a file may hold it.
    fx::write_file(path, fx::png_with({fx::text_chunk("Comment", value)}));
    tool::Run term = tool::run_on_terminal({"get", path, "Comment"});
    EXPECT_EQ(term.status, 0);
    EXPECT_EQ(term.out, "a\\x1b[31mb\\tc\\x7f\\u009b\\xff\xc3\xa9\n");
    tool::Run piped = run({"get", path, "Comment"});
    EXPECT_EQ(piped.out, value + "\n");
}

TEST(Archive, OnlyForceReplacesAFileThatIsNotTheInput) {
    // a.jpg the Canon photo, b.jpg the Nikon one; OUT forms of a forgotten -o.
    std::string canon = fx::sample("canon-a20.jpg"), nikon = fx::sample("nikon-coolpix-gps.jpg");
    struct Case {
        std::vector<std::string> args;  // "a" and "b" stand for the two photos
        int status;
        std::string err;                // its first line; "B" stands for b's path
        const char *a_make, *b_make;    // Make of each afterwards
        bool b_edited;                  // b's Artist is Jane afterwards
    } cases[] = {
        {{"set", "-e", "Artist", "Jane", "a", "b"}, 2, "ravelin: set: -e needs -o DIR or -i\n", "Canon", "NIKON", false},
        {{"remove", "-k", "GPS", "a", "b"}, 2, "ravelin: remove: -k needs -o DIR or -i\n", "Canon", "NIKON", false},
        {{"set", "a", "b", "Artist", "Jane"}, 1, "ravelin: B exists (-f replaces it)\n", "Canon", "NIKON", false},
        {{"strip", "a", "b"}, 1, "ravelin: B exists (-f replaces it)\n", "Canon", "NIKON", false},
        {{"strip", "-n", "a", "b"}, 1, "ravelin: B exists (-f replaces it)\n", "Canon", "NIKON", false},
        {{"copy", "b", "a", "b"}, 1, "ravelin: B exists (-f replaces it)\n", "Canon", "NIKON", false},
        {{"set", "-f", "a", "b", "Artist", "Jane"}, 0, "", "Canon", "Canon", true},
        // in place, by its own name or another
        {{"set", "b", "b", "Artist", "Jane"}, 0, "", "Canon", "NIKON", true},
        {{"set", "b", "./b", "Artist", "Jane"}, 0, "", "Canon", "NIKON", true},
        {{"set", "-i", "-e", "Artist", "Jane", "b"}, 0, "", "Canon", "NIKON", true},
        {{"remove", "--in-place", "-k", "Make", "a", "b"}, 0, "", "", "", false},
        {{"strip", "-i", "-n", "b"}, 0, "", "Canon", "NIKON", false},
        // no file is replaced by writing to a device
        {{"strip", "a", "/dev/null"}, 0, "", "Canon", "NIKON", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string dir = fx::temp_path("force-" + std::to_string(n++));
        fs::create_directories(dir);
        std::string a = dir + "/a.jpg", b = dir + "/b.jpg";
        fs::copy_file(canon, a);
        fs::copy_file(nikon, b);
        std::vector<std::string> args = c.args;
        for (std::string &x : args) {
            if (x == "a" || x == "b") x = (x == "a" ? a : b);
            if (x == "./b") x = dir + "/./b.jpg";
        }
        tool::Run r = run(args);
        std::string err = c.err;
        if (err.starts_with("ravelin: B ")) err.replace(9, 1, b);
        std::string shown = c.args[0] + " " + c.args[1] + " " + c.args[2];
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), err) << shown;
        EXPECT_STREQ(ravelin_get(a.c_str(), "Make"), c.a_make) << shown;
        EXPECT_STREQ(ravelin_get(b.c_str(), "Make"), c.b_make) << shown;
        EXPECT_EQ(std::string(ravelin_get(b.c_str(), "Artist")), c.b_edited ? "Jane" : "") << shown;
        if (c.status != 0) {
            EXPECT_TRUE(fx::read_file(b) == fx::read_file(nikon)) << shown << ": b.jpg changed";
        }
    }
    // A dry run in place names each file as its own output.
    std::string dir = fx::temp_path("force-0");
    EXPECT_EQ(run({"strip", "-i", "-n", dir + "/a.jpg"}).out, dir + "/a.jpg -> " + dir + "/a.jpg\n");
}

// What a walk takes: every file whose content or extension says image, an
// error record for each the library cannot read; text, sidecars and the
// writers' temporaries stay out.
TEST(Archive, WalksAccountForEveryImage) {
    std::string root = fx::temp_path("mixed");
    fs::create_directories(root);
    auto at = [&](const std::string &name) { return root + "/" + name; };
    fx::write_file(at("a.heic"), fx::bytes(std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)));
    fx::write_file(at("b.TIF"), fx::bytes(std::string("II*\0\x08\0\0\0", 8)));
    fx::write_file(at("c.jpg"), fx::bytes("a page of text\n"));
    fx::write_file(at("d.dat"), fx::tiny_png());
    fx::write_file(at("e"), fx::bytes(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)));
    fx::write_file(at("g.gif"), fx::bytes("GIF89a\1\0\1\0"));
    fx::write_file(at("notes.txt"), fx::bytes("not an image\n"));
    fx::write_file(at("d.xmp"), fx::bytes("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"));
    fx::write_file(at(".f.jpg.ravelin-a8Zq0c"), fx::tiny_jpeg());
    // HEIF, TIFF and WebP are read (these hold no Make); GIF is refused by name.
    tool::Run get = run({"get", root, "-t", "Make"});
    EXPECT_EQ(get.out, "{\"file\":\"" + at("a.heic") + "\"}\n{\"file\":\"" + at("b.TIF") + "\"}\n{\"file\":\"" +
                           at("c.jpg") + "\",\"error\":\"unsupported image format: " + at("c.jpg") +
                           "\"}\n{\"file\":\"" + at("d.dat") + "\"}\n{\"file\":\"" + at("e") + "\"}\n{\"file\":\"" +
                           at("g.gif") + "\",\"error\":\"unsupported format: GIF: " + at("g.gif") + "\"}\n");
    EXPECT_EQ(get.status, 1);
    EXPECT_EQ(get.err, "ravelin: 2 of 6 files failed\n");

    // A publishing run leaves no image out without a word.
    tool::Run strip = run({"strip", "-o", fx::temp_path("mixed-out"), root});
    EXPECT_EQ(strip.status, 1);
    for (const char *name : {"a.heic", "b.TIF", "c.jpg", "e", "g.gif"})
        EXPECT_NE(strip.err.find(at(name)), std::string::npos) << name << "\n" << strip.err;
    std::vector<std::string> written;
    for (const auto &e : fs::recursive_directory_iterator(fx::temp_path("mixed-out")))
        if (e.is_regular_file()) written.push_back(e.path().filename());
    EXPECT_EQ(written, std::vector<std::string>{"d.dat"});
}
