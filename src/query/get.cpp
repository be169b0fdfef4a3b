// The tag query: one metadata item of a file, named by tag number, EXIF,
// GPS or IPTC name, IPTC record:dataset, the word xmp or a PNG keyword.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "decode/decode.h"
#include "input/input.h"
#include "query/query.h"
#include "ravelin.h"

namespace ravelin {

namespace {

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
    if (n > RATIONAL_LIST_MAX) n = RATIONAL_LIST_MAX;
    std::size_t at = 0;
    for (uint64_t i = 0; i < n; i++) {
        uint32_t num = get_le32(e.data + 8 * i), den = get_le32(e.data + 8 * i + 4);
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
    if (e.type == TT_ASCII) {
        copy_text(out, e.data, e.len);
        return;
    }
    if ((e.type == TT_RATIONAL || e.type == TT_SRATIONAL) && e.count != 1) {
        fractions_text(out, e);
        return;
    }
    if (tiff_type_numeric(e.type) && e.count == 1) {
        // The model holds numbers little-endian.
        if (e.len >= tiff_elem_size(e.type)) out[tiff_number_text(out, VALUE_SIZE, e.type, e.data, true)] = 0;
        return;
    }
    hex_text(out, e.data, e.len);
}

// The answer of get: the entry rendered, or the text bytes as they are.
std::size_t text_answer(const Found &f, char *out, std::size_t) {
    if (f.entry)
        render_entry(*f.entry, out);
    else
        copy_text(out, f.text, f.text_len);
    return std::strlen(out);
}

// The first entry of items[0..count) with the tag, or null.
const IfdEntry *first_entry(const IfdEntry *items, int32_t count, uint16_t tag) {
    for (int32_t i = 0; i < count; i++)
        if (items[i].tag == tag) return &items[i];
    return nullptr;
}

}  // namespace

int32_t ifd_get_value(const IfdEntry *items, int32_t count, uint16_t tag, char *out) {
    const IfdEntry *e = first_entry(items, count, tag);
    if (e) render_entry(*e, out);
    return e ? 1 : 0;
}

const XmpPacket *XmpCache::get() {
    if (state == 0) {
        state = -1;
        if (m->xmp && m->xmp_len && xmp_parse({m->xmp, m->xmp_len}, &packet) == XmpParse::ok) state = 1;
    }
    return state == 1 ? &packet : nullptr;
}

namespace {

// The first item the key names that the model holds answers (also when it
// is empty). A numeric form that finds nothing goes on with the names,
// which it cannot match but a PNG keyword might.
bool find_item(const Model &m, XmpCache &xmp, int32_t format, const Key &key, const char *name, Found *out) {
    return visit_key(key, name, [&](const KeyItem &k) {
        *out = Found{};
        out->place = k.place;
        switch (k.place) {
            case Place::ifd0:
            case Place::exif:
            case Place::gps: {
                const IfdList *l = place_list(&m, k.place);
                out->entry = first_entry(l->items, l->count, k.tag);
                return out->entry != nullptr;
            }
            case Place::iptc:
                for (int32_t i = 0; i < m.iptc.count; i++) {
                    const IptcItem &it = m.iptc.items[i];
                    if (it.record != k.record || it.dataset != k.dataset) continue;
                    out->text = it.data;
                    out->text_len = it.len;
                    return true;
                }
                return false;
            case Place::xmp: {
                if (!m.xmp || !m.xmp_len) return false;
                uint64_t body_len = 0;
                out->text = xmp_core(m.xmp, m.xmp_len, &body_len);
                out->text_len = static_cast<std::size_t>(body_len);
                return true;
            }
            case Place::xmp_property: {
                const XmpPacket *p = xmp.get();
                const XmpNode *n = p ? xmp_find(*p, k.xmp) : nullptr;
                if (!n) return false;
                try {
                    out->owned = xmp_text(*n);
                } catch (const std::bad_alloc &) {
                    out->owned.clear();  // answered, though its text could not be had
                }
                out->text = reinterpret_cast<const unsigned char *>(out->owned.data());
                out->text_len = out->owned.size();
                return true;
            }
            case Place::png_text:
                if (format != FMT_PNG) return false;
                for (int32_t i = 0; i < m.png_text.count; i++) {
                    const PngText &t = m.png_text.items[i];
                    if (!name_eq_until_space(name, t.key)) continue;
                    out->text = t.text;
                    out->text_len = t.text_len;
                    return true;
                }
                return false;
        }
        return false;
    });
}

// The key of a query text; false with the error text set when it is malformed.
bool parse_query(Ctx &cx, const char *text, Key *key) {
    *key = parse_key(text);
    if (key->form != KeyForm::malformed) return true;
    set_err(cx, RAVELIN_E_MALFORMED_QUERY, "malformed query: '%s'", text);
    return false;
}

// A file's model ready for queries: loaded once, answering any number of
// them. BMP files carry no metadata, so no model is built for them and every
// query answers with nothing.
struct Queried {
    LoadedImage loaded;
    ModelPtr model;
    mutable XmpCache xmp{};

