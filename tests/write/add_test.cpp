// Repeated IPTC datasets: ravelin_add appends one more of a repeatable
// dataset, and one edit call's sets of such a key give all its items; the
// character set the block declares holds for every one of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"
#include "write/write.h"
#include "write_support.h"

using namespace ravelin;
using fx::Bytes;
using wt::Back;
using wt::input_file;
using wt::out_path;

namespace {

constexpr int32_t SET = RAVELIN_EDIT_SET, ADD = RAVELIN_EDIT_ADD, REMOVE = RAVELIN_EDIT_REMOVE;

// The output's IPTC datasets in block order, "record:dataset=value".
std::vector<std::string> datasets(const std::string &path) {
    std::vector<std::string> out;
    Back b(path);
    for (int32_t i = 0; i < b.m->iptc.count; i++) {
        const IptcItem &it = b.m->iptc.items[i];
        out.push_back(std::to_string(it.record) + ":" + std::to_string(it.dataset) + "=" +
                      std::string(reinterpret_cast<const char *>(it.data), it.len));
    }
    return out;
}

Bytes charset(const std::string &escape) { return fx::iim(1, 90, escape); }

const std::string UTF8_SET = "\x1B%G", ZOE = "Zo\xC3\xAB", ESC_UTF8 = "1:90=" + UTF8_SET;

// Keywords one and two around an ObjectName, and a Latin-1 copyright.
Bytes keywords_jpeg(const Bytes &head = {}) {
    return fx::jpeg_with({fx::app13_iptc(fx::cat({head, fx::iim(2, 25, "one"), fx::iim(2, 5, "title"),
                                                  fx::iim(2, 25, "two"), fx::iim(2, 116, "\xA9 me")}))});
}

}  // namespace

TEST(Add, RepeatableDatasetsKeepEveryItemInOrder) {
    std::string jpg = input_file("add.jpg", keywords_jpeg());
    std::string png = input_file("add.png", fx::tiny_png());
    std::string other = input_file("add-other.jpg", keywords_jpeg(charset("\x1B(B")));
    struct Case {
        std::string input;
        std::vector<ravelin_edit_op> ops;
        std::vector<std::string> want;
    } cases[] = {
        {jpg, {{ADD, "Keywords", "three"}}, {"2:25=one", "2:5=title", "2:25=two", "2:116=\xA9 me", "2:25=three"}},
        // The first set of a key replaces the file's items, later ones append.
        {jpg, {{SET, "keywords", "a"}, {SET, "Keywords", "b"}, {ADD, "Keywords", "c"}},
         {"2:5=title", "2:116=\xA9 me", "2:25=a", "2:25=b", "2:25=c"}},
        // A set replaces what an add of the same call put, as any item of its key.
        {jpg, {{ADD, "Keywords", "a"}, {SET, "Keywords", "b"}}, {"2:5=title", "2:116=\xA9 me", "2:25=b"}},
        {jpg, {{SET, "Keywords", "a"}, {REMOVE, "Keywords", nullptr}, {SET, "Keywords", "b"}},
         {"2:5=title", "2:116=\xA9 me", "2:25=b"}},
        // Not repeatable: the last set wins.
        {jpg, {{SET, "ObjectName", "a"}, {SET, "ObjectName", "b"}},
         {"2:25=one", "2:25=two", "2:116=\xA9 me", "2:5=b"}},
        // UTF-8 declares the block UTF-8, and its Latin-1 text is re-encoded
        // so that it reads as before.
        {jpg, {{ADD, "By-line", ZOE.c_str()}},
         {ESC_UTF8, "2:25=one", "2:5=title", "2:25=two", "2:116=\xC2\xA9 me", "2:80=" + ZOE}},
        // Latin-1 bytes need no declaration: undeclared text is read so.
        {jpg, {{ADD, "Contact", "Zo\xEB"}}, {"2:25=one", "2:5=title", "2:25=two", "2:116=\xA9 me", "2:118=Zo\xEB"}},
        {other, {{ADD, "Keywords", "ascii"}},
         {"1:90=\x1B(B", "2:25=one", "2:5=title", "2:25=two", "2:116=\xA9 me", "2:25=ascii"}},
        // PNG: into the IPTC raw profile.
        {png, {{ADD, "SupplementalCategories", "a"}, {ADD, "SupplementalCategories", ZOE.c_str()}},
         {ESC_UTF8, "2:20=a", "2:20=" + ZOE}},
    };
    for (const Case &c : cases) {
        std::string out = out_path(c.input == png ? "add-out.png" : "add-out.jpg");
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        ASSERT_EQ(ravelin_edit(c.input.c_str(), out.c_str(), c.ops.data(), c.ops.size()), 1)
            << c.ops[0].key << ": " << ravelin_last_error();
        EXPECT_STREQ(ravelin_last_error(), "");
        EXPECT_EQ(datasets(out), c.want) << c.ops[0].key << " " << c.ops[0].value;
    }
    // ravelin_add is the one-op form.
    std::string out = out_path("add-one.jpg");
    ASSERT_EQ(ravelin_add(jpg.c_str(), out.c_str(), "Keywords", "three"), 1) << ravelin_last_error();
    EXPECT_EQ(datasets(out), cases[0].want);
    EXPECT_STREQ(ravelin_get(out.c_str(), "Keywords"), "one") << "get answers with the first";
}

TEST(Add, RefusedKeysAndValuesWriteNothing) {
    std::string jpg = input_file("add-refused.jpg", keywords_jpeg());
    std::string png = input_file("add-refused.png", fx::tiny_png());
    std::string other = input_file("add-refused-other.jpg", keywords_jpeg(charset("\x1B(B")));
    std::string utf8 = input_file("add-refused-utf8.jpg", keywords_jpeg(charset(UTF8_SET)));
    std::string bmp = fx::sample("rgb24.bmp");
    struct Case {
        std::string input;
        const char *key, *value;
        std::string err;
    } cases[] = {
        {jpg, "Caption-Abstract", "x", "add: Caption-Abstract is not repeatable"},
        {jpg, "ObjectName", "x", "add: ObjectName is not repeatable"},
        {jpg, "Artist", "x", "add: Artist is not repeatable"},
        {jpg, "GPS:latitude", "1", "add: GPS:latitude is not repeatable"},
        {jpg, "Keyword", "x", "add: unknown key 'Keyword'"},
        {png, "Comment", "x", "add: unknown key 'Comment'"},
        {other, "Keywords", ZOE.c_str(), "add: Keywords cannot be written in the file's IPTC character set"},
        {utf8, "Keywords", "Zo\xEB", "add: Keywords cannot be written in the file's IPTC character set"},
        {bmp, "Keywords", "x", "add: BMP has no metadata support"},
        {jpg, nullptr, "x", "add: NULL argument (input/output/key/value)"},
        {jpg, "Keywords", nullptr, "add: NULL argument (input/output/key/value)"},
    };
    std::string out = out_path("add-refused-out.jpg");
    for (const Case &c : cases) {
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        EXPECT_EQ(ravelin_add(c.input.c_str(), out.c_str(), c.key, c.value), 0) << c.err;
        EXPECT_EQ(ravelin_last_error(), c.err);
        EXPECT_FALSE(fx::file_exists(out)) << c.err;
    }
    const ravelin_edit_op no_value{ADD, "Keywords", nullptr};
    EXPECT_EQ(ravelin_edit(jpg.c_str(), out.c_str(), &no_value, 1), 0);
    EXPECT_STREQ(ravelin_last_error(), "edit: op 0 has a NULL value");
}
