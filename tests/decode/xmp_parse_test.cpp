/*
 * Builds small XMP packets as strings, runs them through xmp_parse and compares what comes out.
 * The packet helper wraps a body in the x:xmpmeta and rdf:RDF shell, and the parsed helper turns
 * every outcome into one string: the rendered properties on success, a fixed phrase on refusal.
 * That lets accepted and refused packets be checked by the same string comparison. Details of the
 * wrapper are read from the XmpPacket itself instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "decode/decode.h"
#include "report/report.h"

using namespace ravelin;

namespace {

const std::string RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// A packet around one rdf:RDF body, as writers wrap it.
std::string packet(const std::string &body) {
    // The shell binds the prefixes x and rdf, so a body has to declare the other prefixes it uses,
    // such as dc or xmp. The begin attribute holds the three UTF-8 bytes of U+FEFF, and the
    // hundred spaces play the part of the padding before the trailer.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"test kit\"><rdf:RDF xmlns:rdf=\"" +
           RDF + "\">" + body + "</rdf:RDF></x:xmpmeta>\n" + std::string(100, ' ') + "\n<?xpacket end=\"w\"?>";
}

// The span borrows the bytes of the string, so the string has to outlive it and must not be
// changed while the span is in use.
std::span<const unsigned char> span_of(const std::string &s) {
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

// The parsed properties as the report renders them, or "malformed" /
// "no memory".
std::string parsed(const std::string &text) {
    XmpPacket p;
    // Both refusals return before a buffer exists, so only a packet that parsed is ever rendered.
    switch (xmp_parse(span_of(text), &p)) {
        case XmpParse::malformed: return "malformed";
        case XmpParse::no_memory: return "no memory";
        case XmpParse::ok: break;
    }
    ByteBuf b{};
    // Declared after the buffer it points to, the guard is destroyed first, while the buffer still
    // exists.
    ByteBufGuard g{&b};
    xmp_properties_json(&b, span_of(text).data(), text.size());
    std::string json(reinterpret_cast<const char *>(b.data), b.len);
    // Drops the leading key and keeps what follows the first colon, the object itself. Without a
    // colon, find gives npos, npos + 1 wraps to 0 and the whole text comes back, so the comparison
    // fails with the full output on show.
    return json.substr(json.find(':') + 1);
}

// Attribute text to splice into a start tag. It has no space around it, so the caller puts one on
// either side where needed.
const std::string DC = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
const std::string XMP = "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";

}  // namespace

// The whole rendered object is compared, so the order of properties counts too. In the first case
// xmp:Rating, an attribute, comes before xmp:Label, a child element.
TEST(XmpParse, ReadsTheRdfFormsWritersUse) {
    struct Case {
        const char *what;
        std::string body, want;
    } cases[] = {
        {"attributes and elements on one description",
         "<rdf:Description rdf:about=\"\" " + XMP + " xmp:Rating=\"5\"><xmp:Label>Red</xmp:Label></rdf:Description>",
         R"({"xmp:Rating":"5","xmp:Label":"Red"})"},
        {"several descriptions, a namespace declared on the property",
         "<rdf:Description " + XMP + " xmp:Rating=\"1\"/><rdf:Description><dc:format " + DC +
             ">image/jpeg</dc:format></rdf:Description>",
         R"({"xmp:Rating":"1","dc:format":"image/jpeg"})"},
        {"Bag, Seq and a language alternative",
         "<rdf:Description " + DC +
             "><dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b &amp; c</rdf:li></rdf:Bag></dc:subject>"
             "<dc:creator><rdf:Seq><rdf:li>Me</rdf:li></rdf:Seq></dc:creator>"
             "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Hi</rdf:li><rdf:li xml:lang=\"de\">Hallo</rdf:li>"
             "</rdf:Alt></dc:title></rdf:Description>",
         R"({"dc:subject":["a","b & c"],"dc:creator":["Me"],"dc:title":{"x-default":"Hi","de":"Hallo"}})"},
        {"structures: parseType Resource, a nested description, field attributes",
         "<rdf:Description xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
         "xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\" "
         "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
         "<xmpMM:DerivedFrom rdf:parseType=\"Resource\"><stRef:documentID>d1</stRef:documentID></xmpMM:DerivedFrom>"
         "<xmpMM:ManagedFrom><rdf:Description stRef:documentID=\"d2\"><stRef:instanceID>i2</stRef:instanceID>"
         "</rdf:Description></xmpMM:ManagedFrom>"
         "<exif:Flash exif:Fired=\"False\" exif:Mode=\"2\"/></rdf:Description>",
         R"({"xmpMM:DerivedFrom":{"stRef:documentID":"d1"},)"
         R"("xmpMM:ManagedFrom":{"stRef:documentID":"d2","stRef:instanceID":"i2"},)"
         R"("exif:Flash":{"exif:Fired":"False","exif:Mode":"2"}})"},
        {"an array of structures, a resource value",
         "<rdf:Description xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
         "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\" " + XMP +
             "><xmpMM:History><rdf:Seq><rdf:li stEvt:action=\"saved\"/><rdf:li rdf:parseType=\"Resource\">"
             "<stEvt:action>created</stEvt:action></rdf:li></rdf:Seq></xmpMM:History>"
             "<xmp:BaseURL rdf:resource=\"http://example.com/\"/></rdf:Description>",
         R"({"xmpMM:History":[{"stEvt:action":"saved"},{"stEvt:action":"created"}],)"
         R"("xmp:BaseURL":"http://example.com/"})"},
        {"a standard namespace under another prefix, an unknown one under its own",
         "<rdf:Description xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" xmlns:foo=\"http://example.com/foo/\" "
         "xap:Rating=\"3\" foo:Bar=\"&#x41;\"/>",
         R"({"xmp:Rating":"3","foo:Bar":"A"})"},
        {"an empty RDF", "", "{}"},
    };
    for (const Case &c : cases) EXPECT_EQ(parsed(packet(c.body)), c.want) << c.what;
}

TEST(XmpParse, KeepsTheWrapperDetailsAWriteNeeds) {
    XmpPacket p;
    std::string text = packet("<rdf:Description rdf:about=\"uuid:1\" " + XMP + " xmp:Rating=\"2\"/>");
    // A JPEG payload starts with the NUL that ends the signature.
    text.insert(text.begin(), '\0');
    // An assertion that ends the test, because the fields read below mean something only after a
    // successful parse.
    ASSERT_EQ(xmp_parse(span_of(text), &p), XmpParse::ok);
    EXPECT_EQ(p.about, "uuid:1");
    EXPECT_EQ(p.toolkit, "test kit");
    EXPECT_EQ(xmp_prefix_for(&p, "http://ns.adobe.com/xap/1.0/"), "xmp");
    // A new namespace whose usual prefix the packet has taken gets another.
    p.namespaces.push_back({"http://example.com/not-dc/", "dc"});
    // The prefix dc now belongs to another URI, so reusing it would bind one prefix to two
    // namespaces. A number is appended instead, giving dc1.
    EXPECT_EQ(xmp_prefix_for(&p, "http://purl.org/dc/elements/1.1/"), "dc1");
}

// Hostile packets are refused whole, quickly, without expanding anything.
TEST(XmpParse, RefusesHostileXml) {
    // Each entity ten of the one before: &j; would be 10^10 bytes.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">";
    // The entity a is written out above as ten bytes, so the loop starts at b. Each round
    // multiplies by ten: b stands for 100 bytes, c for 1,000, and j is the tenth. The packet
    // itself stays short, since each declaration holds just ten references.
    for (char c = 'b'; c <= 'j'; c++) {
        bomb += std::string("<!ENTITY ") + c + " \"";
        // c - 1 is an int, which cannot be appended to a std::string with +, so it is cast back to
        // char.
        for (int i = 0; i < 10; i++) bomb += std::string("&") + char(c - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">&j;</x:xmpmeta>";
    std::string deep;
    for (int i = 0; i < 10000; i++) deep += "<rdf:li>";
    std::string many = "<rdf:Description " + DC + "><dc:subject><rdf:Bag>";
    // The loop includes its upper bound, so it writes XMP_NODES_MAX + 1 items. The items alone
    // exceed the cap, however the elements around them are counted.
    for (std::size_t i = 0; i <= XMP_NODES_MAX; i++) many += "<rdf:li/>";
    many += "</rdf:Bag></dc:subject></rdf:Description>";
    // In the invalid UTF-8 case, C3 needs a continuation byte from 80 to BF, and 28 is not one. E9
    // is a letter in ISO-8859-1 but an incomplete sequence in UTF-8, so its case fails only if the
    // declared encoding is ignored. The short packet has 54 bytes of header line and 36 of the
    // x:xmpmeta start tag, so it ends inside that tag.
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"entity expansion bomb", bomb},
        {"external entity",
         "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">&e;"
         "</x:xmpmeta>"},
        {"10,000 levels deep", packet("<rdf:Description " + DC + "><dc:subject><rdf:Bag>" + deep)},
        {"nesting one past the cap",
         packet([] {
             // The structures are opened and closed the same number of times, so this text is
             // well-formed and its depth is what gets it refused.
             std::string s = "<rdf:Description xmlns:a=\"http://a/\">";
             for (int i = 0; i < XMP_DEPTH_MAX; i++) s += "<a:s rdf:parseType=\"Resource\">";
             for (int i = 0; i < XMP_DEPTH_MAX; i++) s += "</a:s>";
             return s + "</rdf:Description>";
         }())},
        {"more nodes than the cap", packet(many)},
        {"invalid UTF-8", packet("<rdf:Description " + DC + " dc:format=\"\xC3\x28\"/>")},
        {"UTF-8 declared as another encoding is still UTF-8",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
             packet("<rdf:Description " + DC + " dc:format=\"\xE9\"/>")},
        {"not well-formed", packet("<rdf:Description " + DC + "><dc:format>x</dc:title></rdf:Description>")},
        {"cut short", packet("").substr(0, 90)},
    };
    // Running out of memory would give a different string, so these cases also show that the
    // refusal comes from the parser's own checks.
    for (const Case &c : cases) EXPECT_EQ(parsed(c.text), "malformed") << c.what;
    // Large values are values, not attacks.
    std::string big(60000, 'v');
    EXPECT_EQ(parsed(packet("<rdf:Description " + DC + " dc:format=\"" + big + "\"/>")),
              R"({"dc:format":")" + big + "\"}");
}
