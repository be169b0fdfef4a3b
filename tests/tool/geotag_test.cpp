// geotag: photos of known capture times placed on a small track, tracks
// that are refused, and the positions set beside exiftool's own geotagging.
#include <gtest/gtest.h>
#include <ravelin.h>

#include <cmath>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "../write/interop/interop_support.h"
#include "fixtures.h"
#include "tool_run.h"

using tool::run;
namespace fs = std::filesystem;

namespace {

// Two segments, times in UTC. The first has a point without ele (07:20)
// and a gap of 40 minutes after it; a point without a time, and a time
// inside an extension, are no track points.
const std::string TRACK = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"
     xmlns:x="http://example.com/ext">
 <metadata><time>2024-05-01T00:00:00Z</time></metadata>
 <trk><name>morning</name><trkseg>
  <trkpt lat="48.0" lon="11.0"><ele>500</ele><time>2024-05-01T07:00:00Z</time></trkpt>
  <trkpt lat="48.1" lon="11.2"><ele>600</ele><time>2024-05-01T09:10:00+02:00</time>
   <extensions><x:time>2024-05-01T07:12:00Z</x:time></extensions></trkpt>
  <trkpt lat="48.2" lon="11.3"><time>2024-05-01T07:20:00Z</time></trkpt>
  <trkpt lat="40" lon="5"><ele>1</ele></trkpt>
  <trkpt lat="48.3" lon="11.4"><ele>700</ele><time>2024-05-01T08:00:00.000Z</time></trkpt>
 </trkseg><trkseg>
  <trkpt lat="47.2" lon="10.4"><ele>300</ele><time>2024-05-01T09:20:00Z</time></trkpt>
  <trkpt lat="47.0" lon="10.0"><ele>100</ele><time>2024-05-01T09:00:00Z</time></trkpt>
 </trkseg></trk>
</gpx>
)";

std::string track_file(const std::string &name, const std::string &text) {
    std::string path = fx::temp_path(name);
    fx::write_file(path, fx::bytes(text));
    return path;
}

// The Nikon sample (a GPS fix of its own, with a date and time stamp) with
// an altitude and the capture time given; empty texts are left out. With
// `base`, that sample without a fix.
std::string photo(const std::string &name, const std::string &when, const std::string &zone,
                  const char *base = nullptr) {
    std::string path = fx::temp_path(name);
    std::vector<ravelin_edit_op> ops;
    if (!base) ops.push_back({RAVELIN_EDIT_SET, "GPS:altitude", "1234"});
    if (!when.empty()) ops.push_back({RAVELIN_EDIT_SET, "DateTimeOriginal", when.c_str()});
    if (when.empty()) ops.push_back({RAVELIN_EDIT_REMOVE, "DateTimeOriginal", nullptr});
    // set refuses an offset that is not +HH:MM, which the tool must still
    // meet in files: a placeholder goes in and its bytes are replaced.
    const std::string placeholder = "+11:11";
    bool malformed = !zone.empty() && zone.size() != placeholder.size();
    if (!zone.empty())
        ops.push_back({RAVELIN_EDIT_SET, "OffsetTimeOriginal", malformed ? placeholder.c_str() : zone.c_str()});
    std::string from = fx::sample(base ? base : "nikon-coolpix-gps.jpg");
    EXPECT_EQ(ravelin_edit(from.c_str(), path.c_str(), ops.data(), ops.size()), 1)
        << ravelin_last_error();
    if (malformed) {
        std::vector<unsigned char> bytes = fx::read_file(path);
        auto at = std::search(bytes.begin(), bytes.end(), placeholder.begin(), placeholder.end());
        EXPECT_NE(at, bytes.end());
        std::string padded = zone + std::string(placeholder.size() - zone.size(), '\0');
        if (at != bytes.end()) std::copy(padded.begin(), padded.end(), at);
        fx::write_file(path, bytes);
    }
    return path;
}

}  // namespace

