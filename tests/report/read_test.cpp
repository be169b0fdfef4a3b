// The whole-file report: its shape over real files and fixtures, the block
// recognition rules of each container, and its failures.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "input/input.h"
#include "ravelin.h"
#include "report_support.h"

using fx::Bytes;
using rt::worked_example;
using fx::TiffDir;

namespace {

// A report parsed by an independent JSON reader (duplicate keys kept).
struct Parsed {
    bool ok = false;
    std::vector<std::string> keys;  // top-level members, in order
    long long file_size = -1, width = -1, height = -1, count = -1;
    std::string format;
};

Parsed parse(const std::string &text) {
    Parsed p;
    std::string copy = text;  // yyjson reads a mutable buffer
    yyjson_read_err err;
    yyjson_doc *doc = yyjson_read_opts(copy.data(), copy.size(), YYJSON_READ_ALLOW_INVALID_UNICODE, nullptr, &err);
    if (!doc) return p;
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (yyjson_is_obj(root)) {
        p.ok = true;
        yyjson_obj_iter it = yyjson_obj_iter_with(root);
        while (yyjson_val *k = yyjson_obj_iter_next(&it)) {
            yyjson_val *v = yyjson_obj_iter_get_val(k);
            std::string key(yyjson_get_str(k), yyjson_get_len(k));
            p.keys.push_back(key);
            if (key == "file_size") p.file_size = yyjson_get_sint(v);
            if (key == "width") p.width = yyjson_get_sint(v);
            if (key == "height") p.height = yyjson_get_sint(v);
            if (key == "count") p.count = yyjson_get_sint(v);
            if (key == "format" && yyjson_is_str(v)) p.format = yyjson_get_str(v);
            if (key == "xmp" && !yyjson_is_str(v)) p.ok = false;
            if ((key == "exif" || key == "iptc") && !yyjson_is_obj(v)) p.ok = false;
        }
    }
    yyjson_doc_free(doc);
    return p;
}

// The members between "format" and "count": the metadata items.
std::vector<std::string> items_of(const Parsed &p) {
    if (p.keys.size() < 5) return {};
    return std::vector<std::string>(p.keys.begin() + 4, p.keys.end() - 1);
}

std::string read_path(const std::string &path) {
    ravelin::set_err(ravelin::default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    return ravelin_read(path.c_str());
}

std::string read_bytes(const Bytes &file, const std::string &name = "report.bin") {
    std::string path = fx::temp_path(name);
    fx::write_file(path, file);
    return read_path(path);
}

std::string err() { return ravelin_last_error(); }

using Items = std::vector<std::string>;

Bytes small_tiff() { return fx::tiff({TiffDir{{{0x0112, fx::shorts({1})}}}}); }

// An APP13 payload from its header and resources: the name a Pascal string
// and the data, each padded to an even length.
struct Resource {
    uint16_t id;
    Bytes data;
    std::string name = "";
};
Bytes app13(const std::string &header, const std::vector<Resource> &resources) {
    Bytes p = fx::bytes(header);
    for (const Resource &r : resources) {
        size_t n = r.data.size();
        Bytes name = fx::cat({Bytes{static_cast<uint8_t>(r.name.size())}, fx::bytes(r.name)});
        if (name.size() % 2) name.push_back(0);
        p = fx::cat({p, fx::bytes("8BIM"), Bytes{static_cast<uint8_t>(r.id >> 8), static_cast<uint8_t>(r.id)}, name,
                     Bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)},
                     r.data});
        if (n % 2) p.push_back(0);
    }
    return fx::segment(0xED, p);
}

const std::string PS3("Photoshop 3.0\0", 14);

}  // namespace

