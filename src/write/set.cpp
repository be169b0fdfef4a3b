// Setting one metadata item: an IFD0 text key, a GPS value, an IPTC
// dataset, any tag of IFD0 or Exif given as text, or a PNG text item; and
// adding one more item of a repeatable IPTC dataset.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "query/query.h"
#include "ravelin.h"
#include "write/write.h"

namespace ravelin {

namespace {

// GPSVersionID of EXIF 2.3: BYTE x 4.
constexpr unsigned char GPS_VERSION[4] = {2, 3, 0, 0};

// A non-negative real truncated to an unsigned 32-bit number; 0 for NaN
// and for values no 32-bit field can hold (the callers check ranges first).
uint32_t to_u32(double x) { return x >= 0 && x < 4294967296.0 ? static_cast<uint32_t>(x) : 0; }

// GPSAltitudeRef: BYTE 0 at or above sea level, 1 below it.
bool push_altitude_ref(IfdList *gps, double v) {
    unsigned char below = v < 0;
    return ifd_push(gps, TAG_GPS_ALTITUDE_REF, TT_BYTE, 1, &below, 1);
}

bool set_gps(IfdList *gps, GpsKey key, double v) {
    switch (key) {
        case GPS_LATITUDE:
        case GPS_LONGITUDE: {
            bool lat = key == GPS_LATITUDE;
            uint16_t ref = lat ? TAG_GPS_LATITUDE_REF : TAG_GPS_LONGITUDE_REF;
            uint16_t value = lat ? TAG_GPS_LATITUDE : TAG_GPS_LONGITUDE;
            // -0 is not below 0: it is north or east. EXIF gives the letter
            // as ASCII of count 2, its NUL included.
            const char letter[2] = {v < 0 ? (lat ? 'S' : 'W') : (lat ? 'N' : 'E'), 0};
            unsigned char dms[24];
            gps_dms(v, dms);
            ifd_remove(gps, ref);
            ifd_remove(gps, value);
            return ifd_push(gps, ref, TT_ASCII, 2, letter, 2) &&
                   ifd_push(gps, value, TT_RATIONAL, 3, dms, sizeof dms);
        }
        case GPS_ALTITUDE: {
            unsigned char alt[8];
            gps_altitude(v, alt);
            ifd_remove(gps, TAG_GPS_ALTITUDE_REF);
            ifd_remove(gps, TAG_GPS_ALTITUDE);
            return push_altitude_ref(gps, v) &&
                   ifd_push(gps, TAG_GPS_ALTITUDE, TT_RATIONAL, 1, alt, sizeof alt);
        }
        case GPS_ALTITUDE_REF:
            ifd_remove(gps, TAG_GPS_ALTITUDE_REF);
            return push_altitude_ref(gps, v);
        case GPS_KEY_COUNT: break;
    }
    return false;
}

// Readers expect a GPS directory to say its version; one is added where
// the edited directory has none.
bool ensure_gps_version(IfdList *gps) {
    for (int32_t i = 0; i < gps->count; i++)
        if (gps->items[i].tag == TAG_GPS_VERSION_ID) return true;
    return ifd_push(gps, TAG_GPS_VERSION_ID, TT_BYTE, sizeof GPS_VERSION, GPS_VERSION,
                    sizeof GPS_VERSION) != nullptr;
}

// PNG's rule for keywords, beyond their length: printable Latin-1, and
// spaces only single and between words.
bool png_keyword_chars_ok(const char *key) {
    const auto *k = reinterpret_cast<const unsigned char *>(key);
    for (std::size_t i = 0; k[i]; i++) {
        bool space_ok = i > 0 && k[i - 1] != ' ' && k[i + 1] && k[i + 1] != ' ';
        if (!is_latin1_printable(k[i]) || (k[i] == ' ' && !space_ok)) return false;
    }
    return true;
}

// tEXt text: Latin-1 characters and the line feed.
bool is_latin1_text(const char *s) {
    for (; *s; s++)
        if (*s != '\n' && !is_latin1_printable(static_cast<unsigned char>(*s))) return false;
    return true;
}

// A key that names no tag is a PNG text item: every item with exactly that
// keyword (zTXt ones included) is removed and a new one goes last. ASCII
// goes to tEXt and other UTF-8 to an uncompressed iTXt, which declares
// UTF-8; text that is not UTF-8 but Latin-1 goes to tEXt, which holds
// Latin-1.
int32_t set_png_text(Ctx &cx, Model *m, const char *key, const char *value) {
    std::size_t klen = std::strlen(key);
    if (klen == 0 || klen > PNG_KEYWORD_MAX) {
        set_err(cx, RAVELIN_E_INVALID_KEY, "set: PNG text keyword must be 1 to 79 bytes: '%s'", key);
        return 0;
    }
    if (!png_keyword_chars_ok(key)) {
        set_err(cx, RAVELIN_E_INVALID_KEY, "set: PNG text keyword must be printable Latin-1 without leading, trailing or double "
                "spaces: '%s'", key);
        return 0;
    }
    bool ascii = is_ascii_text(value), itxt = !ascii && is_utf8(value);
    if (!ascii && !itxt && !is_latin1_text(value)) {
        set_err(cx, RAVELIN_E_INVALID_VALUE, "set: PNG text value is neither UTF-8 nor Latin-1: %s", key);
        return 0;
    }
    png_text_remove(m, key);
    PngTextFields f{itxt, 0, 0, {key, klen}, {}, {}, {}};
    f.text = {reinterpret_cast<const unsigned char *>(value), std::strlen(value)};
    if (!png_text_push(&m->png_text, f)) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    return 1;
}

enum class Edit { applied, no_memory, bad_value, not_text, not_a_tag, not_in_charset, not_repeatable };

// IIM 1:90 CodedCharacterSet: ESC % G declares UTF-8 (ISO 2022).
constexpr unsigned char IPTC_UTF8[3] = {0x1B, 0x25, 0x47};
constexpr uint8_t IPTC_RECORD_ENVELOPE = 1, IPTC_CODED_CHARSET = 90;

// Datasets of the application record that hold bytes, not text: the
// record version, the rasterized caption and the preview data.
bool iptc_holds_text(const IptcItem &it) {
    return it.record == 2 && it.dataset != 0 && it.dataset != 125 && it.dataset != 202;
}

bool bytes_are_utf8(const unsigned char *p, std::size_t n) {
    for (std::size_t i = 0, k; i < n; i += k)
        if ((k = utf8_seq_len(p + i, n - i)) == 0) return false;
    return true;
}

// Text of a block without a declaration that is no UTF-8 reads as
// Latin-1; once the block declares UTF-8 it is written as UTF-8, so that
// it still reads the same. False when memory runs out (the list as it was
// for the items not yet done, each item whole).
bool latin1_text_to_utf8(IptcList *list) {
    for (int32_t i = 0; i < list->count; i++) {
        IptcItem &it = list->items[i];
        if (!iptc_holds_text(it) || bytes_are_utf8(it.data, it.len)) continue;
        // Every Latin-1 character takes at most two bytes in UTF-8.
        auto *utf8 = static_cast<unsigned char *>(std::malloc(2 * it.len));
        if (!utf8) return false;
        std::size_t n = 0;
        for (std::size_t k = 0; k < it.len; k++) n += utf8_put(utf8 + n, it.data[k]);
        std::free(it.data);
        it.data = utf8;
        it.len = n;
    }
    return true;
}

// A dataset of text, in the character set the block declares: readers take
// text without a declaration as Latin-1, so UTF-8 beyond ASCII comes with
// 1:90 = UTF-8 (put first, record 1 before record 2); a block declaring
// another set takes ASCII only, and one declaring UTF-8 UTF-8 only (the
// Latin-1 text of a block that comes to declare UTF-8 re-encoded). The
// new dataset goes last; unless appended, every earlier one of its kind
// goes first.
Edit write_iptc(Model *m, const IptcRow &row, const char *value, bool append) {
    const auto record = static_cast<uint8_t>(row.record), dataset = static_cast<uint8_t>(row.dataset);
    const IptcItem *charset = nullptr;
    for (int32_t i = 0; i < m->iptc.count && !charset; i++)
        if (m->iptc.items[i].record == IPTC_RECORD_ENVELOPE && m->iptc.items[i].dataset == IPTC_CODED_CHARSET)
            charset = &m->iptc.items[i];
    bool declared_utf8 = charset && charset->len == sizeof IPTC_UTF8 &&
                         std::memcmp(charset->data, IPTC_UTF8, sizeof IPTC_UTF8) == 0;
    bool ascii = is_ascii_text(value), utf8 = is_utf8(value);
    if (charset && !ascii && !(declared_utf8 && utf8)) return Edit::not_in_charset;
    bool declare = !charset && !ascii && utf8 &&
                   !(record == IPTC_RECORD_ENVELOPE && dataset == IPTC_CODED_CHARSET);
    if (declare && (!latin1_text_to_utf8(&m->iptc) ||
                    !iptc_push_front(&m->iptc, IPTC_RECORD_ENVELOPE, IPTC_CODED_CHARSET, IPTC_UTF8,
                                     sizeof IPTC_UTF8)))
        return Edit::no_memory;
    if (!append) iptc_remove(&m->iptc, record, dataset);
    return iptc_push(&m->iptc, record, dataset, value, std::strlen(value)) ? Edit::applied : Edit::no_memory;
}

// A tag of the table, written to its directory; any earlier entry of it
// goes (from both IFD0 and Exif for theirs). A tag without a row is no
// text.
Edit set_tag(Model *m, const TagRow *tag, const char *value, Refusal *why) {
    if (!tag || !tag_settable(*tag)) return Edit::not_text;
    const TagRow &row = *tag;
    ByteBuf v{};
    ByteBufGuard g{&v};
    uint32_t count = 0;
    switch (tag_value(row, value, &v, &count, why)) {
        case TagText::ok: break;
        case TagText::bad_value: return Edit::bad_value;
        case TagText::no_memory: return Edit::no_memory;
        case TagText::not_text: return Edit::not_text;
    }
    IfdList *list = row.dir == TagDir::ifd0 ? &m->ifd0 : row.dir == TagDir::exif ? &m->exif : &m->gps;
    if (row.dir == TagDir::gps) {
        ifd_remove(list, row.id);
    } else {
        ifd_remove(&m->ifd0, row.id);
        ifd_remove(&m->exif, row.id);
    }
    bool ok = ifd_push(list, row.id, row.type, count, v.data, v.len) &&
              (row.dir != TagDir::gps || ensure_gps_version(list));
    return ok ? Edit::applied : Edit::no_memory;
}

// What a key of set or add names, tried in order: one of the GPS keys of
// decimal numbers, an IPTC dataset by name, then any tag of IFD0, Exif or
// GPS the key names as ravelin_get reads it (by name or alias, the first
// row: the standard tag of a name that two rows share; or by number). A
// named tag without a row has a null row.
struct SetKey {
    enum class Kind { none, gps, iptc, tag } kind = Kind::none;
    int gps = 0;
    const IptcRow *iptc = nullptr;
    const TagRow *tag = nullptr;
};

SetKey resolve_set_key(const char *key) {
    for (int k = 0; k < GPS_KEY_COUNT; k++)
        if (name_eq(key, GPS_KEYS[k].key)) return {SetKey::Kind::gps, k};
    if (const IptcRow *row = iptc_find(key)) return {SetKey::Kind::iptc, 0, row};
    SetKey named;
    visit_key(parse_key(key), key, [&](const KeyItem &k) {
        if (k.place != Place::ifd0 && k.place != Place::exif && k.place != Place::gps) return false;
        named = {SetKey::Kind::tag, 0, nullptr, k.place == Place::gps ? gps_tag_row(k.tag) : exif_tag_row(k.tag)};
        return true;
    });
    return named;
}

// A set of a repeatable dataset that an earlier set of the same call wrote
// appends: that call's sets of the key are its items, in order.
Edit edit_tag(Model *m, const char *key, const char *value, EditCall *call, Refusal *why) {
    SetKey k = resolve_set_key(key);
    switch (k.kind) {
        case SetKey::Kind::gps: {
            double v, limit = GPS_KEYS[k.gps].limit;
            if (!parse_decimal(value, &v)) return refuse(why, "not a decimal number"), Edit::bad_value;
            if (std::fabs(v) > limit) return refuse(why, "out of range -%g to %g", limit, limit), Edit::bad_value;
            bool ok = set_gps(&m->gps, static_cast<GpsKey>(k.gps), v) && ensure_gps_version(&m->gps);
            return ok ? Edit::applied : Edit::no_memory;
        }
        case SetKey::Kind::iptc: {
            auto row = static_cast<std::size_t>(k.iptc - IPTC_TAGS);
            bool append = k.iptc->repeatable && call->iptc_set.test(row);
            Edit e = write_iptc(m, *k.iptc, value, append);
            if (e == Edit::applied) call->iptc_set.set(row);
            return e;
        }
        case SetKey::Kind::tag: return set_tag(m, k.tag, value, why);
        case SetKey::Kind::none: break;
    }
    return Edit::not_a_tag;
}

Edit add_tag(Model *m, const char *key, const char *value) {
    SetKey k = resolve_set_key(key);
    if (k.kind == SetKey::Kind::none) return Edit::not_a_tag;
    if (k.kind != SetKey::Kind::iptc || !k.iptc->repeatable) return Edit::not_repeatable;
    return write_iptc(m, *k.iptc, value, true);
}

// 1 for an applied edit, else the message of the failure and 0; why says
// what is wrong with a bad value.
int32_t edit_failed(Ctx &cx, Edit e, const char *op, const char *key, const char *value, const Refusal &why) {
    constexpr int32_t KEY = RAVELIN_E_INVALID_KEY, VALUE = RAVELIN_E_INVALID_VALUE;
    switch (e) {
        case Edit::no_memory: set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory"); break;
        case Edit::bad_value: set_err(cx, VALUE, "%s: invalid value for %s: '%s' (%s)", op, key, value, why.text); break;
        case Edit::not_text: set_err(cx, KEY, "%s: %s cannot be set from text", op, key); break;
        case Edit::not_in_charset:
            set_err(cx, VALUE, "%s: %s cannot be written in the file's IPTC character set", op, key);
            break;
        case Edit::not_repeatable: set_err(cx, KEY, "%s: %s is not repeatable", op, key); break;
        case Edit::not_a_tag: set_err(cx, KEY, "%s: unknown key '%s'", op, key); break;
        case Edit::applied: return 1;
    }
    return 0;
}

}  // namespace

// 72 dpi, and for JPEG output the centred chroma siting its encoder uses.
bool add_required_ifd0(IfdList *ifd0, int32_t out_format) {
    static constexpr unsigned char DPI_72[8] = {72, 0, 0, 0, 1, 0, 0, 0};
    static constexpr unsigned char INCH[2] = {2, 0}, CENTRED[2] = {1, 0};
    return ifd_push(ifd0, TAG_X_RESOLUTION, TT_RATIONAL, 1, DPI_72, sizeof DPI_72) &&
           ifd_push(ifd0, TAG_Y_RESOLUTION, TT_RATIONAL, 1, DPI_72, sizeof DPI_72) &&
           ifd_push(ifd0, TAG_RESOLUTION_UNIT, TT_SHORT, 1, INCH, sizeof INCH) &&
           (out_format != FMT_JPEG ||
            ifd_push(ifd0, TAG_YCBCR_POSITIONING, TT_SHORT, 1, CENTRED, sizeof CENTRED));
}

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

int32_t png_text_remove(Model *m, const char *key) {
    auto text_is = [](const PngText &t, const void *k) { return keyword_is(t.key, static_cast<const char *>(k)); };
    // zTXt data starts with its keyword and a NUL.
    auto ztxt_is = [](const RawChunk &z, const void *k) {
        const char *key = static_cast<const char *>(k);
        std::size_t klen = std::strlen(key);
        return z.len > klen && z.data[klen] == 0 && keyword_is(reinterpret_cast<const char *>(z.data), key);
    };
    return png_text_remove_if(&m->png_text, text_is, key) + raw_chunk_remove_if(&m->ztxt, ztxt_is, key);
}

bool keyword_is(const char *keyword, const char *key) {
    return std::strlen(keyword) == std::strlen(key) && name_eq(keyword, key);
}

int32_t apply_set(Ctx &cx, Model *m, const EditTarget &t, const char *key, const char *value, EditCall *call) {
    if (XmpKey xk; xmp_key(key, &xk)) return xmp_apply(cx, m, t, XmpOp::set, xk, key, value);
    Refusal why;
    Edit e = edit_tag(m, key, value, call, &why);
    if (e != Edit::not_a_tag) return edit_failed(cx, e, "set", key, value, why);
    if (t.format != FMT_PNG) {
        const char *name = t.format == FMT_WEBP ? "WebP" : t.format == FMT_TIFF ? "TIFF" : "JPEG";
        set_err(cx, RAVELIN_E_INVALID_KEY, "set: unknown key '%s' for %s", key, name);
        return 0;
    }
    return set_png_text(cx, m, key, value);
}

int32_t apply_add(Ctx &cx, Model *m, const EditTarget &t, const char *key, const char *value) {
    if (XmpKey xk; xmp_key(key, &xk)) return xmp_apply(cx, m, t, XmpOp::add, xk, key, value);
    return edit_failed(cx, add_tag(m, key, value), "add", key, value, Refusal{});
}

}  // namespace ravelin

