// The output file: replaced whole or not at all, attributes kept, links
// replaced rather than written through, pipes written directly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "fixtures.h"
#include "ravelin.h"
#include "write/write.h"

using namespace ravelin;
using fx::Bytes;

namespace {

namespace fs = std::filesystem;

// A fresh directory of its own for one test.
std::string fresh_dir(const std::string &name) {
    std::string d = fx::temp_path(name);
    fs::remove_all(d);
    fs::create_directory(d);
    return d;
}

// The temporaries a write left in dir.
std::vector<std::string> leftovers(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".ravelin-") != std::string::npos)
            out.push_back(e.path().filename().string());
    return out;
}

int32_t write_bytes(const std::string &path, const Bytes &b) {
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    return write_output(default_ctx(), path.c_str(), b.data(), b.size());
}

struct Child {
    int status = 0;  // as waitpid gives it
    std::string text;  // what the child wrote to its pipe
};

// Runs fn in a forked child, which writes its text to a pipe and exits with
// fn's result; file-size limits and dropped privileges stay in the child.
Child in_child(const std::function<int(std::string *)> &fn) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::string text;
        int r = fn(&text);
        (void)!write(p[1], text.data(), text.size());
        _exit(r);
    }
    close(p[1]);
    Child c;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) c.text.append(buf, static_cast<size_t>(n));
    close(p[0]);
    waitpid(pid, &c.status, 0);
    return c;
}

void limit_file_size(rlim_t bytes) {
    rlimit r{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &r);
}

}  // namespace

// set with output == input on a full disk, of one edit or several: the
// call fails, the input is byte for byte what it was, and no temporary is
// left behind.
TEST(Output, FullDiskInPlaceKeepsTheInput) {
    std::string dir = fresh_dir("full");
    std::string photo = dir + "/photo.jpg";
    Bytes before = fx::read_file(fx::sample("canon-a20.jpg"));
    fx::write_file(photo, before);
    Child c = in_child([&](std::string *text) {
        std::signal(SIGXFSZ, SIG_IGN);
        limit_file_size(4096);
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        int r = ravelin_set(photo.c_str(), photo.c_str(), "Artist", "x");
        // Several edits take the same way out.
        const ravelin_edit_op ops[] = {{RAVELIN_EDIT_SET, "Artist", "x"}, {RAVELIN_EDIT_REMOVE, "GPS", nullptr}};
        std::string single = default_ctx().err;
        r += ravelin_edit(photo.c_str(), photo.c_str(), ops, 2);
        *text = single == default_ctx().err ? single : single + " | " + default_ctx().err;
        return r;
    });
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(WEXITSTATUS(c.status), 0);
    EXPECT_EQ(c.text, "cannot write " + photo + ": File too large");
    EXPECT_EQ(fx::read_file(photo), before);
    EXPECT_TRUE(leftovers(dir).empty());
}

// Killed in the middle of writing (SIGXFSZ's default action): the old
// output is whole, the temporary is recognisable beside it, and the next
// write succeeds with the leftover still there.
TEST(Output, KilledWriteKeepsOldOutputAndLeftoverIsHarmless) {
    std::string dir = fresh_dir("killed");
    std::string out = dir + "/out.jpg";
    fx::write_file(out, fx::bytes("old contents"));
    Bytes big(64 * 1024, 'n');
    Child c = in_child([&](std::string *) {
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        std::signal(SIGXFSZ, SIG_DFL);
        limit_file_size(1000);
        return write_output(default_ctx(), out.c_str(), big.data(), big.size());
    });
    ASSERT_TRUE(WIFSIGNALED(c.status));
    EXPECT_EQ(WTERMSIG(c.status), SIGXFSZ);
    EXPECT_EQ(fx::str(fx::read_file(out)), "old contents");
    auto left = leftovers(dir);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".out.jpg.ravelin-", 0), 0u) << left[0];
    EXPECT_EQ(left[0].size(), std::string(".out.jpg.ravelin-XXXXXX").size());

    ASSERT_EQ(write_bytes(out, big), 1) << default_ctx().err;
    EXPECT_EQ(fx::read_file(out), big);
    EXPECT_EQ(leftovers(dir), left);
}