TEST(Geotag, PlacesEachPhotoOnTheTrackAtItsCaptureTime) {
    std::string track = track_file("track.gpx", TRACK);
    struct Case {
        std::string when, zone;
        std::vector<std::string> options;
        std::string gps;  // the position written, or the error after "ravelin: "
        std::string utc = "";  // GPSTimeStamp written: the capture time in UTC
    } cases[] = {
        // halfway between two points, in the photo's own zone
        {"2024:05:01 09:05:00", "+02:00", {}, "{\"lat\":48.050000,\"lng\":11.100000,\"altitude\":550.00}", "7/1,5/1,0/1"},
        // on a point (given with an offset in the track), the zone from --tz
        {"2024:05:01 07:10:00", "", {"--tz", "Z"}, "{\"lat\":48.100000,\"lng\":11.200000,\"altitude\":600.00}", "7/1,10/1,0/1"},
        {"2024:05:01 02:10:00", "", {"--tz", "-05:00"}, "{\"lat\":48.100000,\"lng\":11.200000,\"altitude\":600.00}", "7/1,10/1,0/1"},
        // the photo's zone wins over --tz
        {"2024:05:01 09:15:00", "+02:00", {"--tz", "+09:00"}, "{\"lat\":48.150000,\"lng\":11.250000}", "7/1,15/1,0/1"},
        // the next point has no ele: no altitude, the photo's old one removed
        {"2024:05:01 07:15:00", "+00:00", {}, "{\"lat\":48.150000,\"lng\":11.250000}", "7/1,15/1,0/1"},
        // a gap longer than --max-gap, unless it allows it
        {"2024:05:01 07:40:00", "+00:00", {},
         "capture time 2024:05:01 07:40:00 +00:00 (2024-05-01 07:40:00 UTC) falls in a gap of 2400 s between two "
         "track points (--max-gap 1800)"},
        {"2024:05:01 07:40:00", "+00:00", {"--max-gap", "2400"}, "{\"lat\":48.250000,\"lng\":11.350000}", "7/1,40/1,0/1"},
        // the second segment, its points given out of order
        {"2024:05:01 11:10:00", "+02:00", {}, "{\"lat\":47.100000,\"lng\":10.200000,\"altitude\":200.00}", "9/1,10/1,0/1"},
        // segments are not joined; outside the track there is nothing
        {"2024:05:01 08:30:00", "+00:00", {"--max-gap", "86400"},
         "capture time 2024:05:01 08:30:00 +00:00 (2024-05-01 08:30:00 UTC) falls between two track segments"},
        {"2024:05:01 06:59:59", "+00:00", {},
         "capture time 2024:05:01 06:59:59 +00:00 (2024-05-01 06:59:59 UTC) is outside the track "
         "(2024-05-01 07:00:00 UTC to 2024-05-01 09:20:00 UTC)"},
        // a capture time the track cannot be read at
        {"2024:05:01 07:10:00", "", {},
         "no OffsetTimeOriginal says the time zone of DateTimeOriginal 2024:05:01 07:10:00 (--tz gives it)"},
        {"", "+02:00", {"--tz", "Z"}, "no DateTimeOriginal: its capture time is unknown"},
        {"    :  :     :  :  ", "+02:00", {}, "no DateTimeOriginal: its capture time is unknown"},
        {"2024:05:01 07:10:00", "+2", {}, "malformed OffsetTimeOriginal '+2'"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string in = photo("photo-" + std::to_string(n) + ".jpg", c.when, c.zone);
        std::string out = fx::temp_path("placed-" + std::to_string(n++) + ".jpg");
        std::vector<std::string> args{"geotag", "--gpx", track};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(in);
        args.push_back(out);
        std::string shown = c.when + " " + c.zone;
        tool::Run r = run(args);
        bool placed = c.gps.starts_with("{");
        EXPECT_EQ(r.status, placed ? 0 : 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, placed ? "" : "ravelin: " + c.gps + "\n") << shown;
        if (!placed) {
            EXPECT_FALSE(fs::exists(out)) << shown;
            continue;
        }
        EXPECT_STREQ(ravelin_gps(out.c_str()), c.gps.c_str()) << shown;
        // The fix's time is the capture time in UTC; the rest of the photo stayed.
        EXPECT_STREQ(ravelin_get(out.c_str(), "GPSDateStamp"), "2024:05:01") << shown;
        EXPECT_STREQ(ravelin_get(out.c_str(), "GPSTimeStamp"), c.utc.c_str()) << shown;
        EXPECT_STREQ(ravelin_get(out.c_str(), "Model"), "COOLPIX P6000") << shown;
    }
}

// Over many photos each is placed or refused on its own; a dry run writes
// nothing and -P keeps the photos' times.
TEST(Geotag, ManyPhotosUnderAnOutputDirectory) {
    std::string track = track_file("many.gpx", TRACK);
    std::string dir = fx::temp_path("trip");
    fs::create_directories(dir + "/day");
    fs::copy_file(photo("a.jpg", "2024:05:01 09:05:00", "+02:00"), dir + "/day/a.jpg");
    fs::copy_file(photo("b.jpg", "2024:05:01 12:00:00", "+02:00"), dir + "/day/b.jpg");
    fx::write_file(dir + "/day/notes.txt", fx::bytes("not a photo\n"));
    std::string out = fx::temp_path("trip-out");
    std::string b_err = "ravelin: " + dir + "/day/b.jpg: capture time 2024:05:01 12:00:00 +02:00 "
                        "(2024-05-01 10:00:00 UTC) is outside the track (2024-05-01 07:00:00 UTC to "
                        "2024-05-01 09:20:00 UTC)\n";

    tool::Run dry = run({"geotag", "--gpx", track, "-n", "-r", "-o", out, dir});
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.out, dir + "/day/a.jpg -> " + out + dir + "/day/a.jpg\n");
    EXPECT_EQ(dry.err, b_err);
    EXPECT_FALSE(fs::exists(out));

    tool::Run r = run({"geotag", "--gpx", track, "-P", "-r", "-o", out, dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, b_err);
    EXPECT_EQ(fs::last_write_time(out + dir + "/day/a.jpg"), fs::last_write_time(dir + "/day/a.jpg"));
    EXPECT_STREQ(ravelin_gps((out + dir + "/day/a.jpg").c_str()), "{\"lat\":48.050000,\"lng\":11.100000,\"altitude\":550.00}");
    EXPECT_FALSE(fs::exists(out + dir + "/day/b.jpg"));
    EXPECT_FALSE(fs::exists(out + dir + "/day/notes.txt"));
}

// A track that cannot be read stops the command before any photo.
TEST(Geotag, ABrokenTrackIsAClearErrorAndWritesNothing) {
    std::string in = photo("refused.jpg", "2024:05:01 09:05:00", "+02:00");
    std::string out = fx::temp_path("refused-out.jpg");
    const std::string head = "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>";
    const std::string tail = "</trkseg></trk></gpx>";
    auto pt = [](const std::string &attrs, const std::string &inner) { return "<trkpt " + attrs + ">" + inner + "</trkpt>"; };
    const std::string when = "<time>2024-05-01T07:00:00Z</time>";
    struct Case {
        std::string name, text, err;  // err after "NAME:"
    } cases[] = {
        {"truncated.gpx", head + pt("lat=\"1\" lon=\"2\"", when), "1: no element found"},
        {"not-xml.gpx", "lat,lon,time\n1,2,3\n", "1: syntax error"},
        {"kml.gpx", "<kml><Document/></kml>", "1: not a GPX file (its root element is not gpx)"},
        {"bomb.gpx",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"
         "<gpx>&b;</gpx>",
         "2: a document type declaration is not allowed in a track"},
        {"external.gpx", "<!DOCTYPE gpx SYSTEM \"file:///etc/passwd\"><gpx/>",
         "1: a document type declaration is not allowed in a track"},
        {"lat.gpx", head + pt("lat=\"91\" lon=\"2\"", when) + tail,
         "1: a trkpt needs lat from -90 to 90 and lon from -180 to 180"},
        {"lon.gpx", head + pt("lat=\"1\"", when) + tail, "1: a trkpt needs lat from -90 to 90 and lon from -180 to 180"},
        {"ele.gpx", head + pt("lat=\"1\" lon=\"2\"", "<ele>high</ele>" + when) + tail, "1: malformed ele 'high'"},
        {"time.gpx", head + pt("lat=\"1\" lon=\"2\"", "<time>2024-02-30T07:00:00Z</time>") + tail,
         "1: malformed time '2024-02-30T07:00:00Z'"},
        {"untimed.gpx", head + pt("lat=\"1\" lon=\"2\"", "") + tail, " no track point with a time"},
        // track elements out of their place are no track (a segment outside a trk)
        {"misplaced.gpx", "<gpx><trkseg>" + pt("lat=\"1\" lon=\"2\"", when) + "</trkseg><trk><trkpt lat=\"1\" lon=\"2\">" +
                              when + "</trkpt></trk></gpx>",
         " no track point with a time"},
    };
    for (const Case &c : cases) {
        std::string track = track_file(c.name, c.text);
        tool::Run r = run({"geotag", "--gpx", track, in, out});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "ravelin: geotag: " + track + ":" + c.err + "\n") << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    std::string missing = fx::temp_path("missing.gpx");
    tool::Run r = run({"geotag", "--gpx", missing, in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ravelin: geotag: cannot read " + missing + ": No such file or directory\n");
}

// The same photos geotagged by exiftool from the same track, its
// extrapolation beyond a track's ends turned off (GeoMaxExtSecs=0, as this
// tool never extrapolates): the same positions and altitudes, and the same
// photos refused.
TEST(Geotag, PositionsAgreeWithExiftool) {
    NEED_EXIFTOOL();
    std::string track = track_file("both.gpx", TRACK);
    // At a point's own time exiftool interpolates towards the next point,
    // and so gives no altitude when that one has no ele (09:10 here); this
    // tool takes the point's own.
    struct Shot {
        const char *time;
        bool same_altitude = true;
    } shots[] = {{"2024:05:01 09:00:00"}, {"2024:05:01 09:03:17"}, {"2024:05:01 09:05:00"},
                 {"2024:05:01 09:10:00", false}, {"2024:05:01 09:12:30"}, {"2024:05:01 09:19:59"},
                 {"2024:05:01 11:00:00"}, {"2024:05:01 11:07:41"}, {"2024:05:01 11:20:00"},
                 {"2024:05:01 09:40:00"}, {"2024:05:01 12:00:00"}, {"2024:05:01 08:59:59"}};
    std::string dir = fx::temp_path("both"), ours = fx::temp_path("both-ours"), theirs = fx::temp_path("both-exiftool");
    fs::create_directories(dir);
    fs::create_directories(theirs);
    std::vector<std::string> photos;
    for (const Shot &shot : shots) {
        photos.push_back(dir + "/" + std::to_string(photos.size()) + ".jpg");
        fs::copy_file(photo("both.jpg", shot.time, "+02:00", "canon-a20.jpg"), photos.back(), fs::copy_options::overwrite_existing);
    }
    tool::Run r = run({"geotag", "--gpx", track, "-o", ours, dir});
    EXPECT_EQ(r.status, 1) << r.err;
    interop::run("exiftool -q -q -api GeoMaxExtSecs=0 -geotag '" + track +
                 "' '-Geotime<${DateTimeOriginal}${OffsetTimeOriginal}' -o '" + theirs + "/' '" + dir + "' 2>&1");
    std::vector<std::string> mine, exiftools;
    for (const std::string &p : photos) {
        std::string name = p.substr(dir.size());
        mine.push_back(ours + p);
        exiftools.push_back(theirs + name);
    }
    std::vector<interop::TagMap> a = interop::read_tags(mine), b = interop::read_tags(exiftools);
    int placed = 0;
    for (std::size_t k = 0; k < photos.size(); k++) {
        bool by_us = fs::exists(mine[k]), by_exiftool = b[k].count("EXIF:GPS:GPSLatitude") > 0;
        const char *when = shots[k].time;
        EXPECT_EQ(by_us, by_exiftool) << when;
        if (!by_us || !by_exiftool) continue;
        placed++;
        // Degrees to 1e-6 (11 cm), metres to the 1/10000 m the altitude is stored in.
        for (auto [key, within] : {std::pair{"EXIF:GPS:GPSLatitude", 1e-6}, {"EXIF:GPS:GPSLongitude", 1e-6},
                                   {"EXIF:GPS:GPSAltitude", 1e-4}}) {
            if (!shots[k].same_altitude && std::string(key) == "EXIF:GPS:GPSAltitude") continue;
            ASSERT_EQ(a[k].count(key), b[k].count(key)) << when << " " << key;
            if (!a[k].count(key)) continue;
            EXPECT_NEAR(std::stod(a[k][key]), std::stod(b[k][key]), within) << when << " " << key;
        }
    }
    EXPECT_EQ(placed, 9);
}
