// A host program that switched to a comma-decimal locale gets the same
// texts and files as one in the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "fixtures.h"
#include "ravelin.h"
#include "rich.h"

namespace {

constexpr const char *COMMA_LOCALE = "de_DE.UTF-8";

struct Outputs {
    std::string report, gps, set_gps, set_report;
};

// Each text is copied at once, since the next call reuses the buffer. The tag keeps the output
// files of the two runs apart.
Outputs run_all(const std::string &in, const std::string &tag) {
    Outputs o;
    o.report = ravelin_read(in.c_str());
    o.gps = ravelin_gps(in.c_str());
    std::string out = fx::temp_path("locale-" + tag + ".jpg");
    EXPECT_EQ(ravelin_set(in.c_str(), out.c_str(), "GPS:altitude", "12.5"), 1) << ravelin_last_error();
    o.set_gps = ravelin_gps(out.c_str());
    o.set_report = ravelin_read(out.c_str());
    return o;
}

}  // namespace

TEST(Locale, CommaDecimalLocaleChangesNoNumber) {
    std::string in = fx::temp_path("locale.jpg");
    fx::write_file(in, rich::jpeg());
    Outputs c = run_all(in, "c");
    // The exposure time is stored as 1/250. The latitude below comes from 40 + 26/60 + 46.12/3600
    // = 40.446144, and west makes the longitude negative.
    ASSERT_NE(c.report.find("\"ExposureTime\":0.004"), std::string::npos) << c.report;
    ASSERT_EQ(c.set_gps, "{\"lat\":40.446144,\"lng\":-79.982033,\"altitude\":12.50}");

    // The checks in the C locale have already run when a missing locale skips the rest.
    if (!std::setlocale(LC_ALL, COMMA_LOCALE))
        GTEST_SKIP() << "locale " << COMMA_LOCALE << " is not installed (scripts/setup generates it)";
    Outputs de = run_all(in, "de");
    // Restored before the comparisons, so later tests run in the C locale again.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(de.report, c.report);
    EXPECT_EQ(de.gps, c.gps);
    EXPECT_EQ(de.set_gps, c.set_gps);
    EXPECT_EQ(de.set_report, c.set_report);
}
