// The tag query: one metadata item of a file, named by tag number, EXIF,
// GPS or IPTC name, IPTC record:dataset, the word xmp or a PNG keyword.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "decode/decode.h"
#include "input/input.h"
#include "query/query.h"
#include "ravelin.h"

namespace ravelin {

namespace {

// Rational lists show at most this many fractions: our own cap, which keeps
// the longest list (16 x 23 characters) far inside the value text.
constexpr uint32_t MAX_FRACTIONS = 16;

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
    auto *text = reinterpret_cast<unsigned char *>(out);
    if (e.tag == TAG_USER_COMMENT) {
        // Text whatever its type. A value no longer than the character code
        // holds no comment, unless it is ASCII: then it is taken as text.
        std::size_t n;
        if (user_comment_text(e.data, e.len, !e.big_endian, text, VALUE_SIZE - 1, &n)) {
            text[n] = 0;
            return;
        }
        if (e.type != TT_ASCII) return;
    }
    if (e.type == TT_BYTE && is_xp_tag(e.tag)) {
        text[xp_text(e.data, e.len, text, VALUE_SIZE - 1)] = 0;
        return;
    }
    switch (e.type) {
        case TT_ASCII:
            copy_text(out, e.data, e.len);
            return;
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

// A query in one of the numeric forms, or in the forms the report prints
// for items without a name ("Unknown_0x010F", "Record2_Dataset25").
enum class Form { name, tag, iptc, malformed };
struct Query {
    Form form = Form::name;
    uint16_t tag = 0;
    uint8_t record = 0, dataset = 0;
};

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); i++)
        if (ascii_lower(static_cast<unsigned char>(s[i])) != ascii_lower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole text as a number in base 10 or 16, at most max: no sign, no
// white space, nothing after it.
bool whole_number(std::string_view s, int base, unsigned max, unsigned *out) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || v > max) return false;
    *out = v;
    return true;
}

Query iptc_numbers(std::string_view record, std::string_view dataset) {
    // IIM numbers records and datasets with one byte each.
    unsigned r, d;
    if (!whole_number(record, 10, 0xFF, &r) || !whole_number(dataset, 10, 0xFF, &d))
        return {Form::malformed};
    return {Form::iptc, 0, static_cast<uint8_t>(r), static_cast<uint8_t>(d)};
}

Query parse_query(std::string_view q) {
    constexpr std::string_view UNKNOWN = "Unknown_0x", RECORD = "Record", DATASET = "_Dataset";
    std::string_view hex;
    bool tag_form = true;
    if (q.size() >= 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X'))
        hex = q.substr(2);
    else if (starts_with_nocase(q, UNKNOWN))
        hex = q.substr(UNKNOWN.size());
    else
        tag_form = false;
    if (tag_form) {
        unsigned tag;
        if (!whole_number(hex, 16, 0xFFFF, &tag)) return {Form::malformed};
        return {Form::tag, static_cast<uint16_t>(tag)};
    }
    std::size_t colon = q.find(':');
    if (colon != std::string_view::npos && (is_digit(q[0]) || q[0] == ':'))
        return iptc_numbers(q.substr(0, colon), q.substr(colon + 1));
    if (starts_with_nocase(q, RECORD) && q.size() > RECORD.size() && is_digit(q[RECORD.size()])) {
        std::size_t us = q.find('_');
        if (us == std::string_view::npos || !starts_with_nocase(q.substr(us), DATASET))
            return {Form::malformed};
        return iptc_numbers(q.substr(RECORD.size(), us - RECORD.size()), q.substr(us + DATASET.size()));
    }
    return {};
}

bool find_tag_number(const Model &m, uint16_t tag, char *out) {
    return ifd_get_value(m.ifd0.items, m.ifd0.count, tag, out) ||
           ifd_get_value(m.exif.items, m.exif.count, tag, out) ||
           ifd_get_value(m.gps.items, m.gps.count, tag, out);
}

bool find_iptc(const Model &m, const Query &q, const char *name, char *out) {
    uint8_t record = q.record, dataset = q.dataset;
    if (q.form != Form::iptc) {
        const IptcRow *row = iptc_find(name);
        if (!row) return false;
        record = static_cast<uint8_t>(row->record);
        dataset = static_cast<uint8_t>(row->dataset);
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

// The query forms in their fixed order; the first that finds an item answers
// (also with an empty text). A numeric form that finds nothing goes on with
// the names, which it cannot match but a PNG keyword might.
bool find_value(const Model &m, int32_t format, const Query &q, const char *name, char *out) {
    if ((q.form == Form::tag && find_tag_number(m, q.tag, out)) || find_exif(m, name, out) ||
        find_gps(m, name, out) || find_iptc(m, q, name, out))
        return true;
    if (name_eq(name, "xmp") && m.xmp && m.xmp_len) {
        uint64_t body_len = 0;
        const unsigned char *body = xmp_core(m.xmp, m.xmp_len, &body_len);
        copy_text(out, body, body_len);
        return true;
    }
    if (format == FMT_PNG) {
        for (int32_t i = 0; i < m.png_text.count; i++) {
            const PngText &t = m.png_text.items[i];
            if (!name_eq_until_space(name, t.key)) continue;
            copy_text(out, t.text, t.text_len);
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

namespace {

// ravelin_get and ravelin_get_mem once their arguments are checked.
const char *get_impl(const Input &in, const char *tag_name) {
    Query q = parse_query(tag_name);
    if (q.form == Form::malformed) {
        set_err("malformed query: '%s'", tag_name);
        return s_result;
    }
    LoadedImage loaded;
    if (!load_image(in, &loaded, LOAD_METADATA)) return s_result;
    ModelPtr model;
    if (!model_load_new(&model, &loaded, in.name)) return s_result;
    // BMP files carry no metadata: every query answers with nothing.
    if (loaded.format != FMT_JPEG && loaded.format != FMT_PNG) return s_result;
    char value[VALUE_SIZE];
    value[0] = 0;
    if (find_value(*model.m, loaded.format, q, tag_name, value))
        std::memcpy(s_result, value, std::strlen(value) + 1);
    return s_result;
}

}  // namespace

}  // namespace ravelin

using namespace ravelin;

extern "C" RAVELIN_API const char *ravelin_get(const char *input, const char *tag_name) {
    s_result[0] = 0;
    if (!input || !tag_name) {
        set_err("input/tag_name is NULL");
        return s_result;
    }
    return get_impl(file_input(input), tag_name);
}

extern "C" RAVELIN_API const char *ravelin_get_mem(const void *data, size_t len, const char *tag_name) {
    s_result[0] = 0;
    if (!tag_name) {
        set_err("tag_name is NULL");
        return s_result;
    }
    return get_impl(memory_input(data, len), tag_name);
}
