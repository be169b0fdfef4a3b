// The RDF of an XMP packet read into properties, on expat: descriptions with
// properties as attributes and as elements, rdf:Bag, rdf:Seq and rdf:Alt
// with their rdf:li items and xml:lang, structures written with
// rdf:parseType="Resource", a nested rdf:Description or field attributes,
// and rdf:resource values.
#include <expat.h>

#include <new>
#include <string_view>

#include "decode/decode.h"

namespace ravelin {

namespace {

// expat hands names as "URI\1local\1prefix" (see XML_SetReturnNSTriplet).
constexpr char NS_SEP = '\x01';

struct Name {
    std::string_view ns, local, prefix;
};
Name split_name(const char *s) {
    std::string_view v(s);
    std::size_t a = v.find(NS_SEP);
    if (a == std::string_view::npos) return {{}, v, {}};
    std::size_t b = v.find(NS_SEP, a + 1);
    std::string_view local = v.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    return {v.substr(0, a), local, b == std::string_view::npos ? std::string_view{} : v.substr(b + 1)};
}
bool is_rdf(const Name &n, std::string_view local) { return n.ns == RDF_NS && n.local == local; }

// What the element at one level of the document is.
enum class Ctx : uint8_t {
    outside,      // the x:xmpmeta wrapper, or anything before rdf:RDF
    rdf,          // rdf:RDF: its children are descriptions
    description,  // a top-level description: its children are properties
    fields,       // a structure's description: its children are fields
    property,     // a property, field or array item element (owns a node)
    array,        // rdf:Bag, rdf:Seq or rdf:Alt
};

struct Frame {
    Ctx ctx;
    bool owns = false;  // node holds a property under construction
    XmpNode node{};
    std::string text{};
};

struct Reader {
    XML_Parser parser;
    XmpPacket *out;
    std::vector<Frame> stack{};
    std::size_t nodes = 0;
    bool seen_about = false;
    XmpParse fail = XmpParse::ok;

