// The memory functions against the file functions: for the same bytes, the
// same answers and the same error texts, with "<memory>" for the path.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../harden/rich.h"
#include "fixtures.h"
#include "ravelin.h"

using fx::Bytes;

namespace {

// Both texts are copies, because the library's own buffers are reused by the next call and the two
// answers being compared come from separate calls.
struct Answer {
    std::string text;
    std::string err;
    bool operator==(const Answer &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Answer &a) {
    // Cut to 300 characters so that a mismatch between two long reports stays readable; the
    // comparison itself uses the full text.
    return os << "text '" << a.text.substr(0, 300) << "', error '" << a.err << "'";
}

Answer by_file(const std::string &path, const std::function<const char *(const char *)> &call) {
    ravelin_set_option(0, 0);  // leaves a stale error text that a sound call replaces or clears
    // The answer is copied before the error text is fetched. On the next line only the error has
    // its path replaced: the answer must match the memory variant as it is.
    std::string text = call(path.c_str());
    return {text, fx::replace_all(ravelin_last_error(), path, "<memory>")};
}

// The bytes are handed over in a buffer of their own, overwritten before the
// answer is taken: an answer must not point into the caller's memory.
Answer by_memory(const Bytes &bytes, const std::function<const char *(const void *, size_t)> &call) {
    ravelin_set_option(0, 0);
    Bytes copy = bytes;
    // An empty vector may or may not return a null pointer, so NULL with length 0 is passed
    // explicitly to make the empty case the same on every run.
    const char *r = call(copy.empty() ? nullptr : copy.data(), copy.size());
    std::fill(copy.begin(), copy.end(), 0xA5);
    return {r, ravelin_last_error()};
}

// Query forms of every kind and a malformed one.
const char *const TAGS[] = {"Make",     "0x0110",   "ExposureTime", "UserComment", "GPSLatitude", "GPS:Altitude",
                            "Keywords", "2:120",    "xmp",          "Comment",     "Creation",    "XPTitle",
                            "0x1G"};

// One ravelin_get_many answer: each value, the error text, the return.
struct Many {
    // One text per query in the order of the queries, so two readings can be compared as a whole
    // together with their return value.
    std::vector<std::string> texts;
    std::string err;
    int32_t rc;
    bool operator==(const Many &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Many &m) {
    os << "rc " << m.rc << ", error '" << m.err << "', texts";
    for (const std::string &t : m.texts) os << " '" << t.substr(0, 60) << "'";
    return os;
}

// The well-formed queries of TAGS (the last is malformed) in one call each
// way; the values array starts with stale pointers that every answer replaces.
Many many_by_file(const std::string &path) {
    // One element fewer than TAGS leaves out the malformed query, which would make the whole call
    // fail and empty all values. It therefore has to remain the last element of TAGS.
    const char *values[std::size(TAGS) - 1];
    std::fill(std::begin(values), std::end(values), "stale");
    ravelin_set_option(0, 0);
    int32_t rc = ravelin_get_many(path.c_str(), TAGS, std::size(values), values);
    return {{std::begin(values), std::end(values)}, fx::replace_all(ravelin_last_error(), path, "<memory>"), rc};
}

Many many_by_memory(const Bytes &bytes) {
    const char *values[std::size(TAGS) - 1];
    std::fill(std::begin(values), std::end(values), "stale");
    ravelin_set_option(0, 0);
    Bytes copy = bytes;
    int32_t rc = ravelin_get_many_mem(copy.empty() ? nullptr : copy.data(), copy.size(), TAGS, std::size(values),
                                      values);
    // The texts are copied on the next line, after the input has been overwritten. A value
    // pointing into the caller's buffer would show the fill byte instead of its text.
    std::fill(copy.begin(), copy.end(), 0xA5);
    return {{std::begin(values), std::end(values)}, ravelin_last_error(), rc};
}

void expect_same(const std::string &what, const std::string &path, const Bytes &bytes) {
    // The report is compared with decoding on and then off. The loop ends with it off, so the
    // queries below run in that state, and the fixture has to switch it back on.
    for (int decode : {1, 0}) {
        ASSERT_EQ(ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, decode), 1);
        EXPECT_EQ(by_file(path, ravelin_read), by_memory(bytes, ravelin_read_mem))
            << what << ": read, decode " << decode;
    }
    EXPECT_EQ(by_file(path, ravelin_gps), by_memory(bytes, ravelin_gps_mem)) << what << ": gps";
    for (const char *tag : TAGS) {
        // The lambdas bind the tag, giving the two-argument queries the shape that by_file and
        // by_memory expect. The same holds for the memory variant, whose length is passed through.
        Answer f = by_file(path, [tag](const char *p) { return ravelin_get(p, tag); });
        Answer m = by_memory(bytes, [tag](const void *d, size_t n) { return ravelin_get_mem(d, n, tag); });
        EXPECT_EQ(f, m) << what << ": get " << tag;
    }
    // The many-tag query answers as the single ones do, in one reading.
    Many single{{}, "", 1};
    for (const char *tag : TAGS) {
        // The malformed query is skipped by its text here and by its position in many_by_file;
        // both must leave the same set of queries.
        if (std::strcmp(tag, "0x1G") == 0) continue;
        Answer a = by_file(path, [tag](const char *p) { return ravelin_get(p, tag); });
        single.texts.push_back(a.text);
        // Error and return value are taken from the last query. For well-formed queries a failure
        // comes from the file, which is the same each time, so one of them can stand for all.
        single.err = a.err;
        single.rc = a.err.empty();
    }
    EXPECT_EQ(many_by_file(path), single) << what << ": get_many";
    EXPECT_EQ(many_by_memory(bytes), single) << what << ": get_many_mem";
}

// TearDown runs even when an ASSERT has ended a test early, so decoding is on again for whatever
// test follows in the same process.
class RestoreDecode : public ::testing::Test {
protected:
    void TearDown() override { ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 1); }
};

}  // namespace

