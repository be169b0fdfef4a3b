#include "exercise.h"

#include <sys/stat.h>
#include <unistd.h>

#include <yyjson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ravelin.h"

namespace harness {

namespace {

using Bytes = std::vector<uint8_t>;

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
    bool only_orientation = false;  // the one item is EXIF holding Orientation alone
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
    if (!fmt || (std::strcmp(fmt, "jpeg") && std::strcmp(fmt, "png") && std::strcmp(fmt, "bmp")))
        fail("unknown format", t);
    r.format = fmt;
    for (std::size_t i = 4; i + 1 < members; i++) {
        yyjson_val *k = yyjson_obj_iter_next(&it);
        yyjson_val *val = yyjson_obj_iter_get_val(k);
        bool ok = (yyjson_equals_str(k, "exif") && yyjson_is_obj(val)) ||
                  (yyjson_equals_str(k, "iptc") && yyjson_is_obj(val)) ||
                  (yyjson_equals_str(k, "xmp") && yyjson_is_str(val));
        if (!ok) fail("unexpected report item", t);
        if (yyjson_equals_str(k, "exif"))
            r.only_orientation = yyjson_obj_size(val) == 1 && yyjson_obj_get(val, "Orientation");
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
// number and by name, xmp, PNG keywords, and a few odd numeric texts.
const char *const QUERIES[] = {
    "Make",     "0x010F",       "0x8769",  "ExposureTime", "UserComment", "WhiteBalance",
    "GPSLatitude", "GPS:Latitude", "altitude", "2:25",     "Keywords",    "ICC_Profile",
    "xmp",      "Comment",      "Software", "0x",          "0x-1",        "3:",
};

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
    static const char *const names[] = {"in", "good.png", "out.jpg", "out.png", "out.bmp", "out"};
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

// A writer's verdict: 1 means a complete file that decodes; 0 means a
// message and no file.
void check_written(int32_t ok, const char *out, const char *op, Expect expect) {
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
    if (ravelin_last_error()[0] || r.width <= 0 || r.height <= 0)
        fail("written file does not decode", ravelin_last_error());
    // Stripping keeps an Orientation that turns the picture, and nothing else.
    if (expect == Expect::no_metadata && r.count != 0 && !(r.count == 1 && r.only_orientation))
        fail("stripped file has metadata", op);
    if (expect == Expect::good_metadata && r.count != (r.format == "bmp" ? 0 : 3))
        fail("copied file lacks the source's metadata", op);
    std::remove(out);
}

}  // namespace

Options parse_options(const uint8_t *data, std::size_t size) {
    Options o{data, size, 0, {0}, false};
    if (size == 0) return o;
    o.select = data[size - 1];
    o.file_len = size - 1;
    if ((o.select & 0x80) && o.file_len >= 1) {
        std::size_t n = data[size - 2] % sizeof o.text;
        if (n + 1 <= o.file_len) {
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

void exercise_read(const char *path, const char *extra) {
    ravelin_init();
    check_report(path);
    check_gps(path);
    for (const char *q : QUERIES) check_get(path, q);
    if (extra) check_get(path, extra);
    ravelin_cleanup();
    if (ravelin_last_error()[0]) fail("cleanup left an error text", nullptr);
}

void exercise_write(const char *path, uint8_t select, const char *key, const char *value) {
    const WriteCase &wc = WRITE_CASES[select % (sizeof WRITE_CASES / sizeof WRITE_CASES[0])];
    if (!key) {
        key = wc.key;
        value = wc.value;
    }
    std::string out = std::string(work_dir()) + "/out" + EXTENSIONS[(select >> 3) & 3];
    const char *o = out.c_str();
    const char *good = good_png();
    std::remove(o);
    check_written(ravelin_set(path, o, key, value), o, "set", Expect::any);
    check_written(ravelin_remove(path, o, key), o, "remove", Expect::any);
    check_written(ravelin_remove(path, o, "GPS"), o, "remove", Expect::any);
    check_written(ravelin_strip(path, o), o, "strip", Expect::no_metadata);
    check_written(ravelin_copy(path, good, o), o, "copy", Expect::any);
    check_written(ravelin_copy(good, path, o), o, "copy", Expect::good_metadata);
    if (select & 0x20) check_written(ravelin_copy(path, path, o), o, "copy", Expect::any);
}

}  // namespace harness