// Real files. Dimensions are exiftool's (exiftool -n -T -ImageWidth
// -ImageHeight); items are the APP1/APP13 segments and eXIf/iTXt chunks in
// file order as exiftool -v lists them; each probe is a value exiftool -n
// shows for the file (Make, Model, City, Keywords, Copyright), as rendered.
TEST(ReadReport, SamplesGoldenTable) {
    struct Row {
        const char *file;
        int width, height;
        const char *format;
        Items items;
        std::vector<const char *> probes;
    } rows[] = {
        {"broken-exif.jpg", 636, 227, "jpeg", {"xmp"}, {"<xmp:CreatorTool>Adobe Fireworks CS5"}},
        {"canon-a20.jpg", 1600, 1200, "jpeg", {"exif"},
         {"\"Make\":\"Canon\"", "\"Model\":\"Canon PowerShot A20\"", "\"ExposureTime\":0.004"}},
        {"exif-chunk.png", 256, 256, "png", {"exif"}, {"\"Copyright\":\"Acme\""}},
        {"gimp-grey-alpha.png", 8, 12, "png", {}, {}},
        {"grey16.png", 32, 32, "png", {}, {}},
        {"iphone4-gps-be.jpg", 1296, 968, "jpeg", {"exif"},
         {"\"Model\":\"iPhone 4\"", "\"GPS\":{\"GPSLatitudeRef\":\"N\",\"GPSLatitude\":[41,51.18,0]"}},
        {"iptc-be.jpg", 50, 33, "jpeg", {"iptc", "exif"}, {"\"City\":\"Pasadena\"", "\"Model\":\"Canon EOS-1D\""}},
        {"itxt-chunks.png", 32, 32, "png", {}, {}},
        {"nikon-coolpix-gps.jpg", 640, 480, "jpeg", {"exif", "xmp"}, {"\"Model\":\"COOLPIX P6000\""}},
        {"nikon-d1x-iptc.jpg", 600, 391, "jpeg", {"exif", "iptc"},
         {"\"Model\":\"NIKON D1X\"", "\"Keywords\":\"Woodworking\""}},
        {"photoshop-iptc-xmp.jpg", 606, 177, "jpeg", {"exif", "xmp", "iptc"},
         {"\"Keywords\":\"test keyword 1\",\"Keywords\":\"test keyword 2\"",
          "\"Copyright\":\"Test copyright string for metadata-extractor\""}},
        {"photoshop-xmp.png", 8, 12, "png", {"xmp"}, {"<?xpacket begin="}},
        {"rgb24.bmp", 10, 10, "bmp", {}, {}},
        {"rgba8.png", 32, 32, "png", {}, {}},
        {"text-chunks.png", 32, 32, "png", {}, {}},
        {"ztxt-chunks.png", 32, 32, "png", {}, {}},
    };
    size_t covered = 1;  // broken-1.jpg, below
    for (const Row &r : rows) {
        std::string path = fx::sample(r.file);
        std::string text = read_path(path);
        Parsed p = parse(text);
        ASSERT_TRUE(p.ok) << r.file << ": " << text.substr(0, 200);
        EXPECT_EQ(err(), "") << r.file;
        EXPECT_EQ(p.file_size, static_cast<long long>(std::filesystem::file_size(path))) << r.file;
        EXPECT_EQ(p.width, r.width) << r.file;
        EXPECT_EQ(p.height, r.height) << r.file;
        EXPECT_EQ(p.format, r.format) << r.file;
        EXPECT_EQ(items_of(p), r.items) << r.file;
        EXPECT_EQ(p.count, static_cast<long long>(r.items.size())) << r.file;
        EXPECT_EQ((Items{p.keys.begin(), p.keys.begin() + 4}), (Items{"file_size", "width", "height", "format"}))
            << r.file;
        EXPECT_EQ(p.keys.back(), "count") << r.file;
        for (const char *probe : r.probes) EXPECT_NE(text.find(probe), std::string::npos) << r.file << ": " << probe;
        covered++;
    }
    // Stray bytes right after SOI: the marker walk skips them to the APP13
    // segment that follows; the pixels cannot be decoded.
    std::string broken = fx::sample("broken-1.jpg");
    EXPECT_EQ(read_path(broken), "{\"file_size\":9756,\"width\":0,\"height\":0,\"format\":\"jpeg\",\"count\":0}");
    EXPECT_EQ(err().rfind("cannot decode image (", 0), 0u) << err();
    EXPECT_EQ(covered, fx::all_samples().size()) << "a sample without a row";
}