    bool load(Ctx &cx, const Input &in, LoadMode mode, KeptFile *kept) {
        if (!load_image(cx, in, &loaded, mode, kept)) return false;
        if (!model_load_new(cx, &model, &loaded, in.name)) return false;
        xmp.m = model.m;
        return true;
    }
    // Whether the load stopped before the end of the file's metadata.
    bool partial() const { return loaded.png_head_end != 0; }
    // The key's answer into out (room bytes, its NUL included), the empty
    // text for nothing, its length in *len; whether an item answered. With
    // mwg, get's text of a value the guidance keeps in several places is
    // read in its order.
    bool answer(const Key &key, const char *tag_name, bool mwg, AnswerFn fn, char *out, std::size_t room,
                std::size_t *len) const {
        out[0] = 0;
        *len = 0;
        if (loaded.format == FMT_BMP) return false;
        if (const MwgRow *row = mwg && fn == text_answer ? mwg_row(tag_name) : nullptr) {
            bool found = mwg_value(*model.m, xmp, *row, out);
            *len = std::strlen(out);
            return found;
        }
        Found f{};
        if (!find_item(*model.m, xmp, loaded.format, key, tag_name, &f)) return false;
        *len = fn(f, out, room);
        return true;
    }
};

// ravelin_get_many, ravelin_get_typed and their _mem forms (in null when the
// caller's path was NULL, which null_args then names). The answers are
// packed into the result text one after another, which grows as they need.
// Each is given the room left, less ANSWER_RESERVE for each answer after
// it: GET_MANY_MAX answers of at most VALUE_SIZE bytes each always fit, and
// a typed answer may take what the others leave.
int32_t query_many(Ctx &cx, const Input *in, const char *null_args, const char *const *tags, size_t count,
                   const char **values, AnswerFn fn) {
    static_assert(GET_MANY_MAX * VALUE_SIZE <= RESULT_SIZE);
    static_assert(VALUE_SIZE >= ANSWER_RESERVE);
    result_clear(cx);
    if (tags && values)
        for (size_t i = 0; i < count && i < GET_MANY_MAX; i++) values[i] = cx.result;
    if (!in || !tags || !values) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "%s is NULL", null_args);
        return 0;
    }
    if (count > GET_MANY_MAX) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "too many tags (%zu; at most %zu)", count, GET_MANY_MAX);
        return 0;
    }
    Key keys[GET_MANY_MAX];
    for (size_t i = 0; i < count; i++) {
        if (!tags[i]) {
            set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "tags[%zu] is NULL", i);
            return 0;
        }
        if (!parse_query(cx, tags[i], &keys[i])) return 0;
    }
    // A PNG's metadata before its image data answers first; only when some
    // query finds nothing there is the rest of the file walked (its text
    // chunks may follow the image data), and every query answered anew.
    const bool mwg = cx.options.mwg_read != 0;
    // Offsets first: the result text may move as it grows.
    std::size_t starts[GET_MANY_MAX];
    KeptFile kept;
    for (LoadMode mode : {LOAD_HEAD, LOAD_METADATA}) {
        Queried q;
        if (!q.load(cx, *in, mode, &kept)) return 0;
        std::size_t at = 0;
        bool all = true;
        for (size_t i = 0; i < count; i++) {
            std::size_t room = RESULT_SIZE - at - (count - 1 - i) * ANSWER_RESERVE, len;
            if (fn == text_answer && room > VALUE_SIZE) room = VALUE_SIZE;
            char *r = result_room(cx, at + room);
            if (!r) {
                result_clear(cx);
                for (size_t k = 0; k < count; k++) values[k] = cx.result;
                return 0;
            }
            all &= q.answer(keys[i], tags[i], mwg, fn, r + at, room, &len);
            starts[i] = at;
            at += len + 1;
        }
        if (all || !q.partial()) break;
    }
    for (size_t i = 0; i < count; i++) values[i] = cx.result + starts[i];
    return 1;
}

