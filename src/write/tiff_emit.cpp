// The TIFF/EXIF block writer: a model's IFD0, Exif and GPS lists as one
// little-endian TIFF block.
#include <cstring>

#include "write/write.h"

namespace ravelin {

Patch s_patches[MAX_PATCHES];
int32_t s_npatch;

namespace {

// A value occupies exactly its size: the stored bytes, zero-filled where the
// entry holds fewer (a value that was missing in the source block).
void put_value(unsigned char *dst, const IfdEntry *e, uint64_t size) {
    std::size_t n = e->len < size ? e->len : static_cast<std::size_t>(size);
    if (n) std::memcpy(dst, e->data, n);
    std::memset(dst + n, 0, static_cast<std::size_t>(size - n));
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

void write_dir(ByteBuf *out, const Dir &dir, uint32_t exif_off, uint32_t gps_off) {
    put_le16(out->data + dir.off, static_cast<uint16_t>(dir.n));
    for (int32_t i = 0; i < dir.n; i++) {
        std::size_t pos = dir.off + 2 + 12 * static_cast<std::size_t>(i);
        const IfdEntry *e = dir.items[i];
        tiff_write_entry(out, pos, e);
        // Only IFD0 keeps pointer entries, and only those that resolve.
        if (e->tag == TAG_EXIF_IFD) put_le32(out->data + pos + 8, exif_off);
        if (e->tag == TAG_GPS_IFD) put_le32(out->data + pos + 8, gps_off);
    }
    put_le32(out->data + dir.off + 2 + 12 * static_cast<std::size_t>(dir.n), 0);
}

// Largest block built: our own cap, well below what 32-bit value offsets
// address. A value the model does not hold is written as zeros of its
// declared size, so without it a lying count in a small file would build
// gigabytes of zeros; real EXIF blocks stay far below (a JPEG segment holds
// less than 64 KiB), and the report walks no PNG chunk larger either.
constexpr uint64_t MAX_BLOCK = uint64_t{1} << 26;

}  // namespace

uint64_t entry_size(const IfdEntry *e) {
    unsigned elem = tiff_elem_size(e->type);
    return elem ? uint64_t{elem} * e->count : e->len;
}

void tiff_write_entry(ByteBuf *out, std::size_t pos, const IfdEntry *e) {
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
    if (s_npatch < MAX_PATCHES) s_patches[s_npatch++] = Patch{pos + 8, e};
}

int32_t tiff_emit(ByteBuf *out, const IfdList *ifd0, const IfdList *exif, const IfdList *gps) {
    s_npatch = 0;
    Dir d0, dx, dg;  // about 12 KB of entry pointers
    auto not_pointer = [](const IfdEntry *e) { return !is_pointer(e->tag); };
    if (!collect(&dx, exif, not_pointer) || !collect(&dg, gps, not_pointer)) return 0;
    bool has_exif = dx.n > 0, has_gps = dg.n > 0;
    // A sub-directory pointer stays when its directory is written and its
    // value is the one 4-byte field an offset fits in; any other would
    // point into the block it was read from.
    bool fits = collect(&d0, ifd0, [=](const IfdEntry *e) {
        if (e->tag == TAG_EXIF_IFD) return has_exif && entry_size(e) == 4;
        if (e->tag == TAG_GPS_IFD) return has_gps && entry_size(e) == 4;
        return e->tag != TAG_INTEROP_IFD;
    });
    if (!fits) return 0;

    d0.off = 8;
    uint32_t end = d0.off + dir_bytes(d0.n);
    dx.off = has_exif ? end : 0;
    if (has_exif) end += dir_bytes(dx.n);
    dg.off = has_gps ? end : 0;
    if (has_gps) end += dir_bytes(dg.n);
    uint32_t head = end < TIFF_DATA_START ? TIFF_DATA_START : end;

    unsigned char *p = buf_reserve(out, head);
    if (!p) return 0;
    std::memset(p, 0, head);
    static constexpr unsigned char TIFF_HEADER[8] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    std::memcpy(p, TIFF_HEADER, sizeof TIFF_HEADER);
    write_dir(out, d0, dx.off, dg.off);
    if (has_exif) write_dir(out, dx, 0, 0);
    if (has_gps) write_dir(out, dg, 0, 0);

    // The value area, in registration order: IFD0, Exif, GPS, each by tag.
    // Every value starts at an even offset, as TIFF asks of value offsets,
    // and is followed by two zero bytes.
    for (int32_t i = 0; i < s_npatch; i++) {
        const Patch &pt = s_patches[i];
        uint64_t size = entry_size(pt.entry);
        uint64_t at = out->len + (out->len & 1);
        if (at + size + 2 > MAX_BLOCK) return 0;
        if (out->len & 1) buf_put8(out, 0);
        unsigned char *v = buf_reserve(out, static_cast<std::size_t>(size + 2));
        if (!v) return 0;
        put_value(v, pt.entry, size);
        v[size] = 0;
        v[size + 1] = 0;
        put_le32(out->data + pt.pos, static_cast<uint32_t>(at));
    }
    return 1;
}

}  // namespace ravelin
