// The functions that take a directory's descriptor and a name against the
// path functions: for the same file, the same answers, error texts and
// codes, with the name where the path stood; names resolved as openat(2)
// resolves them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"

namespace {

struct Answer {
    std::string text;
    std::string err;
    int32_t code;
    bool operator==(const Answer &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Answer &a) {
    return os << "text '" << a.text.substr(0, 300) << "', error '" << a.err << "', code " << a.code;
}

// A call's text (or its answers, one a line, and its return) and its error.
using Call = std::function<std::string()>;
Answer answer(const Call &call) {
    ravelin_set_option(0, 0);  // a stale error text that every call replaces or clears
    std::string text = call();
    return {text, ravelin_last_error(), ravelin_last_error_code()};
}

const char *const TAGS[] = {"Make", "ExposureTime", "GPSLatitude", "Keywords", "xmp", "Comment", "XPTitle"};
constexpr std::size_t NTAGS = std::size(TAGS);

std::string many(int32_t rc, const char *const *values) {
    std::string s = std::to_string(rc);
    for (std::size_t k = 0; k < NTAGS; k++) s += std::string("\n") + values[k];
    return s;
}

// The calls of one file by path and by (dir_fd, name), on the default
// context and on ctx.
struct Pair {
    const char *what;
    Call by_path, by_name;
};

std::vector<Pair> pairs(ravelin_ctx *ctx, const std::string &path, int dir, const std::string &name) {
    const char *p = path.c_str(), *n = name.c_str();
    auto get_many = [](auto fn) {
        return [fn] {
            const char *v[NTAGS];
            int32_t rc = fn(v);
            return many(rc, v);
        };
    };
    return {
        {"read", [=] { return ravelin_read(p); }, [=] { return ravelin_read_at(dir, n); }},
        {"gps", [=] { return ravelin_gps(p); }, [=] { return ravelin_gps_at(dir, n); }},
        {"get", [=] { return ravelin_get(p, "Model"); }, [=] { return ravelin_get_at(dir, n, "Model"); }},
        {"get_many", get_many([=](const char **v) { return ravelin_get_many(p, TAGS, NTAGS, v); }),
         get_many([=](const char **v) { return ravelin_get_many_at(dir, n, TAGS, NTAGS, v); })},
        {"get_typed", get_many([=](const char **v) { return ravelin_get_typed(p, TAGS, NTAGS, v); }),
         get_many([=](const char **v) { return ravelin_get_typed_at(dir, n, TAGS, NTAGS, v); })},
        {"ctx read", [=] { return ravelin_ctx_read(ctx, p); }, [=] { return ravelin_ctx_read_at(ctx, dir, n); }},
        {"ctx gps", [=] { return ravelin_ctx_gps(ctx, p); }, [=] { return ravelin_ctx_gps_at(ctx, dir, n); }},
        {"ctx get", [=] { return ravelin_ctx_get(ctx, p, "Model"); },
         [=] { return ravelin_ctx_get_at(ctx, dir, n, "Model"); }},
        {"ctx get_many", get_many([=](const char **v) { return ravelin_ctx_get_many(ctx, p, TAGS, NTAGS, v); }),
         get_many([=](const char **v) { return ravelin_ctx_get_many_at(ctx, dir, n, TAGS, NTAGS, v); })},
        {"ctx get_typed", get_many([=](const char **v) { return ravelin_ctx_get_typed(ctx, p, TAGS, NTAGS, v); }),
         get_many([=](const char **v) { return ravelin_ctx_get_typed_at(ctx, dir, n, TAGS, NTAGS, v); })},
    };
}

// Both ways of naming the file answer alike; the context's error text is
// the one compared for its calls.
void expect_same(ravelin_ctx *ctx, const std::string &path, int dir, const std::string &name) {
    for (const Pair &c : pairs(ctx, path, dir, name)) {
        bool on_ctx = std::string(c.what).rfind("ctx ", 0) == 0;
        auto take = [&](const Call &call) {
            Answer a = answer(call);
            if (on_ctx) a.err = ravelin_ctx_last_error(ctx), a.code = ravelin_ctx_last_error_code(ctx);
            return a;
        };
        Answer want = take(c.by_path);
        want.err = fx::replace_all(want.err, path, name);
        EXPECT_EQ(take(c.by_name), want) << path << ": " << c.what;
    }
}

struct Dir {
    int fd;
    explicit Dir(const std::string &path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Dir() {
        if (fd >= 0) ::close(fd);
    }
};

std::string dir_of(const std::string &path) { return path.substr(0, path.rfind('/')); }
std::string base_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

TEST(ByDirectoryAndName, SamplesAndBrokenFilesAnswerAsByPath) {
    ravelin_ctx *ctx = ravelin_ctx_new();
    ASSERT_NE(ctx, nullptr);
    std::vector<std::string> paths = fx::all_samples();
    ASSERT_GT(paths.size(), 10u);
    // A directory, an empty file and a cut JPEG: failures name the file too.
    std::string scratch = fx::temp_path("at-scratch");
    ::mkdir(scratch.c_str(), 0700);
    ::mkdir((scratch + "/sub.jpg").c_str(), 0700);
    fx::write_file(scratch + "/empty.jpg", {});
    fx::Bytes canon = fx::read_file(fx::sample("canon-a20.jpg"));
    fx::write_file(scratch + "/cut.jpg", fx::Bytes(canon.begin(), canon.begin() + 3000));
    for (const char *n : {"sub.jpg", "empty.jpg", "cut.jpg", "missing.jpg"}) paths.push_back(scratch + "/" + n);

    for (int decode : {1, 0}) {
        ASSERT_EQ(ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, decode), 1);
        ASSERT_EQ(ravelin_ctx_set_option(ctx, RAVELIN_OPT_REPORT_DECODE, decode), 1);
        for (const std::string &p : paths) {
            Dir dir(dir_of(p));
            ASSERT_GE(dir.fd, 0) << p;
            expect_same(ctx, p, dir.fd, base_of(p));
        }
    }
    // An absolute name is taken as it is, whatever dir_fd holds.
    expect_same(ctx, paths[0], -1, paths[0]);
    ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 1);
    ravelin_ctx_free(ctx);
}

TEST(ByDirectoryAndName, NamesResolveFromTheDirectoryOnly) {
    std::string dir = fx::temp_path("at-only");
    ::mkdir(dir.c_str(), 0700);
    std::string inner = "inner-only.jpg";  // nowhere but in dir
    fx::write_file(dir + "/" + inner, fx::read_file(fx::sample("canon-a20.jpg")));
    Dir d(dir);
    ASSERT_GE(d.fd, 0);
    EXPECT_STREQ(ravelin_get_at(d.fd, inner.c_str(), "Make"), "Canon");

    int file_fd = ::open((dir + "/" + inner).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file_fd, 0);
    struct Case {
        const char *what;
        Call call;
        std::string err;
    } cases[] = {
        {"no descriptor", [&] { return ravelin_read_at(-1, inner.c_str()); },
         "cannot read " + inner + ": Bad file descriptor"},
        {"a file's descriptor", [&] { return ravelin_gps_at(file_fd, inner.c_str()); },
         "cannot read " + inner + ": Not a directory"},
        {"from the current directory", [&] { return ravelin_read_at(AT_FDCWD, inner.c_str()); },
         "cannot read " + inner + ": No such file or directory"},
        {"NULL name", [&] { return ravelin_read_at(d.fd, nullptr); }, "input is NULL"},
        {"NULL name, get", [&] { return ravelin_get_at(d.fd, nullptr, "Make"); }, "input/tag_name is NULL"},
        {"NULL context", [&] { return ravelin_ctx_read_at(nullptr, d.fd, inner.c_str()); }, ""},
    };
    for (const Case &c : cases) {
        Answer a = answer(c.call);
        EXPECT_EQ(a.text, "") << c.what;
        // A NULL context records nothing but its empty result.
        if (std::string(c.what) != "NULL context") {
            EXPECT_EQ(a.err, c.err) << c.what;
        }
    }
    ::close(file_fd);
    // The caller's descriptor is left open and where it was.
    EXPECT_EQ(::fcntl(d.fd, F_GETFD), FD_CLOEXEC);
}
