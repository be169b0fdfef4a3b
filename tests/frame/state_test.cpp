/*
 * Checks the state kept by the default context across calls: the error text, the result text and
 * the file buffer, and what init and cleanup do to them. A last test loads the shared library at
 * run time and calls yyjson through it.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <yyjson.h>

#include <string>

#include "fixtures.h"
#include "frame/frame.h"
#include "input/input.h"
#include "ravelin.h"

using namespace ravelin;

TEST(State, TextsStartEmptyAndInitEmptiesThem) {
    // Holds only while no earlier test in the process has left an error text behind.
    EXPECT_STREQ(ravelin_last_error(), "");
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk %d", 1);
    std::snprintf(default_ctx().result, RESULT_SIZE, "junk");
    EXPECT_EQ(ravelin_init(), 1);
    // A repeated init succeeds as well.
    EXPECT_EQ(ravelin_init(), 1);
    EXPECT_STREQ(ravelin_last_error(), "");
    EXPECT_STREQ(default_ctx().result, "");
}

// The default context's texts stay where they are for the library's life:
// callers may keep the pointers across calls and cleanups.
TEST(State, DefaultTextsStayAtOneAddress) {
    const char *err = ravelin_last_error();
    const char *result = ravelin_read(fx::sample("canon-a20.jpg").c_str());
    ravelin_cleanup();
    // These compare addresses, not texts. A failed read and a GPS query must return the same
    // buffer as a successful read, so each call overwrites the previous answer.
    EXPECT_EQ(ravelin_read(fx::sample("photoshop-xmp.png").c_str()), result);
    EXPECT_EQ(ravelin_read("/nonexistent.jpg"), result);
    EXPECT_EQ(ravelin_last_error(), err);
    EXPECT_EQ(ravelin_gps(fx::sample("canon-a20.jpg").c_str()), result);
}

TEST(State, CleanupReturnsTheFileBufferAndEmptiesTexts) {
    LoadedImage li{};
    ASSERT_EQ(load_image(default_ctx(), fx::sample("rgb24.bmp").c_str(), &li), 1);
    // The buffer may be larger than the file it holds.
    EXPECT_GE(default_ctx().file_cap, li.file_size);
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    ravelin_cleanup();
    EXPECT_EQ(default_ctx().file, nullptr);
    EXPECT_EQ(default_ctx().file_cap, 0u);
    EXPECT_STREQ(ravelin_last_error(), "");
}

TEST(State, SetErrCutsAt511Characters) {
    // The prefix takes 12 characters, so the full message has 612 and the cut keeps 499 of the 600
    // letters.
    std::string path(600, 'p');
    char *r = set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "cannot read %s", path.c_str());
    EXPECT_EQ(r, default_ctx().err);
    std::string want = ("cannot read " + path).substr(0, 511);
    EXPECT_EQ(std::string(ravelin_last_error()), want);
}

// The yyjson API must be reachable through the library itself.
TEST(Abi, YyjsonReachableThroughTheSharedObject) {
    void *h = dlopen(RAVELIN_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto init = reinterpret_cast<int32_t (*)()>(dlsym(h, "ravelin_init"));
    auto read = reinterpret_cast<decltype(&yyjson_read_opts)>(dlsym(h, "yyjson_read_opts"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(dlsym(h, "load_image"), nullptr);
    char json[] = "{\"a\":[1,2,3]}";
    // The length leaves out the array's closing NUL.
    yyjson_doc *doc = read(json, sizeof json - 1, 0, nullptr, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(yyjson_arr_size(yyjson_obj_get(yyjson_doc_get_root(doc), "a")), 3u);
    yyjson_doc_free(doc);  // inline: releases through the doc's allocator
    // Unloading comes last, because the allocator that frees the doc is code inside the library.
    dlclose(h);
}
