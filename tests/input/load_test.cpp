#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "input/input.h"

using namespace ravelin;
using fx::Bytes;

namespace {

// Loads bytes written to a file; returns the result and leaves the error text.
int32_t load_bytes(const Bytes &b, LoadedImage *li, std::string *path_out = nullptr) {
    std::string p = fx::temp_path("load.bin");
    fx::write_file(p, b);
    if (path_out) *path_out = p;
    *li = LoadedImage{};
    set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
    return load_image(default_ctx(), p.c_str(), li);
}

}  // namespace

TEST(LoadImage, FormatAndErrorTable) {
    const Bytes png_sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    struct Case {
        const char *what;
        Bytes data;
        int32_t ok;
        const char *msg;  // printf format with the path
        int32_t format;
    } cases[] = {
        {"empty file", {}, 0, "cannot read %s", 0},
        {"one byte", {0xFF}, 0, "unsupported image format: %s", 0},
        {"BM alone", {'B', 'M'}, 1, "", FMT_BMP},
        {"FF D8 alone", {0xFF, 0xD8}, 0, "corrupt JPEG: %s", 0},
        {"7 bytes of PNG signature", Bytes(png_sig.begin(), png_sig.begin() + 7), 0,
         "unsupported image format: %s", 0},
        {"PNG signature", png_sig, 1, "", FMT_PNG},
        {"FF not D8", {0xFF, 0xD9, 0, 0}, 0, "unsupported image format: %s", 0},
        {"third byte not FF", {0xFF, 0xD8, 0x00, 0xE0, 0, 2}, 0, "corrupt JPEG: %s", 0},
        // Formats recognised but not read are refused by name.
        {"GIF", fx::bytes("GIF89a"), 0, "unsupported format: GIF: %s", 0},
        {"BigTIFF", fx::bytes(std::string("II+\0\x08\0\0\0", 8)), 0, "unsupported format: BigTIFF: %s", 0},
        // Formats read for their metadata.
        {"TIFF little-endian", fx::bytes(std::string("II*\0\x08\0\0\0", 8)), 1, "", FMT_TIFF},
        {"TIFF big-endian", fx::bytes(std::string("MM\0*\0\0\0\x08", 8)), 1, "", FMT_TIFF},
        {"HEIC", fx::bytes(std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)), 1, "", FMT_HEIF},
        {"AVIF", fx::bytes(std::string("\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1miaf", 28)), 1, "", FMT_AVIF},
        {"AVIF by a compatible brand", fx::bytes(std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1avif", 24)), 1, "",
         FMT_AVIF},
        {"WebP", fx::bytes(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), 1, "", FMT_WEBP},
        // Neighbours of those signatures are no image.
        {"MP4", fx::bytes(std::string("\0\0\0\x18" "ftypisom\0\0\0\0isomavc1", 24)), 0, "unsupported image format: %s", 0},
        {"AVI", fx::bytes(std::string("RIFF\x10\0\0\0AVI LIST", 16)), 0, "unsupported image format: %s", 0},
        {"GIF without its version", fx::bytes("GIF8"), 0, "unsupported image format: %s", 0},
        {"APP0 past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 1, 2}, 0, "corrupt JPEG: %s", 0},
        {"DQT past the end", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x10, 1, 2}, 1, "", FMT_JPEG},
        {"length below 2", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0, 0}, 0, "corrupt JPEG: %s", 0},
        {"ends after APP1", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 'a', 'b'}, 1, "", FMT_JPEG},
        {"fill bytes and EOI", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xD9}, 1, "", FMT_JPEG},
    };
    for (const Case &c : cases) {
        LoadedImage li;
        std::string path;
        int32_t r = load_bytes(c.data, &li, &path);
        EXPECT_EQ(r, c.ok) << c.what;
        char want[600];
        std::snprintf(want, sizeof want, c.msg, path.c_str());
        EXPECT_STREQ(default_ctx().err, want) << c.what;
        if (r) {
            EXPECT_EQ(li.format, c.format) << c.what;
            EXPECT_EQ(li.file_size, c.data.size()) << c.what;
            EXPECT_EQ(li.bytes, default_ctx().file) << c.what;
        }
    }
}

