// geotag: a photo's capture time looked up on a GPS track, and the edits
// that write the position found there.
#include <ravelin.h>

#include <cstdio>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {
namespace {

// EXIF writes an unknown date or time as blanks in place of its digits.
bool unknown_time(const std::string &text) { return text.find_first_not_of(" :") == std::string::npos; }

std::string decimal(double v, int digits) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

}  // namespace

std::vector<Edit> geotag_edits(const Geotag &g, const std::string &path, std::string &error) {
    const char *tags[] = {"DateTimeOriginal", "OffsetTimeOriginal"};
    const char *values[2];
    if (!ravelin_get_many(path.c_str(), tags, 2, values)) {
        error = lib_error("cannot read " + path);
        return {};
    }
    std::string when = values[0], zone = values[1];
    double local = 0;
    if (unknown_time(when)) {
        error = "no DateTimeOriginal: its capture time is unknown";
        return {};
    }
    if (!parse_exif_time(when, &local)) {
        error = "malformed DateTimeOriginal '" + when + "'";
        return {};
    }
    int offset = g.tz;
    if (!unknown_time(zone)) {
        if (!parse_utc_offset(zone, &offset)) {
            error = "malformed OffsetTimeOriginal '" + zone + "'";
            return {};
        }
    } else if (!g.has_tz) {
        error = "no OffsetTimeOriginal says the time zone of DateTimeOriginal " + when + " (--tz gives it)";
        return {};
    } else {
        zone.clear();
    }
    double time = local - offset;
    TrackPoint fix;
    if (std::string why = position_at(g.track, time, g.max_gap, fix); !why.empty()) {
        error = "capture time " + when + (zone.empty() ? "" : " " + zone) + " (" + utc_text(time) + ") " + why;
        return {};
    }
    // Seconds of arc to 1/10000 are what GPS:latitude stores; nine decimals
    // of a degree lose nothing of it.
    std::vector<Edit> edits{{RAVELIN_EDIT_SET, "GPS:latitude", decimal(fix.lat, 9)},
                            {RAVELIN_EDIT_SET, "GPS:longitude", decimal(fix.lon, 9)}};
    if (fix.has_ele) {
        edits.push_back({RAVELIN_EDIT_SET, "GPS:altitude", decimal(fix.ele, 4)});
    } else {
        // An altitude of an earlier fix would not describe this position.
        edits.push_back({RAVELIN_EDIT_REMOVE, "GPSAltitude", ""});
        edits.push_back({RAVELIN_EDIT_REMOVE, "GPSAltitudeRef", ""});
    }
    // The fix's time stamp is the capture time in UTC, as GPS keeps time.
    time_t t = static_cast<time_t>(std::floor(time));
    struct tm tm {};
    char date[16], clock[16];
    if (gmtime_r(&t, &tm) && std::strftime(date, sizeof date, "%Y:%m:%d", &tm) &&
        std::strftime(clock, sizeof clock, "%H:%M:%S", &tm)) {
        edits.push_back({RAVELIN_EDIT_SET, "GPSDateStamp", date});
        edits.push_back({RAVELIN_EDIT_SET, "GPSTimeStamp", clock});
    } else {  // nor would the time of an earlier fix describe this one
        edits.push_back({RAVELIN_EDIT_REMOVE, "GPSDateStamp", ""});
        edits.push_back({RAVELIN_EDIT_REMOVE, "GPSTimeStamp", ""});
    }
    return edits;
}

}  // namespace cli