// ravelin_get and ravelin_get_mem once their arguments are checked: one
// query of the many-tag path, whose first answer starts the result text.
const char *get_impl(Ctx &cx, const Input &in, const char *tag_name) {
    const char *value;
    query_many(cx, &in, "", &tag_name, 1, &value, text_answer);
    return cx.result;
}

const char *get_file(Ctx &cx, int dir_fd, const char *input, const char *tag_name) {
    result_clear(cx);
    if (!input || !tag_name) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "input/tag_name is NULL");
        return cx.result;
    }
    return get_impl(cx, file_input(input, dir_fd), tag_name);
}

const char *get_mem(Ctx &cx, const void *data, size_t len, const char *tag_name) {
    result_clear(cx);
    if (!tag_name) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "tag_name is NULL");
        return cx.result;
    }
    return get_impl(cx, memory_input(data, len), tag_name);
}

// The many-tag calls by path and by bytes; fn renders each answer (get's
// text or the typed form).
int32_t many_file(Ctx &cx, int dir_fd, const char *input, const char *const *tags, size_t count,
                  const char **values, AnswerFn fn) {
    Input in = file_input(input ? input : "", dir_fd);
    return query_many(cx, input ? &in : nullptr, "input/tags/values", tags, count, values, fn);
}

int32_t many_mem(Ctx &cx, const void *data, size_t len, const char *const *tags, size_t count,
                 const char **values, AnswerFn fn) {
    Input in = memory_input(data, len);
    return query_many(cx, &in, "tags/values", tags, count, values, fn);
}

int32_t query_known(Ctx &cx, const char *tag_name) {
    if (!tag_name) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "tag_name is NULL");
        return 0;
    }
    Key key;
    if (!parse_query(cx, tag_name, &key)) return 0;
    clear_err(cx);
    // Every name reaches the PNG text last: only the places before it tell.
    return visit_key(key, tag_name, [](const KeyItem &item) { return item.place != Place::png_text; });
}

}  // namespace

}  // namespace ravelin

using namespace ravelin;

