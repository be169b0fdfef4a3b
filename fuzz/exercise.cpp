#include "exercise.h"

#include <sys/stat.h>
#include <unistd.h>

#include <yyjson.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_data.h"
#include "ravelin.h"

namespace harness {

namespace {

[[noreturn]] void fail(const char *what, const char *detail) {
    std::fprintf(stderr, "invariant broken: %s%s%.200s\n", what, detail ? ": " : "",
                 detail ? detail : "");
    std::abort();
}

// ---- checks of what the library hands back ----

std::size_t checked_len(const char *t, const char *op) {
    if (!t) fail("text result is NULL", op);
    const void *z = std::memchr(t, 0, RESULT_CAP);
    if (!z) fail("text result not NUL-terminated within 1 MiB", op);
    return static_cast<std::size_t>(static_cast<const char *>(z) - t);
}

void check_err(const char *op) {
    const char *e = ravelin_last_error();
    if (!e) fail("error text is NULL", op);
    if (!std::memchr(e, 0, ERR_CAP)) fail("error text longer than 511 characters", op);
}

void set_option(int32_t option, int32_t value) {
    if (ravelin_set_option(option, value) != 1) fail("option refused", ravelin_last_error());
}

Bytes read_bytes(const char *path) {
    Bytes b;
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return b;
    uint8_t chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    return b;
}

yyjson_doc *parse_json(const char *t, std::size_t n, const char *op) {
    yyjson_read_err err;
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(t), n, YYJSON_READ_ALLOW_INVALID_UNICODE,
                                       nullptr, &err);
    if (!doc) fail("result is not JSON", op);
    if (!yyjson_is_obj(yyjson_doc_get_root(doc))) fail("result is not a JSON object", op);
    return doc;
}

struct Report {
    bool present = false;  // a non-empty, complete report was returned
    int64_t width = 0, height = 0, count = 0;
    std::string format;
    // The one item is EXIF holding an Orientation and beside it only the
    // IFD0 tags EXIF requires, as strip writes it.
    bool only_orientation = false;
    std::string text, err;  // the report and the error text read makes
};

long file_size(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The report's shape: file_size, width, height, format, the items, count;
// count equals the number of items and every item is exif, xmp or iptc.
Report check_report(const char *path) {
    const char *t = ravelin_read(path);
    std::size_t n = checked_len(t, "read");
    check_err("read");
    Report r;
    r.text.assign(t, n);
    r.err = ravelin_last_error();
    // An empty text is a failure (with its message); a text of the full
    // buffer length was cut by design and is no longer JSON.
    if (n == 0) {
        if (!ravelin_last_error()[0]) fail("empty report without an error text", path);
        return r;
    }
    if (n >= RESULT_CAP - 1) return r;
    yyjson_doc *doc = parse_json(t, n, "read");
    yyjson_val *root = yyjson_doc_get_root(doc);
    std::size_t members = yyjson_obj_size(root);
    if (members < 5) fail("report lacks members", t);
    yyjson_obj_iter it = yyjson_obj_iter_with(root);
    static const char *const head[] = {"file_size", "width", "height", "format"};
    for (const char *want : head) {
        yyjson_val *k = yyjson_obj_iter_next(&it);
        if (!yyjson_equals_str(k, want)) fail("report member out of order", t);
    }
    yyjson_val *v = yyjson_obj_get(root, "file_size");
    if (!yyjson_is_int(v) || yyjson_get_sint(v) != file_size(path)) fail("wrong file_size", t);
    r.width = yyjson_get_sint(yyjson_obj_get(root, "width"));
    r.height = yyjson_get_sint(yyjson_obj_get(root, "height"));
    if (r.width < 0 || r.height < 0) fail("negative dimensions", t);
    const char *fmt = yyjson_get_str(yyjson_obj_get(root, "format"));
    static constexpr const char *FORMATS[] = {"jpeg", "png", "bmp", "tiff", "webp", "heif", "avif"};
    if (!fmt || std::none_of(std::begin(FORMATS), std::end(FORMATS), [&](const char *f) { return !std::strcmp(fmt, f); }))
        fail("unknown format", t);
    r.format = fmt;
    for (std::size_t i = 4; i + 1 < members; i++) {
        yyjson_val *k = yyjson_obj_iter_next(&it);
        yyjson_val *val = yyjson_obj_iter_get_val(k);
        bool ok = (yyjson_equals_str(k, "exif") && yyjson_is_obj(val)) ||
                  (yyjson_equals_str(k, "iptc") && yyjson_is_obj(val)) ||
                  (yyjson_equals_str(k, "xmp") && yyjson_is_str(val));
        if (!ok) fail("unexpected report item", t);
        if (yyjson_equals_str(k, "exif")) {
            static constexpr const char *STRIP_KEEPS[] = {"Orientation", "XResolution", "YResolution",
                                                          "ResolutionUnit", "YCbCrPositioning"};
            std::size_t kept = 0;
            for (const char *name : STRIP_KEEPS) kept += yyjson_obj_get(val, name) != nullptr;
            r.only_orientation = yyjson_obj_get(val, "Orientation") && kept == yyjson_obj_size(val);
        }
    }
    yyjson_val *k = yyjson_obj_iter_next(&it);
    v = yyjson_obj_iter_get_val(k);
    if (!yyjson_equals_str(k, "count") || !yyjson_is_int(v)) fail("report does not end with count", t);
    r.count = yyjson_get_sint(v);
    if (r.count != static_cast<int64_t>(members) - 5) fail("count differs from the items", t);
    if (r.format == "bmp" && r.count) fail("BMP report with items", t);
    yyjson_doc_free(doc);
    r.present = true;
    return r;
}

// Without the pixel decode, the report has the same members in the same
// order with the same values; only width and height come from the header,
// and where the decode gave them the two must agree. Not so for a JPEG
// whose segments before the scan are broken by stray bytes: the library's
// walk skips them to a marker whose chain goes on, the decoder to the first
// marker it meets, and the two can take different frame headers (one inside
// a thumbnail, say) without either being wrong.
bool header_is_guess(const char *path, const Report &r) {
    if (r.format != "jpeg") return false;
    bool stray;
    jpeg_sos_offset(read_bytes(path), &stray);
    return stray;
}

void check_header_report(const char *path, const Report &decoded) {
    set_option(RAVELIN_OPT_REPORT_DECODE, 0);
    Report header = check_report(path);
    set_option(RAVELIN_OPT_REPORT_DECODE, 1);
    if (header.text.empty() != decoded.text.empty())
        fail("the report fails in one decode mode only", header.text.empty() ? header.err.c_str() : decoded.err.c_str());
    if (header.text.empty() && header.err != decoded.err) fail("decode modes fail differently", header.err.c_str());
    if (!header.present || !decoded.present) return;
    yyjson_doc *a = parse_json(decoded.text.data(), decoded.text.size(), "read");
    yyjson_doc *b = parse_json(header.text.data(), header.text.size(), "read");
    yyjson_val *ra = yyjson_doc_get_root(a), *rb = yyjson_doc_get_root(b);
    if (yyjson_obj_size(ra) != yyjson_obj_size(rb)) fail("decode modes give different members", header.text.c_str());
    yyjson_obj_iter ia = yyjson_obj_iter_with(ra), ib = yyjson_obj_iter_with(rb);
    bool sizes = decoded.width > 0 && !header_is_guess(path, decoded);
    while (yyjson_val *ka = yyjson_obj_iter_next(&ia)) {
        yyjson_val *kb = yyjson_obj_iter_next(&ib);
        if (!yyjson_equals(ka, kb)) fail("decode modes order members differently", header.text.c_str());
        bool size = yyjson_equals_str(ka, "width") || yyjson_equals_str(ka, "height");
        if ((!size || sizes) && !yyjson_equals(yyjson_obj_iter_get_val(ka), yyjson_obj_iter_get_val(kb)))
            fail("decode modes give different values", header.text.c_str());
    }
    yyjson_doc_free(a);
    yyjson_doc_free(b);
}

bool is_utf8(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The EXIF members of a report, by name, nested directories walked.
void collect_exif(yyjson_val *obj, std::vector<std::pair<std::string, yyjson_val *>> *out) {
    yyjson_obj_iter it = yyjson_obj_iter_with(obj);
    while (yyjson_val *k = yyjson_obj_iter_next(&it)) {
        yyjson_val *v = yyjson_obj_iter_get_val(k);
        std::string name = yyjson_get_str(k);
        if (yyjson_is_obj(v) && (name == "Exif" || name == "GPS"))
            collect_exif(v, out);
        else
            out->emplace_back(name, v);
    }
}

// read and get see the same file: every EXIF tag the report prints once is
// what get answers for its name, after the report's rendering (numbers
// compared as numbers, texts after the JSON escaping; lists, which get
// gives in other forms, and texts the report cuts shorter are left out).
void check_read_get(const char *path, const Report &r) {
    if (!r.present) return;
    yyjson_doc *doc = parse_json(r.text.data(), r.text.size(), "read");
    std::vector<std::pair<std::string, yyjson_val *>> members;
    yyjson_obj_iter it = yyjson_obj_iter_with(yyjson_doc_get_root(doc));
    while (yyjson_val *k = yyjson_obj_iter_next(&it))
        if (yyjson_equals_str(k, "exif")) collect_exif(yyjson_obj_iter_get_val(k), &members);
    for (const auto &[name, v] : members) {
        int seen = 0;
        for (const auto &m : members) seen += m.first == name;
        // A tag without a name is queried by its number, which get looks
        // for in IFD0, Exif and GPS alike: another directory may print it
        // by name.
        // A pointer tag's name is printed for the pointers the report does
        // not follow; the one it follows prints as "Exif" or "GPS".
        bool pointer = name == "ExifOffset" || name == "GPSInfo";
        if (seen != 1 || yyjson_is_arr(v) || pointer || name.rfind("Unknown_0x", 0) == 0) continue;
        std::string got = ravelin_get(path, name.c_str());
        if (ravelin_last_error()[0]) continue;  // the model refused the file (too large, say)
        if (yyjson_is_null(v)) {
            if (!got.empty()) fail("read gives null, get a value", name.c_str());
        } else if (yyjson_is_num(v)) {
            double want = yyjson_get_num(v), have = std::strtod(got.c_str(), nullptr);
            double tolerance = 1e-6 * (std::fabs(want) > 1 ? std::fabs(want) : 1);
            if (got.empty() || std::fabs(want - have) > tolerance) fail("read and get give other numbers", name.c_str());
        } else if (yyjson_is_str(v)) {
            std::string want(yyjson_get_str(v), yyjson_get_len(v));
            // get's answer is a C string: it ends at a NUL the report escapes.
            want = want.substr(0, want.find('\0'));
            bool cut = want.size() >= 1000 || got.size() >= 1000;
            if (!is_utf8(got) || cut) continue;
            if (want != got) fail("read and get give other texts", name.c_str());
        }
    }
    yyjson_doc_free(doc);
}

void check_gps(const char *path) {
    const char *t = ravelin_gps(path);
    std::size_t n = checked_len(t, "gps");
    check_err("gps");
    if (n == 0) return;
    yyjson_doc *doc = parse_json(t, n, "gps");
    yyjson_val *root = yyjson_doc_get_root(doc);
    static const char *const order[] = {"lat", "lng", "altitude"};
    std::size_t next = 0;
    yyjson_obj_iter it = yyjson_obj_iter_with(root);
    yyjson_val *k;
    if (yyjson_obj_size(root) == 0) fail("empty GPS object", t);
    while ((k = yyjson_obj_iter_next(&it))) {
        while (next < 3 && !yyjson_equals_str(k, order[next])) next++;
        if (next == 3) fail("unexpected or misordered GPS member", t);
        if (!yyjson_is_num(yyjson_obj_iter_get_val(k))) fail("GPS member is not a number", t);
        next++;
    }
    yyjson_doc_free(doc);
}

void check_get(const char *path, const char *query) {
    const char *t = ravelin_get(path, query);
    std::size_t n = checked_len(t, "get");
    check_err("get");
    if (n > VALUE_CAP) fail("tag value longer than 4095 characters", query);
}

// Query forms: names, numbers, GPS names in their three spellings, IPTC by
// number and by name, xmp, PNG keywords, XMP properties in their forms
// (which parse the packet), and a few odd numeric texts.
const char *const QUERIES[] = {
    "Make",     "0x010F",       "0x8769",  "ExposureTime", "UserComment", "WhiteBalance",
    "GPSLatitude", "GPS:Latitude", "altitude", "2:25",     "Keywords",    "ICC_Profile",
    "xmp",      "Comment",      "Software", "dc:title", "XMP-dc:subject", "XMP-exif:GPSLatitude",
    "dc:title-de", "XMP-xmpMM:History", "0x",   "0x-1",        "3:",
};

// ---- the same bytes from memory ----

struct Answer {
    std::string text, err;
};

// Each call gets the bytes in a heap block of exactly their size, so that
// the sanitizers see a read past the end, freed as soon as the call
// returns, so that they see any later use of them.
template <class Call>
auto on_own_copy(const Bytes &file, Call call) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[file.size()]);
    if (!file.empty()) std::memcpy(copy.get(), file.data(), file.size());
    return call(copy.get(), file.size());
}

template <class Call>
Answer from_memory(const Bytes &file, const char *op, Call call) {
    const char *t = on_own_copy(file, call);
    checked_len(t, op);
    check_err(op);
    return {t, ravelin_last_error()};
}

// The memory functions answer as the file functions do, naming the input
// "<memory>" where those name its path.
void same_answer(const char *file_text, const Answer &mem, const char *path, const char *op) {
    std::string want = ravelin_last_error();
    // A cut error text would be cut elsewhere with the shorter name.
    if (want.size() >= ERR_CAP - 1) return;
    for (std::size_t at; (at = want.find(path)) != std::string::npos;) want.replace(at, std::strlen(path), "<memory>");
    if (mem.text != file_text) fail("memory answer differs from the file's", op);
    if (mem.err != want) fail("memory error text differs from the file's", mem.err.c_str());
}

// One many-tag call answers as one ravelin_get per tag does, from the file
// and from memory; the malformed queries at the end of QUERIES are left out,
// since one of them fails the whole call.
void check_get_many(const char *path, const Bytes &file) {
    constexpr std::size_t n = std::size(QUERIES) - 3;
    const char *values[n];
    std::string want[n], want_err;
    for (std::size_t i = 0; i < n; i++) {
        want[i] = ravelin_get(path, QUERIES[i]);
        want_err = ravelin_last_error();
    }
    int32_t rc = ravelin_get_many(path, QUERIES, n, values);
    if (rc != (want_err.empty() ? 1 : 0) || want_err != ravelin_last_error())
        fail("get_many fails unlike get", ravelin_last_error());
    for (std::size_t i = 0; i < n; i++)
        if (want[i] != values[i]) fail("get_many answer differs from get's", QUERIES[i]);
    int32_t mem_rc = on_own_copy(file, [&](const void *d, std::size_t len) {
        return ravelin_get_many_mem(d, len, QUERIES, n, values);
    });
    if (mem_rc != rc) fail("get_many_mem fails unlike get_many", ravelin_last_error());
    for (std::size_t i = 0; i < n; i++)
        if (want[i] != values[i]) fail("get_many_mem answer differs from get's", QUERIES[i]);
    // The typed answers describe the same items: one where get found one,
    // none where it found nothing, alike from the file and from memory.
    if (ravelin_get_typed(path, QUERIES, n, values) != rc) fail("get_typed fails unlike get_many", ravelin_last_error());
    std::string typed[n];
    for (std::size_t i = 0; i < n; i++) {
        typed[i] = values[i];
        bool object = typed[i].starts_with("{\"type\":") && typed[i].ends_with("}");
        if (typed[i].empty() ? !want[i].empty() : !object) fail("get_typed answer unlike get's", QUERIES[i]);
    }
    mem_rc = on_own_copy(file, [&](const void *d, std::size_t len) {
        return ravelin_get_typed_mem(d, len, QUERIES, n, values);
    });
    if (mem_rc != rc) fail("get_typed_mem fails unlike get_typed", ravelin_last_error());
    for (std::size_t i = 0; i < n; i++)
        if (typed[i] != values[i]) fail("get_typed_mem answer differs from get_typed's", QUERIES[i]);
}

void check_memory(const char *path, const char *extra) {
    Bytes file = read_bytes(path);
    for (int32_t decode : {1, 0}) {
        set_option(RAVELIN_OPT_REPORT_DECODE, decode);
        Answer mem = from_memory(file, "read_mem", [](const void *d, size_t n) { return ravelin_read_mem(d, n); });
        same_answer(ravelin_read(path), mem, path, "read_mem");
    }
    set_option(RAVELIN_OPT_REPORT_DECODE, 1);
    Answer mem = from_memory(file, "gps_mem", [](const void *d, size_t n) { return ravelin_gps_mem(d, n); });
    same_answer(ravelin_gps(path), mem, path, "gps_mem");
    auto get = [&](const char *q) {
        Answer m = from_memory(file, "get_mem", [q](const void *d, size_t n) { return ravelin_get_mem(d, n, q); });
        same_answer(ravelin_get(path, q), m, path, q ? q : "get_mem NULL");
    };
    for (const char *q : QUERIES) get(q);
    if (extra) get(extra);
    check_get_many(path, file);
    // No bytes behind a length: a message, never a read.
    auto refused = [](const char *t) { return t && !t[0] && ravelin_last_error()[0]; };
    if (!refused(ravelin_read_mem(nullptr, 1)) || !refused(ravelin_gps_mem(nullptr, 1)) ||
        !refused(ravelin_get_mem(nullptr, 1, "Make")))
        fail("NULL data with a length not refused", nullptr);
}

// ---- a small PNG with every kind of metadata ----

void put16be(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32be(Bytes &b, uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}
void put16le(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32le(Bytes &b, uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
void append(Bytes &b, const void *p, std::size_t n) {
    auto *c = static_cast<const uint8_t *>(p);
    b.insert(b.end(), c, c + n);
}

uint32_t crc32(const uint8_t *p, std::size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void png_chunk(Bytes &png, const char *type, const Bytes &data) {
    put32be(png, static_cast<uint32_t>(data.size()));
    std::size_t start = png.size();
    append(png, type, 4);
    append(png, data.data(), data.size());
    put32be(png, crc32(png.data() + start, png.size() - start));
}

// TIFF entry with an inline value or one at `value_off`.
void tiff_entry(Bytes &b, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16le(b, tag);
    put16le(b, type);
    put32le(b, count);
    put32le(b, value);
}

Bytes tiff_block() {
    // IFD0 at 8 (3 entries, ends at 50), Exif at 50 (1 entry, ends at 68),
    // GPS at 68 (2 entries, ends at 98), then the values.
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    put16le(b, 3);
    tiff_entry(b, 0x010F, 2, 4, 'A' | ('B' << 8) | ('C' << 16));
    tiff_entry(b, 0x8769, 4, 1, 50);
    tiff_entry(b, 0x8825, 4, 1, 68);
    put32le(b, 0);
    put16le(b, 1);
    tiff_entry(b, 0x829A, 5, 1, 98);  // ExposureTime
    put32le(b, 0);
    put16le(b, 2);
    tiff_entry(b, 0x0001, 2, 2, 'N');
    tiff_entry(b, 0x0002, 5, 3, 106);
    put32le(b, 0);
    for (uint32_t v : {1u, 250u, 40u, 1u, 26u, 1u, 4612u, 100u}) put32le(b, v);
    return b;
}

Bytes good_png_bytes() {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put32be(ihdr, 2);
    put32be(ihdr, 2);
    for (uint8_t v : {8, 6, 0, 0, 0}) ihdr.push_back(v);  // 8-bit RGBA
    png_chunk(png, "IHDR", ihdr);
    png_chunk(png, "eXIf", tiff_block());
    static const char xmp[] =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    Bytes itxt;
    append(itxt, "XML:com.adobe.xmp\0\0\0\0", 21);
    append(itxt, "XML:com.adobe.xmp\0", 18);
    append(itxt, xmp, sizeof xmp - 1);
    png_chunk(png, "iTXt", itxt);
    Bytes iptc;
    append(iptc, "iptc:IIM10\0\0\0\0", 14);
    append(iptc, "iptc:IIM10\0", 11);
    append(iptc, "\x1C\x02\x19\x00\x06sunset\x1C\x02\x05\x00\x05Title", 21);
    png_chunk(png, "iTXt", iptc);
    Bytes text;
    append(text, "Comment\0hello", 13);
    png_chunk(png, "tEXt", text);
    // Two rows of filter byte 0 and two RGBA pixels, in one stored deflate
    // block.
    Bytes raw;
    for (int row = 0; row < 2; row++) {
        raw.push_back(0);
        for (uint8_t v : {200, 100, 0, 255, 10, 20, 30, 128}) raw.push_back(v);
    }
    Bytes z = {0x78, 0x01, 0x01};
    put16le(z, static_cast<uint32_t>(raw.size()));
    put16le(z, static_cast<uint32_t>(~raw.size() & 0xFFFF));
    append(z, raw.data(), raw.size());
    uint32_t a = 1, s = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        s = (s + a) % 65521;
    }
    put32be(z, (s << 16) | a);
    png_chunk(png, "IDAT", z);
    png_chunk(png, "IEND", {});
    return png;
}

std::string g_dir;

void remove_work_dir() {
    if (g_dir.empty()) return;
    static const char *const names[] = {"in", "good.png", "out.jpg", "out.png", "out.bmp", "out", "probe.png"};
    for (const char *n : names) std::remove((g_dir + "/" + n).c_str());
    rmdir(g_dir.c_str());
}

// ---- writers ----

struct WriteCase {
    const char *key;
    const char *value;
};
// Keys of every kind: IFD0 text (ASCII and UCS-2), the four GPS values
// (one refused), IPTC, PNG text.
const WriteCase WRITE_CASES[] = {
    {"Title", "h\xC3\xA9"},    {"Artist", ""},          {"GPS:latitude", "-33.8688"},
    {"GPS:longitude", "-180"}, {"GPS:altitude", "-12.5"}, {"GPS:altitude_ref", "nan"},
    {"Keywords", "sunset"},   {"Comment", "hello"},
};
const char *const EXTENSIONS[] = {".jpg", ".png", ".bmp", ""};

enum class Expect { any, no_metadata, good_metadata };

// ---- writes that keep the pixels ----

// The file a write takes its pixels from: its bytes and its report.
struct PixelSource {
    Bytes bytes;
    Report report;
};

PixelSource pixel_source(const char *path) { return {read_bytes(path), check_report(path)}; }

// The output's format: its extension's, else that of the pixels' file.
std::string output_format(const std::string &out, const std::string &source) {
    static const char *const BY_EXTENSION[][2] = {{".jpg", "jpeg"}, {".png", "png"}, {".bmp", "bmp"}};
    for (const auto &row : BY_EXTENSION)
        if (out.size() >= 4 && out.compare(out.size() - 4, 4, row[0]) == 0) return row[1];
    return source;
}

// Whether the library keeps the pixels when asked to. Until its splicing
// writer is built in, kept-pixel writes re-encode as the others do, and only
// the checks of every write apply to them.
bool splicing_writer() {
    static int have = -1;
    if (have < 0) {
        std::string out = std::string(work_dir()) + "/probe.png";
        set_option(RAVELIN_OPT_KEEP_PIXELS, 1);
        int32_t ok = ravelin_strip(good_png(), out.c_str());
        set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
        have = ok && png_image_chunks(read_bytes(good_png())) == png_image_chunks(read_bytes(out.c_str()));
        std::remove(out.c_str());
        if (!have) std::fprintf(stderr, "harness: kept-pixel writes re-encode here; their image data is not compared\n");
    }
    return have;
}

// A write that kept the pixels decodes as the pixels' file does (one that
// cannot be decoded may give an output that cannot either) and holds its
// image data: a JPEG its bytes from SOS on (strip drops what is not image
// data between the scans and after EOI, so there the scans are compared,
// where the file says clearly what they are), a PNG its image and animation
// chunks.
void check_kept(const char *out, const Report &r, const PixelSource &src, const char *op) {
    const Report &s = src.report;
    if (r.format != s.format) fail("kept pixels changed the format", op);
    if (s.width > 0 && (r.width != s.width || r.height != s.height || ravelin_last_error()[0]))
        fail("kept pixels decode differently", ravelin_last_error());
    Bytes o = read_bytes(out);
    if (s.format == "jpeg") {
        std::size_t a = jpeg_sos_offset(src.bytes), b = jpeg_sos_offset(o);
        bool regular, same;
        Bytes scans = jpeg_scans(src.bytes, &regular);
        if (std::strcmp(op, "strip") == 0 || !a)
            same = !regular || scans == jpeg_scans(o);
        else
            same = b && o.size() - b == src.bytes.size() - a &&
                   std::memcmp(o.data() + b, src.bytes.data() + a, o.size() - b) == 0;
        if (!same) fail("kept JPEG differs in its scans", op);
    } else if (s.format == "png" && png_image_chunks(src.bytes) != png_image_chunks(o)) {
        fail("kept PNG differs in its image chunks", op);
    }
}

// A writer's verdict: 1 means a complete file that decodes (for a write
// that kept the pixels of `kept`, see check_kept); 0 means a message and no
// file.
void check_written(int32_t ok, const char *out, const char *op, Expect expect,
                   const PixelSource *kept = nullptr) {
    check_err(op);
    if (ok != 0 && ok != 1) fail("writer returned neither 0 nor 1", op);
    if (!ok) {
        if (!ravelin_last_error()[0] && std::strcmp(op, "set") != 0)
            fail("writer failed without an error text", op);
        if (file_size(out) >= 0) fail("failed writer left an output file", op);
        return;
    }
    if (ravelin_last_error()[0]) fail("successful writer left an error text", op);
    Report r = check_report(out);
    if (!r.present) fail("written file does not load", ravelin_last_error());
    if (kept)
        check_kept(out, r, *kept, op);
    else if (ravelin_last_error()[0] || r.width <= 0 || r.height <= 0)
        fail("written file does not decode", ravelin_last_error());
    // Stripping keeps an Orientation that turns the picture, and nothing
    // else but what EXIF requires beside it.
    // A TIFF is its own TIFF block: a stripped one still reports it.
    if (expect == Expect::no_metadata && r.count != 0 && !(r.count == 1 && (r.only_orientation || r.format == "tiff")))
        fail("stripped file has metadata", op);
    // WebP has no place for the IPTC block.
    if (expect == Expect::good_metadata && r.count != (r.format == "bmp" ? 0 : r.format == "webp" ? 2 : 3))
        fail("copied file lacks the source's metadata", op);
    std::remove(out);
}

}  // namespace

Options parse_options(const uint8_t *data, std::size_t size) {
    Options o{data, size, 0, {0}, false, false, DEFAULT_JPEG_QUALITY};
    if (size == 0) return o;
    o.select = data[size - 1];
    o.file_len = size - 1;
    o.keep_pixels = o.select & 0x40;
    if ((o.select & 0x80) && o.file_len >= 1) {
        // The default, the range's ends and one between.
        static constexpr int32_t QUALITIES[] = {DEFAULT_JPEG_QUALITY, 1, 50, 100};
        uint8_t head = data[size - 2];
        std::size_t n = head % sizeof o.text;
        if (n + 1 <= o.file_len) {
            o.jpeg_quality = QUALITIES[head >> 6];
            std::memcpy(o.text, data + size - 2 - n, n);
            o.text[n] = 0;  // an interior NUL simply ends the text earlier
            o.has_text = true;
            o.file_len -= n + 1;
        }
    }
    return o;
}

const char *work_dir() {
    if (g_dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravelin-harness.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) fail("cannot create a work directory", nullptr);
        g_dir = buf.data();
        std::atexit(remove_work_dir);
    }
    return g_dir.c_str();
}

void write_bytes(const char *path, const uint8_t *data, std::size_t n) {
    std::FILE *f = std::fopen(path, "wb");
    if (!f || (n && std::fwrite(data, 1, n, f) != n) || std::fclose(f) != 0)
        fail("cannot write a harness file", path);
}

const char *good_png() {
    static std::string path;
    if (path.empty()) {
        path = std::string(work_dir()) + "/good.png";
        Bytes png = good_png_bytes();
        write_bytes(path.c_str(), png.data(), png.size());
    }
    return path.c_str();
}

// With the packets' properties asked for, the report is the plain one with
// an "xmp_properties" member, an object or null, after each "xmp" member.
void check_xmp_properties(const char *path, const Report &plain) {
    set_option(RAVELIN_OPT_XMP_PROPERTIES, 1);
    const char *t = ravelin_read(path);
    std::size_t n = checked_len(t, "read with XMP properties");
    set_option(RAVELIN_OPT_XMP_PROPERTIES, 0);
    if (n == 0 || n >= RESULT_CAP - 1 || plain.text.empty() || plain.text.size() >= RESULT_CAP - 1) return;
    yyjson_doc *doc = parse_json(t, n, "read with XMP properties");
    yyjson_val *root = yyjson_doc_get_root(doc), *k;
    yyjson_obj_iter it = yyjson_obj_iter_with(root);
    bool after_xmp = false;
    std::size_t xmp = 0, props = 0;
    while ((k = yyjson_obj_iter_next(&it))) {
        yyjson_val *v = yyjson_obj_iter_get_val(k);
        if (yyjson_equals_str(k, "xmp_properties")) {
            if (!after_xmp || !(yyjson_is_obj(v) || yyjson_is_null(v))) fail("misplaced xmp_properties", t);
            props++;
        }
        xmp += yyjson_equals_str(k, "xmp");
        after_xmp = yyjson_equals_str(k, "xmp");
    }
    if (xmp != props) fail("an xmp member without xmp_properties", t);
    yyjson_doc_free(doc);
}

void exercise_read(const char *path, const char *extra) {
    ravelin_init();
    set_option(RAVELIN_OPT_REPORT_DECODE, 1);
    Report report = check_report(path);
    check_xmp_properties(path, report);
    check_header_report(path, report);
    check_read_get(path, report);
    check_gps(path);
    for (const char *q : QUERIES) check_get(path, q);
    if (extra) check_get(path, extra);
    check_memory(path, extra);
    ravelin_cleanup();
    if (ravelin_last_error()[0]) fail("cleanup left an error text", nullptr);
}

void exercise_write(const char *path, uint8_t select, const char *key, const char *value,
                    bool keep_pixels, int32_t jpeg_quality) {
    const WriteCase &wc = WRITE_CASES[select % (sizeof WRITE_CASES / sizeof WRITE_CASES[0])];
    if (!key) {
        key = wc.key;
        value = wc.value;
    }
    std::string out = std::string(work_dir()) + "/out" + EXTENSIONS[(select >> 3) & 3];
    const char *o = out.c_str();
    const char *good = good_png();
    bool splice = keep_pixels && splicing_writer();
    set_option(RAVELIN_OPT_KEEP_PIXELS, keep_pixels);
    set_option(RAVELIN_OPT_JPEG_QUALITY, jpeg_quality);
    set_option(RAVELIN_OPT_REPORT_DECODE, 1);
    PixelSource self, other;
    if (splice) {
        self = pixel_source(path);
        other = pixel_source(good);
    }
    // The file whose pixels a write keeps, or null when it re-encodes them.
    auto kept = [&](const PixelSource &s) -> const PixelSource * {
        return splice && s.report.present && output_format(out, s.report.format) == s.report.format ? &s : nullptr;
    };
    std::remove(o);
    check_written(ravelin_set(path, o, key, value), o, "set", Expect::any, kept(self));
    check_written(ravelin_remove(path, o, key), o, "remove", Expect::any, kept(self));
    // Removing GPS leaves out what follows the primary image, which
    // check_kept would count as changed scans.
    if (!kept(self)) check_written(ravelin_remove(path, o, "GPS"), o, "remove", Expect::any);
    check_written(ravelin_strip(path, o), o, "strip", Expect::no_metadata, kept(self));
    check_written(ravelin_copy(path, good, o), o, "copy", Expect::any, kept(other));
    check_written(ravelin_copy(good, path, o), o, "copy", Expect::good_metadata, kept(self));
    if (select & 0x20) check_written(ravelin_copy(path, path, o), o, "copy", Expect::any, kept(self));
    set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
    set_option(RAVELIN_OPT_JPEG_QUALITY, DEFAULT_JPEG_QUALITY);
}

}  // namespace harness