TEST(LoadImage, InputsThatCannotBeReadSayWhy) {
    std::string dir = fx::temp_path("a-directory.jpg");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string file = fx::temp_path("plain.jpg");
    fx::write_file(file, fx::tiny_jpeg());
    // Opening a FIFO for reading waits for a writer unless it is opened
    // without blocking; the alarm turns a hang into a failure.
    std::string fifo = fx::temp_path("pipe.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;  // after "cannot read PATH"
    } cases[] = {
        {"/nonexistent/dir/x.jpg", ": No such file or directory"},
        {file + "/x.jpg", ": Not a directory"},
        {dir, ": Is a directory"},
        {fifo, ""},
        {"/dev/null", ""},
    };
    for (const Case &c : cases) {
        LoadedImage li{};
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        alarm(10);
        EXPECT_EQ(load_image(default_ctx(), c.path.c_str(), &li, LOAD_METADATA), 0) << c.path;
        alarm(0);
        EXPECT_EQ(std::string(default_ctx().err), "cannot read " + c.path + c.reason);
    }
}

TEST(LoadImage, ATerminalGivenAsTheInputDoesNotBecomeTheControllingOne) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string terminal = ptsname(master);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A session leader without a terminal, as a daemon is: a terminal
        // it opens becomes its own unless it is opened with O_NOCTTY.
        if (setsid() < 0) _exit(2);
        LoadedImage li{};
        if (load_image(default_ctx(), terminal.c_str(), &li, LOAD_METADATA) != 0) _exit(3);
        _exit(open("/dev/tty", O_RDWR | O_NOCTTY) < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the terminal became the controlling one; 3: it was read as an image";
}

TEST(LoadImage, SizeLimitIsExactly256MiB) {
    // Sparse files: only the signature is written.
    for (std::size_t size : {ARENA_SIZE, ARENA_SIZE + 1}) {
        std::string p = fx::temp_path("big.bmp");
        std::FILE *f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("BM", f);
        std::fclose(f);
        ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(size)), 0);
        LoadedImage li{};
        int32_t r = load_image(default_ctx(), p.c_str(), &li);
        if (size == ARENA_SIZE) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(li.file_size, ARENA_SIZE);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(std::string(default_ctx().err), "image too large (268435457 bytes): " + p);
        }
        std::remove(p.c_str());
    }
}

TEST(LoadImage, OversizedFileIsRefusedByItsFormatFirst) {
    for (auto [head, want] : {std::pair{"GIF89a", "unsupported format: GIF: "},
                              std::pair{"plain text", "unsupported image format: "}}) {
        std::string p = fx::temp_path("big.gif");
        fx::write_file(p, fx::bytes(head));
        ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(ARENA_SIZE + 10)), 0);
        LoadedImage li{};
        EXPECT_EQ(load_image(default_ctx(), p.c_str(), &li), 0);
        EXPECT_EQ(std::string(default_ctx().err), want + p);
        std::remove(p.c_str());
    }
}

TEST(LoadImage, IndexesEverySegmentUpToTheCapInFileOrder) {
    std::vector<Bytes> segs;
    for (int i = 0; i < MAX_JPEG_SEGS + 9; i++) segs.push_back(fx::segment(i % 2 ? 0xED : 0xE1, Bytes(i % 50, 'a')));
    segs.insert(segs.begin() + 1, fx::segment(0xE0, fx::bytes("JFIF")));
    LoadedImage li;
    Bytes file = fx::jpeg_with(segs);
    ASSERT_EQ(load_bytes(file, &li), 1);
    ASSERT_EQ(li.nseg, MAX_JPEG_SEGS);
    EXPECT_EQ(li.seg_overflow, 1);
    EXPECT_EQ(li.segs[0].marker, 0xE1);
    EXPECT_EQ(li.segs[0].len, 0u);  // length field 2
    EXPECT_EQ(li.segs[0].offset, 6u);
    EXPECT_EQ(li.segs[1].marker, 0xE0);
    EXPECT_EQ(li.segs[1].len, 4u);
    EXPECT_EQ(li.segs[2].marker, 0xED);
    EXPECT_EQ(li.segs[2].len, 1u);
    for (int i = 0; i < MAX_JPEG_SEGS; i++) EXPECT_LE(li.segs[i].offset + li.segs[i].len, li.file_size);
}