using namespace ravelin;

namespace {

// ravelin_set and ravelin_add: one op of its kind, the arguments checked.
int32_t one_op(Ctx &cx, int32_t kind, const char *input, const char *output, const char *key, const char *value) {
    if (!input || !output || !key || !value) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "%s: NULL argument (input/output/key/value)",
                kind == RAVELIN_EDIT_SET ? "set" : "add");
        return 0;
    }
    const ravelin_edit_op op{kind, key, value};
    return edit_file(cx, input, output, &op, 1);
}

}  // namespace

extern "C" RAVELIN_API int32_t ravelin_set(const char *input, const char *output, const char *key,
                                           const char *value) {
    return one_op(default_ctx(), RAVELIN_EDIT_SET, input, output, key, value);
}

extern "C" RAVELIN_API int32_t ravelin_ctx_set(ravelin_ctx *ctx, const char *input, const char *output,
                                               const char *key, const char *value) {
    return ctx ? one_op(*ctx, RAVELIN_EDIT_SET, input, output, key, value) : 0;
}

extern "C" RAVELIN_API int32_t ravelin_add(const char *input, const char *output, const char *key,
                                           const char *value) {
    return one_op(default_ctx(), RAVELIN_EDIT_ADD, input, output, key, value);
}

extern "C" RAVELIN_API int32_t ravelin_ctx_add(ravelin_ctx *ctx, const char *input, const char *output,
                                               const char *key, const char *value) {
    return ctx ? one_op(*ctx, RAVELIN_EDIT_ADD, input, output, key, value) : 0;
}