// Also run under the sanitizer build: every sample, broken ones included,
// gives a parseable report or the empty text with an error.
TEST(ReadReport, EverySampleParsesOrFailsClearly) {
    for (const std::string &path : fx::all_samples()) {
        std::string text = read_path(path);
        if (text.empty())
            EXPECT_NE(err(), "") << path;
        else
            EXPECT_TRUE(parse(text).ok) << path;
    }
}

TEST(ReadReport, WorkedExampleByteForByte) {
    const std::string members =
        "\"Make\":\"ABC\",\"Orientation\":1,\"XResolution\":72,\"Exif\":{\"ExposureTime\":0.004,"
        "\"FNumber\":2.8,\"ISO\":200,\"ExifVersion\":\"30323331\",\"UserComment\":\"hi\"}";
    for (bool be : {false, true}) {
        Bytes file = fx::jpeg_with({fx::exif_app1(worked_example(be))});
        std::string want = "{\"file_size\":" + std::to_string(file.size()) +
                           ",\"width\":4,\"height\":3,\"format\":\"jpeg\",\"exif\":{" + members + "},\"count\":1}";
        EXPECT_EQ(read_bytes(file), want) << (be ? "MM" : "II");
        EXPECT_EQ(err(), "");
    }
}

TEST(ReadReport, FilesWithoutMetadata) {
    Bytes png = fx::tiny_png(5, 2);
    EXPECT_EQ(read_bytes(png), "{\"file_size\":" + std::to_string(png.size()) +
                                   ",\"width\":5,\"height\":2,\"format\":\"png\",\"count\":0}");
    Bytes jpeg = fx::tiny_jpeg(7, 1);
    EXPECT_EQ(read_bytes(jpeg), "{\"file_size\":" + std::to_string(jpeg.size()) +
                                    ",\"width\":7,\"height\":1,\"format\":\"jpeg\",\"count\":0}");
    EXPECT_EQ(read_path(fx::sample("rgb24.bmp")),
              "{\"file_size\":374,\"width\":10,\"height\":10,\"format\":\"bmp\",\"count\":0}");
}