TEST(LoadImage, WalksPastTheFrameHeaderToTheStartOfScan) {
    // Some writers put the XMP after SOF0: it is indexed all the same.
    Bytes file = fx::jpeg_with({fx::segment(0xC0, Bytes(15, 1)), fx::segment(0xC4, Bytes(20, 2)),
                                fx::segment(0xE1, fx::bytes("late"))});
    std::size_t sos = 0;
    while (!(file[sos] == 0xFF && file[sos + 1] == 0xDA)) sos++;  // the base image's scan
    LoadedImage li;
    ASSERT_EQ(load_bytes(file, &li), 1);
    // The base image's own tables and frame header follow the three.
    ASSERT_GE(li.nseg, 3);
    EXPECT_EQ(li.segs[0].marker, 0xC0);
    EXPECT_EQ(li.segs[2].marker, 0xE1);
    EXPECT_EQ(li.segs[2].len, 4u);
    EXPECT_EQ(li.scan_offset, sos);
    EXPECT_EQ(li.seg_overflow, 0);
}

// Markers of the indexed segments, where the scan starts (0: none met) and
// where the walk stopped.
struct WalkResult {
    std::vector<uint8_t> markers;
    std::size_t scan;
    std::size_t end;
    bool operator==(const WalkResult &) const = default;
};
std::ostream &operator<<(std::ostream &os, const WalkResult &w) {
    for (uint8_t m : w.markers) os << std::hex << int{m} << " ";
    return os << "scan at " << std::dec << w.scan << ", end at " << w.end;
}

TEST(LoadImage, MarkerWalkSkipsFillAndStrayBytes) {
    const Bytes SOI = {0xFF, 0xD8};
    const Bytes sof = fx::segment(0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0});
    const Bytes sos = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0, 0x12, 0x34, 0xFF, 0xD9};
    const Bytes app0 = fx::segment(0xE0, fx::bytes("JFIF"));
    const Bytes app1 = fx::segment(0xE1, fx::bytes("late"));
    // An APP1 whose length field is two bytes short: two payload bytes are
    // left where the next marker is due.
    Bytes short_app1 = fx::segment(0xE1, fx::bytes("xmp!"));
    short_app1[3] -= 2;
    const std::size_t at_sos = 2 + sof.size() + app1.size();  // for the sos after SOI, sof, app1
    auto scan_at = [](std::vector<uint8_t> markers, std::size_t at) { return WalkResult{markers, at, at}; };
    struct Case {
        const char *what;
        Bytes file;
        bool ok;
        WalkResult want;
    } cases[] = {
        {"fill bytes before a marker", fx::cat({SOI, {0xFF, 0xFF, 0xFF}, app0, sof, sos}), true,
         scan_at({0xE0, 0xC0}, 5 + app0.size() + sof.size())},
        {"a length two bytes short", fx::cat({SOI, short_app1, sof, app1, sos}), true,
         scan_at({0xE1, 0xC0, 0xE1}, 2 + short_app1.size() + sof.size() + app1.size())},
        {"stray bytes right after SOI", fx::cat({SOI, fx::bytes("junk"), sof, app1, sos}), true,
         scan_at({0xC0, 0xE1}, 6 + sof.size() + app1.size())},
        // FF D9 and FF 00 among stray bytes are not markers to go on from,
        // nor is a segment whose end lands on no marker.
        {"stray EOI, stuffed byte and a dead-end segment",
         fx::cat({SOI, app0, {1, 0xFF, 0xD9, 0xFF, 0x00, 0xFF, 0xE2, 0, 3, 7, 7}, sof, app1, sos}), true,
         scan_at({0xE0, 0xC0, 0xE1}, 2 + app0.size() + 11 + sof.size() + app1.size())},
        // Nor is FF 00 a segment where a marker is due: its "length" would
        // jump into the APP1 after it.
        {"a stuffed byte where a marker is due", fx::cat({SOI, app0, {0xFF, 0x00, 0, 10}, app1, sof, sos}), true,
         scan_at({0xE0, 0xE1, 0xC0}, 2 + app0.size() + 4 + app1.size() + sof.size())},
        {"a start of scan after stray bytes", fx::cat({SOI, sof, app1, fx::bytes("xy"), sos}), true,
         scan_at({0xC0, 0xE1}, at_sos + 2)},
        {"stray bytes far longer than a read ahead", fx::cat({SOI, app0, Bytes(70000, 0), sof, sos}), true,
         scan_at({0xE0, 0xC0}, 2 + app0.size() + 70000 + sof.size())},
        {"a length below 2 after the frame header", fx::cat({SOI, sof, {0xFF, 0xE1, 0, 1}, app1, sos}), true,
         scan_at({0xC0, 0xE1}, at_sos + 4)},
        {"after the frame header, stray bytes to the end", fx::cat({SOI, sof, fx::bytes("the end")}), true,
         {{0xC0}, 0, 2 + sof.size()}},
        {"after the frame header, a table cut short", fx::cat({SOI, sof, {0xFF, 0xC4, 0, 50, 1, 2}}), true,
         {{0xC0}, 0, 2 + sof.size()}},
        {"fill bytes ending the file", fx::cat({SOI, app0, {0xFF, 0xFF}}), true, {{0xE0}, 0, 2 + app0.size()}},
        {"an end of image ending the file after stray bytes", fx::cat({SOI, app0, fx::bytes("ab"), {0xFF, 0xD9}}),
         true, {{0xE0}, 0, 2 + app0.size() + 2}},
        {"before the frame header, stray bytes to the end", fx::cat({SOI, app0, fx::bytes("the end")}), false, {}},
        {"before the frame header, a length below 2", fx::cat({SOI, app0, {0xFF, 0xE1, 0, 1, 9, 9}}), false, {}},
    };
    for (const Case &c : cases) {
        for (LoadMode mode : {LOAD_WHOLE, LOAD_METADATA}) {
            std::string p = fx::temp_path("walk.jpg");
            fx::write_file(p, c.file);
            LoadedImage li{};
            set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
            int32_t r = load_image(default_ctx(), p.c_str(), &li, mode);
            EXPECT_EQ(r, c.ok ? 1 : 0) << c.what << " " << mode;
            EXPECT_EQ(std::string(default_ctx().err), c.ok ? "" : "corrupt JPEG: " + p) << c.what;
            if (!r) continue;
            WalkResult have{{}, li.scan_offset, li.walk_end};
            for (int i = 0; i < li.nseg; i++) have.markers.push_back(li.segs[i].marker);
            EXPECT_EQ(have, c.want) << c.what << " " << mode;
        }
    }
}

