/*
 * Checks how a GPS directory becomes the small JSON text of ravelin_gps, and how gps_dms_decimal
 * treats triples it cannot use. Most cases build a JPEG with only the entries of interest, in both
 * byte orders, and compare the complete answer. Latitude, longitude and altitude are independent:
 * one that is unusable is left out and the others stay. When none is left the answer is an empty
 * text without an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "query/query.h"
#include "ravelin.h"

using namespace ravelin;
using fx::Bytes;

namespace {

// A JPEG whose GPS directory holds exactly these entries.
std::string gps_of(const std::vector<fx::TiffEntry> &gps, bool big_endian = false) {
    // The first directory holds nothing but the pointer to the GPS one at index 1, so no other tag
    // can influence the answer.
    Bytes tiff = fx::tiff({fx::TiffDir{{{0x8825, {}, 1}}}, fx::TiffDir{gps}}, big_endian);
    std::string p = fx::temp_path("gps.jpg");
    fx::write_file(p, fx::jpeg_with({fx::exif_app1(tiff)}));
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    std::string r = ravelin_gps(p.c_str());
    // Checked for each case, so an unusable or missing value must not be reported as an error.
    EXPECT_STREQ(ravelin_last_error(), "");
    return r;
}

// 40 + 26/60 + 46.12/3600 = 40.446144, the latitude expected throughout the table.
const fx::TiffValue LAT = fx::rationals({{40, 1}, {26, 1}, {4612, 100}});
// 79 + 58/60 + 55.32/3600 = 79.982033, negative when the reference is W.
const fx::TiffValue LNG = fx::rationals({{79, 1}, {58, 1}, {5532, 100}});
const fx::TiffValue ALT = fx::rationals({{12345, 100}});

}  // namespace

TEST(RavelinGps, Members) {
    using E = fx::TiffEntry;
    // Coordinates have six decimals, altitude two. South needs an ASCII reference beginning with a
    // capital S, and the sign is applied even to zero, giving -0.000000. A SHORT reference of 257
    // must not shrink to its low byte 1, so that altitude stays positive. The BYTE altitude 0xFF
    // is read as signed, giving -1.00 although its reference says 0.
    struct Case {
        const char *what;
        std::vector<E> gps;
        std::string want;
    } cases[] = {
        {"all three",
         {{1, fx::ascii("N")}, {2, LAT}, {3, fx::ascii("W")}, {4, LNG}, {5, fx::bytes_(1, {0})},
          {6, fx::rationals({{2873, 10}})}},
         "{\"lat\":40.446144,\"lng\":-79.982033,\"altitude\":287.30}"},
        {"no longitude", {{1, fx::ascii("N")}, {2, LAT}, {6, fx::rationals({{2873, 10}})}},
         "{\"lat\":40.446144,\"altitude\":287.30}"},
        {"altitude only", {{6, fx::rationals({{12, 1}})}}, "{\"altitude\":12.00}"},
        {"longitude only", {{4, LNG}}, "{\"lng\":79.982033}"},
        {"south", {{1, fx::ascii("S")}, {2, LAT}}, "{\"lat\":-40.446144}"},
        {"a text beginning with S", {{1, fx::ascii("South")}, {2, LAT}}, "{\"lat\":-40.446144}"},
        {"lower-case s", {{1, fx::ascii("s")}, {2, LAT}}, "{\"lat\":40.446144}"},
        {"reference not ASCII", {{1, fx::bytes_(1, {'S'})}, {2, LAT}}, "{\"lat\":40.446144}"},
        {"zero south", {{1, fx::ascii("S")}, {2, fx::rationals({{0, 1}, {0, 1}, {0, 1}})}},
         "{\"lat\":-0.000000}"},
        {"latitude count 2", {{2, fx::rationals({{40, 1}, {26, 1}})}, {4, LNG}, {6, ALT}},
         "{\"lng\":79.982033,\"altitude\":123.45}"},
        {"latitude SRATIONAL", {{1, fx::ascii("S")}, {2, fx::rationals({{40, 1}, {26, 1}, {4612, 100}}, 10)}, {4, LNG}},
         "{\"lat\":-40.446144,\"lng\":79.982033}"},
        {"SRATIONAL with a negative part",
         {{2, fx::rationals({{40, 1}, {static_cast<uint32_t>(-26), 1}, {4612, 100}}, 10)}, {4, LNG}},
         "{\"lng\":79.982033}"},
        {"seconds denominator 0", {{2, fx::rationals({{40, 1}, {26, 1}, {4612, 0}})}, {6, ALT}},
         "{\"altitude\":123.45}"},
        {"first of two latitudes", {{2, LAT}, {2, fx::rationals({{1, 1}, {0, 1}, {0, 1}})}},
         "{\"lat\":40.446144}"},
        // Altitude reference: 1 and 3 are below sea level, 0 and 2 above.
        {"no reference", {{6, ALT}}, "{\"altitude\":123.45}"},
        {"reference BYTE 0", {{5, fx::bytes_(1, {0})}, {6, ALT}}, "{\"altitude\":123.45}"},
        {"reference BYTE 1", {{5, fx::bytes_(1, {1})}, {6, ALT}}, "{\"altitude\":-123.45}"},
        {"reference BYTE 2", {{5, fx::bytes_(1, {2})}, {6, ALT}}, "{\"altitude\":123.45}"},
        {"reference BYTE 3", {{5, fx::bytes_(1, {3})}, {6, ALT}}, "{\"altitude\":-123.45}"},
        {"reference SHORT 1", {{5, fx::shorts({1})}, {6, ALT}}, "{\"altitude\":-123.45}"},
        {"reference SHORT 2", {{5, fx::shorts({2})}, {6, ALT}}, "{\"altitude\":123.45}"},
        {"reference SHORT 257", {{5, fx::shorts({257})}, {6, ALT}}, "{\"altitude\":123.45}"},
        {"reference ASCII 1", {{5, fx::ascii("\1")}, {6, ALT}}, "{\"altitude\":123.45}"},
        {"zero altitude below sea level", {{5, fx::bytes_(1, {1})}, {6, fx::rationals({{0, 1}})}},
         "{\"altitude\":-0.00}"},
        {"BYTE altitude is signed, reference ignored", {{5, fx::bytes_(1, {0})}, {6, fx::bytes_(1, {0xFF})}},
         "{\"altitude\":-1.00}"},
        {"altitude denominator 0", {{2, LAT}, {6, fx::rationals({{5, 0}})}}, "{\"lat\":40.446144}"},
        {"altitude count 2", {{6, fx::rationals({{5, 1}, {6, 1}})}}, ""},
        {"only GPSVersionID", {{0, fx::bytes_(1, {2, 3, 0, 0})}}, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(gps_of(c.gps), c.want) << c.what;
        // The same entries written big-endian must give the identical text; this matters most for
        // the SHORT references, whose bytes swap places.
        EXPECT_EQ(gps_of(c.gps, true), c.want) << c.what << " (MM)";
    }
}

TEST(RavelinGps, NothingToReport) {
    // The BMP, the JPEG and the PNG sample lead to the same outcome, so a caller cannot and need
    // not tell a format without tags from a photo without a position.
    for (const char *name : {"rgb24.bmp", "canon-a20.jpg", "rgba8.png"}) {
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        EXPECT_STREQ(ravelin_gps(fx::sample(name).c_str()), "") << name;
        EXPECT_STREQ(ravelin_last_error(), "") << name;
    }
}

TEST(RavelinGps, Failures) {
    std::snprintf(default_ctx().result, RESULT_SIZE, "stale");
    // As with the tag queries, failure returns the emptied result buffer and not a null pointer.
    EXPECT_EQ(ravelin_gps(nullptr), default_ctx().result);
    EXPECT_STREQ(default_ctx().result, "");
    EXPECT_STREQ(ravelin_last_error(), "input is NULL");
    EXPECT_STREQ(ravelin_gps("/nonexistent/x.jpg"), "");
    EXPECT_STREQ(ravelin_last_error(), "cannot read /nonexistent/x.jpg: No such file or directory");
}

TEST(GpsDmsDecimal, UnusableTriplesLeaveOutUntouched) {
    const Bytes v = fx::cat({fx::rationals({{40, 1}, {26, 1}, {0, 0}}).le});  // seconds over 0
    // The length is given separately because an entry may hold less than its count calls for.
    // Three fractions need 24 bytes, so the first row with 16 is short and the second has the
    // wrong count. The last two are complete but fail on the zero denominator, once signed and
    // once unsigned.
    struct Case {
        uint16_t type;
        uint32_t count;
        std::size_t len;
    } cases[] = {{5, 3, 16}, {5, 2, 24}, {10, 3, 24}, {5, 3, 24}};
    for (const Case &c : cases) {
        Bytes held = v;
        IfdEntry e{2, c.type, c.count, held.data(), c.len};
        // No partial result may leak out: degrees and minutes alone would give about 40.43, so 99
        // proves that the output was not written.
        double out = 99;
        EXPECT_EQ(gps_dms_decimal(&e, &out), 0);
        EXPECT_EQ(out, 99);
    }
}