TEST(ReadReport, JpegBlocksTable) {
    const std::string packet = "<?xpacket begin=\"\"?>\n<x:xmpmeta>body</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    const Bytes iptc = fx::iim(2, 25, "k");
    Bytes bad_ifd0 = small_tiff();
    bad_ifd0[4] = static_cast<uint8_t>(bad_ifd0.size() - 1);  // IFD0 + 2 beyond the block
    struct Case {
        const char *what;
        std::vector<Bytes> segments;
        Items items;
        const char *probe;  // text the report must hold, or null
    } cases[] = {
        {"two EXIF segments", {fx::exif_app1(small_tiff()), fx::exif_app1(small_tiff())}, {"exif", "exif"}, nullptr},
        {"EXIF, XMP, IPTC", {fx::exif_app1(small_tiff()), fx::xmp_app1(packet), fx::app13_iptc(iptc)},
         {"exif", "xmp", "iptc"}, "\"xmp\":\"<x:xmpmeta>body</x:xmpmeta>\""},
        {"IPTC, XMP, EXIF", {fx::app13_iptc(iptc), fx::xmp_app1(packet), fx::exif_app1(small_tiff())},
         {"iptc", "xmp", "exif"}, "\"iptc\":{\"Keywords\":\"k\"}"},
        {"XMP signature and its NUL only", {fx::xmp_app1("")}, {"xmp"}, "\"xmp\":\"\""},
        {"NULs before the XMP signature, as get reads it",
         {fx::segment(0xE1, fx::cat({Bytes{0, 0}, fx::bytes(fx::XMP_SIGNATURE), Bytes{0}, fx::bytes(packet)}))},
         {"xmp"}, nullptr},
        {"XMP signature without a following byte", {fx::segment(0xE1, fx::bytes(fx::XMP_SIGNATURE))}, {}, nullptr},
        {"IFD0 outside the EXIF block", {fx::exif_app1(bad_ifd0)}, {}, nullptr},
        {"EXIF payload of 13 bytes", {fx::segment(0xE1, fx::bytes(std::string("Exif\0\0II*\0\x08\0\0", 13)))}, {},
         nullptr},
        {"EXIF payload holding an XMP packet is not XMP",
         {fx::segment(0xE1, fx::cat({fx::bytes(std::string("Exif\0\0", 6)), fx::bytes(fx::XMP_SIGNATURE), Bytes{0},
                                     fx::bytes(packet)}))},
         {}, nullptr},
        {"other APP1", {fx::segment(0xE1, fx::bytes("FOOBAR and more"))}, {}, nullptr},
        {"APP13 with the short header", {app13(std::string("Photoshop\0", 10), {{0x0404, iptc}})}, {"iptc"}, nullptr},
        {"APP13: every IPTC resource with datasets, as get reads them",
         {app13(PS3, {{0x0404, fx::iim(2, 5, "one")}, {0x0404, fx::iim(2, 5, "two")}})}, {"iptc", "iptc"},
         "\"iptc\":{\"ObjectName\":\"one\"},\"iptc\":{\"ObjectName\":\"two\"}"},
        {"APP13: resources without datasets skipped",
         {app13(PS3, {{0x0404, Bytes{0x1C, 2, 5, 0}}, {0x0404, fx::bytes("no IIM here")}, {0x0404, iptc}})},
         {"iptc"}, "\"iptc\":{\"Keywords\":\"k\"}"},
        {"APP13: other resources passed over", {app13(PS3, {{0x040C, iptc}, {0x0404, iptc}})}, {"iptc"}, nullptr},
        {"APP13: a named, odd-sized resource before the IPTC",
         {app13(PS3, {{0x03F0, fx::bytes("abc"), "Caption"}, {0x0404, iptc}})}, {"iptc"},
         "\"iptc\":{\"Keywords\":\"k\"}"},
        {"APP13 without datasets", {app13(PS3, {{0x0404, fx::bytes("nothing at all")}})}, {}, nullptr},
        {"APP13 with another header", {app13(std::string("Photoshop 2.0\0", 14), {{0x0404, iptc}})}, {}, nullptr},
        {"two APP13 segments", {fx::app13_iptc(iptc), fx::app13_iptc(fx::iim(2, 5, "t"))}, {"iptc", "iptc"},
         nullptr},
    };
    for (const Case &c : cases) {
        std::string text = read_bytes(fx::jpeg_with(c.segments));
        Parsed p = parse(text);
        ASSERT_TRUE(p.ok) << c.what << ": " << text;
        EXPECT_EQ(items_of(p), c.items) << c.what << ": " << text;
        EXPECT_EQ(p.count, static_cast<long long>(c.items.size())) << c.what;
        if (c.probe) {
            EXPECT_NE(text.find(c.probe), std::string::npos) << c.what << ": " << text;
        }
    }
}

TEST(ReadReport, XmpAfterTheFrameHeaderIsSeenByReadAndGet) {
    // Some writers put the XMP APP1 after SOF0.
    Bytes jpg = fx::tiny_jpeg();
    std::size_t sof = 2;
    while (jpg[sof + 1] != 0xC0) sof += 2 + (std::size_t{jpg[sof + 2]} << 8 | jpg[sof + 3]);
    std::size_t after = sof + 2 + (std::size_t{jpg[sof + 2]} << 8 | jpg[sof + 3]);
    Bytes xmp = fx::xmp_app1("<x:xmpmeta>late</x:xmpmeta>");
    jpg.insert(jpg.begin() + static_cast<std::ptrdiff_t>(after), xmp.begin(), xmp.end());
    std::string path = fx::temp_path("late-xmp.jpg");
    fx::write_file(path, jpg);
    Parsed p = parse(read_path(path));
    ASSERT_TRUE(p.ok) << err();
    EXPECT_EQ(p.width, 4);
    EXPECT_EQ(items_of(p), Items{"xmp"});
    EXPECT_EQ(std::string(ravelin_get(path.c_str(), "xmp")), "<x:xmpmeta>late</x:xmpmeta>");
}

