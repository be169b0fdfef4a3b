// The properties of an XMP packet as a JSON object: simple values as
// strings, Bag and Seq as arrays, language alternatives as objects by
// language, structures as objects of their fields.
#include <new>

#include "report/report.h"

namespace ravelin {

namespace {

// The well-known prefix of a namespace, so that every key is a query key
// after "XMP-"; the packet's own for any other.
std::string key_of(XmpPacket *p, const XmpNode &n) {
    const XmpSchema *s = xmp_schema_of(n.ns);
    return (s ? std::string(s->prefix) : xmp_prefix_for(p, n.ns)) + ":" + n.name;
}

void value_json(ByteBuf *out, XmpPacket *p, const XmpNode &n);

void members_json(ByteBuf *out, XmpPacket *p, const std::vector<XmpNode> &nodes) {
    buf_put8(out, '{');
    for (std::size_t i = 0; i < nodes.size(); i++) {
        if (i) buf_put8(out, ',');
        std::string k = key_of(p, nodes[i]);
        json_str(out, k.data(), k.size());
        buf_put8(out, ':');
        value_json(out, p, nodes[i]);
    }
    buf_put8(out, '}');
}

void value_json(ByteBuf *out, XmpPacket *p, const XmpNode &n) {
    switch (n.kind) {
        case XmpKind::simple: json_str(out, n.value.data(), n.value.size()); return;
        case XmpKind::structure: members_json(out, p, n.children); return;
        case XmpKind::bag:
        case XmpKind::seq:
            buf_put8(out, '[');
            for (std::size_t i = 0; i < n.children.size(); i++) {
                if (i) buf_put8(out, ',');
                value_json(out, p, n.children[i]);
            }
            buf_put8(out, ']');
            return;
        case XmpKind::alt:
            buf_put8(out, '{');
            for (std::size_t i = 0; i < n.children.size(); i++) {
                if (i) buf_put8(out, ',');
                const std::string &lang = n.children[i].lang.empty() ? "x-default" : n.children[i].lang;
                json_str(out, lang.data(), lang.size());
                buf_put8(out, ':');
                value_json(out, p, n.children[i]);
            }
            buf_put8(out, '}');
            return;
    }
}

}  // namespace

void xmp_properties_json(ByteBuf *out, const unsigned char *text, std::size_t len) {
    buf_puts(out, ",\"xmp_properties\":");
    std::size_t mark = out->len;
    try {
        XmpPacket p;
        if (xmp_parse({text, len}, &p) == XmpParse::ok) {
            members_json(out, &p, p.props);
            return;
        }
    } catch (const std::bad_alloc &) {
    }
    out->len = mark;
    buf_puts(out, "null");
}

}  // namespace ravelin