// Image data a metadata-only load jumps over is never read, from a file or
// from memory: a query of a large buffer copies little of it.
TEST(LoadImage, MetadataOnlyLoadLeavesImageDataUnread) {
    const std::size_t big = 1 << 20;
    const Bytes sos = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0};
    Bytes jpeg = fx::cat({{0xFF, 0xD8}, fx::segment(0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0}),
                          fx::xmp_app1("<x/>"), sos, Bytes(big, 0x12), {0xFF, 0xD9}});
    Bytes text = fx::text_chunk("Comment", "after the image data");
    Bytes png = fx::png_with({fx::chunk("IDAT", Bytes(big, 0x12)), text});
    std::size_t png_text_at = 33 + 12 + big;  // signature and IHDR, the IDAT chunk
    struct Case {
        const char *what;
        const Bytes &file;
        std::size_t unread_from, unread_to;  // never read
        std::size_t wanted_at, wanted_len;   // read: the metadata
    } cases[] = {
        {"JPEG", jpeg, jpeg.size() - big, jpeg.size(), 4, 11},
        {"PNG", png, 33 + 8, png_text_at, png_text_at, text.size()},
    };
    // Less than a read ahead past the last byte wanted may be read too.
    const std::size_t margin = 64 * 1024;
    std::string p = fx::temp_path("big.img");
    for (const Case &c : cases) {
        fx::write_file(p, c.file);
        for (bool memory : {false, true}) {
            std::string what = std::string(c.what) + (memory ? " in memory" : " file");
            std::memset(file_room(default_ctx(), c.file.size()), 0xA5, c.file.size());
            LoadedImage li{};
            Input in = memory ? memory_input(c.file.data(), c.file.size()) : file_input(p.c_str());
            ASSERT_EQ(load_image(default_ctx(), in, &li, LOAD_METADATA), 1) << what << ": " << default_ctx().err;
            EXPECT_EQ(std::memcmp(li.bytes + c.wanted_at, c.file.data() + c.wanted_at, c.wanted_len), 0) << what;
            std::size_t unread = 0;
            for (std::size_t i = c.unread_from + margin; i < c.unread_to; i++) unread += li.bytes[i] == 0xA5;
            EXPECT_EQ(unread, c.unread_to - c.unread_from - margin) << what;
        }
    }
}