// A directory the process may not write in fails the call and leaves the
// file alone, also when the file itself is writable. Root ignores directory
// permissions, so a root test run drops to nobody in the child first.
TEST(Output, UnwritableDirectoryFailsCleanly) {
    std::string dir = fresh_dir("ro");
    std::string file = dir + "/f.png";
    fx::write_file(file, fx::bytes("old"));
    chmod(file.c_str(), 0666);
    chmod(dir.c_str(), 0555);
    chmod(fx::temp_dir().c_str(), 0711);  // nobody may pass through to dir
    Child c = in_child([&](std::string *text) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            *text = "skip";
            return 2;
        }
        Bytes b = fx::bytes("new");
        int r = write_bytes(file, b);
        *text = default_ctx().err;
        return r;
    });
    chmod(dir.c_str(), 0755);
    if (c.text == "skip") GTEST_SKIP() << "cannot drop root privileges";
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(WEXITSTATUS(c.status), 0);
    EXPECT_EQ(c.text, "cannot write " + file + ": its directory is not writable (Permission denied)");
    EXPECT_EQ(fx::str(fx::read_file(file)), "old");
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST(Output, PermissionBitsKeptAndNewFilesFollowTheUmask) {
    std::string dir = fresh_dir("mode");
    std::string old = dir + "/private.jpg", fresh = dir + "/new.jpg";
    fx::write_file(old, fx::bytes("old"));
    chmod(old.c_str(), 0600);
    mode_t mask = umask(027);
    ASSERT_EQ(write_bytes(old, fx::bytes("new")), 1) << default_ctx().err;
    ASSERT_EQ(write_bytes(fresh, fx::bytes("new")), 1) << default_ctx().err;
    umask(mask);
    EXPECT_STREQ(default_ctx().err, "junk");  // write_output leaves a success's text to its caller
    struct stat st{};
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(fx::str(fx::read_file(old)), "new");
}

// A link to a regular file is replaced, its target untouched; a link into
// /proc/self/fd (what /dev/stdout is) names an open file and is written
// through, staying a link.
TEST(Output, LinksAreReplacedNotWrittenThrough) {
    std::string dir = fresh_dir("links");
    std::string target = dir + "/target.jpg", link = dir + "/link.jpg";
    fx::write_file(target, fx::bytes("target"));
    fs::create_symlink("target.jpg", link);
    ASSERT_EQ(write_bytes(link, fx::bytes("new")), 1) << default_ctx().err;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(fx::str(fx::read_file(link)), "new");
    EXPECT_EQ(fx::str(fx::read_file(target)), "target");

    std::string real = dir + "/real.jpg", stdout_like = dir + "/stdout";
    fx::write_file(real, fx::bytes("old"));
    int fd = open(real.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(fd), stdout_like);
    ASSERT_EQ(write_bytes(stdout_like, fx::bytes("through")), 1) << default_ctx().err;
    close(fd);
    EXPECT_TRUE(fs::is_symlink(stdout_like));
    EXPECT_EQ(fx::str(fx::read_file(real)), "through");
}

// A pipe cannot be replaced: it gets the bytes and stays a pipe. Missing
// directories and directories in the output's place fail with the reason.
TEST(Output, NonRegularOutputsAreWrittenDirectly) {
    std::string dir = fresh_dir("fifo");
    std::string fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes big(200000, 'p'), got;
    std::thread reader([&] { got = fx::read_file(fifo); });
    int32_t r = write_bytes(fifo, big);
    reader.join();
    EXPECT_EQ(r, 1) << default_ctx().err;
    EXPECT_EQ(got, big);
    struct stat st{};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    EXPECT_EQ(write_bytes(dir + "/no-such-dir/out.jpg", big), 0);
    EXPECT_EQ(std::string(default_ctx().err), "cannot write " + dir + "/no-such-dir/out.jpg: No such file or directory");
    EXPECT_EQ(write_bytes(dir, big), 0);
    EXPECT_EQ(std::string(default_ctx().err), "cannot write " + dir + ": Is a directory");
    EXPECT_TRUE(leftovers(dir).empty());
}
