// Editing one metadata item: an IFD0 text tag, a GPS value, an IPTC dataset
// or a PNG text item, written to a new file.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ravelin.h"
#include "write/write.h"

namespace ravelin {

namespace {

struct Ifd0Key {
    const char *key;
    uint16_t tag;
};
// IFD0 text tags that can be set, tried in this order. All are written as
// ASCII, Title (XPTitle) included.
constexpr Ifd0Key k_ifd0_map[] = {
    {"Make", 0x010F},      {"Model", 0x0110},            {"Software", 0x0131}, {"Artist", 0x013B},
    {"Copyright", 0x8298}, {"ImageDescription", 0x010E}, {"DateTime", 0x0132}, {"Title", 0x9C9B},
};

enum GpsKey { GPS_LATITUDE, GPS_LONGITUDE, GPS_ALTITUDE, GPS_ALTITUDE_REF, GPS_KEY_COUNT };
constexpr const char *k_gps_keys[GPS_KEY_COUNT] = {"GPS:latitude", "GPS:longitude", "GPS:altitude",
                                                   "GPS:altitude_ref"};

constexpr uint16_t GPS_LATITUDE_REF = 1, GPS_LONGITUDE_REF = 3, GPS_ALTITUDE_REF_TAG = 5,
                   GPS_ALTITUDE_TAG = 6;

// A non-negative real truncated to an unsigned 32-bit number; 0 for NaN
// and for values no 32-bit field can hold (the callers cap before that).
uint32_t to_u32(double x) { return x >= 0 && x < 4294967296.0 ? static_cast<uint32_t>(x) : 0; }

// GPSAltitudeRef: BYTE 0 at or above sea level, 1 below it.
bool push_altitude_ref(IfdList *gps, double v) {
    unsigned char below = v < 0;
    return ifd_push(gps, GPS_ALTITUDE_REF_TAG, TT_BYTE, 1, &below, 1);
}

bool set_gps(IfdList *gps, GpsKey key, double v) {
    switch (key) {
        case GPS_LATITUDE:
        case GPS_LONGITUDE: {
            bool lat = key == GPS_LATITUDE;
            uint16_t ref = lat ? GPS_LATITUDE_REF : GPS_LONGITUDE_REF;
            // -0 is not below 0: it is north or east.
            char letter = v < 0 ? (lat ? 'S' : 'W') : (lat ? 'N' : 'E');
            unsigned char dms[24];
            gps_dms(v, dms);
            ifd_remove(gps, ref);
            ifd_remove(gps, ref + 1);
            return ifd_push(gps, ref, TT_ASCII, 1, &letter, 1) &&
                   ifd_push(gps, ref + 1, TT_RATIONAL, 3, dms, sizeof dms);
        }
        case GPS_ALTITUDE: {
            unsigned char alt[8];
            gps_altitude(v, alt);
            ifd_remove(gps, GPS_ALTITUDE_REF_TAG);
            ifd_remove(gps, GPS_ALTITUDE_TAG);
            return push_altitude_ref(gps, v) &&
                   ifd_push(gps, GPS_ALTITUDE_TAG, TT_RATIONAL, 1, alt, sizeof alt);
        }
        case GPS_ALTITUDE_REF:
            ifd_remove(gps, GPS_ALTITUDE_REF_TAG);
            return push_altitude_ref(gps, v);
        case GPS_KEY_COUNT: break;
    }
    return false;
}

// Whether a keyword is the key itself: the whole keyword, letter case as
// name_eq ignores it ("Creation" is not "Creation Time").
bool keyword_is(const char *keyword, const char *key) {
    return std::strlen(keyword) == std::strlen(key) && name_eq(keyword, key);
}

bool is_ascii(const char *s) {
    for (; *s; s++)
        if (static_cast<unsigned char>(*s) >= 0x80) return false;
    return true;
}

// A key that names no tag is a PNG text item: every item with exactly that
// keyword (zTXt ones included) is removed and a new one goes last. tEXt
// holds Latin-1, so only a plain ASCII value is written as tEXt; any other
// goes to an uncompressed UTF-8 iTXt.
int32_t set_png_text(Model *m, const char *key, const char *value) {
    std::size_t klen = std::strlen(key);
    if (klen == 0 || klen > PNG_KEYWORD_MAX) {
        set_err("set: PNG text keyword must be 1 to 79 bytes: '%s'", key);
        return 0;
    }
    for (int32_t i = m->png_text.count - 1; i >= 0; i--)
        if (keyword_is(m->png_text.items[i].key, key)) png_text_erase(&m->png_text, i);
    // zTXt data starts with its keyword and a NUL.
    for (int32_t i = m->ztxt.count - 1; i >= 0; i--) {
        const RawChunk &z = m->ztxt.items[i];
        if (z.len <= klen || z.data[klen] != 0) continue;
        char keyword[PNG_KEYWORD_MAX + 1];
        std::memcpy(keyword, z.data, klen + 1);
        if (keyword_is(keyword, key)) raw_chunk_erase(&m->ztxt, i);
    }
    PngTextFields f{!is_ascii(value), 0, 0, {key, klen}, {}, {}, {}};
    f.text = {reinterpret_cast<const unsigned char *>(value), std::strlen(value)};
    if (!png_text_push(&m->png_text, f)) {
        set_err("out of memory");
        return 0;
    }
    return 1;
}

enum class Edit { applied, no_memory, not_a_tag };

// The tag kinds, tried in order: IFD0 text, GPS, IPTC.
Edit edit_tag(Model *m, const char *key, const char *value) {
    std::size_t n = std::strlen(value);
    for (const Ifd0Key &row : k_ifd0_map) {
        if (!name_eq(key, row.key)) continue;
        ifd_remove(&m->ifd0, row.tag);
        // The value's own NUL terminates the ASCII entry.
        bool ok = ifd_push(&m->ifd0, row.tag, TT_ASCII, static_cast<uint32_t>(n + 1), value, n + 1);
        return ok ? Edit::applied : Edit::no_memory;
    }
    for (int k = 0; k < GPS_KEY_COUNT; k++) {
        if (!name_eq(key, k_gps_keys[k])) continue;
        double v = 0;  // C locale, whatever the process locale is
        parse_decimal(value, &v);
        bool ok = set_gps(&m->gps, static_cast<GpsKey>(k), v);
        return ok ? Edit::applied : Edit::no_memory;
    }
    if (const IptcRow *row = iptc_find(key)) {
        auto record = static_cast<uint8_t>(row->record), dataset = static_cast<uint8_t>(row->dataset);
        iptc_remove(&m->iptc, record, dataset);
        return iptc_push(&m->iptc, record, dataset, value, n) ? Edit::applied : Edit::no_memory;
    }
    return Edit::not_a_tag;
}

// Changes the model as the key says. 0 with the error text set when the key
// cannot be applied or memory runs out.
int32_t apply_edit(Model *m, int32_t format, const char *key, const char *value) {
    switch (edit_tag(m, key, value)) {
        case Edit::applied: return 1;
        case Edit::no_memory: set_err("out of memory"); return 0;
        case Edit::not_a_tag: break;
    }
    if (format != FMT_PNG) {
        set_err("set: key '%s' is a PNG text key; not supported for JPEG", key);
        return 0;
    }
    return set_png_text(m, key, value);
}

}  // namespace

void gps_dms(double v, unsigned char out[24]) {
    double a = std::fabs(v);
    uint32_t d = 0, m = 0, s = 0;
    if (std::isfinite(a)) {
        double whole = std::trunc(a);
        double f = (a - whole) * 60;
        double minutes = std::floor(f);
        d = whole > 180 ? 180 : to_u32(whole);
        m = to_u32(minutes);
        // Rounded seconds are not carried: just below a whole minute they
        // read 600000/10000, which every reader sums correctly.
        s = to_u32(std::round((f - minutes) * 60 * 10000));
    }
    const uint32_t parts[6] = {d, 1, m, 1, s, 10000};
    for (int i = 0; i < 6; i++) put_le32(out + 4 * i, parts[i]);
}

void gps_altitude(double v, unsigned char out[8]) {
    double r = std::round(std::fabs(v) * 10000);
    if (r > 400000000.0) r = 400000000.0;
    put_le32(out, to_u32(r));
    put_le32(out + 4, 10000);
}

}  // namespace ravelin

using namespace ravelin;

extern "C" RAVELIN_API int32_t ravelin_set(const char *input, const char *output, const char *key,
                                           const char *value) {
    if (!input || !output || !key || !value) {
        set_err("set: NULL argument (input/output/key/value)");
        return 0;
    }
    LoadedImage loaded;
    if (!load_image(input, &loaded)) return 0;
    // Known before any decoding: a BMP carries no metadata to edit.
    if (loaded.format != FMT_JPEG && loaded.format != FMT_PNG) {
        set_err("set: BMP has no metadata support");
        return 0;
    }
    RgbaImage image{};
    if (!load_rgba(static_cast<int32_t>(s_arena_len), &image)) return 0;
    RgbaGuard image_guard{&image};
    ModelPtr model;
    if (!model_load_new(&model, &loaded, input)) return 0;
    if (!apply_edit(model.m, loaded.format, key, value)) return 0;
    return write_image(output, &image, model.m, loaded.format);
}
