// GPS tracks: GPX files read with expat, the times of tracks and photos,
// and the position a track gives for a moment.
#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace cli {
namespace {

// Our own cap against a hostile track: a point a second for four months.
constexpr std::size_t MAX_TRACK_POINTS = 10'000'000;
constexpr std::size_t READ_CHUNK = 1 << 16;
// GPX 1.0 and 1.1 live under this namespace; a document without one is
// taken as GPX too, as older loggers write it.
constexpr std::string_view GPX_NAMESPACE = "http://www.topografix.com/GPX/";
// expat joins a namespace and a local name with this.
constexpr char NS_SEP = '\x01';

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view SPACE = " \t\r\n";
    std::size_t a = s.find_first_not_of(SPACE);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(SPACE) - a + 1);
}

bool whole_number(std::string_view s, int digits, int *out) {
    if (s.size() != static_cast<std::size_t>(digits)) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - static_cast<int>(era * 400);
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The seconds since 1970-01-01 00:00:00 of the first 19 characters of s,
// a date and a time as "YYYY-MM-DDTHH:MM:SS" (xsd:dateTime) or
// "YYYY:MM:DD HH:MM:SS" (EXIF): `date_sep` between the parts of the date,
// one of `mid` between date and time.
bool civil_seconds(std::string_view s, char date_sep, std::string_view mid, double *out) {
    static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y, mo, d, h, mi, sec;
    if (s.size() < 19 || s[4] != date_sep || s[7] != date_sep || mid.find(s[10]) == std::string_view::npos ||
        s[13] != ':' || s[16] != ':' || !whole_number(s.substr(0, 4), 4, &y) ||
        !whole_number(s.substr(5, 2), 2, &mo) || !whole_number(s.substr(8, 2), 2, &d) ||
        !whole_number(s.substr(11, 2), 2, &h) || !whole_number(s.substr(14, 2), 2, &mi) ||
        !whole_number(s.substr(17, 2), 2, &sec))
        return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DAYS[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
        mi > 59 || sec > 60)
        return false;
    *out = static_cast<double>(days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec);
    return true;
}

// xsd:dateTime, as GPX writes times: YYYY-MM-DDTHH:MM:SS[.fraction]
// [Z|+HH:MM|-HH:MM], UTC when it names no zone.
bool parse_gpx_time(std::string_view s, double *seconds) {
    s = trimmed(s);
    if (!civil_seconds(s, '-', "Tt", seconds)) return false;
    std::string_view rest = s.substr(19);
    if (rest.starts_with('.')) {
        std::size_t n = 1;
        double scale = 0.1;
        for (; n < rest.size() && rest[n] >= '0' && rest[n] <= '9'; n++, scale /= 10) *seconds += (rest[n] - '0') * scale;
        if (n == 1) return false;
        rest.remove_prefix(n);
    }
    int offset = 0;
    if (!rest.empty() && !parse_utc_offset(rest, &offset)) return false;
    *seconds -= offset;
    return true;
}

struct Parse {
    XML_Parser xml = nullptr;
    const std::string *path = nullptr;
    Track *track = nullptr;
    std::size_t points = 0;
    std::vector<std::string> open;  // the open elements: a name of PLACES (or gpx), "" for others
    bool root_seen = false;
    TrackPoint point;
    bool has_time = false;
    std::string text;  // of the ele or time element being read
    std::string error;

    void fail(const std::string &why) {
        if (!error.empty()) return;
        error = *path + ":" + std::to_string(XML_GetCurrentLineNumber(xml)) + ": " + why;
        XML_StopParser(xml, XML_FALSE);
    }
};

// The local name of a GPX element; "" for an element of another namespace.
std::string gpx_name(const XML_Char *name) {
    std::string_view n = name;
    std::size_t sep = n.find(NS_SEP);
    if (sep == std::string_view::npos) return std::string(n);
    if (!n.substr(0, sep).starts_with(GPX_NAMESPACE)) return "";
    return std::string(n.substr(sep + 1));
}

bool parse_number(std::string_view s, double *out) {
    s = trimmed(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// The elements read, each where GPX puts it; any other element, or one of
// these elsewhere, is passed over with all it holds.
constexpr std::pair<std::string_view, std::string_view> PLACES[] = {
    {"trk", "gpx"}, {"trkseg", "trk"}, {"trkpt", "trkseg"}, {"ele", "trkpt"}, {"time", "trkpt"},
};

void XMLCALL on_start(void *user, const XML_Char *name, const XML_Char **attrs) {
    Parse &p = *static_cast<Parse *>(user);
    if (!p.error.empty()) return;
    std::string local = gpx_name(name);
    if (!p.root_seen) {
        p.root_seen = true;
        if (local != "gpx") return p.fail("not a GPX file (its root element is not gpx)");
        p.open.push_back(local);
        return;
    }
    std::string_view parent = p.open.empty() ? std::string_view() : std::string_view(p.open.back());
    bool placed = std::any_of(std::begin(PLACES), std::end(PLACES), [&](const auto &place) {
        return !parent.empty() && place.first == local && place.second == parent;
    });
    if (!placed) local.clear();
    if (local == "trkseg") {
        p.track->segments.emplace_back();
    } else if (local == "trkpt") {
        p.point = TrackPoint{};
        p.has_time = false;
        bool lat = false, lon = false;
        for (const XML_Char **a = attrs; *a; a += 2) {
            if (std::strcmp(a[0], "lat") == 0)
                lat = parse_number(a[1], &p.point.lat) && p.point.lat >= -90 && p.point.lat <= 90;
            if (std::strcmp(a[0], "lon") == 0)
                lon = parse_number(a[1], &p.point.lon) && p.point.lon >= -180 && p.point.lon <= 180;
        }
        if (!lat || !lon) return p.fail("a trkpt needs lat from -90 to 90 and lon from -180 to 180");
    } else if (local == "ele" || local == "time") {
        p.text.clear();
    }
    p.open.push_back(local);
}

void XMLCALL on_end(void *user, const XML_Char *) {
    Parse &p = *static_cast<Parse *>(user);
    // A stopped parser may still report the end of the element it stopped in.
    if (!p.error.empty() || p.open.empty()) return;
    std::string local = std::move(p.open.back());
    p.open.pop_back();
    if (local == "ele") {
        if (!parse_number(p.text, &p.point.ele)) return p.fail("malformed ele '" + p.text + "'");
        p.point.has_ele = true;
    } else if (local == "time") {
        if (!parse_gpx_time(p.text, &p.point.time)) return p.fail("malformed time '" + p.text + "'");
        p.has_time = true;
    } else if (local == "trkpt") {
        // A point without a time cannot place a photo.
        if (!p.has_time) return;
        if (++p.points > MAX_TRACK_POINTS)
            return p.fail("more than " + std::to_string(MAX_TRACK_POINTS) + " track points");
        p.track->segments.back().push_back(p.point);
    }
}

void XMLCALL on_text(void *user, const XML_Char *s, int len) {
    Parse &p = *static_cast<Parse *>(user);
    if (!p.open.empty() && (p.open.back() == "ele" || p.open.back() == "time"))
        p.text.append(s, static_cast<std::size_t>(len));
}

// A track needs no document type: refusing one keeps out external
// entities and entity expansion bombs alike.
void XMLCALL on_doctype(void *user, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    static_cast<Parse *>(user)->fail("a document type declaration is not allowed in a track");
}

struct ParserFree {
    void operator()(XML_ParserStruct *p) const { XML_ParserFree(p); }
};
struct FileClose {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

bool parse_utc_offset(std::string_view s, int *seconds) {
    if (s == "Z" || s == "z") {
        *seconds = 0;
        return true;
    }
    int h, m;
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':' || !whole_number(s.substr(1, 2), 2, &h) ||
        !whole_number(s.substr(4, 2), 2, &m) || h > 23 || m > 59)
        return false;
    *seconds = (s[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
    return true;
}

bool parse_exif_time(std::string_view s, double *seconds) {
    return s.size() == 19 && civil_seconds(s, ':', " ", seconds);
}

bool load_gpx(const std::string &path, Track &track, std::string &error) {
    std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::unique_ptr<XML_ParserStruct, ParserFree> xml(XML_ParserCreateNS(nullptr, NS_SEP));
    if (!xml) {
        error = "out of memory";
        return false;
    }
    Parse p;
    p.xml = xml.get();
    p.path = &path;
    p.track = &track;
    XML_SetUserData(p.xml, &p);
    XML_SetElementHandler(p.xml, on_start, on_end);
    XML_SetCharacterDataHandler(p.xml, on_text);
    XML_SetStartDoctypeDeclHandler(p.xml, on_doctype);
    XML_SetParamEntityParsing(p.xml, XML_PARAM_ENTITY_PARSING_NEVER);
    std::vector<char> buf(READ_CHUNK);
    for (;;) {
        std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
        if (std::ferror(f.get())) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        bool last = n < buf.size();
        if (XML_Parse(p.xml, buf.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
            error = !p.error.empty() ? p.error
                                     : path + ":" + std::to_string(XML_GetCurrentLineNumber(p.xml)) + ": " +
                                           XML_ErrorString(XML_GetErrorCode(p.xml));
            return false;
        }
        if (last) break;
    }
    for (std::vector<TrackPoint> &seg : track.segments)
        std::stable_sort(seg.begin(), seg.end(), [](const TrackPoint &a, const TrackPoint &b) { return a.time < b.time; });
    std::erase_if(track.segments, [](const std::vector<TrackPoint> &seg) { return seg.empty(); });
    if (track.segments.empty()) {
        error = path + ": no track point with a time";
        return false;
    }
    return true;
}

std::string utc_text(double seconds) {
    time_t t = static_cast<time_t>(std::floor(seconds));
    struct tm tm {};
    char buf[40];
    if (!gmtime_r(&t, &tm) || !std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm)) return "?";
    return buf;
}

std::string position_at(const Track &track, double time, double max_gap, TrackPoint &fix) {
    double gap = 0;
    for (const std::vector<TrackPoint> &seg : track.segments) {
        if (time < seg.front().time || time > seg.back().time) continue;
        auto hi = std::lower_bound(seg.begin(), seg.end(), time,
                                   [](const TrackPoint &p, double t) { return p.time < t; });
        if (hi->time == time) {
            fix = *hi;
            return "";
        }
        auto lo = hi - 1;  // time lies after the segment's first point
        double span = hi->time - lo->time;
        if (span > max_gap) {
            gap = span;
            continue;
        }
        double f = (time - lo->time) / span;
        double lon0 = lo->lon, lon1 = hi->lon;
        // Across the antimeridian the short way round is the one travelled.
        if (std::abs(lon1 - lon0) > 180) (lon0 < lon1 ? lon0 : lon1) += 360;
        fix.time = time;
        fix.lat = lo->lat + f * (hi->lat - lo->lat);
        fix.lon = lon0 + f * (lon1 - lon0);
        if (fix.lon > 180) fix.lon -= 360;
        fix.has_ele = lo->has_ele && hi->has_ele;
        fix.ele = fix.has_ele ? lo->ele + f * (hi->ele - lo->ele) : 0;
        return "";
    }
    if (gap > 0)
        return "falls in a gap of " + std::to_string(static_cast<long long>(gap)) +
               " s between two track points (--max-gap " + std::to_string(static_cast<long long>(max_gap)) + ")";
    double first = track.segments.front().front().time, last = track.segments.front().back().time;
    for (const std::vector<TrackPoint> &seg : track.segments) {
        first = std::min(first, seg.front().time);
        last = std::max(last, seg.back().time);
    }
    if (time < first || time > last) return "is outside the track (" + utc_text(first) + " to " + utc_text(last) + ")";
    return "falls between two track segments";
}

}  // namespace cli
