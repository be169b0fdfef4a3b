// The well-known XMP namespaces: the group name queries write after "XMP-"
// (as exiftool's users know it), the prefix the schema's own documents use,
// and the URI that identifies it whatever prefix a file binds it to.
#include <algorithm>

#include "decode/decode.h"

namespace ravelin {

namespace {

// Links the spellings of a namespace in both directions, from a name in a query to its row and
// from a URI in a document to its row. Lookups scan this constant table in order and hand out
// pointers into it, so a result stays valid for the whole run, and null means that no row matched.
// Finding a prefix to write builds on the URI lookup and is the one operation that changes state,
// since it may add a binding to the packet.
constexpr XmpSchema SCHEMAS[] = {
    {"aux", "aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"crs", "crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"dc", "dc", "http://purl.org/dc/elements/1.1/"},
    {"digiKam", "digiKam", "http://www.digikam.org/ns/1.0/"},
    {"exif", "exif", "http://ns.adobe.com/exif/1.0/"},
    {"exifEX", "exifEX", "http://cipa.jp/exif/1.0/"},
    {"GCamera", "GCamera", "http://ns.google.com/photos/1.0/camera/"},
    {"GImage", "GImage", "http://ns.google.com/photos/1.0/image/"},
    {"GPano", "GPano", "http://ns.google.com/photos/1.0/panorama/"},
    {"iptcCore", "Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"iptcExt", "Iptc4xmpExt", "http://iptc.org/std/Iptc4xmpExt/2008-02-29/"},
    {"lr", "lr", "http://ns.adobe.com/lightroom/1.0/"},
    {"microsoft", "MicrosoftPhoto", "http://ns.microsoft.com/photo/1.0/"},
    {"MP", "MP", "http://ns.microsoft.com/photo/1.2/"},
    {"mwg-kw", "mwg-kw", "http://www.metadataworkinggroup.com/schemas/keywords/"},
    {"mwg-rs", "mwg-rs", "http://www.metadataworkinggroup.com/schemas/regions/"},
    {"pdf", "pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"photoshop", "photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"plus", "plus", "http://ns.useplus.org/ldf/xmp/1.0/"},
    {"stArea", "stArea", "http://ns.adobe.com/xmp/sType/Area#"},
    {"stDim", "stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
    {"stEvt", "stEvt", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"},
    {"stRef", "stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"tiff", "tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"xmp", "xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xmpBJ", "xmpBJ", "http://ns.adobe.com/xap/1.0/bj/"},
    {"xmpDM", "xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {"xmpGImg", "xmpGImg", "http://ns.adobe.com/xap/1.0/g/img/"},
    {"xmpMM", "xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xmpNote", "xmpNote", "http://ns.adobe.com/xmp/note/"},
    {"xmpRights", "xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"xmpTPg", "xmpTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
};

bool has_prefix(const XmpPacket &p, std::string_view prefix) {
    return std::any_of(p.namespaces.begin(), p.namespaces.end(),
                       [&](const XmpNamespace &ns) { return ns.prefix == prefix; });
}

}  // namespace

std::span<const XmpSchema> xmp_schemas() { return SCHEMAS; }

// Either column will do: "iptcCore" and "Iptc4xmpCore" reach the same row.
const XmpSchema *xmp_schema_named(std::string_view name) {
    for (const XmpSchema &s : SCHEMAS)
        if (name_eq_n(name, s.group) || name_eq_n(name, s.prefix)) return &s;
    return nullptr;
}

// Forgives a single trailing slash, so a URI ending in "tiff/1.0" equals one ending in
// "tiff/1.0/". The length test comes first, which keeps back() off an empty view.
bool xmp_same_ns(std::string_view a, std::string_view b) {
    if (a.size() == b.size() + 1 && a.back() == '/') a.remove_suffix(1);
    if (b.size() == a.size() + 1 && b.back() == '/') b.remove_suffix(1);
    return a == b;
}

const XmpSchema *xmp_schema_of(std::string_view uri) {
    for (const XmpSchema &s : SCHEMAS)
        if (xmp_same_ns(uri, s.uri)) return &s;
    return nullptr;
}

// A binding already in the packet wins, but only if its URI is identical; the slash is forgiven in
// the table lookup alone. Because a new binding is recorded, asking again for the same URI gives
// the same prefix.
std::string xmp_prefix_for(XmpPacket *p, std::string_view uri) {
    for (const XmpNamespace &ns : p->namespaces)
        if (ns.uri == uri) return ns.prefix;
    const XmpSchema *s = xmp_schema_of(uri);
    // The RDF and META_NS namespaces have no row, so their prefixes are set here.
    std::string base = uri == RDF_NS ? "rdf" : uri == META_NS ? "x" : s ? s->prefix : "ns";
    std::string prefix = base;
    // The wanted prefix may be bound to another URI: with "dc" and "dc1" taken, this settles on
    // "dc2".
    for (int n = 1; has_prefix(*p, prefix); n++) prefix = base + std::to_string(n);
    p->namespaces.push_back({std::string(uri), prefix});
    return p->namespaces.back().prefix;
}

}  // namespace ravelin
