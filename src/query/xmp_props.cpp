// XMP properties named by query keys: "XMP-GROUP:Name" for any namespace,
// "PREFIX:Name" for the well-known ones whose names cannot be taken for
// EXIF tags, and their values as text.
#include <algorithm>

#include "query/query.h"

namespace ravelin {

namespace {

// Their property names are EXIF tag names: "exif:Make" without "XMP-" is
// not to be told from a tag query.
bool bare_prefix_allowed(const XmpSchema &s) {
    std::string_view g = s.group;
    return g != "exif" && g != "tiff";
}

void append_text(const XmpNode &n, std::string *out);

void join_items(const XmpNode &n, std::string *out) {
    for (std::size_t i = 0; i < n.children.size(); i++) {
        if (i) *out += "; ";
        append_text(n.children[i], out);
    }
}

void append_text(const XmpNode &n, std::string *out) {
    switch (n.kind) {
        case XmpKind::simple: *out += n.value; return;
        case XmpKind::bag:
        case XmpKind::seq: return join_items(n, out);
        case XmpKind::alt:
            if (const XmpNode *d = xmp_default_item(n)) append_text(*d, out);
            return;
        case XmpKind::structure:
            // A structure in exiftool's own text form.
            *out += '{';
            for (std::size_t i = 0; i < n.children.size(); i++) {
                if (i) *out += ',';
                *out += n.children[i].name;
                *out += '=';
                append_text(n.children[i], out);
            }
            *out += '}';
            return;
    }
}

}  // namespace

bool xmp_key(std::string_view text, XmpKey *out) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon + 1 >= text.size()) return false;
    std::string_view group = text.substr(0, colon), name = text.substr(colon + 1);
    if (group.size() > 4 && name_eq_n(group.substr(0, 4), "XMP-")) {
        group.remove_prefix(4);
    } else {
        const XmpSchema *s = xmp_schema_named(group);
        if (!s || !bare_prefix_allowed(*s)) return false;
    }
    if (name.find(':') != std::string_view::npos) return false;
    *out = XmpKey{group, name, false};
    if (name.back() == '*') {
        out->name.remove_suffix(1);
        out->glob = true;
    }
    return true;
}

std::string_view xmp_group_uri(const XmpPacket &p, std::string_view group) {
    const XmpSchema *s = xmp_schema_named(group);
    // A schema's URI as the packet writes it, so that an edit adds to it.
    for (const XmpNamespace &ns : p.namespaces)
        if (s ? xmp_same_ns(ns.uri, s->uri) : name_eq_n(ns.prefix, group)) return ns.uri;
    return s ? s->uri : std::string_view{};
}

bool xmp_key_matches(const XmpKey &key, std::string_view uri, const XmpNode &n) {
    if (n.ns != uri) return false;
    if (!key.glob) return name_eq_n(n.name, key.name);
    return n.name.size() >= key.name.size() && name_eq_n(std::string_view(n.name).substr(0, key.name.size()), key.name);
}

const XmpNode *xmp_find(const XmpPacket &p, const XmpKey &key) {
    std::string_view uri = xmp_group_uri(p, key.group);
    if (uri.empty() || key.glob) return nullptr;
    auto find = [&](const XmpKey &k) {
        auto it = std::find_if(p.props.begin(), p.props.end(),
                               [&](const XmpNode &n) { return xmp_key_matches(k, uri, n); });
        return it == p.props.end() ? nullptr : &*it;
    };
    if (const XmpNode *n = find(key)) return n;
    // "DerivedFromDocumentID": a field of a structure, its name after the
    // structure's, as exiftool flattens them.
    for (const XmpNode &n : p.props) {
        if (n.kind != XmpKind::structure || n.ns != uri || n.name.size() >= key.name.size() ||
            !name_eq_n(key.name.substr(0, n.name.size()), n.name))
            continue;
        std::string_view field = key.name.substr(n.name.size());
        for (const XmpNode &f : n.children)
            if (name_eq_n(f.name, field)) return &f;
    }
    // "Title-de": one language of an alternative.
    std::size_t dash = key.name.find('-');
    if (dash == std::string_view::npos) return nullptr;
    const XmpNode *alt = find(XmpKey{key.group, key.name.substr(0, dash)});
    if (!alt || alt->kind != XmpKind::alt) return nullptr;
    std::string_view lang = key.name.substr(dash + 1);
    for (const XmpNode &c : alt->children)
        if (name_eq_n(c.lang, lang)) return &c;
    return nullptr;
}

const XmpNode *xmp_default_item(const XmpNode &alt) {
    for (const XmpNode &c : alt.children)
        if (c.lang == "x-default") return &c;
    return alt.children.empty() ? nullptr : &alt.children[0];
}

std::string xmp_text(const XmpNode &n) {
    std::string out;
    append_text(n, &out);
    return out;
}

}  // namespace ravelin
