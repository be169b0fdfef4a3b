// Edits of XMP properties: a simple value set, an item added to or removed
// from a Bag or Seq, the x-default of a language alternative set, a
// property (or every one a glob names) removed. The packet is parsed,
// changed and written anew; one that does not parse is never rewritten.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "query/query.h"
#include "write/write.h"

namespace ravelin {

namespace {

struct KnownKind {
    const char *group;  // a well-known group (xmp_schema_named)
    const char *name;
    XmpKind kind;
};
// The array properties of the common schemas: a new one is created in its
// schema's form (any other new property is simple, or a Bag for an add).
constexpr KnownKind KNOWN_KINDS[] = {
    {"dc", "contributor", XmpKind::bag},  {"dc", "creator", XmpKind::seq},
    {"dc", "date", XmpKind::seq},         {"dc", "description", XmpKind::alt},
    {"dc", "language", XmpKind::bag},     {"dc", "publisher", XmpKind::bag},
    {"dc", "relation", XmpKind::bag},     {"dc", "rights", XmpKind::alt},
    {"dc", "subject", XmpKind::bag},      {"dc", "title", XmpKind::alt},
    {"dc", "type", XmpKind::bag},         {"exif", "ISOSpeedRatings", XmpKind::seq},
    {"exif", "UserComment", XmpKind::alt}, {"iptcCore", "Scene", XmpKind::bag},
    {"iptcCore", "SubjectCode", XmpKind::bag}, {"iptcExt", "PersonInImage", XmpKind::bag},
    {"lr", "hierarchicalSubject", XmpKind::bag}, {"photoshop", "SupplementalCategories", XmpKind::bag},
    {"tiff", "Copyright", XmpKind::alt},  {"tiff", "ImageDescription", XmpKind::alt},
    {"xmp", "Identifier", XmpKind::bag},  {"xmpRights", "Owner", XmpKind::bag},
    {"xmpRights", "UsageTerms", XmpKind::alt},
};

XmpKind known_kind(std::string_view uri, std::string_view name) {
    for (const KnownKind &k : KNOWN_KINDS)
        if (name_eq_n(name, k.name) && xmp_same_ns(xmp_schema_named(k.group)->uri, uri)) return k.kind;
    return XmpKind::simple;
}

bool is_array(XmpKind k) { return k == XmpKind::bag || k == XmpKind::seq; }

// XML names as a new property may take them: ASCII letters, digits, "_",
// "-" and ".", not starting with a digit, "-" or ".".
bool is_xml_name(std::string_view s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && !(i > 0 && more)) return false;
    }
    return true;
}

// XML 1.0 text: UTF-8 without the control characters it has no place for.
bool is_xml_text(const char *v) {
    if (!is_utf8(v)) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(v); *p; p++)
        if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') return false;
    return true;
}

XmpNode item(const char *value) {
    XmpNode n;
    n.value = value;
    return n;
}

// The edit of the parsed packet; false with the error text set.
bool change(Ctx &cx, XmpPacket *p, XmpOp op, const XmpKey &key, const char *key_text, const char *value,
            const char *verb, bool *changed) {
    std::string_view uri = xmp_group_uri(*p, key.group);
    if (uri.empty()) {
        set_err(cx, RAVELIN_E_INVALID_KEY, "%s: unknown XMP group in '%s'", verb, key_text);
        return false;
    }
    auto matches = [&](const XmpNode &n) { return xmp_key_matches(key, uri, n); };
    if (op == XmpOp::remove) {
        if (!value) {
            auto end = std::remove_if(p->props.begin(), p->props.end(), matches);
            *changed = end != p->props.end();
            p->props.erase(end, p->props.end());
            return true;
        }
        // One item of an array: every item with that value.
        for (XmpNode &n : p->props) {
            if (!matches(n) || !is_array(n.kind)) continue;
            auto &items = n.children;
            auto end = std::remove_if(items.begin(), items.end(), [&](const XmpNode &i) {
                return i.kind == XmpKind::simple && i.value == value;
            });
            *changed = *changed || end != items.end();
            items.erase(end, items.end());
        }
        return true;
    }
    if (key.glob || !is_xml_name(key.name)) {
        set_err(cx, RAVELIN_E_INVALID_KEY, "%s: %s cannot be set from text", verb, key_text);
        return false;
    }
    if (!is_xml_text(value)) {
        set_err(cx, RAVELIN_E_INVALID_VALUE, "%s: invalid value for %s: '%s'", verb, key_text, value);
        return false;
    }
    auto it = std::find_if(p->props.begin(), p->props.end(), matches);
    if (it == p->props.end()) {
        XmpNode n;
        n.ns = uri;
        n.name = key.name;
        n.kind = known_kind(uri, key.name);
        if (op == XmpOp::add && n.kind == XmpKind::simple) n.kind = XmpKind::bag;
        p->props.push_back(std::move(n));
        it = p->props.end() - 1;
    }
    XmpNode &n = *it;
    *changed = true;
    if (op == XmpOp::add) {
        if (!is_array(n.kind)) {
            set_err(cx, RAVELIN_E_INVALID_KEY, "%s: %s is not a Bag or Seq", verb, key_text);
            return false;
        }
        n.children.push_back(item(value));
        return true;
    }
    switch (n.kind) {
        case XmpKind::simple:
            n.value = value;
            n.uri = false;
            return true;
        case XmpKind::bag:
        case XmpKind::seq:
            n.children.clear();
            n.children.push_back(item(value));
            return true;
        case XmpKind::alt: {
            // The x-default alternative; the other languages stay.
            auto d = std::find_if(n.children.begin(), n.children.end(),
                                  [](const XmpNode &c) { return c.lang == "x-default"; });
            if (d == n.children.end()) {
                n.children.insert(n.children.begin(), item(value));
                n.children.front().lang = "x-default";
            } else {
                *d = item(value);
                d->lang = "x-default";
            }
            return true;
        }
        case XmpKind::structure: break;
    }
    set_err(cx, RAVELIN_E_INVALID_KEY, "%s: %s is a structure and cannot be set from text", verb, key_text);
    return false;
}

const char *verb_of(XmpOp op) { return op == XmpOp::set ? "set" : op == XmpOp::add ? "add" : "remove"; }

}  // namespace

int32_t xmp_apply(Ctx &cx, Model *m, const EditTarget &t, XmpOp op, const XmpKey &key, const char *key_text,
                  const char *value) {
    const char *verb = verb_of(op);
    try {
        XmpPacket p;
        if (m->xmp && m->xmp_len) {
            switch (xmp_parse({m->xmp, m->xmp_len}, &p)) {
                case XmpParse::ok: break;
                case XmpParse::no_memory: set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory"); return 0;
                case XmpParse::malformed: set_err(cx, RAVELIN_E_CORRUPT, "XMP packet cannot be parsed: %s", t.input); return 0;
            }
        } else if (op == XmpOp::remove) {
            return 1;  // nothing to remove, and no packet is made for it
        }
        bool changed = false;
        if (!change(cx, &p, op, key, key_text, value, verb, &changed)) return 0;
        if (!changed) return 1;
        std::string text;
        // A packet too large even without padding fails at the writer,
        // which names the output.
        xmp_serialise(&p, t.xmp_fit, &text);
        auto *bytes = static_cast<unsigned char *>(std::malloc(text.size()));
        if (!bytes) {
            set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
            return 0;
        }
        std::memcpy(bytes, text.data(), text.size());
        std::free(m->xmp);
        m->xmp = bytes;
        m->xmp_len = text.size();
        return 1;
    } catch (const std::bad_alloc &) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
}

}  // namespace ravelin