    void stop(XmpParse why) {
        if (fail == XmpParse::ok) fail = why;
        XML_StopParser(parser, XML_FALSE);
    }
    bool count_node() {
        if (++nodes <= XMP_NODES_MAX) return true;
        stop(XmpParse::malformed);
        return false;
    }
    // Where a finished node goes: the nearest node under construction, or
    // the packet's list once only descriptions lie below.
    void attach(XmpNode &&n) {
        for (std::size_t i = stack.size(); i-- > 0;)
            if (stack[i].owns) {
                stack[i].node.children.push_back(std::move(n));
                return;
            }
        out->props.push_back(std::move(n));
    }
    // Property attributes of a description or a property element: each a
    // simple field of whatever it describes.
    void attribute_fields(const char **attrs, bool into_packet) {
        for (int i = 0; attrs[i]; i += 2) {
            Name n = split_name(attrs[i]);
            if (n.ns == RDF_NS || n.ns == XML_NS || n.ns.empty()) continue;
            if (!count_node()) return;
            XmpNode f;
            f.ns = n.ns;
            f.name = n.local;
            f.value = attrs[i + 1];
            if (into_packet) out->props.push_back(std::move(f));
            else attach(std::move(f));
        }
    }
    void start_property(const Name &n, const char **attrs) {
        if (!count_node()) return;
        Frame f{Ctx::property, true, {}, {}};
        f.node.ns = n.ns;
        f.node.name = n.local;
        bool fields = false, resource = false;
        for (int i = 0; attrs[i]; i += 2) {
            Name a = split_name(attrs[i]);
            std::string_view v = attrs[i + 1];
            if (a.ns == XML_NS && a.local == "lang") f.node.lang = v;
            else if (is_rdf(a, "resource")) f.node.value = v, f.node.uri = true;
            else if (is_rdf(a, "parseType") && v == "Resource") resource = true;
            else if (a.ns != RDF_NS && a.ns != XML_NS && !a.ns.empty()) fields = true;
        }
        if (fields || resource) f.node.kind = XmpKind::structure;
        // rdf:parseType="Resource": the element's children are the fields.
        if (resource) f.ctx = Ctx::fields;
        stack.push_back(std::move(f));
        if (fields) attribute_fields(attrs, false);
    }
    void start(const char *raw, const char **attrs) {
        if (stack.size() >= static_cast<std::size_t>(XMP_DEPTH_MAX)) return stop(XmpParse::malformed);
        Name n = split_name(raw);
        Ctx parent = stack.empty() ? Ctx::outside : stack.back().ctx;
        switch (parent) {
            case Ctx::outside:
                if (is_rdf(n, "RDF")) return stack.push_back({Ctx::rdf});
                // Early toolkits wrote x:xapmeta and x:xaptk.
                if (n.local == "xmpmeta" || n.local == "xapmeta")
                    for (int i = 0; attrs[i]; i += 2)
                        if (std::string_view l = split_name(attrs[i]).local; l == "xmptk" || l == "xaptk")
                            out->toolkit = attrs[i + 1];
                return stack.push_back({Ctx::outside});
            case Ctx::rdf:
                // Early writers left about unqualified.
                for (int i = 0; attrs[i]; i += 2)
                    if (Name a = split_name(attrs[i]);
                        (is_rdf(a, "about") || (a.ns.empty() && a.local == "about")) && !seen_about) {
                        out->about = attrs[i + 1];
                        seen_about = true;
                    }
                stack.push_back({Ctx::description});
                return attribute_fields(attrs, true);
            case Ctx::description:
            case Ctx::fields: return start_property(n, attrs);
            case Ctx::property: {
                XmpNode &owner = stack.back().node;
                stack.back().text.clear();  // the space around a nested element
                if (is_rdf(n, "Bag") || is_rdf(n, "Seq") || is_rdf(n, "Alt")) {
                    owner.kind = n.local == "Bag" ? XmpKind::bag : n.local == "Seq" ? XmpKind::seq : XmpKind::alt;
                    return stack.push_back({Ctx::array});
                }
                // A nested description (or typed node): a structure, its
                // fields as attributes and as elements.
                owner.kind = XmpKind::structure;
                stack.push_back({Ctx::fields});
                return attribute_fields(attrs, false);
            }
            case Ctx::array: return start_property(Name{}, attrs);
        }
    }
    void end() {
        if (stack.empty()) return;
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (!f.owns) return;
        if (f.node.kind == XmpKind::simple && !f.node.uri) f.node.value = std::move(f.text);
        attach(std::move(f.node));
    }
};

// Each handler catches what it throws: nothing may unwind through expat.
template <class Body>
void guarded(void *user, Body &&body) {
    Reader *r = static_cast<Reader *>(user);
    if (r->fail != XmpParse::ok) return;
    try {
        body(r);
    } catch (const std::bad_alloc &) {
        r->stop(XmpParse::no_memory);
    }
}

void XMLCALL on_start(void *u, const char *name, const char **attrs) {
    guarded(u, [&](Reader *r) { r->start(name, attrs); });
}
void XMLCALL on_end(void *u, const char *) {
    guarded(u, [](Reader *r) { r->end(); });
}
void XMLCALL on_text(void *u, const char *s, int len) {
    guarded(u, [&](Reader *r) {
        if (!r->stack.empty() && r->stack.back().ctx == Ctx::property) r->stack.back().text.append(s, len);
    });
}
void XMLCALL on_namespace(void *u, const char *prefix, const char *uri) {
    guarded(u, [&](Reader *r) {
        if (!prefix || !uri || !*uri) return;
        for (const XmpNamespace &ns : r->out->namespaces)
            if (ns.uri == uri || ns.prefix == prefix) return;
        r->out->namespaces.push_back({uri, prefix});
    });
}
// XMP has no use for a document type; refusing it means no entity is
// ever declared, so none can expand.
void XMLCALL on_doctype(void *u, const char *, const char *, const char *, int) {
    static_cast<Reader *>(u)->stop(XmpParse::malformed);
}

struct ParserGuard {
    XML_Parser p;
    ~ParserGuard() {
        if (p) XML_ParserFree(p);
    }
};

}  // namespace

XmpParse xmp_parse(std::span<const unsigned char> packet, XmpPacket *out) {
    uint64_t len = 0;
    const unsigned char *body = xmp_core(packet.data(), packet.size(), &len);
    // The encoding is fixed: XMP in JPEG and PNG is UTF-8, whatever a
    // declaration says, and bytes that are not UTF-8 are refused.
    ParserGuard g{XML_ParserCreateNS("UTF-8", NS_SEP)};
    if (!g.p) return XmpParse::no_memory;
    if (len > static_cast<uint64_t>(INT32_MAX)) return XmpParse::malformed;
    try {
        *out = XmpPacket{};
        Reader r{g.p, out};
        XML_SetUserData(g.p, &r);
        XML_SetReturnNSTriplet(g.p, 1);
        XML_SetParamEntityParsing(g.p, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetElementHandler(g.p, on_start, on_end);
        XML_SetCharacterDataHandler(g.p, on_text);
        XML_SetStartNamespaceDeclHandler(g.p, on_namespace);
        XML_SetStartDoctypeDeclHandler(g.p, on_doctype);
        XML_Status st = XML_Parse(g.p, reinterpret_cast<const char *>(body), static_cast<int>(len), XML_TRUE);
        if (r.fail != XmpParse::ok) return r.fail;
        if (st != XML_STATUS_OK)
            return XML_GetErrorCode(g.p) == XML_ERROR_NO_MEMORY ? XmpParse::no_memory : XmpParse::malformed;
        return XmpParse::ok;
    } catch (const std::bad_alloc &) {
        return XmpParse::no_memory;
    }
}

}  // namespace ravelin
