// The GPS properties of an XMP packet removed from its text: every
// property of the EXIF namespace whose name begins with GPS, as an
// attribute (exif:GPSLatitude="...") or as an element
// (<exif:GPSLatitude>...</exif:GPSLatitude>, or empty), with nothing else
// of the packet changed.
#include <cstdlib>
#include <string_view>

#include "write/write.h"

namespace ravelin {

namespace {

constexpr std::string_view EXIF_NS = "http://ns.adobe.com/exif/1.0/";
// Prefixes bound to that namespace that are looked for: our own cap; a
// packet binds it once or, with several descriptions, a few times.
constexpr int MAX_PREFIXES = 8;

struct Prefixes {
    std::string_view names[MAX_PREFIXES];
    int count = 0;
};

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) i++;
    return i;
}

// Every xmlns:NAME="http://ns.adobe.com/exif/1.0/" of the text, spaces
// around the "=" allowed. NAME ends at the first byte no name holds, and the
// search goes on from past what was read: each byte is looked at a bounded
// number of times, whatever the packet repeats.
void find_prefixes(std::string_view s, Prefixes *out) {
    constexpr std::string_view XMLNS = "xmlns:";
    std::size_t at = s.find(XMLNS), q = 0;
    for (; at != std::string_view::npos; at = s.find(XMLNS, q)) {
        std::size_t name = at + XMLNS.size();
        std::size_t name_end = s.find_first_of("= \t\n\r\"'<>/", name);
        if (name_end == std::string_view::npos) return;
        q = skip_spaces(s, name_end);
        if (q >= s.size() || s[q] != '=') continue;
        q = skip_spaces(s, q + 1);
        if (q >= s.size() || (s[q] != '"' && s[q] != '\'')) continue;
        if (s.substr(q + 1, EXIF_NS.size()) != EXIF_NS || q + 1 + EXIF_NS.size() >= s.size() ||
            s[q + 1 + EXIF_NS.size()] != s[q])
            continue;
        if (out->count < MAX_PREFIXES) out->names[out->count++] = s.substr(name, name_end - name);
    }
}

bool is_gps_name(std::string_view qname, const Prefixes &pre) {
    std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos || !qname.substr(colon + 1).starts_with("GPS")) return false;
    for (int i = 0; i < pre.count; i++)
        if (qname.substr(0, colon) == pre.names[i]) return true;
    return false;
}

struct Scan {
    std::string_view s;
    std::size_t copied = 0;  // s[copied..) is not yet in out
    ByteBuf *out;
    // Moves s[copied..upto) to out and skips s[upto..resume).
    void cut(std::size_t upto, std::size_t resume) {
        buf_put(out, s.data() + copied, upto - copied);
        copied = resume;
    }
};

// Position after the first `end` at or after from, or npos.
std::size_t past(std::string_view s, std::size_t from, std::string_view end) {
    std::size_t at = s.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
}

// The '>' that ends the tag whose name ends at from, quotes respected.
std::size_t tag_close(std::string_view s, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < s.size(); i++) {
        if (quote) {
            if (s[i] == quote) quote = 0;
        } else if (s[i] == '"' || s[i] == '\'') {
            quote = s[i];
        } else if (s[i] == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Past the end tag of qname at or after from, or npos.
std::size_t element_end(std::string_view s, std::size_t from, std::string_view qname) {
    for (std::size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
        std::size_t i = at + 2;
        if (s.substr(i, qname.size()) != qname) continue;
        i += qname.size();
        while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) i++;
        if (i < s.size() && s[i] == '>') return i + 1;
    }
    return std::string_view::npos;
}

// Drops the GPS attributes of the start tag between name_end and close.
bool drop_attributes(Scan *sc, std::size_t j, std::size_t close, const Prefixes &pre) {
    std::string_view s = sc->s;
    while (true) {
        std::size_t ws = j;
        while (j < close && is_space(static_cast<unsigned char>(s[j]))) j++;
        if (j >= close || s[j] == '/') return true;
        std::size_t a0 = j;
        while (j < close && s[j] != '=' && !is_space(static_cast<unsigned char>(s[j]))) j++;
        std::string_view attr = s.substr(a0, j - a0);
        while (j < close && is_space(static_cast<unsigned char>(s[j]))) j++;
        if (j >= close || s[j] != '=') return false;
        j++;
        while (j < close && is_space(static_cast<unsigned char>(s[j]))) j++;
        if (j >= close || (s[j] != '"' && s[j] != '\'')) return false;
        std::size_t end = s.find(s[j], j + 1);
        if (end == std::string_view::npos || end >= close) return false;
        j = end + 1;
        if (is_gps_name(attr, pre)) sc->cut(ws, j);
    }
}

// False when the text is not well-formed enough to edit.
bool drop_gps(Scan *sc, const Prefixes &pre) {
    std::string_view s = sc->s;
    std::size_t i = 0;
    while ((i = s.find('<', i)) != std::string_view::npos) {
        std::string_view rest = s.substr(i);
        std::size_t next;
        if (rest.starts_with("<!--")) next = past(s, i + 4, "-->");
        else if (rest.starts_with("<![CDATA[")) next = past(s, i + 9, "]]>");
        else if (rest.starts_with("<?")) next = past(s, i + 2, "?>");
        else if (rest.starts_with("<!") || rest.starts_with("</")) next = past(s, i + 2, ">");
        else next = 0;
        if (next == std::string_view::npos) return false;
        if (next) {
            i = next;
            continue;
        }
        std::size_t name_end = i + 1;
        while (name_end < s.size() && !is_space(static_cast<unsigned char>(s[name_end])) &&
               s[name_end] != '/' && s[name_end] != '>')
            name_end++;
        std::size_t close = tag_close(s, name_end);
        if (close == std::string_view::npos) return false;
        std::string_view name = s.substr(i + 1, name_end - i - 1);
        if (!is_gps_name(name, pre)) {
            if (!drop_attributes(sc, name_end, close, pre)) return false;
            i = close + 1;
            continue;
        }
        std::size_t end = s[close - 1] == '/' ? close + 1 : element_end(s, close + 1, name);
        if (end == std::string_view::npos) return false;
        // The element's indentation and line go with it.
        std::size_t from = i;
        while (from > sc->copied && (s[from - 1] == ' ' || s[from - 1] == '\t')) from--;
        if (from > sc->copied && s[from - 1] == '\n') from--;
        if (from > sc->copied && s[from - 1] == '\r') from--;
        sc->cut(from, end);
        i = end;
    }
    return true;
}

}  // namespace

bool xmp_remove_gps(Model *m) {
    if (!m->xmp || !m->xmp_len) return true;
    std::string_view s(reinterpret_cast<const char *>(m->xmp), m->xmp_len);
    if (s.find(":GPS") == std::string_view::npos) return true;
    Prefixes pre;
    find_prefixes(s, &pre);
    if (pre.count == 0) return true;  // no EXIF namespace, so no GPS property
    ByteBuf out{};
    ByteBufGuard g{&out};
    Scan sc{s, 0, &out};
    if (!drop_gps(&sc, pre)) {
        // A packet this cannot read may still hold a position: it goes.
        std::free(m->xmp);
        m->xmp = nullptr;
        m->xmp_len = 0;
        return true;
    }
    sc.cut(s.size(), s.size());
    if (out.failed) return false;
    if (out.len == m->xmp_len) return true;  // nothing was removed
    std::free(m->xmp);
    m->xmp = out.data;
    m->xmp_len = out.len;
    out.data = nullptr;
    return true;
}

}  // namespace ravelin
