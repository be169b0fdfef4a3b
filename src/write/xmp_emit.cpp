// An XMP packet written out compactly: one rdf:Description, simple
// properties as its attributes, the rest as elements, inside the packet
// wrapper with padding for later edits made in place.
#include <string_view>

#include "write/write.h"

namespace ravelin {

namespace {

// The id every XMP packet header carries.
constexpr std::string_view HEADER = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
constexpr std::string_view TRAILER = "<?xpacket end=\"w\"?>";
// Padding lines: whitespace, which a later edit may overwrite in place.
constexpr std::size_t PAD_LINE = 64;

void escape(std::string *out, std::string_view s, bool attribute) {
    for (char c : s) {
        switch (c) {
            case '&': *out += "&amp;"; break;
            case '<': *out += "&lt;"; break;
            case '>': *out += "&gt;"; break;
            case '"': *out += attribute ? "&quot;" : "\""; break;
            // Kept as references: attribute values would normalise them to
            // spaces, and a bare CR reads back as a LF.
            case '\t': *out += attribute ? "&#x9;" : "\t"; break;
            case '\n': *out += attribute ? "&#xA;" : "\n"; break;
            case '\r': *out += "&#xD;"; break;
            default: *out += c;
        }
    }
}

struct Writer {
    XmpPacket *p;
    std::string *out;

    std::string qname(const XmpNode &n) { return xmp_prefix_for(p, n.ns) + ":" + n.name; }

    // Every namespace the nodes use, so that each is declared once, on the
    // description.
    void declare_all(const std::vector<XmpNode> &nodes) {
        for (const XmpNode &n : nodes) {
            if (!n.ns.empty()) xmp_prefix_for(p, n.ns);
            declare_all(n.children);
        }
    }
    // A property, field or array item element named tag.
    void element(const std::string &tag, const XmpNode &n) {
        *out += '<';
        *out += tag;
        if (!n.lang.empty()) {
            *out += " xml:lang=\"";
            escape(out, n.lang, true);
            *out += '"';
        }
        const std::string rdf = xmp_prefix_for(p, RDF_NS);
        switch (n.kind) {
            case XmpKind::simple:
                if (n.uri) {
                    *out += " " + rdf + ":resource=\"";
                    escape(out, n.value, true);
                    *out += "\"/>";
                    return;
                }
                *out += '>';
                escape(out, n.value, false);
                break;
            case XmpKind::structure:
                *out += " " + rdf + ":parseType=\"Resource\">";
                for (const XmpNode &f : n.children) element(qname(f), f);
                break;
            case XmpKind::bag:
            case XmpKind::seq:
            case XmpKind::alt: {
                std::string array = rdf + (n.kind == XmpKind::bag ? ":Bag" : n.kind == XmpKind::seq ? ":Seq" : ":Alt");
                *out += "><" + array + '>';
                for (const XmpNode &item : n.children) element(rdf + ":li", item);
                *out += "</" + array + '>';
                break;
            }
        }
        *out += "</" + tag + '>';
    }
    static bool as_attribute(const XmpNode &n) { return n.kind == XmpKind::simple && !n.uri && n.lang.empty(); }

    void packet() {
        declare_all(p->props);
        const std::string rdf = xmp_prefix_for(p, RDF_NS);
        const std::string x = xmp_prefix_for(p, META_NS);
        *out += HEADER;
        *out += "\n<" + x + ":xmpmeta xmlns:" + x + "=\"" + std::string(META_NS) + '"';
        if (!p->toolkit.empty()) {
            *out += " " + x + ":xmptk=\"";
            escape(out, p->toolkit, true);
            *out += '"';
        }
        *out += "><" + rdf + ":RDF xmlns:" + rdf + "=\"" + std::string(RDF_NS) + "\"><" + rdf +
                ":Description " + rdf + ":about=\"";
        escape(out, p->about, true);
        *out += '"';
        for (const XmpNamespace &ns : p->namespaces) {
            if (ns.uri == RDF_NS || ns.uri == META_NS) continue;
            *out += "\n xmlns:" + ns.prefix + "=\"";
            escape(out, ns.uri, true);
            *out += '"';
        }
        // An attribute may appear once: a repeated property is an element.
        std::vector<const XmpNode *> elements;
        for (std::size_t i = 0; i < p->props.size(); i++) {
            const XmpNode &n = p->props[i];
            bool repeated = false;
            for (std::size_t j = 0; j < i && !repeated; j++)
                repeated = p->props[j].ns == n.ns && p->props[j].name == n.name;
            if (!as_attribute(n) || repeated) {
                elements.push_back(&n);
                continue;
            }
            *out += "\n " + qname(n) + "=\"";
            escape(out, n.value, true);
            *out += '"';
        }
        if (elements.empty()) {
            *out += "/>";
        } else {
            *out += '>';
            for (const XmpNode *n : elements) {
                *out += '\n';
                element(qname(*n), *n);
            }
            *out += "\n</" + rdf + ":Description>";
        }
        *out += "</" + rdf + ":RDF></" + x + ":xmpmeta>\n";
    }
};

}  // namespace

bool xmp_serialise(XmpPacket *p, std::size_t fit, std::string *out) {
    out->clear();
    Writer{p, out}.packet();
    if (out->size() + XMP_PADDING + TRAILER.size() <= fit) {
        for (std::size_t i = 0; i < XMP_PADDING / PAD_LINE; i++) {
            out->append(PAD_LINE - 1, ' ');
            *out += '\n';
        }
    }
    *out += TRAILER;
    return out->size() <= fit;
}

}  // namespace ravelin
