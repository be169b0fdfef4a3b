// The GPS query: latitude, longitude and altitude of a file's GPS directory
// as one small JSON object.
#include <cstdio>
#include <cstring>

#include "decode/decode.h"
#include "input/input.h"
#include "query/query.h"
#include "ravelin.h"

namespace ravelin {

namespace {

// Later entries with the same tag are ignored.
const IfdEntry *first_entry(const IfdList &l, uint16_t tag) {
    for (int32_t i = 0; i < l.count; i++)
        if (l.items[i].tag == tag) return &l.items[i];
    return nullptr;
}

// A hemisphere reference counts only as ASCII, and only in upper case.
bool ref_is(const IfdEntry *ref, char letter) {
    return ref && ref->type == TT_ASCII && ref->len >= 1 && ref->data[0] == letter;
}

// GPSAltitudeRef: 1 is below sea level; 3 is below the sea-level reference
// of the newer EXIF versions. 0, 2 and anything else read as above.
bool below_sea_level(const IfdEntry *ref) {
    if (!ref) return false;
    unsigned v;
    if (ref->type == TT_SHORT && ref->len >= 2)
        v = get_le16(ref->data);
    else if (ref->type == TT_BYTE && ref->len >= 1)
        v = ref->data[0];
    else
        return false;
    return v == 1 || v == 3;
}

bool altitude(const IfdList &gps, double *out) {
    const IfdEntry *alt = first_entry(gps, TAG_GPS_ALTITUDE);
    if (!alt || alt->count != 1) return false;
    if (alt->type == TT_RATIONAL && alt->len >= 8) {
        uint32_t den = get_le32(alt->data + 4);
        if (den == 0) return false;
        double v = static_cast<double>(get_le32(alt->data)) / den;
        *out = below_sea_level(first_entry(gps, TAG_GPS_ALTITUDE_REF)) ? -v : v;
        return true;
    }
    // A BYTE altitude carries its own sign (whole metres, -128 to 127), so
    // the reference is not consulted.
    if (alt->type == TT_BYTE && alt->len >= 1) {
        *out = static_cast<int8_t>(alt->data[0]);
        return true;
    }
    return false;
}

bool coordinate(const IfdList &gps, uint16_t tag, uint16_t ref_tag, char negative, double *out) {
    const IfdEntry *e = first_entry(gps, tag);
    if (!e || !gps_dms_decimal(e, out)) return false;
    if (ref_is(first_entry(gps, ref_tag), negative)) *out = -*out;
    return true;
}

}  // namespace

int32_t gps_dms_decimal(const IfdEntry *entry, double *out) {
    // Some phones and thermal cameras store the degrees, minutes and
    // seconds as SRATIONAL; the reference letters give the sign, so a
    // negative part is as malformed as a zero denominator.
    bool is_signed = entry->type == TT_SRATIONAL;
    if ((entry->type != TT_RATIONAL && !is_signed) || entry->count != 3 || entry->len < 24) return 0;
    double part[3];
    for (int i = 0; i < 3; i++) {
        uint32_t num = get_le32(entry->data + 8 * i), den = get_le32(entry->data + 8 * i + 4);
        if (den == 0) return 0;
        if (is_signed && (static_cast<int32_t>(num) < 0 || static_cast<int32_t>(den) < 0)) return 0;
        part[i] = static_cast<double>(num) / den;
    }
    *out = (part[1] / 60 + part[0]) + part[2] / 3600;
    return 1;
}

namespace {

// ravelin_gps and ravelin_gps_mem.
const char *gps_impl(Ctx &cx, const Input &in) {
    result_clear(cx);
    // The GPS directory of an EXIF block before a PNG's image data answers;
    // without one there, the rest of the file is walked.
    LoadedImage loaded;
    ModelPtr head, whole;
    KeptFile kept;
    if (!load_image(cx, in, &loaded, LOAD_HEAD, &kept) || !model_load_new(cx, &head, &loaded, in.name))
        return cx.result;
    const ModelPtr *model = &head;
    if (!head->gps.count && loaded.png_head_end) {
        if (!load_image(cx, in, &loaded, LOAD_METADATA, &kept) || !model_load_new(cx, &whole, &loaded, in.name))
            return cx.result;
        model = &whole;
    }
    const IfdList &gps = (*model)->gps;
    // The largest values 32-bit rationals allow stay far below this size.
    char text[200] = "{";
    std::size_t at = 1;
    auto member = [&](const char *key, double v, int decimals) {
        int k = std::snprintf(text + at, sizeof text - at, "%s\"%s\":", at > 1 ? "," : "", key);
        if (k > 0) at += static_cast<std::size_t>(k);
        at += format_double(text + at, sizeof text - at, v, true, decimals);
    };
    double v;
    if (coordinate(gps, TAG_GPS_LATITUDE, TAG_GPS_LATITUDE_REF, 'S', &v)) member("lat", v, 6);
    if (coordinate(gps, TAG_GPS_LONGITUDE, TAG_GPS_LONGITUDE_REF, 'W', &v)) member("lng", v, 6);
    if (altitude(gps, &v)) member("altitude", v, 2);
    if (at == 1) return cx.result;
    std::snprintf(text + at, sizeof text - at, "}");
    std::size_t n = std::strlen(text) + 1;
    if (char *r = result_room(cx, n)) std::memcpy(r, text, n);
    return cx.result;
}

}  // namespace

}  // namespace ravelin

using namespace ravelin;

extern "C" {

RAVELIN_API const char *ravelin_gps(const char *input) { return gps_impl(default_ctx(), file_input(input)); }

RAVELIN_API const char *ravelin_gps_at(int dir_fd, const char *name) {
    return gps_impl(default_ctx(), file_input(name, dir_fd));
}

RAVELIN_API const char *ravelin_gps_mem(const void *data, size_t len) {
    return gps_impl(default_ctx(), memory_input(data, len));
}

RAVELIN_API const char *ravelin_ctx_gps(ravelin_ctx *ctx, const char *input) {
    return ctx ? gps_impl(*ctx, file_input(input)) : "";
}

RAVELIN_API const char *ravelin_ctx_gps_at(ravelin_ctx *ctx, int dir_fd, const char *name) {
    return ctx ? gps_impl(*ctx, file_input(name, dir_fd)) : "";
}

RAVELIN_API const char *ravelin_ctx_gps_mem(ravelin_ctx *ctx, const void *data, size_t len) {
    return ctx ? gps_impl(*ctx, memory_input(data, len)) : "";
}

}  // extern "C"
