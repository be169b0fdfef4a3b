// Reading a file, or bytes the caller holds, into its context's buffer, recognising
// the format and indexing the marker segments of a JPEG.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "input/input.h"

namespace ravelin {

namespace {

// Bytes read ahead when a metadata-only load reads the start of a file or
// extends what it has: enough for the marker segments of many photos in one
// request, small enough that copying it costs little beside opening the file
// (a larger segment is read whole in one request anyway).
constexpr std::size_t READ_AHEAD = 16 * 1024;
// Bytes read past the end of a piece that outgrows the read-ahead (a large
// segment or chunk): the markers or chunk heads that follow it come in the
// same request, where reading them alone would cost another.
constexpr std::size_t READ_PAST = 4 * 1024;

// The open file (or the caller's bytes) and which of its bytes are in the
// buffer. Bytes always sit at their file offset; a whole load reads them all
// at once, a metadata-only load only those the container scan can reach: a
// prefix of the file, and one piece further on (where the walk jumped over
// data it does not read). Reads go straight from the descriptor into their
// place, unbuffered; bytes in memory are copied just as far, so a query of
// a large buffer copies no more than it would read of a file.
struct Source {
    int fd = -1;
    const unsigned char *mem = nullptr;  // set: the bytes are here, not in fd
    unsigned char *buf = nullptr;        // where each byte goes, at its offset
    std::size_t size = 0;
    std::size_t have = 0;         // bytes [0, have) are in buf
    std::size_t lo = 0, hi = 0;   // and so are bytes [lo, hi)
    int err = 0;                  // errno of the read that failed; 0 for a short one
    ~Source() {
        if (fd >= 0) ::close(fd);
    }
    bool read_into(unsigned char *dst, std::size_t off, std::size_t n) {
        if (mem) {
            // As a file read past the end would be: short, with no reason.
            if (off > size || n > size - off) return false;
            if (n) std::memcpy(dst, mem + off, n);
            return true;
        }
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
    bool read_at(std::size_t off, std::size_t n) { return read_into(buf + off, off, n); }
    // Extends the present range [from, *to) to cover up to off + n, reading
    // ahead.
    bool extend(std::size_t *to, std::size_t off, std::size_t n) {
        std::size_t end = off + n + READ_PAST;
        if (end < *to + READ_AHEAD) end = *to + READ_AHEAD;
        if (end > size) end = size;
        if (!read_at(*to, end - *to)) return false;
        *to = end;
        return true;
    }
    // Makes [off, off + n) present without reading ahead over data that is
    // skipped: those bytes alone, or the rest of the file when it is short.
    // False on a failed read.
    bool ensure_alone(std::size_t off, std::size_t n) {
        if (off + n <= have || (lo <= off && off + n <= hi)) return true;
        // What is left from here, when no longer than the read-ahead, comes
        // in one request: the heads after this one with it, where reading
        // them one by one would take a request each. The data skipped on
        // the way here stays unread.
        std::size_t end = size - off <= READ_AHEAD ? size : off + n;
        if (!read_at(off, end - off)) return false;
        lo = off;
        hi = end;
        return true;
    }
    // Makes [off, off + n) present; off + n <= size. False on a failed read.
    bool ensure(std::size_t off, std::size_t n) {
        if (off + n <= have || (lo <= off && off + n <= hi)) return true;
        if (off <= have + READ_AHEAD) return extend(&have, off, n);
        if (lo < hi && lo <= off && off <= hi + READ_AHEAD) return extend(&hi, off, n);
        // Far from both: read just these bytes, the start of a new piece.
        if (!read_at(off, n)) return false;
        lo = off;
        hi = off + n;
        return true;
    }
};

// The format of a file from its first bytes (the name plays no part): 0 with
// the error text set when it is no format the loader reads, by name when the
// table knows it ("unsupported format: GIF: NAME"; a BigTIFF is named so).
ImageFormat readable_format(Ctx &cx, const unsigned char *head, std::size_t have, std::size_t size, const char *name) {
    std::size_t n = have < SIGNATURE_BYTES ? have : SIGNATURE_BYTES;
    ImageFormat f = format_sniff({head, n}, size);
    const FormatRow *row = format_row(f);
    if (!row) {
        set_err(cx, RAVELIN_E_UNSUPPORTED, "unsupported image format: %s", name);
        return FMT_NONE;
    }
    if (!row->ops.read || (f == FMT_TIFF && tiff_head(head, n) == TiffHead::big)) {
        set_err(cx, RAVELIN_E_UNSUPPORTED, "unsupported format: %s: %s", f == FMT_TIFF ? "BigTIFF" : row->name, name);
        return FMT_NONE;
    }
    return f;
}

void start_loaded(LoadedImage *out, ImageFormat format, std::size_t size, const unsigned char *bytes) {
    out->format = format;
    out->file_size = size;
    out->bytes = bytes;
    out->held = size;
    out->nseg = 0;
    out->seg_overflow = 0;
    out->meta_overflow = 0;
    out->scan_offset = 0;
    out->walk_end = 0;
    out->stray_tables = 0;
    out->skipped_bytes = 0;
    out->png_head_end = 0;
    out->gathered = 0;
}

// The fetch a container walk asks for bytes through.
Fetch source_fetch(Source *src) {
    return Fetch{src, [](void *ctx, std::size_t off, std::size_t n) { return static_cast<Source *>(ctx)->ensure(off, n); }};
}

enum class Walk { ok, corrupt, short_read, none };

// Payloads the container scan and the frame header reader look at, and the
// comments that a copy carries with the metadata; other segments are only
// indexed.
bool payload_wanted(unsigned m) { return m == JPEG_APP1 || m == JPEG_APP13 || m == JPEG_COM || jpeg_is_sof(m); }

// Whether the 0xFF at j starts a marker the walk can go on from after stray
// bytes: a segment with a length whose end lands on another 0xFF, a start of
// scan whose header is well formed, or an end of image that ends the file.
// Restart markers and the other markers without a length stand in
// entropy-coded data and are not taken; nor is 0xFF 0x00 (a stuffed byte)
// or a reserved code below 0xC0.
Walk chain_continues(Source *src, std::size_t j) {
    const unsigned char *p = src->buf;
    std::size_t size = src->size;
    std::size_t head = size - j < 5 ? size - j : 5;
    if (!src->ensure(j, head)) return Walk::short_read;
    unsigned m = p[j + 1];
    if (m == JPEG_EOI) return j + 2 == size ? Walk::ok : Walk::none;
    if (m < 0xC0 || m == 0xFF || jpeg_standalone(m) || head < 4) return Walk::none;
    std::size_t L = get_be16(p + j + 2);
    if (m == JPEG_SOS) {
        // Ls = 6 + 2 Ns with 1 to 4 components (ITU T.81 B.2.3).
        if (head < 5) return Walk::none;
        unsigned ns = p[j + 4];
        return ns >= 1 && ns <= 4 && L == 6 + 2 * ns && j + 2 + L <= size ? Walk::ok : Walk::none;
    }
    std::size_t end = j + 2 + L;
    if (L < 2 || end >= size) return Walk::none;
    // Read from j on rather than the one byte at the end, so that checking
    // marker after marker reads each byte once.
    if (!src->ensure(j, end + 1 - j)) return Walk::short_read;
    return p[end] == 0xFF ? Walk::ok : Walk::none;
}

// Whether n skipped bytes (all in the buffer: resync read them) hold the
// marker of a segment a decoder reads: tables, a frame header, a scan.
bool holds_table_marker(const unsigned char *q, std::size_t n) {
    for (std::size_t k = 0; k + 1 < n; k++)
        if (q[k] == 0xFF && jpeg_is_image_marker(q[k + 1])) return true;
    return false;
}

// The next 0xFF at or after `from` with the byte after it in the buffer
// (its offset in *at), read in bounded pieces; Walk::none when the file
// has none.
Walk next_ff(Source *src, std::size_t from, std::size_t *at) {
    const unsigned char *p = src->buf;
    std::size_t size = src->size;
    for (std::size_t j = from; j + 1 < size;) {
        std::size_t n = size - j < READ_AHEAD ? size - j : READ_AHEAD;
        if (!src->ensure(j, n)) return Walk::short_read;
        const void *ff = std::memchr(p + j, 0xFF, n);
        if (!ff) {
            j += n;
            continue;
        }
        j = static_cast<std::size_t>(static_cast<const unsigned char *>(ff) - p);
        if (j + 1 >= size) break;
        if (!src->ensure(j, 2)) return Walk::short_read;
        *at = j;
        return Walk::ok;
    }
    return Walk::none;
}

// The end of the image whose SOI is at `at`: past the first EOI after it.
// Walk::none when it has none.
Walk skip_image(Source *src, std::size_t at, std::size_t *end) {
    for (std::size_t k = at + 2;; k++) {
        if (Walk w = next_ff(src, k, &k); w != Walk::ok) return w;
        if (src->buf[k + 1] == JPEG_EOI) {
            *end = k + 2;
            return Walk::ok;
        }
    }
}

// Skips stray bytes from `from` to the next marker the walk can go on from
// (its offset in *at), reading the file in bounded pieces.
Walk resync(Source *src, std::size_t from, std::size_t *at, bool *embedded) {
    for (std::size_t j = from;;) {
        if (Walk w = next_ff(src, j, &j); w != Walk::ok) return w;
        if (src->buf[j + 1] == JPEG_SOI) {
            // An image inside the file (a thumbnail in a segment whose
            // length is wrong): its markers are not the file's, so the
            // search goes on after its end, or finds nothing.
            Walk w = skip_image(src, j, &j);
            if (w != Walk::ok) return w;
            *embedded = true;
            continue;
        }
        Walk w = chain_continues(src, j);
        if (w == Walk::ok) {
            *at = j;
            return Walk::ok;
        }
        if (w == Walk::short_read) return w;
        j++;
    }
}

// Walks the markers from after SOI up to the start of scan (or EOI),
// indexing every segment that has a length. Some writers put metadata after
// the frame header, so the walk goes on past SOFn. Where the chain breaks
// (stray bytes left by an editor that got a length wrong), it skips to the
// next marker it can go on from, as other JPEG readers do; finding none is
// the end of the walk once a frame header was seen, and a corrupt file
// before. Where it stops is kept in walk_end.
Walk jpeg_walk(Source *src, LoadedImage *out) {
    const unsigned char *p = src->buf;
    std::size_t size = src->size;
    if (size < MIN_JPEG_BYTES) return Walk::corrupt;
    // A frame header seen, or an image inside the file passed over: a file
    // is taken as it is, its metadata readable, once one of them stood.
    bool framed = false;
    std::size_t i = 2;
    auto stop = [&](Walk w, std::size_t at) {
        out->walk_end = at;
        return w;
    };
    for (;;) {
        // i + 2 <= size holds here; the length needs two more bytes.
        if (!src->ensure(i, i + 4 <= size ? 4 : 2)) return Walk::short_read;
        unsigned m = p[i + 1];
        // A segment the walk indexes: one with a length, other than SOS.
        bool indexed = !jpeg_standalone(m) && m != 0xFF && m != JPEG_EOI && m != JPEG_SOS;
        std::size_t L = indexed && i + 4 <= size ? get_be16(p + i + 2) : 2;
        // Not a marker (0xFF 0x00 is a stuffed byte of entropy-coded data),
        // or a length below the two bytes it counts itself.
        if (p[i] != 0xFF || m == 0x00 || L < 2) {
            std::size_t from = i;
            out->skipped_bytes = 1;
            Walk w = resync(src, p[i] == 0xFF ? i + 1 : i, &i, &framed);
            if (w == Walk::none) return stop(framed ? Walk::ok : Walk::corrupt, from);
            if (w != Walk::ok) return w;
            if (holds_table_marker(p + from, i - from)) out->stray_tables = 1;
            continue;
        }
        if (m == JPEG_SOI) {
            // An image inside the file where a segment should start (a
            // thumbnail after a segment whose length is too short): its
            // frame is not the file's. Passed over like stray bytes.
            std::size_t from = i;
            out->skipped_bytes = 1;
            Walk w = skip_image(src, i, &i);
            if (w == Walk::none) return stop(Walk::ok, from);
            if (w != Walk::ok) return w;
            framed = true;
            if (holds_table_marker(p + from, i - from)) out->stray_tables = 1;
            if (i + 2 > size) return stop(Walk::ok, from);
            continue;
        }
        std::size_t next;
        if (m == 0xFF) {
            next = i + 1;  // a fill byte: the marker code comes later
        } else if (!indexed) {
            if (m == JPEG_SOS) out->scan_offset = i;
            if (m == JPEG_EOI || m == JPEG_SOS) return stop(Walk::ok, i);
            next = i + 2;
        } else if (i + 4 > size) {
            return stop(framed ? Walk::ok : Walk::corrupt, i);
        } else {
            next = i + 2 + L;
            // A truncated APPn breaks the file; a truncated table segment
            // merely ends the walk.
            if (next > size) return stop(m >= 0xE0 && m <= 0xEF ? Walk::corrupt : Walk::ok, i);
            if (payload_wanted(m) && !src->ensure(i + 4, L - 2)) return Walk::short_read;
            if (out->nseg < MAX_JPEG_SEGS) {
                out->segs[out->nseg++] = JpegSegment{static_cast<uint8_t>(m), i + 4, L - 2};
            } else {
                out->seg_overflow = 1;
                if (m == JPEG_APP1 || m == JPEG_APP13) out->meta_overflow = 1;
            }
            framed |= jpeg_is_sof(m);
        }
        // Fill bytes that end the file belong to the rest after the walk,
        // which writers copy as it is.
        if (next + 2 > size) return stop(Walk::ok, m == 0xFF ? i : next);
        i = next;
    }
}

// Brings in the head of every chunk and the data of the chunks the
// container scan reads; with head_only, only up to the first IDAT, whose
// offset goes to *head_end.
bool png_fetch_metadata(Source *src, bool head_only, std::size_t *head_end) {
    PngWalk w;
    png_begin(&w, src->buf, src->size, SIZE_MAX);
    PngChunk c;
    for (;;) {
        std::size_t at = w.off;
        if (src->size - at >= 8 && !src->ensure_alone(at, 8)) return false;
        if (!png_next(&w, &c)) return true;
        // On past the first image data when the file is read whole or in
        // memory: the rest of the walk then costs no read, and spares the
        // query a second load when the head does not answer it.
        if (head_only && png_type_exact(c, "IDAT") && src->have < src->size && !src->mem) {
            *head_end = at;
            return true;
        }
        if (png_type_is(c, "eXIf") || png_type_is(c, "tEXt") || png_type_is(c, "iTXt") || png_type_is(c, "zTXt")) {
            if (!src->ensure(static_cast<std::size_t>(c.data - src->buf), c.len)) return false;
        }
    }
}

// Opens the input and sets src->size; false with the loader's message.
bool open_source(Ctx &cx, const Input &in, Source *src) {
    if (in.in_memory) {
        if (!in.data && in.len) {
            set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "data is NULL");
            return false;
        }
        src->mem = in.data;
        src->size = in.len;
        if (in.len == 0) set_err_sys(cx, "read", in.name, 0);  // as an empty file
        return in.len != 0;
    }
    if (!in.path) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "input is NULL");
        return false;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a writer; such inputs are
    // refused once they are open. O_NOCTTY: a terminal named as the input
    // must not become the controlling terminal of a process that has none
    // (a daemon), which would then get its hangups.
    src->fd = ::openat(in.dir_fd, in.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (src->fd < 0 || ::fstat(src->fd, &st) != 0) {
        set_err_sys(cx, "read", in.name, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
        set_err_sys(cx, "read", in.name, S_ISDIR(st.st_mode) ? EISDIR : 0, nullptr,
                    S_ISREG(st.st_mode) ? RAVELIN_E_READ : RAVELIN_E_NOT_REGULAR);
        return false;
    }
    src->size = static_cast<std::size_t>(st.st_size);
    return true;
}

}  // namespace

KeptFile::~KeptFile() {
    if (fd >= 0) ::close(fd);
}

Input memory_input(const void *data, std::size_t len) {
    return Input{true, nullptr, static_cast<const unsigned char *>(data), len, MEMORY_INPUT_NAME, AT_FDCWD};
}

int32_t load_image(Ctx &cx, const Input &in, LoadedImage *out, LoadMode mode, KeptFile *kept) {
    Source src;
    std::size_t held = 0;  // bytes [0, held) of a kept file still in the buffer
    if (kept && kept->fd >= 0) {
        src.fd = std::exchange(kept->fd, -1);
        src.size = kept->size;
        if (file_room(cx, src.size) == kept->buf) held = kept->have;
    } else if (!open_source(cx, in, &src)) {
        return 0;
    }
    const char *name = in.name;

    // The format is decided before the size check, so an oversized file is
    // first recognised from its head.
    if (src.size > ARENA_SIZE) {
        unsigned char head[SIGNATURE_BYTES];
        if (!src.read_into(head, 0, sizeof head)) {
            set_err_sys(cx, "read", name, src.err);
            return 0;
        }
        ImageFormat format = readable_format(cx, head, sizeof head, src.size, name);
        if (!format) return 0;
        // A TIFF's metadata lie in its directories, which are gathered
        // into the file buffer; nothing reads the rest of such a file.
        if (format != FMT_TIFF) {
            set_err(cx, RAVELIN_E_LIMIT, "image too large (%zu bytes): %s", src.size, name);
            return 0;
        }
        unsigned char *buf = file_room(cx, ARENA_SIZE);
        if (!buf) return 0;
        std::size_t block_len;
        FileRead read{&src, [](void *ctx, unsigned char *dst, uint64_t off, std::size_t n) {
                          return static_cast<Source *>(ctx)->read_into(dst, static_cast<std::size_t>(off), n);
                      }};
        start_loaded(out, format, src.size, buf);
        out->gathered = 1;
        if (!tiff_gather(buf, read, src.size, &block_len)) {
            set_err_sys(cx, "read", name, src.err);
            return 0;
        }
        out->held = block_len;
        clear_err(cx);
        return 1;
    }
    src.buf = file_room(cx, src.size);
    if (!src.buf) return 0;

    // Whole loads read the file in one request straight into the buffer.
    std::size_t first = mode == LOAD_WHOLE ? src.size : (src.size < READ_AHEAD ? src.size : READ_AHEAD);
    if (held >= first) {
        first = held;
    } else if (!src.read_at(0, first)) {
        set_err_sys(cx, "read", name, src.err);
        return 0;
    }
    src.have = first;
    ImageFormat format = readable_format(cx, src.buf, first, src.size, name);
    if (!format) {
        return 0;
    }
    start_loaded(out, format, src.size, src.buf);
    bool read_ok = true;
    switch (format) {
        case FMT_JPEG: {
            Walk w = jpeg_walk(&src, out);
            if (w == Walk::corrupt) {
                set_err(cx, RAVELIN_E_CORRUPT, "corrupt JPEG: %s", name);
                return 0;
            }
            read_ok = w == Walk::ok;
            break;
        }
        case FMT_PNG:
            read_ok = mode == LOAD_WHOLE || png_fetch_metadata(&src, mode == LOAD_HEAD, &out->png_head_end);
            break;
        case FMT_BMP: break;  // holds no metadata
        case FMT_TIFF: read_ok = mode == LOAD_WHOLE || tiff_fetch_metadata(src.buf, source_fetch(&src), src.size); break;
        case FMT_WEBP: read_ok = mode == LOAD_WHOLE || webp_fetch_metadata(src.buf, source_fetch(&src), src.size); break;
        case FMT_HEIF:
        case FMT_AVIF: read_ok = mode == LOAD_WHOLE || heif_fetch_metadata(src.buf, source_fetch(&src), src.size); break;
        case FMT_NONE:
        case FMT_GIF: return 0;  // refused by readable_format
    }
    if (!read_ok) {
        set_err_sys(cx, "read", name, src.err);
        return 0;
    }
    if (kept && out->png_head_end) {
        kept->fd = std::exchange(src.fd, -1);
        kept->size = src.size;
        kept->buf = src.buf;
        kept->have = src.have;
    }
    clear_err(cx);
    return 1;
}

}  // namespace ravelin