// A PNG's chunks are walked by their heads: the data of image data chunks
// is skipped unread, however small the chunks; a head load stops at the
// first of them, where a full metadata load goes on to the text after.
TEST(LoadImage, PngChunksWalkedByTheirHeads) {
    const std::size_t idat = 16 * 1024, n_idat = 8;
    Bytes before = fx::text_chunk("Title", "before"), after = fx::text_chunk("Comment", "after");
    std::vector<Bytes> chunks = {before};
    for (std::size_t i = 0; i < n_idat; i++) chunks.push_back(fx::chunk("IDAT", Bytes(idat, 0x12)));
    chunks.push_back(after);
    Bytes png = fx::png_with(chunks);
    const std::size_t first_idat = 33 + before.size(), after_at = first_idat + n_idat * (idat + 12);
    std::string p = fx::temp_path("idats.png");
    fx::write_file(p, png);
    for (bool memory : {false, true}) {
        for (LoadMode mode : {LOAD_METADATA, LOAD_HEAD}) {
            std::string what = std::string(memory ? "memory" : "file") + (mode == LOAD_HEAD ? ", head" : ", metadata");
            // Bytes in memory cost no read: the head walk goes on to the end.
            bool stops = mode == LOAD_HEAD && !memory;
            std::memset(file_room(default_ctx(), png.size()), 0xA5, png.size());
            LoadedImage li{};
            Input in = memory ? memory_input(png.data(), png.size()) : file_input(p.c_str());
            ASSERT_EQ(load_image(default_ctx(), in, &li, mode), 1) << what << ": " << default_ctx().err;
            EXPECT_EQ(li.png_head_end, stops ? first_idat : 0) << what;
            // The first read of the file may take in the start of the image data.
            for (std::size_t i = 1; i < n_idat; i++) {
                std::size_t data = first_idat + i * (idat + 12) + 8;
                EXPECT_EQ(li.bytes[data], 0xA5) << what << ": IDAT " << i << " read";
                EXPECT_EQ(li.bytes[data - 4], stops ? 0xA5 : 'I') << what << ": head of IDAT " << i;
            }
            bool text_read = std::memcmp(li.bytes + after_at, after.data(), after.size()) == 0;
            EXPECT_EQ(text_read, !stops) << what;
            ModelPtr m;
            ASSERT_TRUE(m.alloc());
            model_load(m.m, &li);
            EXPECT_EQ(m->png_text.count, stops ? 1 : 2) << what;
        }
    }
    // A file the first read takes in whole is walked to its end as well:
    // a query the head does not answer needs no second load.
    Bytes small = fx::png_with({before, fx::chunk("IDAT", Bytes(64, 0x12)), after});
    fx::write_file(p, small);
    LoadedImage li{};
    ASSERT_EQ(load_image(default_ctx(), file_input(p.c_str()), &li, LOAD_HEAD), 1);
    EXPECT_EQ(li.png_head_end, 0u);
    ModelPtr m;
    ASSERT_TRUE(m.alloc());
    model_load(m.m, &li);
    EXPECT_EQ(m->png_text.count, 2);
}