extern "C" {

RAVELIN_API const char *ravelin_get(const char *input, const char *tag_name) {
    return get_file(default_ctx(), AT_FDCWD, input, tag_name);
}
RAVELIN_API const char *ravelin_get_at(int dir_fd, const char *name, const char *tag_name) {
    return get_file(default_ctx(), dir_fd, name, tag_name);
}
RAVELIN_API const char *ravelin_get_mem(const void *data, size_t len, const char *tag_name) {
    return get_mem(default_ctx(), data, len, tag_name);
}
RAVELIN_API int32_t ravelin_get_many(const char *input, const char *const *tags, size_t count, const char **values) {
    return many_file(default_ctx(), AT_FDCWD, input, tags, count, values, text_answer);
}
RAVELIN_API int32_t ravelin_get_many_at(int dir_fd, const char *name, const char *const *tags, size_t count,
                                        const char **values) {
    return many_file(default_ctx(), dir_fd, name, tags, count, values, text_answer);
}
RAVELIN_API int32_t ravelin_get_many_mem(const void *data, size_t len, const char *const *tags, size_t count,
                                         const char **values) {
    return many_mem(default_ctx(), data, len, tags, count, values, text_answer);
}
RAVELIN_API int32_t ravelin_query_known(const char *tag_name) { return query_known(default_ctx(), tag_name); }

RAVELIN_API const char *ravelin_ctx_get(ravelin_ctx *ctx, const char *input, const char *tag_name) {
    return ctx ? get_file(*ctx, AT_FDCWD, input, tag_name) : "";
}
RAVELIN_API const char *ravelin_ctx_get_at(ravelin_ctx *ctx, int dir_fd, const char *name, const char *tag_name) {
    return ctx ? get_file(*ctx, dir_fd, name, tag_name) : "";
}
RAVELIN_API const char *ravelin_ctx_get_mem(ravelin_ctx *ctx, const void *data, size_t len, const char *tag_name) {
    return ctx ? get_mem(*ctx, data, len, tag_name) : "";
}
RAVELIN_API int32_t ravelin_ctx_get_many(ravelin_ctx *ctx, const char *input, const char *const *tags, size_t count,
                                         const char **values) {
    return ctx ? many_file(*ctx, AT_FDCWD, input, tags, count, values, text_answer) : 0;
}
RAVELIN_API int32_t ravelin_ctx_get_many_at(ravelin_ctx *ctx, int dir_fd, const char *name,
                                            const char *const *tags, size_t count, const char **values) {
    return ctx ? many_file(*ctx, dir_fd, name, tags, count, values, text_answer) : 0;
}
RAVELIN_API int32_t ravelin_ctx_get_many_mem(ravelin_ctx *ctx, const void *data, size_t len,
                                             const char *const *tags, size_t count, const char **values) {
    return ctx ? many_mem(*ctx, data, len, tags, count, values, text_answer) : 0;
}
RAVELIN_API int32_t ravelin_ctx_query_known(ravelin_ctx *ctx, const char *tag_name) {
    return ctx ? query_known(*ctx, tag_name) : 0;
}

RAVELIN_API int32_t ravelin_get_typed(const char *input, const char *const *tags, size_t count,
                                      const char **values) {
    return many_file(default_ctx(), AT_FDCWD, input, tags, count, values, typed_answer);
}
RAVELIN_API int32_t ravelin_get_typed_at(int dir_fd, const char *name, const char *const *tags, size_t count,
                                         const char **values) {
    return many_file(default_ctx(), dir_fd, name, tags, count, values, typed_answer);
}
RAVELIN_API int32_t ravelin_get_typed_mem(const void *data, size_t len, const char *const *tags, size_t count,
                                          const char **values) {
    return many_mem(default_ctx(), data, len, tags, count, values, typed_answer);
}
RAVELIN_API int32_t ravelin_ctx_get_typed(ravelin_ctx *ctx, const char *input, const char *const *tags,
                                          size_t count, const char **values) {
    return ctx ? many_file(*ctx, AT_FDCWD, input, tags, count, values, typed_answer) : 0;
}
RAVELIN_API int32_t ravelin_ctx_get_typed_at(ravelin_ctx *ctx, int dir_fd, const char *name,
                                             const char *const *tags, size_t count, const char **values) {
    return ctx ? many_file(*ctx, dir_fd, name, tags, count, values, typed_answer) : 0;
}
RAVELIN_API int32_t ravelin_ctx_get_typed_mem(ravelin_ctx *ctx, const void *data, size_t len,
                                              const char *const *tags, size_t count, const char **values) {
    return ctx ? many_mem(*ctx, data, len, tags, count, values, typed_answer) : 0;
}

}  // extern "C"