TEST(ReadReport, PngBlocksTable) {
    const std::string packet = "<?xpacket begin=\"\"?><x:xmpmeta a=\"1\"/><?xpacket end=\"w\"?>";
    const std::string packet_json = "\"<?xpacket begin=\\\"\\\"?><x:xmpmeta a=\\\"1\\\"/><?xpacket end=\\\"w\\\"?>\"";
    const std::string iim = fx::str(fx::iim(2, 25, "k"));
    Bytes iend_then_text = fx::tiny_png();
    Bytes tail = fx::text_chunk(fx::XMP_KEYWORD, packet);
    iend_then_text.insert(iend_then_text.end(), tail.begin(), tail.end());
    struct Case {
        const char *what;
        Bytes file;
        Items items;
        std::string probe;
    } cases[] = {
        {"tEXt XMP reported whole", fx::png_with({fx::text_chunk(fx::XMP_KEYWORD, packet)}), {"xmp"},
         "\"xmp\":" + packet_json},
        {"iTXt XMP, keyword in any case", fx::png_with({fx::itxt_chunk("xml:COM.Adobe.XMP", packet)}), {"xmp"}, ""},
        {"XMP text loses its NUL padding", fx::png_with({fx::text_chunk(fx::XMP_KEYWORD, std::string("ab\0\0", 4))}),
         {"xmp"}, "\"xmp\":\"ab\""},
        {"IPTC keyword", fx::png_with({fx::text_chunk("iptc:IIM10", iim)}), {"iptc"}, "\"iptc\":{\"Keywords\":\"k\"}"},
        {"IPTC keyword without datasets", fx::png_with({fx::text_chunk("iptc:IIM10", "plain")}), {}, ""},
        {"other keywords and an empty one",
         fx::png_with({fx::text_chunk("Software", packet), fx::text_chunk("", packet)}), {}, ""},
        {"eXIf", fx::png_with({fx::chunk("eXIf", small_tiff())}), {"exif"}, "\"exif\":{\"Orientation\":1}"},
        {"chunk type in other case", fx::png_with({fx::chunk("EXIF", small_tiff())}), {"exif"}, ""},
        {"eXIf of 10 bytes", fx::png_with({fx::chunk("eXIf", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0})}), {}, ""},
        {"eXIf that is not TIFF", fx::png_with({fx::chunk("eXIf", fx::bytes("MM\0\x2B\0\0\0\x08\0\0\0\0"))}), {}, ""},
        {"items in chunk order",
         fx::png_with({fx::chunk("eXIf", small_tiff()), fx::itxt_chunk(fx::XMP_KEYWORD, packet),
                       fx::text_chunk("iptc:IIM10", iim), fx::chunk("eXIf", small_tiff())}),
         {"exif", "xmp", "iptc", "exif"}, ""},
        {"chunks after IEND ignored", iend_then_text, {}, ""},
    };
    for (const Case &c : cases) {
        std::string text = read_bytes(c.file);
        Parsed p = parse(text);
        ASSERT_TRUE(p.ok) << c.what << ": " << text;
        EXPECT_EQ(items_of(p), c.items) << c.what << ": " << text;
        EXPECT_EQ(p.count, static_cast<long long>(c.items.size())) << c.what;
        if (!c.probe.empty()) {
            EXPECT_NE(text.find(c.probe), std::string::npos) << c.what << ": " << text;
        }
    }
}

