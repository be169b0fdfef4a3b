// libexiv2 in-process: the peer the queries and the writers are measured
// against. Each query opens the file (or the bytes in memory) and reads its
// metadata, as a caller asking one question of an image it has not seen
// would; each edit opens a file, changes its metadata and writes it back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <iterator>

#include "bench.h"

namespace bench {

namespace {

// libexiv2 warns on stderr about damaged maker notes; the timings would
// include the printing.
const bool k_quiet = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    return true;
}();

// Degrees from a degrees/minutes/seconds triple; false like the library when
// a denominator is 0 or the count is not 3.
bool dms(const Exiv2::Exifdatum &d, double *out) {
    if (d.typeId() != Exiv2::unsignedRational || d.count() != 3) return false;
    double v[3];
    for (long i = 0; i < 3; i++) {
        Exiv2::Rational r = d.toRational(i);
        if (r.second == 0) return false;
        v[i] = double(uint32_t(r.first)) / double(uint32_t(r.second));
    }
    *out = v[1] / 60 + v[0] + v[2] / 3600;
    return true;
}

// The item's text from an image whose metadata has been read.
std::string find(Exiv2::Image &img, const char *key) {
    if (std::strncmp(key, "Iptc.", 5) == 0) {
        Exiv2::IptcData &d = img.iptcData();
        auto it = d.findKey(Exiv2::IptcKey(key));
        return it == d.end() ? std::string() : it->toString();
    }
    Exiv2::ExifData &d = img.exifData();
    auto it = d.findKey(Exiv2::ExifKey(key));
    return it == d.end() ? std::string() : it->toString();
}

// The item's text from an opened image, after reading its metadata.
std::string lookup(Exiv2::Image &img, const char *key) {
    img.readMetadata();
    return find(img, key);
}

// libexiv2 rewrites a file in place and leaves it to the page cache; the
// library's writers sync what they write, so the edits here do too.
bool sync_file(const std::string &path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace

bool exiv2_set(const std::string &path, const char *key, const char *value) {
    try {
        Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(path);
        img->readMetadata();
        img->exifData()[key] = std::string(value);
        img->writeMetadata();
    } catch (const std::exception &) {
        return false;
    }
    return sync_file(path);
}

bool exiv2_copy(const std::string &source, const std::string &path) {
    try {
        Exiv2::Image::AutoPtr src = Exiv2::ImageFactory::open(source);
        src->readMetadata();
        Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(path);
        img->readMetadata();
        img->setMetadata(*src);
        img->writeMetadata();
    } catch (const std::exception &) {
        return false;
    }
    return sync_file(path);
}

bool exiv2_remove_gps(const std::string &path) {
    try {
        Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(path);
        img->readMetadata();
        Exiv2::ExifData &exif = img->exifData();
        for (auto it = exif.begin(); it != exif.end();)
            it = it->groupName() == "GPSInfo" ? exif.erase(it) : std::next(it);
        // The position in the XMP packet too, as the library removes it.
        Exiv2::XmpData &xmp = img->xmpData();
        for (auto it = xmp.begin(); it != xmp.end();)
            it = it->key().rfind("Xmp.exif.GPS", 0) == 0 ? xmp.erase(it) : std::next(it);
        img->writeMetadata();
    } catch (const std::exception &) {
        return false;
    }
    return sync_file(path);
}

bool exiv2_strip(const std::string &path) {
    try {
        Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(path);
        img->readMetadata();
        img->clearMetadata();
        img->writeMetadata();
    } catch (const std::exception &) {
        return false;
    }
    return sync_file(path);
}

std::string exiv2_get(const std::string &path, const char *key) {
    try {
        Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(path);
        return lookup(*img, key);
    } catch (const std::exception &) {
        return {};
    }
}

std::string exiv2_get_many(const std::string &path, const char *const *keys, std::size_t n) {
    try {
        Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(path);
        img->readMetadata();
        std::string all;
        for (std::size_t i = 0; i < n; i++) {
            if (i) all += '|';
            all += find(*img, keys[i]);
        }
        return all;
    } catch (const std::exception &) {
        return {};
    }
}

std::string exiv2_get_mem(const std::vector<unsigned char> &bytes, const char *key) {
    try {
        Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        return lookup(*img, key);
    } catch (const std::exception &) {
        return {};
    }
}

std::string exiv2_gps(const std::string &path) {
    try {
        Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(path);
        img->readMetadata();
        Exiv2::ExifData &d = img->exifData();
        auto ref_is = [&](const char *key, char c) {
            auto it = d.findKey(Exiv2::ExifKey(key));
            return it != d.end() && it->toString().c_str()[0] == c;
        };
        char text[200];
        int n = 0;
        double v;
        auto lat = d.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
        if (lat != d.end() && dms(*lat, &v)) {
            if (ref_is("Exif.GPSInfo.GPSLatitudeRef", 'S')) v = -v;
            n += std::snprintf(text + n, sizeof text - n, "%s\"lat\":%.6f", n ? "," : "", v);
        }
        auto lng = d.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"));
        if (lng != d.end() && dms(*lng, &v)) {
            if (ref_is("Exif.GPSInfo.GPSLongitudeRef", 'W')) v = -v;
            n += std::snprintf(text + n, sizeof text - n, "%s\"lng\":%.6f", n ? "," : "", v);
        }
        auto alt = d.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitude"));
        if (alt != d.end() && alt->count() == 1) {
            Exiv2::Rational r = alt->toRational(0);
            if (r.second != 0) {
                v = double(uint32_t(r.first)) / double(uint32_t(r.second));
                auto ref = d.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"));
                // 1 and 3 are the two "below" codes, as in ravelin_gps.
                if (ref != d.end() && (ref->toLong(0) == 1 || ref->toLong(0) == 3)) v = -v;
                n += std::snprintf(text + n, sizeof text - n, "%s\"altitude\":%.2f", n ? "," : "", v);
            }
        }
        if (!n) return {};
        std::string json = "{";
        json.append(text, static_cast<std::size_t>(n));
        json += '}';
        return json;
    } catch (const std::exception &) {
        return {};
    }
}

}  // namespace bench
