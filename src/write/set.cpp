// Editing one metadata item: an IFD0 text tag, a GPS value, an IPTC dataset
// or a PNG text item, written to a new file.
#include <cmath>
#include <cstring>
#include <limits>

#include "ravelin.h"
#include "write/write.h"

namespace ravelin {

namespace {

enum class Text { ascii, ucs2 };

struct Ifd0Key {
    const char *key;
    uint16_t tag;
    Text text;
};
// IFD0 text tags that can be set, tried in this order. XPTitle, a Windows
// tag, holds UCS-2 text in BYTEs, as every reader decodes it.
constexpr Ifd0Key k_ifd0_map[] = {
    {"Make", 0x010F, Text::ascii},      {"Model", 0x0110, Text::ascii},
    {"Software", 0x0131, Text::ascii},  {"Artist", 0x013B, Text::ascii},
    {"Copyright", 0x8298, Text::ascii}, {"ImageDescription", 0x010E, Text::ascii},
    {"DateTime", 0x0132, Text::ascii},  {"Title", 0x9C9B, Text::ucs2},
};

enum GpsKey { GPS_LATITUDE, GPS_LONGITUDE, GPS_ALTITUDE, GPS_ALTITUDE_REF, GPS_KEY_COUNT };
struct GpsRow {
    const char *key;
    double limit;  // largest magnitude accepted
};
// Degrees of latitude and longitude by their definition; the altitude is
// our own bound, far beyond any photograph taken on or above the ground.
// The reference takes only its value's sign.
constexpr GpsRow k_gps_keys[GPS_KEY_COUNT] = {
    {"GPS:latitude", 90},
    {"GPS:longitude", 180},
    {"GPS:altitude", 40000},
    {"GPS:altitude_ref", std::numeric_limits<double>::max()},
};

constexpr uint16_t GPS_VERSION_ID = 0, GPS_LATITUDE_REF = 1, GPS_LONGITUDE_REF = 3,
                   GPS_ALTITUDE_REF_TAG = 5, GPS_ALTITUDE_TAG = 6;
// GPSVersionID of EXIF 2.3: BYTE x 4.
constexpr unsigned char GPS_VERSION[4] = {2, 3, 0, 0};

// A non-negative real truncated to an unsigned 32-bit number; 0 for NaN
// and for values no 32-bit field can hold (the callers check ranges first).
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
            // -0 is not below 0: it is north or east. EXIF gives the letter
            // as ASCII of count 2, its NUL included.
            const char letter[2] = {v < 0 ? (lat ? 'S' : 'W') : (lat ? 'N' : 'E'), 0};
            unsigned char dms[24];
            gps_dms(v, dms);
            ifd_remove(gps, ref);
            ifd_remove(gps, ref + 1);
            return ifd_push(gps, ref, TT_ASCII, 2, letter, 2) &&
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

// Readers expect a GPS directory to say its version; one is added where
// the edited directory has none.
bool ensure_gps_version(IfdList *gps) {
    for (int32_t i = 0; i < gps->count; i++)
        if (gps->items[i].tag == GPS_VERSION_ID) return true;
    return ifd_push(gps, GPS_VERSION_ID, TT_BYTE, sizeof GPS_VERSION, GPS_VERSION,
                    sizeof GPS_VERSION) != nullptr;
}

bool has_exif(const Model *m) { return m->has_tiff || m->ifd0.count || m->exif.count || m->gps.count; }

// The IFD0 tags EXIF requires, for a block this edit creates: 72 dpi, and
// for JPEG output the centred chroma siting its encoder uses.
bool add_required_ifd0(IfdList *ifd0, int32_t out_format) {
    constexpr uint16_t X_RESOLUTION = 0x011A, Y_RESOLUTION = 0x011B, RESOLUTION_UNIT = 0x0128,
                       YCBCR_POSITIONING = 0x0213;
    static constexpr unsigned char DPI_72[8] = {72, 0, 0, 0, 1, 0, 0, 0};
    static constexpr unsigned char INCH[2] = {2, 0}, CENTRED[2] = {1, 0};
    return ifd_push(ifd0, X_RESOLUTION, TT_RATIONAL, 1, DPI_72, sizeof DPI_72) &&
           ifd_push(ifd0, Y_RESOLUTION, TT_RATIONAL, 1, DPI_72, sizeof DPI_72) &&
           ifd_push(ifd0, RESOLUTION_UNIT, TT_SHORT, 1, INCH, sizeof INCH) &&
           (out_format != FMT_JPEG ||
            ifd_push(ifd0, YCBCR_POSITIONING, TT_SHORT, 1, CENTRED, sizeof CENTRED));
}

// Appends the UTF-16LE form of a UTF-8 text and a two-byte NUL; false for
// bytes that are not UTF-8 (overlong forms and surrogates included).
bool utf8_to_utf16le(const char *text, ByteBuf *out) {
    auto put16 = [out](uint32_t u) {
        if (unsigned char *p = buf_reserve(out, 2)) put_le16(p, static_cast<uint16_t>(u));
    };
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    while (*s) {
        unsigned c = *s++;
        // Bytes that follow the lead byte; C0, C1 and F5 to FF never lead.
        int more = c < 0x80 ? 0 : c < 0xC2 ? -1 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF5 ? 3 : -1;
        if (more < 0) return false;
        uint32_t u = more ? c & (0x3F >> more) : c;
        for (int i = 0; i < more; i++, s++) {
            if ((*s & 0xC0) != 0x80) return false;
            u = u << 6 | (*s & 0x3F);
        }
        // The shortest form only, and no surrogate or value past U+10FFFF.
        static constexpr uint32_t MIN[4] = {0, 0x80, 0x800, 0x10000};
        if (u < MIN[more] || (u >= 0xD800 && u < 0xE000) || u > 0x10FFFF) return false;
        if (u < 0x10000) {
            put16(u);
        } else {
            put16(0xD800 | (u - 0x10000) >> 10);
            put16(0xDC00 | (u & 0x3FF));
        }
    }
    put16(0);
    return true;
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

enum class Edit { applied, no_memory, bad_value, not_a_tag };

Edit set_ifd0_text(IfdList *ifd0, const Ifd0Key &row, const char *value) {
    std::size_t n = std::strlen(value);
    ByteBuf ucs2{};
    ByteBufGuard g{&ucs2};
    const void *data = value;
    if (row.text == Text::ucs2) {
        if (!utf8_to_utf16le(value, &ucs2)) return Edit::bad_value;
        if (ucs2.failed) return Edit::no_memory;
        data = ucs2.data;
        n = ucs2.len;
    } else {
        n++;  // the value's own NUL terminates the ASCII entry
    }
    if (n > UINT32_MAX) return Edit::bad_value;
    ifd_remove(ifd0, row.tag);
    uint16_t type = row.text == Text::ucs2 ? TT_BYTE : TT_ASCII;
    return ifd_push(ifd0, row.tag, type, static_cast<uint32_t>(n), data, n) ? Edit::applied
                                                                             : Edit::no_memory;
}

// The tag kinds, tried in order: IFD0 text, GPS, IPTC.
Edit edit_tag(Model *m, const char *key, const char *value) {
    for (const Ifd0Key &row : k_ifd0_map)
        if (name_eq(key, row.key)) return set_ifd0_text(&m->ifd0, row, value);
    for (int k = 0; k < GPS_KEY_COUNT; k++) {
        if (!name_eq(key, k_gps_keys[k].key)) continue;
        double v;
        if (!parse_decimal(value, &v) || std::fabs(v) > k_gps_keys[k].limit) return Edit::bad_value;
        bool ok = set_gps(&m->gps, static_cast<GpsKey>(k), v) && ensure_gps_version(&m->gps);
        return ok ? Edit::applied : Edit::no_memory;
    }
    if (const IptcRow *row = iptc_find(key)) {
        auto record = static_cast<uint8_t>(row->record), dataset = static_cast<uint8_t>(row->dataset);
        iptc_remove(&m->iptc, record, dataset);
        return iptc_push(&m->iptc, record, dataset, value, std::strlen(value)) ? Edit::applied
                                                                                : Edit::no_memory;
    }
    return Edit::not_a_tag;
}

// Changes the model as the key says. 0 with the error text set when the key
// or its value cannot be applied or memory runs out.
int32_t apply_edit(Model *m, int32_t format, const char *key, const char *value) {
    switch (edit_tag(m, key, value)) {
        case Edit::applied: return 1;
        case Edit::no_memory: set_err("out of memory"); return 0;
        case Edit::bad_value: set_err("set: invalid value for %s: '%s'", key, value); return 0;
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
    double whole = std::trunc(a);
    double f = (a - whole) * 60;
    double minutes = std::floor(f);
    // Rounded seconds are not carried: just below a whole minute they read
    // 600000/10000, which every reader sums correctly.
    const uint32_t parts[6] = {to_u32(whole), 1, to_u32(minutes), 1,
                               to_u32(std::round((f - minutes) * 60 * 10000)), 10000};
    for (int i = 0; i < 6; i++) put_le32(out + 4 * i, parts[i]);
}

void gps_altitude(double v, unsigned char out[8]) {
    put_le32(out, to_u32(std::round(std::fabs(v) * 10000)));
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
    bool keep = keeps_pixels(output, loaded.format);
    RgbaImage image{};
    if (!keep && !load_rgba(static_cast<int32_t>(s_arena_len), &image)) return 0;
    RgbaGuard image_guard{&image};
    // After decoding, so that a broken BMP is reported as such.
    if (loaded.format != FMT_JPEG && loaded.format != FMT_PNG) {
        set_err("set: BMP has no metadata support");
        return 0;
    }
    ModelPtr model;
    if (!model_load_new(&model, &loaded, input)) return 0;
    Carried carried;  // for re-encoding only: a splice keeps all of it in place
    if (!keep && !carry_from(&loaded, CARRY_PIXELS | CARRY_METADATA, &carried)) {
        set_err("out of memory");
        return 0;
    }
    bool had_exif = has_exif(model.m);
    if (!apply_edit(model.m, loaded.format, key, value)) return 0;
    if (!had_exif && has_exif(model.m) &&
        !add_required_ifd0(&model->ifd0, choose_format(output, loaded.format))) {
        set_err("out of memory");
        return 0;
    }
    if (keep) return splice_image(input, output, &loaded, model.m, Splice::edit);
    return write_image(output, &image, model.m, loaded.format, &carried);
}