TEST(ReadReport, PngChunksBeyond64MiBEndTheWalk) {
    // A private chunk of exactly 64 MiB is walked over; one byte more ends
    // the walk before the XMP item that follows it.
    for (size_t len : {size_t{1} << 26, (size_t{1} << 26) + 1}) {
        // Built by hand: nothing here checks CRCs, and computing one over
        // 64 MiB bit by bit would dominate the test.
        Bytes big(12 + len, 0);
        for (int i = 0; i < 4; i++) big[i] = static_cast<uint8_t>(len >> (24 - 8 * i));
        std::memcpy(big.data() + 4, "prVt", 4);
        std::string text = read_bytes(fx::png_with({big, fx::text_chunk(fx::XMP_KEYWORD, "x")}), "big.png");
        Parsed p = parse(text);
        ASSERT_TRUE(p.ok) << len;
        EXPECT_EQ(items_of(p), len == size_t{1} << 26 ? Items{"xmp"} : Items{}) << len;
    }
}

TEST(ReadReport, UndecodablePixelsStillReport) {
    Bytes file = fx::png_with({fx::text_chunk(fx::XMP_KEYWORD, "x")});
    // Wreck the image data but keep the chunk list intact.
    std::string s = fx::str(file);
    size_t idat = s.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    for (size_t i = idat + 4; i < idat + 8; i++) file[i] = 0xFF;
    int w = 0, h = 0;
    ASSERT_EQ(ravelin::codec_decode_rgba(file.data(), static_cast<int>(file.size()), &w, &h), nullptr);
    std::string want_err = std::string("cannot decode image (") + ravelin::codec_failure_reason() + ")";

    Parsed p = parse(read_bytes(file));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.height, 0);
    EXPECT_EQ(items_of(p), Items{"xmp"});
    EXPECT_EQ(err(), want_err);
}

