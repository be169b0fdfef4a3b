// TIFF files (and DNG and the raw formats built like them): the whole file
// is one TIFF block, its IFD0 the image's directory. A metadata-only load
// reads the directories and their values, never the strips or tiles.
#include <cstring>

#include "decode/decode.h"
#include "input/input.h"

namespace ravelin {

namespace {

constexpr uint16_t TAG_IMAGE_WIDTH = 256, TAG_IMAGE_LENGTH = 257;

// Bytes a metadata-only load may fetch piece by piece before it reads the
// rest of the file at once: directories whose values overlap or repeat
// would otherwise read the same bytes again and again.
constexpr uint64_t FETCH_BUDGET_FILES = 2;

struct Fetcher {
    const Fetch &fetch;
    TiffReader r;  // over the arena, len the file size
    uint64_t fetched = 0;
    bool whole = false;  // the whole file is in the arena
    bool failed = false;

    // Brings in [off, off + n) cut at the file's end.
    void get(uint64_t off, uint64_t n) {
        if (failed || whole || off >= r.len) return;
        if (n > r.len - off) n = r.len - off;
        fetched += n;
        if (fetched > FETCH_BUDGET_FILES * r.len) {
            whole = true;
            failed = !fetch(0, static_cast<std::size_t>(r.len));
            return;
        }
        if (n && !fetch(static_cast<std::size_t>(off), static_cast<std::size_t>(n))) failed = true;
    }

    // The directory at off with all it points to by value: its count, its
    // declared entries and the link after them, every value beyond the
    // entry itself (a MakerNote with the overrun the model keeps).
    bool dir(uint64_t off, IfdView *d) {
        get(off, 2);
        if (failed || !tiff_dir(&r, off, d)) return false;
        get(off + 2, 12 * uint64_t{d->declared} + 4);
        for (uint32_t i = 0; i < d->n && !failed; i++) {
            uint64_t e = tiff_entry_pos(*d, i);
            uint64_t n = uint64_t{tf32(&r, e + 4)} * tiff_elem_size(tf16(&r, e + 2));
            if (n <= 4) continue;
            uint64_t v = tf32(&r, e + 8);
            if (v + n > r.len) continue;  // the readers take no value that does not fit
            get(v, tf16(&r, e) == TAG_MAKER_NOTE ? n + MAKER_NOTE_OVERRUN : n);
        }
        return !failed;
    }
};

// The first value of a SHORT or LONG entry with the tag; -1 when none.
int64_t dir_uint(const TiffReader *r, const IfdView &d, uint16_t tag) {
    for (uint32_t i = 0; i < d.n; i++) {
        uint64_t e = tiff_entry_pos(d, i);
        if (tf16(r, e) != tag || tf32(r, e + 4) < 1) continue;
        uint16_t type = tf16(r, e + 2);
        if (type == TT_SHORT) return tf16(r, e + 8);
        if (type == TT_LONG) return tf32(r, e + 8);
    }
    return -1;
}

ByteView dir_value(const TiffReader *r, const IfdView &d, uint16_t tag) {
    for (uint32_t i = 0; i < d.n; i++) {
        uint64_t e = tiff_entry_pos(d, i), n;
        if (tf16(r, e) != tag) continue;
        const unsigned char *v = tfval(r, e, &n);
        return v ? ByteView{v, static_cast<std::size_t>(n)} : ByteView{};
    }
    return {};
}

// The first entry with the tag that has a pointer's type and count; its
// target is not looked at.
bool pointer_entry(const TiffReader *r, const IfdView &d, uint16_t tag, uint64_t *entry) {
    for (uint32_t i = 0; i < d.n; i++) {
        uint64_t e = tiff_entry_pos(d, i);
        uint16_t type = tf16(r, e + 2);
        if (tf16(r, e) != tag || (type != TT_LONG && type != TT_SLONG && type != TT_IFD) || tf32(r, e + 4) != 1)
            continue;
        *entry = e;
        return true;
    }
    return false;
}

// A file larger than the arena: its directories and their values read
// into the arena as one TIFF block of their own, every offset in them
// rewritten to where the bytes now lie. Values that do not lie in the file
// or find no room get an offset past the block, which the readers pass
// over. Only the directories the model and the report read are taken.
struct Gatherer {
    unsigned char *buf;  // the block, ARENA_SIZE bytes of room
    const FileRead &read;
    uint64_t size;     // of the file
    TiffReader r;      // over the block being built
    std::size_t pos;   // its end
    bool failed = false;