// A head load that stops at a PNG's image data leaves the file open for the
// load of the rest: the second load reads the file the first one opened,
// even once another stands at its path, and the file is closed after.
TEST(LoadImage, HeadLoadKeepsItsFileForTheRest) {
    Bytes after = fx::text_chunk("Comment", "after");
    Bytes png = fx::png_with({fx::chunk("IDAT", Bytes(64 * 1024, 0x12)), after});
    Bytes other = fx::png_with({fx::chunk("IDAT", Bytes(64 * 1024, 0x12)), fx::text_chunk("Comment", "other")});
    std::string p = fx::temp_path("kept.png"), q = fx::temp_path("kept-other.png");
    fx::write_file(p, png);
    fx::write_file(q, other);
    auto open_fds = [] {
        int n = 0;
        for (int fd = 0; fd < 1024; fd++) n += fcntl(fd, F_GETFD) != -1;
        return n;
    };
    int fds = open_fds();
    {
        KeptFile kept;
        LoadedImage li{};
        ASSERT_EQ(load_image(default_ctx(), file_input(p.c_str()), &li, LOAD_HEAD, &kept), 1);
        ASSERT_NE(li.png_head_end, 0u);
        EXPECT_GE(kept.fd, 0);
        ASSERT_EQ(std::rename(q.c_str(), p.c_str()), 0);
        ASSERT_EQ(load_image(default_ctx(), file_input(p.c_str()), &li, LOAD_METADATA, &kept), 1);
        EXPECT_EQ(li.png_head_end, 0u);
        std::size_t at = fx::str(png).find(fx::str(after));
        EXPECT_EQ(std::memcmp(li.bytes + at, after.data(), after.size()), 0);
        EXPECT_EQ(kept.fd, -1) << "a load that went to the end keeps nothing";
    }
    EXPECT_EQ(open_fds(), fds);
    // A file read whole by its first read leaves nothing open.
    fx::write_file(p, fx::png_with({fx::chunk("IDAT", Bytes(64, 0x12)), after}));
    KeptFile kept;
    LoadedImage li{};
    ASSERT_EQ(load_image(default_ctx(), file_input(p.c_str()), &li, LOAD_HEAD, &kept), 1);
    EXPECT_EQ(kept.fd, -1);
}

// What is left of a file past its first read, when no longer than that
// read, comes in one more, data and all, not head by head.
TEST(LoadImage, ShortRestIsReadInOnePieceWithoutTheDataSkipped) {
    // Image data past the first read, then a short rest of chunks: the rest
    // comes whole, the data the walk jumped over not at all.
    Bytes png = fx::png_with({fx::chunk("IDAT", Bytes(20 * 1024, 0x12)), fx::chunk("IDAT", Bytes(64, 0x12)),
                              fx::text_chunk("Comment", "after the image data")});
    std::size_t rest = 33 + 12 + 20 * 1024;  // where the second IDAT starts
    std::string p = fx::temp_path("rest.png");
    fx::write_file(p, png);
    std::memset(file_room(default_ctx(), png.size()), 0xA5, png.size());
    LoadedImage li{};
    ASSERT_EQ(load_image(default_ctx(), file_input(p.c_str()), &li, LOAD_METADATA), 1);
    EXPECT_EQ(std::memcmp(li.bytes + rest, png.data() + rest, png.size() - rest), 0);
    EXPECT_EQ(li.bytes[rest - 100], 0xA5);
}

TEST(LoadImage, SegmentsAfterStartOfScanAreNotIndexed) {
    Bytes file = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    Bytes app1 = fx::segment(0xE1, fx::bytes("Exif"));
    file.insert(file.end(), app1.begin(), app1.end());
    LoadedImage li;
    ASSERT_EQ(load_bytes(file, &li), 1);
    EXPECT_EQ(li.nseg, 0);
}

TEST(LoadImage, RealSamplesLoadWithTheirFormat) {
    struct Row {
        const char *file;
        int32_t format;
    } rows[] = {
        {"canon-a20.jpg", FMT_JPEG},     {"iphone4-gps-be.jpg", FMT_JPEG},
        {"nikon-coolpix-gps.jpg", FMT_JPEG}, {"nikon-d1x-iptc.jpg", FMT_JPEG},
        {"iptc-be.jpg", FMT_JPEG},       {"photoshop-iptc-xmp.jpg", FMT_JPEG},
        {"broken-exif.jpg", FMT_JPEG},
        {"broken-1.jpg", FMT_JPEG},  // stray bytes right after SOI
        {"photoshop-xmp.png", FMT_PNG},  {"exif-chunk.png", FMT_PNG},
        {"gimp-grey-alpha.png", FMT_PNG}, {"text-chunks.png", FMT_PNG},
        {"itxt-chunks.png", FMT_PNG},    {"ztxt-chunks.png", FMT_PNG},
        {"rgba8.png", FMT_PNG},          {"grey16.png", FMT_PNG},
        {"rgb24.bmp", FMT_BMP},
    };
    for (const Row &r : rows) {
        LoadedImage li{};
        set_err(default_ctx(), RAVELIN_E_INVALID_ARGUMENT, "junk");
        std::string path = fx::sample(r.file);
        int32_t ok = load_image(default_ctx(), path.c_str(), &li);
        EXPECT_EQ(ok, 1) << r.file << ": " << default_ctx().err;
        EXPECT_EQ(li.format, r.format) << r.file;
        EXPECT_STREQ(default_ctx().err, "") << r.file;
    }
}