TEST(ReadReport, Failures) {
    ravelin::set_err(ravelin::default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    EXPECT_STREQ(ravelin_read(nullptr), "");
    EXPECT_EQ(err(), "input is NULL");

    std::string missing = fx::temp_path("no-such-file.jpg");
    EXPECT_EQ(read_path(missing), "");
    EXPECT_EQ(err(), "cannot read " + missing + ": No such file or directory");

    std::string gif = fx::temp_path("image.gif");
    fx::write_file(gif, fx::bytes("GIF89a and some more bytes"));
    EXPECT_EQ(read_path(gif), "");
    EXPECT_EQ(err(), "unsupported format: GIF: " + gif);

    // A failed call leaves the previous report's buffer empty, not stale.
    EXPECT_NE(read_path(fx::sample("rgb24.bmp")), "");
    EXPECT_STREQ(ravelin_read(nullptr), "");
}

TEST(ReadReport, ReportsThatDoNotFitAreRefused) {
    // The XMP text is sized so that the report is exactly 2^20 - 1 bytes;
    // one byte more is refused whole rather than cut into invalid JSON.
    const size_t limit = (size_t{1} << 20) - 1;
    auto file_with = [](size_t n) { return fx::png_with({fx::text_chunk(fx::XMP_KEYWORD, std::string(n, 'a'))}); };
    size_t n = 1000000;
    n += limit - read_bytes(file_with(n)).size();  // file_size keeps its 7 digits
    std::string fits = read_bytes(file_with(n), "fits.png");
    EXPECT_EQ(fits.size(), limit);
    EXPECT_TRUE(parse(fits).ok);
    EXPECT_EQ(err(), "");

    std::string path = fx::temp_path("too-large.png");
    fx::write_file(path, file_with(n + 1));
    EXPECT_EQ(read_path(path), "");
    EXPECT_EQ(err(), "report too large (1048576 bytes): " + path);

    // A text too long to fit on its own is measured, not escaped.
    fx::write_file(path, file_with(n + 1000000));
    EXPECT_EQ(read_path(path), "");
    EXPECT_EQ(err(), "report too large (" + std::to_string(limit + 1000000) + " bytes): " + path);

    // Directories that point back at themselves nest once for each tag
    // (the first usable pointer), so a block of 512 of them is answered.
    std::vector<fx::TiffEntry> loops(512, fx::TiffEntry{0x8769, {}, 0});
    fx::write_file(path, fx::jpeg_with({fx::exif_app1(fx::tiff({TiffDir{loops}}))}));
    std::string looped = read_path(path);
    EXPECT_TRUE(parse(looped).ok) << err();
    EXPECT_LT(looped.size(), limit);
}

TEST(ReadReport, AllocationFailures) {
    // Every allocation of the call fails in turn. A failed pixel decode still
    // gives a report (0 x 0); a failed report buffer gives the empty text
    // and "out of memory", never a partial report.
    Bytes file = fx::png_with({fx::text_chunk(fx::XMP_KEYWORD, std::string(5000, 'x')),
                               fx::chunk("eXIf", worked_example(false))});
    std::string path = fx::temp_path("alloc.png");
    fx::write_file(path, file);
    const std::string full = read_path(path);
    ASSERT_TRUE(parse(full).ok);
    int out_of_memory = 0;
    for (long n = 1;; n++) {
        fx::fail_alloc_at(n);
        ravelin::set_err(ravelin::default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        const char *result = ravelin_read(path.c_str());
        bool failed = fx::alloc_failed();
        fx::fail_alloc_at(0);  // before the test allocates anything itself
        std::string text = result;
        if (!failed) {
            EXPECT_EQ(text, full);
            break;
        }
        if (text.empty()) {
            EXPECT_EQ(err(), "out of memory") << n;
            out_of_memory++;
        } else {
            Parsed p = parse(text);
            EXPECT_TRUE(p.ok) << n;
            EXPECT_EQ(p.width, 0) << n;
            EXPECT_EQ(err().rfind("cannot decode image (", 0), 0u) << n << ": " << err();
        }
    }
    EXPECT_GE(out_of_memory, 2);  // the first block and at least one growth
}

TEST(ReadReport, WithoutDecodingDimensionsComeFromTheHeader) {
    // Files whose pixels cannot be decoded report their header's dimensions
    // instead of 0 x 0; for every other file the report is the same.
    struct Case {
        std::string what;
        Bytes file;
        long long w, h;  // from the header; -1: as decoded
    };
    std::vector<Case> cases;
    for (const std::string &s : fx::all_samples()) cases.push_back({s, fx::read_file(s), -1, -1});
    Bytes jpeg = fx::tiny_jpeg();
    size_t sof = fx::str(jpeg).find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (size_t i : {sof + 5, sof + 7}) {
        jpeg[i] = 20000 >> 8;
        jpeg[i + 1] = 20000 & 0xFF;
    }
    cases.push_back({"JPEG declaring 20000 x 20000", jpeg, 20000, 20000});
    Bytes png = fx::tiny_png();
    png[18] = 20000 >> 8;
    png[19] = 20000 & 0xFF;
    cases.push_back({"PNG declaring 20000 x 3", png, 20000, 3});
    Bytes top_down = fx::read_file(fx::sample("rgb24.bmp"));
    ASSERT_EQ(top_down[22], 10);
    for (int i = 0; i < 4; i++) top_down[22 + i] = i ? 0xFF : 0xF6;  // height -10
    cases.push_back({"top-down BMP", top_down, -1, -1});
    Bytes canon = fx::read_file(fx::sample("canon-a20.jpg"));
    // Its pixels are not checked: the header alone is read.
    cases.push_back({"JPEG cut in half", Bytes(canon.begin(), canon.begin() + canon.size() / 2), 1600, 1200});
    cases.push_back({"JPEG without a frame header", fx::bytes("\xFF\xD8\xFF\xD9"), 0, 0});

    for (const Case &c : cases) {
        std::string path = fx::temp_path("nodecode.bin");
        fx::write_file(path, c.file);
        std::string decoded = read_path(path);
        std::string decode_err = err();
        ASSERT_EQ(ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 0), 1);
        std::string header = read_path(path);
        std::string header_err = err();
        ASSERT_EQ(ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 1), 1);

        if (decoded.empty()) {  // a load failure stays one
            EXPECT_EQ(header, "") << c.what;
            EXPECT_EQ(header_err, decode_err) << c.what;
            continue;
        }
        std::string want = decoded;
        if (c.w >= 0) {
            EXPECT_EQ(decode_err.rfind("cannot decode image (", 0), 0u) << c.what << ": " << decode_err;
            std::string zero = "\"width\":0,\"height\":0";
            size_t at = want.find(zero);
            ASSERT_NE(at, std::string::npos) << c.what;
            want.replace(at, zero.size(),
                         "\"width\":" + std::to_string(c.w) + ",\"height\":" + std::to_string(c.h));
        } else if (!decode_err.empty()) {
            // A sample whose pixels cannot be decoded (broken-1.jpg): the
            // header still gives its dimensions; all else is the same.
            EXPECT_EQ(decode_err.rfind("cannot decode image (", 0), 0u) << c.what << ": " << decode_err;
            std::string dims = header.substr(header.find(",\"width\""));
            dims = dims.substr(0, dims.find(",\"format\""));
            want.replace(want.find(",\"width\":0,\"height\":0"), 21, dims);
        }
        EXPECT_EQ(header, want) << c.what;
        EXPECT_EQ(header_err, "") << c.what;
    }
}