    void put32(uint64_t at, uint32_t v) {
        if (r.little_endian) put_le32(buf + at, v);
        else put_be32(buf + at, v);
    }
    // Copies [off, off + n) of the file to the end of the block; its block
    // offset, or 0 when it does not lie in the file or find room.
    uint64_t take(uint64_t off, uint64_t n) {
        if (failed || off > size || n > size - off || n > ARENA_SIZE - pos) return 0;
        if (!read(buf + pos, off, static_cast<std::size_t>(n))) {
            failed = true;
            return 0;
        }
        uint64_t at = pos;
        pos += static_cast<std::size_t>(n + (n & 1));  // values start on a word boundary
        if (pos > ARENA_SIZE) pos = ARENA_SIZE;
        return at;
    }
    // The directory at file offset off, with its values; its block offset,
    // or 0. Its link is left 0; the file's, when asked for, in *link.
    uint64_t dir(uint64_t off, uint64_t *link = nullptr) {
        unsigned char count[2], next[4];
        if (failed || off + 2 > size || !read(count, off, 2)) return 0;
        uint32_t n = r.little_endian ? get_le16(count) : get_be16(count);
        uint64_t link_at = off + 2 + 12 * uint64_t{n};
        if (link && link_at + 4 <= size && read(next, link_at, 4))
            *link = r.little_endian ? get_le32(next) : get_be32(next);
        if (n > MAX_IFD_ENTRIES) n = MAX_IFD_ENTRIES;
        uint64_t at = take(off, 2 + 12 * uint64_t{n});
        if (!at || ARENA_SIZE - pos < 4) return 0;
        if (r.little_endian) put_le16(buf + at, static_cast<uint16_t>(n));
        else put_be16(buf + at, n);
        put32(pos, 0);
        pos += 4;
        r.len = pos;
        for (uint32_t i = 0; i < n; i++) {
            uint64_t e = at + 2 + 12 * uint64_t{i};
            uint64_t len = uint64_t{tf32(&r, e + 4)} * tiff_elem_size(tf16(&r, e + 2));
            if (len <= 4) continue;
            uint64_t v = tf32(&r, e + 8);
            uint64_t keep = tf16(&r, e) == TAG_MAKER_NOTE && v + len + MAKER_NOTE_OVERRUN <= size ? MAKER_NOTE_OVERRUN : 0;
            uint64_t moved = take(v, len + keep);
            put32(e + 8, moved ? static_cast<uint32_t>(moved) : UINT32_MAX);
            r.len = pos;
        }
        return at;
    }
    // The sub-directory an entry of the block points to, gathered and the
    // entry pointed at it. The file offset comes from the entry as read.
    void follow(uint64_t entry) {
        uint64_t at = dir(tf32(&r, entry + 8));
        put32(entry + 8, at ? static_cast<uint32_t>(at) : UINT32_MAX);
    }
};

bool file_ifd0(ByteView file, TiffReader *r, IfdView *d0) {
    return tiff_init(r, file.data(), file.size()) && tiff_dir(r, tf32(r, 4), d0);
}

}  // namespace

TiffHead tiff_head(const unsigned char *p, std::size_t n) {
    if (n < 4) return TiffHead::none;
    bool ii = p[0] == 'I' && p[1] == 'I' && p[3] == 0, mm = p[0] == 'M' && p[1] == 'M' && p[2] == 0;
    unsigned magic = ii ? p[2] : mm ? p[3] : 0;
    if (magic == 42) return TiffHead::classic;
    if (magic == 43) return TiffHead::big;
    return TiffHead::none;
}

bool tiff_fetch_metadata(const unsigned char *file, const Fetch &fetch, std::size_t size) {
    Fetcher f{fetch, TiffReader{file, size, 1}};
    f.get(0, 8);
    if (f.failed) return false;
    IfdView d0, sub;
    if (!tiff_init(&f.r, file, size) || !f.dir(tf32(&f.r, 4), &d0)) return !f.failed;
    if (uint64_t t = tiff_find_pointer(&f.r, d0, TAG_EXIF_IFD)) f.dir(t, &sub);
    if (uint64_t t = tiff_gps_dir(&f.r, d0)) f.dir(t, &sub);
    uint64_t link = tiff_dir_link(&f.r, d0);
    if (link && link != d0.off && f.dir(link, &sub)) {
        int64_t at = dir_uint(&f.r, sub, TAG_THUMB_OFFSET), n = dir_uint(&f.r, sub, TAG_THUMB_LENGTH);
        if (at > 0 && n > 0) f.get(static_cast<uint64_t>(at), static_cast<uint64_t>(n));
    }
    return !f.failed;
}

bool tiff_gather(unsigned char *buf, const FileRead &read, std::size_t size, std::size_t *block_len) {
    constexpr std::size_t HEAD = 8;
    *block_len = 0;
    if (!read(buf, 0, HEAD)) return false;
    Gatherer g{buf, read, size, TiffReader{buf, HEAD, 1}, HEAD};
    if (!tiff_init(&g.r, buf, HEAD)) return true;
    uint64_t ifd0_off = tf32(&g.r, 4), ifd1 = 0;
    uint64_t ifd0 = g.dir(ifd0_off, &ifd1);
    g.put32(4, static_cast<uint32_t>(ifd0));
    IfdView d0, exif;
    if (ifd0 && tiff_dir(&g.r, ifd0, &d0)) {
        // The GPS directory where tiff_gps_dir looks: IFD0, else Exif.
        uint64_t e, exif_at;
        if (pointer_entry(&g.r, d0, TAG_EXIF_IFD, &e)) g.follow(e);
        if (pointer_entry(&g.r, d0, TAG_GPS_IFD, &e)) {
            g.follow(e);
        } else if ((exif_at = tiff_find_pointer(&g.r, d0, TAG_EXIF_IFD)) && tiff_dir(&g.r, exif_at, &exif) &&
                   pointer_entry(&g.r, exif, TAG_GPS_IFD, &e)) {
            g.follow(e);
        }
        if (ifd1 && ifd1 != ifd0_off) {
            uint64_t at = g.dir(ifd1);
            g.put32(tiff_entry_pos(d0, d0.n), static_cast<uint32_t>(at));
            IfdView d1;
            if (at && tiff_dir(&g.r, at, &d1)) {
                int64_t thumb = dir_uint(&g.r, d1, TAG_THUMB_OFFSET), n = dir_uint(&g.r, d1, TAG_THUMB_LENGTH);
                uint64_t moved = thumb > 0 && n > 0 ? g.take(static_cast<uint64_t>(thumb), static_cast<uint64_t>(n)) : 0;
                for (uint32_t i = 0; i < d1.n && moved; i++) {
                    uint64_t x = tiff_entry_pos(d1, i);
                    if (tf16(&g.r, x) == TAG_THUMB_OFFSET && tf16(&g.r, x + 2) == TT_LONG) g.put32(x + 8, static_cast<uint32_t>(moved));
                }
            }
        }
    }
    *block_len = g.pos;
    return !g.failed;
}

bool tiff_file_dims(ByteView file, ImageDims *out) {
    TiffReader r;
    IfdView d0;
    *out = ImageDims{0, 0};
    if (!file_ifd0(file, &r, &d0)) return false;
    int64_t w = dir_uint(&r, d0, TAG_IMAGE_WIDTH), h = dir_uint(&r, d0, TAG_IMAGE_LENGTH);
    if (w <= 0 || h <= 0) return false;
    *out = ImageDims{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    return true;
}

TiffFileBlocks tiff_file_blocks(ByteView file) {
    TiffReader r;
    IfdView d0;
    if (!file_ifd0(file, &r, &d0)) return {};
    return TiffFileBlocks{dir_value(&r, d0, TAG_XMP_PACKET), dir_value(&r, d0, TAG_IPTC_NAA),
                          dir_value(&r, d0, TAG_PHOTOSHOP_RESOURCES)};
}

}  // namespace ravelin