// A metadata-only load must give the scan exactly the bytes a whole load
// gives it: the same index and the same payloads at the same offsets.
TEST(LoadImage, MetadataOnlyLoadSeesTheSameMetadataBytes) {
    for (const std::string &path : fx::all_samples()) {
        LoadedImage whole{};
        if (!load_image(default_ctx(), path.c_str(), &whole, LOAD_WHOLE)) continue;
        Bytes full(whole.bytes, whole.bytes + whole.file_size);
        // Poison the arena so that bytes the second load does not read differ.
        std::memset(default_ctx().file, 0xA5, full.size());
        LoadedImage meta{};
        ASSERT_EQ(load_image(default_ctx(), path.c_str(), &meta, LOAD_METADATA), 1) << path;
        EXPECT_EQ(meta.format, whole.format) << path;
        EXPECT_EQ(meta.file_size, whole.file_size) << path;
        ASSERT_EQ(meta.nseg, whole.nseg) << path;
        for (int i = 0; i < meta.nseg; i++) {
            EXPECT_EQ(meta.segs[i].offset, whole.segs[i].offset) << path;
            EXPECT_EQ(meta.segs[i].len, whole.segs[i].len) << path;
            EXPECT_EQ(std::memcmp(meta.bytes + meta.segs[i].offset, full.data() + meta.segs[i].offset,
                                  meta.segs[i].len), 0) << path;
        }
        if (meta.format != FMT_PNG) continue;
        PngWalk a, b;
        png_begin(&a, meta.bytes, meta.file_size, SIZE_MAX);
        png_begin(&b, full.data(), full.size(), SIZE_MAX);
        PngChunk ca, cb;
        while (png_next(&b, &cb)) {
            ASSERT_TRUE(png_next(&a, &ca)) << path;
            ASSERT_EQ(std::memcmp(ca.type, cb.type, 4), 0) << path;
            ASSERT_EQ(ca.len, cb.len) << path;
            if (png_type_is(cb, "eXIf") || png_type_is(cb, "tEXt") || png_type_is(cb, "iTXt")) {
                EXPECT_EQ(std::memcmp(ca.data, cb.data, cb.len), 0) << path;

            }
        }
        EXPECT_FALSE(png_next(&a, &ca)) << path;
    }
}

// The walk rule's edges the tool and binding tests do not reach: what is no
// regular file, and a file whose kind cannot be told.
TEST(WalkTakes, NameContentAndFileKind) {
    std::string dir = fx::temp_path("walk-dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string fifo = fx::temp_path("walk-pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string empty = fx::temp_path("walk-empty");
    fx::write_file(empty, {});
    struct Case {
        const char *what;
        const char *path;
        int32_t want;
    } cases[] = {
        {"NULL", nullptr, 0},
        {"a directory", dir.c_str(), 0},
        {"a pipe, not waited on", fifo.c_str(), 0},
        {"an empty file", empty.c_str(), 0},
        {"missing: its reading error is the record", "/nonexistent/walk-file", 1},
        {"an image name decides alone", "/nonexistent/IMG_1.HEIC", 1},
        {"a temporary, whatever it holds", "/nonexistent/.a.jpg" RAVELIN_TEMP_MARK "a8Zq0c", 0},
    };
    alarm(5);
    for (const Case &c : cases) EXPECT_EQ(ravelin_walk_takes(c.path), c.want) << c.what;
    alarm(0);
    std::remove(fifo.c_str());
    std::remove(empty.c_str());
    rmdir(dir.c_str());
}