// A Photoshop block too long for one segment goes on in the next APP13:
// both headers, the IPTC resource cut in its data. Read, get and the
// writers see one resource, and the resource after it.
TEST(ReadReport, PhotoshopBlockOverTwoSegments) {
    Bytes iptc = fx::cat({fx::iim(2, 80, "Jane"), fx::iim(2, 5, "A long title for the cut")});
    Bytes block = fx::cat({fx::bytes("8BIM"), Bytes{0x04, 0x04, 0, 0, 0, 0, 0, static_cast<uint8_t>(iptc.size())}, iptc,
                           fx::bytes("8BIM"), Bytes{0x04, 0x0C, 0, 0, 0, 0, 0, 2, 'o', 'k'}});
    const std::string head("Photoshop 3.0\0", 14);
    std::size_t cut = 20;  // inside the IPTC resource's data
    Bytes first = fx::cat({fx::bytes(head), Bytes(block.begin(), block.begin() + cut)});
    Bytes second = fx::cat({fx::bytes(head), Bytes(block.begin() + cut, block.end())});
    Bytes file = fx::jpeg_with({fx::segment(0xED, first), fx::segment(0xED, second)});
    std::string in = fx::temp_path("ps-split.jpg"), out = fx::temp_path("ps-split-out.jpg");
    fx::write_file(in, file);

    EXPECT_EQ(items_of(parse(read_bytes(file))), (std::vector<std::string>{"iptc"}));
    EXPECT_STREQ(ravelin_get(in.c_str(), "By-line"), "Jane");
    EXPECT_STREQ(ravelin_get(in.c_str(), "ObjectName"), "A long title for the cut");

    // A re-encoding write builds the IPTC anew from what it read.
    ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "By-line", "Kim"), 1) << ravelin_last_error();
    EXPECT_STREQ(ravelin_get(out.c_str(), "By-line"), "Kim");
    EXPECT_STREQ(ravelin_get(out.c_str(), "ObjectName"), "A long title for the cut");
    EXPECT_EQ(items_of(parse(read_path(out))), (std::vector<std::string>{"iptc"}));
    std::remove(out.c_str());

    // Keeping the image data, an edit elsewhere keeps the block byte for
    // byte; one of its IPTC is refused, since the segments are rebuilt one by one.
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 1);
    ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", "Kim"), 1) << ravelin_last_error();
    std::string kept = fx::str(fx::read_file(out));
    EXPECT_NE(kept.find(fx::str(fx::segment(0xED, first)) + fx::str(fx::segment(0xED, second))), std::string::npos);
    EXPECT_STREQ(ravelin_get(out.c_str(), "By-line"), "Jane");
    std::remove(out.c_str());
    EXPECT_EQ(ravelin_set(in.c_str(), out.c_str(), "By-line", "Kim"), 0);
    EXPECT_EQ(err(), "IPTC in Photoshop resources continued over two JPEG segments cannot be rewritten: " + out);
    EXPECT_FALSE(fx::file_exists(out));
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
    std::remove(in.c_str());
}
