// The TIFF/EXIF block writer: a model's IFD0, Exif and GPS lists as one
// little-endian TIFF block.
#include <cstring>

#include "write/write.h"

namespace ravelin {

namespace {

// A value occupies exactly its size: the stored bytes, zero-filled where the
// entry holds fewer (a value that was missing in the source block). The
// block is little-endian, so UTF-16 text held as a big-endian block stored
// it is turned round.
void put_value(unsigned char *dst, const IfdEntry *e, uint64_t size) {
    std::size_t n = e->len < size ? e->len : static_cast<std::size_t>(size);
    if (n) std::memcpy(dst, e->data, n);
    std::memset(dst + n, 0, static_cast<std::size_t>(size - n));
    if (e->big_endian && e->tag == TAG_USER_COMMENT) user_comment_to_le(dst, n);
}

// The entries of one directory as written: pointers this writer does not
// resolve left out, the rest in ascending tag order as TIFF requires.
struct Dir {
    const IfdEntry *items[MAX_WRITE_ENTRIES];
    int32_t n;
    uint32_t off;  // block offset of the directory; 0 when it is not written
};

// Bytes of a directory of n entries: count, entries, next-directory link.
constexpr uint32_t dir_bytes(int32_t n) { return 2 + 12 * static_cast<uint32_t>(n) + 4; }

// Fills dir from list with the entries keep() accepts, sorted by tag. A tag
// is written once (a file with two EXIF blocks repeats them): of entries
// sharing it the first in list order stays, the one get answers. Entries
// of no known type hold no value and are left out; readers drop a whole
// directory over one. False when more than MAX_WRITE_ENTRIES remain.
template <typename Keep>
bool collect(Dir *dir, const IfdList *list, Keep keep) {
    dir->n = 0;
    for (int32_t i = 0; i < list->count; i++) {
        const IfdEntry *e = &list->items[i];
        if (tiff_elem_size(e->type) == 0 || !keep(e)) continue;
        int32_t j = dir->n;
        while (j > 0 && dir->items[j - 1]->tag > e->tag) j--;
        if (j > 0 && dir->items[j - 1]->tag == e->tag) continue;
        if (dir->n == MAX_WRITE_ENTRIES) return false;
        std::memmove(&dir->items[j + 1], &dir->items[j],
                     sizeof dir->items[0] * static_cast<std::size_t>(dir->n - j));
        dir->items[j] = e;
        dir->n++;
    }
    return true;
}

bool is_pointer(uint16_t tag) {
    return tag == TAG_EXIF_IFD || tag == TAG_GPS_IFD || tag == TAG_INTEROP_IFD;
}

// Entries of IFD1 that locate data in the source block which the writer
// does not move: StripOffsets and StripByteCounts, TileOffsets and
// TileByteCounts, SubIFDs (an uncompressed thumbnail's), and pointers.
bool is_foreign_offset(uint16_t tag) {
    return tag == 0x0111 || tag == 0x0117 || tag == 0x0144 || tag == 0x0145 || tag == 0x014A ||
           is_pointer(tag);
}

void write_dir(ByteBuf *out, const Dir &dir, uint32_t exif_off, uint32_t gps_off, Patches *patches) {
    put_le16(out->data + dir.off, static_cast<uint16_t>(dir.n));
    for (int32_t i = 0; i < dir.n; i++) {
        std::size_t pos = dir.off + 2 + 12 * static_cast<std::size_t>(i);
        const IfdEntry *e = dir.items[i];
        tiff_write_entry(out, pos, e, patches);
        // Only IFD0 keeps pointer entries, and only those that resolve.
        if (e->tag == TAG_EXIF_IFD) put_le32(out->data + pos + 8, exif_off);
        if (e->tag == TAG_GPS_IFD) put_le32(out->data + pos + 8, gps_off);
    }
    put_le32(out->data + dir.off + 2 + 12 * static_cast<std::size_t>(dir.n), 0);
}

// Places the value of a pending entry at offset at (at or past the block's
// end, the gap zero-filled), followed by two zero bytes, and points the
// entry's value field to it. Readers ignore the two bytes; they stay because
// every block this writer has produced has them, so that the same model
// gives the same bytes from one version to the next (callers compare
// outputs, and so do our own golden tests). With overrun, the source bytes a MakerNote
// keeps come first in place of the zeros: its last value may end there.
bool place_at(ByteBuf *out, const Patch &pt, uint64_t at, bool overrun = false) {
    const IfdEntry *e = pt.entry;
    uint64_t size = entry_size(e);
    std::size_t more = overrun && e->len == size ? e->overrun : 0;
    std::size_t after = more > 2 ? more : 2;
    if (at + size + after > METADATA_BLOCK_MAX) return false;
    std::size_t gap = static_cast<std::size_t>(at - out->len);
    unsigned char *v = buf_reserve(out, gap + static_cast<std::size_t>(size) + after);
    if (!v) return false;
    std::memset(v, 0, gap);
    v += gap;
    put_value(v, e, size);
    std::memcpy(v + size, e->data + e->len, more);
    std::memset(v + size + more, 0, after - more);
    put_le32(out->data + pt.pos, static_cast<uint32_t>(at));
    return true;
}

// The next even offset: TIFF asks that value offsets be word-aligned.
constexpr uint64_t even(uint64_t at) { return at + (at & 1); }
uint64_t next_even(const ByteBuf *out) { return even(out->len); }

// Places the pending values from patches[from] on, in registration order.
bool place_all(ByteBuf *out, const Patches &patches, int32_t from, bool overrun) {
    for (int32_t i = from; i < patches.n; i++)
        if (!place_at(out, patches.items[i], next_even(out), overrun)) return false;
    return true;
}

// Places the pending values with the MakerNote's at its source offset: the
// values that fit before it go first, in order, then the MakerNote, then
// the others. Many maker notes count their inner offsets from the TIFF
// header, so they stay readable only where they were. False when the
// directories already pass that offset or out failed.
bool place_around(ByteBuf *out, const Patches &patches, const Patch &maker) {
    uint64_t at = maker.entry->source_offset;
    if (out->len > at) return false;
    bool later[MAX_PATCHES] = {};
    for (int32_t i = 0; i < patches.n; i++) {
        const Patch &pt = patches.items[i];
        if (pt.entry == maker.entry) continue;
        uint64_t v = next_even(out);
        if (v + entry_size(pt.entry) + 2 > at) later[i] = true;
        else if (!place_at(out, pt, v)) return false;
    }
    if (!place_at(out, maker, at, true)) return false;
    for (int32_t i = 0; i < patches.n; i++)
        if (later[i] && !place_at(out, patches.items[i], next_even(out))) return false;
    return true;
}

// The MakerNote among the pending values of the Exif directory, when it
// has a source offset to go back to; null otherwise.
const Patch *pending_maker_note(const Patches &patches, const Dir &exif) {
    for (int32_t i = 0; i < exif.n; i++) {
        const IfdEntry *e = exif.items[i];
        if (e->tag != TAG_MAKER_NOTE || !e->source_offset) continue;
        for (int32_t k = 0; k < patches.n; k++)
            if (patches.items[k].entry == e) return &patches.items[k];
    }
    return nullptr;
}

}  // namespace

uint64_t entry_size(const IfdEntry *e) {
    unsigned elem = tiff_elem_size(e->type);
    return elem ? uint64_t{elem} * e->count : e->len;
}

void tiff_write_entry(ByteBuf *out, std::size_t pos, const IfdEntry *e, Patches *patches) {
    unsigned char *p = out->data + pos;
    put_le16(p, e->tag);
    put_le16(p + 2, e->type);
    put_le32(p + 4, e->count);
    uint64_t size = entry_size(e);
    if (size <= 4) {
        put_value(p + 8, e, size);
        std::memset(p + 8 + size, 0, static_cast<std::size_t>(4 - size));
        return;
    }
    put_le32(p + 8, 0);
    if (patches->n < MAX_PATCHES) patches->items[patches->n++] = Patch{pos + 8, e};
}

namespace {

// Appends IFD1, its values and the thumbnail at the end of the block and
// links IFD0 to it, unless that would make the block longer than fit: the
// thumbnail is then left out, not the block.
bool put_ifd1(ByteBuf *out, const Thumbnail *thumb, std::size_t fit, const Dir &ifd0_dir, Patches *patches) {
    Dir ifd1_dir;
    bool has_jpeg = thumb->jpeg && thumb->len;
    bool fits = collect(&ifd1_dir, &thumb->ifd1, [=](const IfdEntry *e) {
        if (e->tag == TAG_THUMB_OFFSET || e->tag == TAG_THUMB_LENGTH) return has_jpeg;
        return !is_foreign_offset(e->tag);
    });
    if (!fits || ifd1_dir.n == 0) return true;
    // Where the block would end: the directory, each value after it at an
    // even offset with two zeros, then the thumbnail.
    uint64_t end = even(out->len) + dir_bytes(ifd1_dir.n);
    for (int32_t i = 0; i < ifd1_dir.n; i++) {
        uint64_t size = entry_size(ifd1_dir.items[i]);
        if (size > 4) end = even(end) + size + 2;
    }
    if (has_jpeg) end = even(end) + thumb->len;
    if (end > (fit < METADATA_BLOCK_MAX ? fit : METADATA_BLOCK_MAX)) return true;

    std::size_t pad = out->len & 1;
    unsigned char *p = buf_reserve(out, pad + dir_bytes(ifd1_dir.n));
    if (!p) return false;
    if (pad) p[0] = 0;
    ifd1_dir.off = static_cast<uint32_t>(out->len - dir_bytes(ifd1_dir.n));
    patches->n = 0;  // the other directories' values are placed already
    write_dir(out, ifd1_dir, 0, 0, patches);
    if (!place_all(out, *patches, 0, false)) return false;
    if (has_jpeg) {
        pad = out->len & 1;
        unsigned char *j = buf_reserve(out, pad + thumb->len);
        if (!j) return false;
        if (pad) j[0] = 0;
        std::memcpy(j + pad, thumb->jpeg, thumb->len);
        auto at = static_cast<uint32_t>(out->len - thumb->len);
        // JPEGInterchangeFormat becomes a LONG offset to the new place.
        for (int32_t i = 0; i < ifd1_dir.n; i++) {
            if (ifd1_dir.items[i]->tag != TAG_THUMB_OFFSET) continue;
            unsigned char *e = out->data + ifd1_dir.off + 2 + 12 * static_cast<std::size_t>(i);
            put_le16(e + 2, TT_LONG);
            put_le32(e + 4, 1);
            put_le32(e + 8, at);
        }
    }
    put_le32(out->data + ifd0_dir.off + 2 + 12 * static_cast<std::size_t>(ifd0_dir.n), ifd1_dir.off);
    return true;
}

}  // namespace

int32_t tiff_emit(ByteBuf *out, const IfdList *ifd0, const IfdList *exif, const IfdList *gps,
                  const Thumbnail *thumb, std::size_t fit, bool keep_maker_note) {
    Patches patches;  // about 24 KB
    patches.n = 0;
    Dir ifd0_dir, exif_dir, gps_dir;  // about 12 KB of entry pointers
    auto not_pointer = [](const IfdEntry *e) { return !is_pointer(e->tag); };
    if (!collect(&exif_dir, exif, not_pointer) || !collect(&gps_dir, gps, not_pointer)) return 0;
    bool has_exif = exif_dir.n > 0, has_gps = gps_dir.n > 0;
    // A sub-directory pointer stays when its directory is written and its
    // value is the one 4-byte field an offset fits in; any other would
    // point into the block it was read from.
    bool fits = collect(&ifd0_dir, ifd0, [=](const IfdEntry *e) {
        if (e->tag == TAG_EXIF_IFD) return has_exif && entry_size(e) == 4;
        if (e->tag == TAG_GPS_IFD) return has_gps && entry_size(e) == 4;
        return e->tag != TAG_INTEROP_IFD;
    });
    if (!fits) return 0;

    ifd0_dir.off = 8;
    uint32_t end = ifd0_dir.off + dir_bytes(ifd0_dir.n);
    exif_dir.off = has_exif ? end : 0;
    if (has_exif) end += dir_bytes(exif_dir.n);
    gps_dir.off = has_gps ? end : 0;
    if (has_gps) end += dir_bytes(gps_dir.n);
    uint32_t head = end < TIFF_DATA_START ? TIFF_DATA_START : end;

    unsigned char *p = buf_reserve(out, head);
    if (!p) return 0;
    std::memset(p, 0, head);
    static constexpr unsigned char TIFF_HEADER[8] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    std::memcpy(p, TIFF_HEADER, sizeof TIFF_HEADER);
    write_dir(out, ifd0_dir, exif_dir.off, gps_dir.off, &patches);
    if (has_exif) write_dir(out, exif_dir, 0, 0, &patches);
    if (has_gps) write_dir(out, gps_dir, 0, 0, &patches);

    // The value area, in registration order: IFD0, Exif, GPS, each by tag.
    // Each is placed by place_at. A write that keeps the image data keeps
    // the MakerNote where it was, unless that would pass fit: then it moves
    // with the others.
    bool keep = keep_maker_note;
    const Patch *maker = keep ? pending_maker_note(patches, exif_dir) : nullptr;
    bool placed = maker && place_around(out, patches, *maker) && out->len <= fit;
    if (!placed) {
        if (out->failed) return 0;
        out->len = head;
        if (!place_all(out, patches, 0, keep)) return 0;
    }
    if (thumb && !put_ifd1(out, thumb, fit, ifd0_dir, &patches)) return 0;
    return 1;
}

}  // namespace ravelin
