/*
 * Checks the option setters and getters, both for the default context and for contexts made by the
 * caller, along with the version text and the decimal parser. The calls without a context argument
 * act on default_ctx(), whose options outlast a single test, so the test that changes them puts
 * the defaults back at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frame/frame.h"
#include "ravelin.h"

using namespace ravelin;

TEST(Options, RangesAreCheckedAndValuesSurviveInitAndCleanup) {
    struct Case {
        int32_t option, value, ok;
        const char *err;
    };
    // The cases run in order on one context, so the last accepted value of each option is what
    // remains: quality 100, keep_pixels 1 and max_pixels 1. Both ends of the quality and pixel
    // ranges are tried, with the values just outside them.
    const Case cases[] = {
        {RAVELIN_OPT_JPEG_QUALITY, 0, 0, "value 0 out of range for option 2 (1 to 100)"},
        {RAVELIN_OPT_JPEG_QUALITY, 101, 0, "value 101 out of range for option 2 (1 to 100)"},
        {RAVELIN_OPT_KEEP_PIXELS, 2, 0, "value 2 out of range for option 1 (0 to 1)"},
        {RAVELIN_OPT_REPORT_DECODE, -1, 0, "value -1 out of range for option 3 (0 to 1)"},
        {RAVELIN_OPT_MAX_PIXELS, 0, 0, "value 0 out of range for option 4 (1 to 268435456)"},
        {RAVELIN_OPT_MAX_PIXELS, 268435457, 0, "value 268435457 out of range for option 4 (1 to 268435456)"},
        {RAVELIN_OPT_MAX_PIXELS, 268435456, 1, ""},
        {RAVELIN_OPT_MAX_PIXELS, 1, 1, ""},
        {99, 1, 0, "unknown option 99"},
        {0, 0, 0, "unknown option 0"},
        {RAVELIN_OPT_JPEG_QUALITY, 1, 1, ""},
        {RAVELIN_OPT_JPEG_QUALITY, 100, 1, ""},
        {RAVELIN_OPT_KEEP_PIXELS, 1, 1, ""},
    };
    for (const Case &c : cases) {
        // The planted text shows that an accepted call empties the error and a refused one
        // replaces it.
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        EXPECT_EQ(ravelin_set_option(c.option, c.value), c.ok) << c.option << " " << c.value;
        EXPECT_STREQ(ravelin_last_error(), c.err) << c.option << " " << c.value;
    }
    EXPECT_EQ(default_ctx().options.jpeg_quality, 100);  // refused calls changed nothing
    // Neither init nor cleanup may reset the options.
    ravelin_init();
    ravelin_cleanup();
    EXPECT_EQ(default_ctx().options.jpeg_quality, 100);
    EXPECT_EQ(default_ctx().options.keep_pixels, 1);
    EXPECT_EQ(default_ctx().options.max_pixels, 1);
    // Later tests in the same process would otherwise run with a limit of one pixel.
    default_ctx().options = Options{};
    EXPECT_EQ(default_ctx().options.max_pixels, 178956970);
}

TEST(Options, VersionIsTheProjectVersion) {
    // Three groups of digits parted by two dots, as in 1.2.3, with no suffix.
    std::string v = ravelin_version();
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
    EXPECT_EQ(v.find_first_not_of("0123456789."), std::string::npos) << v;
}

TEST(Numbers, DecimalsAreWholeFiniteAndLocaleFree) {
    struct Case {
        const char *text;
        bool ok;
        double value;
    };
    // White space around the number is allowed, but anything else left over is refused, as in
    // 12abc or 1 2. A decimal comma, hexadecimal, nan and inf are refused too, and so is 1e999,
    // which is too large for a double.
    const Case cases[] = {
        {"12.5", true, 12.5},   {" -48.8584\n", true, -48.8584}, {"+7", true, 7},
        {"1e3", true, 1000},    {"0", true, 0},                  {"", false, 0},
        {"  ", false, 0},       {"abc", false, 0},               {"12abc", false, 0},
        {"nan", false, 0},      {"inf", false, 0},               {"-inf", false, 0},
        {"48,8584", false, 0},  {"1e999", false, 0},             {"+-1", false, 0},
        {"0x10", false, 0},     {"1 2", false, 0},
    };
    for (const Case &c : cases) {
        // A value that no case expects, so a failed parse that wrote to its output would be
        // noticed.
        double v = -12345;
        EXPECT_EQ(parse_decimal(c.text, &v), c.ok) << "'" << c.text << "'";
        if (c.ok) EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        else EXPECT_EQ(v, -12345) << c.text;
    }
    EXPECT_FALSE(parse_decimal(nullptr, nullptr));
}

// Options belong to their context: a new one starts with the defaults, and
// setting one context's options leaves the others' alone.
TEST(Options, EachContextHasItsOwn) {
    ravelin_ctx *a = ravelin_ctx_new(), *b = ravelin_ctx_new();
    ASSERT_TRUE(a && b);
    const int32_t defaults[][2] = {{RAVELIN_OPT_KEEP_PIXELS, 0},
                                   {RAVELIN_OPT_JPEG_QUALITY, 95},
                                   {RAVELIN_OPT_REPORT_DECODE, 1},
                                   {RAVELIN_OPT_MAX_PIXELS, 178956970}};
    for (const auto &d : defaults) EXPECT_EQ(ravelin_ctx_get_option(a, d[0]), d[1]) << d[0];
    // Only a changes: it reads back 40 while b keeps the default 95.
    ASSERT_EQ(ravelin_ctx_set_option(a, RAVELIN_OPT_JPEG_QUALITY, 40), 1);
    EXPECT_EQ(ravelin_ctx_get_option(a, RAVELIN_OPT_JPEG_QUALITY), 40);
    EXPECT_EQ(ravelin_ctx_get_option(b, RAVELIN_OPT_JPEG_QUALITY), 95);
    EXPECT_EQ(ravelin_get_option(RAVELIN_OPT_JPEG_QUALITY), default_ctx().options.jpeg_quality);
    // An unknown option and a null context both read as -1, which lies outside the four ranges
    // tested above. Setting on a null context returns 0, like any refused value.
    EXPECT_EQ(ravelin_ctx_get_option(a, 0), -1);
    EXPECT_EQ(ravelin_ctx_get_option(nullptr, RAVELIN_OPT_JPEG_QUALITY), -1);
    EXPECT_EQ(ravelin_ctx_set_option(nullptr, RAVELIN_OPT_JPEG_QUALITY, 50), 0);
    ravelin_ctx_free(a);
    ravelin_ctx_free(b);
}
