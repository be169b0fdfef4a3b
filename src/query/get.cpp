// The tag query: one metadata item of a file, named by tag number, EXIF,
// GPS or IPTC name, IPTC record:dataset, the word xmp or a PNG keyword.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode/decode.h"
#include "input/input.h"
#include "query/query.h"
#include "ravelin.h"

namespace ravelin {

namespace {

// Rational lists show at most this many fractions: our own cap, which keeps
// the longest list (16 x 23 characters) far inside the value text.
constexpr uint32_t MAX_FRACTIONS = 16;
// The character-code prefix of a UserComment.
constexpr std::size_t USER_COMMENT_PREFIX = 8;

// Text bytes up to the first NUL, cut to fit the value buffer.
void copy_text(char *out, const unsigned char *p, std::size_t n) {
    if (n > VALUE_SIZE - 1) n = VALUE_SIZE - 1;
    const void *z = n ? std::memchr(p, 0, n) : nullptr;
    if (z) n = static_cast<std::size_t>(static_cast<const unsigned char *>(z) - p);
    if (n) std::memcpy(out, p, n);
    out[n] = 0;
}

void hex_text(char *out, const unsigned char *p, std::size_t n) {
    // Byte blocks show as many bytes as the report's hex strings do.
    if (n > HEX_EMIT_MAX) n = HEX_EMIT_MAX;
    for (std::size_t i = 0; i < n; i++) std::snprintf(out + 2 * i, 3, "%02x", p[i]);
    out[2 * n] = 0;
}

void fractions_text(char *out, const IfdEntry &e) {
    bool sig = e.type == TT_SRATIONAL;
    uint64_t n = e.count;
    if (n > e.len / 8) n = e.len / 8;  // only whole fractions that are held
    if (n > MAX_FRACTIONS) n = MAX_FRACTIONS;
    std::size_t at = 0;
    for (uint64_t i = 0; i < n; i++) {
        uint32_t num = model_u32(e.data + 8 * i), den = model_u32(e.data + 8 * i + 4);
        const char *sep = i ? "," : "";
        int w = sig ? std::snprintf(out + at, VALUE_SIZE - at, "%s%d/%d", sep,
                                    static_cast<int32_t>(num), static_cast<int32_t>(den))
                    : std::snprintf(out + at, VALUE_SIZE - at, "%s%u/%u", sep, num, den);
        if (w > 0) at += static_cast<std::size_t>(w);
    }
}

// A single numeric value whose bytes are not all held (its value lay outside
// its TIFF block) renders as the empty text: there is no value to show, and
// nothing past len may be read.
void render_entry(const IfdEntry &e, char *out) {
    out[0] = 0;
    if (tiff_type_unrendered(e.type)) return;
    switch (e.type) {
        case TT_ASCII: {
            std::size_t skip = e.tag == TAG_USER_COMMENT && e.len > USER_COMMENT_PREFIX
                                   ? USER_COMMENT_PREFIX : 0;
            copy_text(out, e.data + skip, e.len - skip);
            return;
        }
        case TT_BYTE:
        case TT_SBYTE:
        case TT_SHORT:
        case TT_LONG:
            if (e.count != 1) break;
            if (e.len < tiff_elem_size(e.type)) return;
            if (e.type == TT_BYTE) std::snprintf(out, VALUE_SIZE, "%u", unsigned{e.data[0]});
            if (e.type == TT_SBYTE)
                std::snprintf(out, VALUE_SIZE, "%d", static_cast<int>(static_cast<int8_t>(e.data[0])));
            if (e.type == TT_SHORT) std::snprintf(out, VALUE_SIZE, "%u", unsigned{model_u16(e.data)});
            if (e.type == TT_LONG) std::snprintf(out, VALUE_SIZE, "%u", model_u32(e.data));
            return;
        case TT_RATIONAL:
        case TT_SRATIONAL:
            if (e.count == 1) {
                if (e.len >= 8)
                    format_rational(out, VALUE_SIZE, model_u32(e.data), model_u32(e.data + 4),
                                    e.type == TT_SRATIONAL);
            } else {
                fractions_text(out, e);
            }
            return;
        default:
            break;
    }
    hex_text(out, e.data, e.len);
}

bool find_exif(const Model &m, const char *name, char *out) {
    for (const TagRow &row : EXIF_TAGS) {
        if (!name_eq(name, row.name)) continue;
        // A name that occurs twice in the table is tried with both ids.
        if (ifd_get_value(m.ifd0.items, m.ifd0.count, row.id, out) ||
            ifd_get_value(m.exif.items, m.exif.count, row.id, out))
            return true;
    }
    return false;
}

bool find_gps(const Model &m, const char *name, char *out) {
    // The prefix is matched exactly; the names after it fold case.
    if (std::strncmp(name, "GPS:", 4) == 0) name += 4;
    for (const TagRow &row : GPS_TAGS) {
        if (!name_eq(name, row.name) && !name_eq(name, row.name + 3)) continue;
        if (ifd_get_value(m.gps.items, m.gps.count, row.id, out)) return true;
    }
    return false;
}

bool find_iptc(const Model &m, const char *name, char *out) {
    uint32_t record, dataset;
    if (name[0] >= '0' && name[0] <= '3' && std::strchr(name, ':')) {
        record = static_cast<uint32_t>(name[0] - '0');
        dataset = static_cast<uint32_t>(std::strtol(std::strchr(name, ':') + 1, nullptr, 10)) & 0xFF;
    } else if (const IptcRow *row = iptc_find(name)) {
        record = row->record;
        dataset = row->dataset;
    } else {
        return false;
    }
    for (int32_t i = 0; i < m.iptc.count; i++) {
        const IptcItem &it = m.iptc.items[i];
        if (it.record == record && it.dataset == dataset) {
            copy_text(out, it.data, it.len);
            return true;
        }
    }
    return false;
}

bool find_tag_number(const Model &m, const char *name, char *out) {
    if (name[0] != '0' || (name[1] != 'x' && name[1] != 'X')) return false;
    char *end;
    long v = std::strtol(name + 2, &end, 16);
    if (*end != 0 || static_cast<unsigned long>(v) > 0xFFFF) return false;
    uint16_t tag = static_cast<uint16_t>(v);
    return ifd_get_value(m.ifd0.items, m.ifd0.count, tag, out) ||
           ifd_get_value(m.exif.items, m.exif.count, tag, out) ||
           ifd_get_value(m.gps.items, m.gps.count, tag, out);
}

// The query forms in their fixed order; the first that finds an item answers
// (also with an empty text).
bool find_value(const Model &m, int32_t format, const char *name, char *out) {
    if (find_tag_number(m, name, out) || find_exif(m, name, out) || find_gps(m, name, out) ||
        find_iptc(m, name, out))
        return true;
    if (name_eq(name, "xmp") && m.xmp && m.xmp_len) {
        uint64_t body_len = 0;
        const unsigned char *body = xmp_core(m.xmp, m.xmp_len, &body_len);
        copy_text(out, body, body_len);
        return true;
    }
    if (format == FMT_PNG) {
        for (int32_t i = 0; i < m.png_text_count; i++) {
            const PngText &t = m.png_text[i];
            if (!name_eq(name, t.key)) continue;
            copy_text(out, reinterpret_cast<const unsigned char *>(t.value), sizeof t.value);
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t ifd_get_value(const IfdEntry *items, int32_t count, uint16_t tag, char *out) {
    for (int32_t i = 0; i < count; i++) {
        if (items[i].tag != tag) continue;
        render_entry(items[i], out);
        return 1;
    }
    return 0;
}

}  // namespace ravelin

using namespace ravelin;

extern "C" RAVELIN_API const char *ravelin_get(const char *input, const char *tag_name) {
    s_result[0] = 0;
    if (!input || !tag_name) {
        set_err("input/tag_name is NULL");
        return s_result;
    }
    LoadedImage loaded;
    if (!load_image(input, &loaded, LOAD_METADATA)) return s_result;
    ModelPtr model;
    if (!model_load_new(&model, &loaded)) return s_result;
    // BMP files carry no metadata: every query answers with nothing.
    if (loaded.format != FMT_JPEG && loaded.format != FMT_PNG) return s_result;
    char value[VALUE_SIZE];
    value[0] = 0;
    if (find_value(*model.m, loaded.format, tag_name, value))
        std::memcpy(s_result, value, std::strlen(value) + 1);
    return s_result;
}