using MemoryInput = RestoreDecode;

TEST_F(MemoryInput, SamplesAndCrashersAnswerAsTheirFiles) {
    std::vector<std::string> paths = fx::all_samples();
    for (const char *c : {"stb-dht-code-counts-over-256", "stb-jpeg-bitreader-shift", "stb-png-idat-length-1",
                          "stb-png-idat-length-2"})
        paths.push_back(std::string(RAVELIN_TEST_DATA) + "/crashers/read/" + c);
    for (const char *c : {"bmp-header-declares-167-megapixels", "jpeg-dimension-over-65535"})
        paths.push_back(std::string(RAVELIN_TEST_DATA) + "/crashers/write/" + c);
    // Guards against a sample directory that was not found: four samples or more crashers alone
    // would not reach this number, and the comparison would otherwise pass with little or nothing
    // to compare.
    ASSERT_GT(paths.size(), 20u);
    for (const std::string &p : paths) expect_same(p, p, fx::read_file(p));
}

TEST_F(MemoryInput, BuiltAndBrokenFilesAnswerAsTheirFiles) {
    Bytes canon = fx::read_file(fx::sample("canon-a20.jpg"));
    Bytes png = rich::png();
    Bytes jpeg = rich::jpeg();
    // The rows run from no bytes at all to files cut inside EXIF, image data or a text chunk.
    // Failing is allowed here; what counts is that both ways fail with the same text.
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"every kind of metadata, JPEG", jpeg},
        {"every kind of metadata, PNG", png},
        {"empty", {}},
        {"one byte", {0xFF}},
        {"FF D8 alone", {0xFF, 0xD8}},
        {"BM alone", {'B', 'M'}},
        {"GIF", fx::bytes("GIF89a")},
        {"APP0 past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 1, 2}},
        {"stray bytes before the first segment", fx::cat({{0xFF, 0xD8, 1, 2, 3}, Bytes(jpeg.begin() + 2, jpeg.end())})},
        {"camera JPEG cut inside its EXIF", Bytes(canon.begin(), canon.begin() + 3000)},
        {"camera JPEG cut inside its image data", Bytes(canon.begin(), canon.begin() + canon.size() / 2)},
        {"PNG cut inside a text chunk", Bytes(png.begin(), png.end() - 40)},
    };
    std::string path = fx::temp_path("same-bytes.img");
    for (const Case &c : cases) {
        // The one path is rewritten for each row, and the same bytes go to the memory functions,
        // so any difference comes from the way of reading.
        fx::write_file(path, c.bytes);
        expect_same(c.what, path, c.bytes);
    }
}

TEST_F(MemoryInput, NullArgumentsAndTheSizeLimit) {
    // NULL with a length is a wrong argument and reported as "data is NULL". NULL with length 0 is
    // taken as an empty image and gets the message of an unreadable one.
    struct Case {
        const char *what;
        std::function<const char *()> call;
        const char *err;
    } cases[] = {
        {"read, NULL data", [] { return ravelin_read_mem(nullptr, 10); }, "data is NULL"},
        {"get, NULL data", [] { return ravelin_get_mem(nullptr, 10, "Make"); }, "data is NULL"},
        {"gps, NULL data", [] { return ravelin_gps_mem(nullptr, 10); }, "data is NULL"},
        {"get, NULL tag", [] { return ravelin_get_mem("BM", 2, nullptr); }, "tag_name is NULL"},
        {"read, NULL data of length 0", [] { return ravelin_read_mem(nullptr, 0); }, "cannot read <memory>"},
        {"get, NULL data of length 0", [] { return ravelin_get_mem(nullptr, 0, "Make"); }, "cannot read <memory>"},
    };
    for (const Case &c : cases) {
        ravelin_set_option(0, 0);
        EXPECT_STREQ(c.call(), "") << c.what;
        EXPECT_STREQ(ravelin_last_error(), c.err) << c.what;
    }

    // A mapping of untouched pages: only the head that is read costs memory.
    const std::size_t arena = RAVELIN_ARENA_BYTES;
    void *m = mmap(nullptr, arena + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    std::memcpy(m, "BM", 2);
    // Exactly at the limit the image is still accepted: the BMP head is recognised and the query
    // simply finds nothing.
    EXPECT_STREQ(ravelin_get_mem(m, arena, "Make"), "");
    EXPECT_STREQ(ravelin_last_error(), "");
    EXPECT_STREQ(ravelin_gps_mem(m, arena + 1), "");
    EXPECT_STREQ(ravelin_last_error(), "image too large (268435457 bytes): <memory>");
    // Changing the first bytes turns the same oversized mapping into an unsupported format. That
    // message must win, so the format is judged before the size.
    std::memcpy(m, "GIF8", 4);
    EXPECT_STREQ(ravelin_read_mem(m, arena + 1), "");
    EXPECT_STREQ(ravelin_last_error(), "unsupported image format: <memory>");
    munmap(m, arena + 1);
}
