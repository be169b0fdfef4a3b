// Reading a file into the arena, recognising its format and indexing the
// APP1/APP13 segments of a JPEG.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/input.h"

namespace ravelin {

namespace {

// Bytes read ahead when a metadata-only load reads the start of a file or
// extends what it has: enough for the marker segments of many photos in one
// request, small enough that copying it costs little beside opening the file
// (a larger segment is read whole in one request anyway).
constexpr std::size_t READ_AHEAD = 16 * 1024;

// "cannot read PATH", with the system's reason when one lies behind the
// failure (errnum not 0).
void set_read_err(const char *path, int errnum) {
    if (errnum == 0) {
        set_err("cannot read %s", path);
        return;
    }
    char buf[128];
    set_err("cannot read %s: %s", path, strerror_r(errnum, buf, sizeof buf));
}

// The open file and which of its bytes are in the arena. Bytes always sit at
// their file offset; a whole load reads them all at once, a metadata-only
// load only those the container scan can reach. Reads go straight from the
// descriptor into their place, unbuffered.
struct Source {
    int fd = -1;
    std::size_t size = 0;
    std::size_t have = 0;  // bytes [0, have) are in the arena
    int err = 0;           // errno of the read that failed; 0 for a short one
    ~Source() {
        if (fd >= 0) ::close(fd);
    }
    bool read_into(unsigned char *dst, std::size_t off, std::size_t n) {
        while (n > 0) {
            ssize_t r = ::pread(fd, dst, n, static_cast<off_t>(off));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) err = errno;
            if (r <= 0) return false;  // an error, or the file shrank
            dst += r;
            off += static_cast<std::size_t>(r);
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    bool read_at(std::size_t off, std::size_t n) { return read_into(s_arena + off, off, n); }
    // Makes [off, off + n) present; off + n <= size. False on a failed read.
    bool ensure(std::size_t off, std::size_t n) {
        if (off + n <= have) return true;
        if (off <= have + READ_AHEAD) {
            // Close to what is there: extend the prefix, reading ahead.
            std::size_t end = off + n;
            if (end < have + READ_AHEAD) end = have + READ_AHEAD;
            if (end > size) end = size;
            if (!read_at(have, end - have)) return false;
            have = end;
            return true;
        }
        return read_at(off, n);  // far away: read just these bytes
    }
};

// Format from the first bytes; 0 when unrecognised. The file name plays no
// part, and nothing after byte 2 (BMP) or byte 8 (PNG) is looked at.
int32_t detect_format(const unsigned char *p, std::size_t size) {
    if (size <= 1) return 0;
    if (p[0] == 0xFF) return p[1] == 0xD8 ? FMT_JPEG : 0;
    if (size >= 8 && p[0] == 0x89)
        return std::memcmp(p, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0 ? FMT_PNG : 0;
    return p[0] == 'B' && p[1] == 'M' ? FMT_BMP : 0;
}

bool is_frame_marker(unsigned m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

enum class Walk { ok, corrupt, short_read };

// Payloads the container scan and the frame header reader look at; other
// segments are only indexed.
bool payload_wanted(unsigned m) { return m == 0xE1 || m == 0xED || is_frame_marker(m); }

// Walks the markers from after SOI up to the start of scan (or EOI),
// indexing every segment that has a length. Some writers put metadata after
// the frame header, so the walk goes on past SOFn.
Walk jpeg_walk(Source *src, LoadedImage *out) {
    const unsigned char *p = s_arena;
    std::size_t size = src->size;
    if (size < 4) return Walk::corrupt;
    std::size_t i = 2;
    for (;;) {
        // i + 2 <= size holds here; the length needs two more bytes.
        if (!src->ensure(i, i + 4 <= size ? 4 : 2)) return Walk::short_read;
        if (p[i] != 0xFF) return Walk::corrupt;
        unsigned m = p[i + 1];
        std::size_t next;
        if (m == 0xFF || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            next = i + 2;  // markers without a length
        } else if (m == 0xD9 || m == 0xDA) {
            if (m == 0xDA) out->scan_offset = i;
            return Walk::ok;
        } else {
            if (i + 4 > size) return Walk::corrupt;
            std::size_t L = (std::size_t{p[i + 2]} << 8) | p[i + 3];
            if (L < 2) return Walk::corrupt;
            next = i + 2 + L;
            bool app = m >= 0xE0 && m <= 0xEF;
            // A truncated APPn breaks the file; a truncated table segment
            // merely ends the walk below.
            if (app && next > size) return Walk::corrupt;
            if (next > size) return Walk::ok;
            if (payload_wanted(m) && !src->ensure(i + 4, L - 2)) return Walk::short_read;
            if (out->nseg < MAX_JPEG_SEGS)
                out->segs[out->nseg++] = JpegSegment{static_cast<uint8_t>(m), i + 4, L - 2};
            else
                out->seg_overflow = 1;
        }
        if (next + 2 > size) return Walk::ok;
        i = next;
    }
}

// Brings in the head of every chunk and the data of the chunks the
// container scan reads.
bool png_fetch_metadata(Source *src) {
    PngWalk w;
    png_begin(&w, s_arena, src->size, SIZE_MAX);
    PngChunk c;
    for (;;) {
        if (src->size - w.off >= 8 && !src->ensure(w.off, 8)) return false;
        if (!png_next(&w, &c)) return true;
        if (png_type_is(c, "eXIf") || png_type_is(c, "tEXt") || png_type_is(c, "iTXt")) {
            if (!src->ensure(static_cast<std::size_t>(c.data - s_arena), c.len)) return false;
        }
    }
}

}  // namespace

int32_t load_image(const char *path, LoadedImage *out, LoadMode mode) {
    Source src;
    // Without O_NONBLOCK, opening a FIFO waits for a writer; such inputs are
    // refused once they are open.
    src.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (src.fd < 0 || ::fstat(src.fd, &st) != 0) {
        set_read_err(path, errno);
        return 0;
    }
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
        set_read_err(path, S_ISDIR(st.st_mode) ? EISDIR : 0);
        return 0;
    }
    src.size = static_cast<std::size_t>(st.st_size);

    // The format is decided before the size check, so an oversized file is
    // first recognised from its head.
    if (src.size > ARENA_SIZE) {
        unsigned char head[8];
        if (!src.read_into(head, 0, sizeof head)) {
            set_read_err(path, src.err);
            return 0;
        }
        if (!detect_format(head, src.size)) {
            set_err("unsupported image format: %s", path);
            return 0;
        }
        set_err("image too large (%zu bytes): %s", src.size, path);
        return 0;
    }

    // Whole loads read the file in one request straight into the arena.
    std::size_t first = mode == LOAD_WHOLE ? src.size : (src.size < READ_AHEAD ? src.size : READ_AHEAD);
    if (!src.read_at(0, first)) {
        s_arena_len = 0;
        set_read_err(path, src.err);
        return 0;
    }
    src.have = first;
    int32_t format = detect_format(s_arena, src.size);
    if (!format) {
        s_arena_len = 0;
        set_err("unsupported image format: %s", path);
        return 0;
    }
    s_arena_len = src.size;
    out->format = format;
    out->file_size = src.size;
    out->nseg = 0;
    out->seg_overflow = 0;
    out->scan_offset = 0;
    bool read_ok = true;
    if (format == FMT_JPEG) {
        Walk w = jpeg_walk(&src, out);
        if (w == Walk::corrupt) {
            set_err("corrupt JPEG: %s", path);
            return 0;
        }
        read_ok = w == Walk::ok;
    } else if (format == FMT_PNG && mode == LOAD_METADATA) {
        read_ok = png_fetch_metadata(&src);
    }
    if (!read_ok) {
        s_arena_len = 0;
        set_read_err(path, src.err);
        return 0;
    }
    clear_err();
    return 1;
}

}  // namespace ravelin
