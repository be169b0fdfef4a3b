// The TIFF structure reader: checked reads over a block left in place, and
// the copy of IFD0 and its Exif and GPS sub-directories into a model.
#include <cstdlib>
#include <cstring>

#include "decode/decode.h"

namespace ravelin {

namespace {

// The number a SHORT or LONG entry of count 1 holds (little-endian in the
// model), or -1 for any other entry.
int64_t single_uint(const IfdEntry &e) {
    TiffReader v{e.data, e.len, 1};
    if (e.count != 1) return -1;
    if (e.type == TT_SHORT && e.len >= 2) return tf16(&v, 0);
    if (e.type == TT_LONG && e.len >= 4) return tf32(&v, 0);
    return -1;
}

// Keeps up to MAKER_NOTE_OVERRUN bytes of the block that follow the value
// of e (already pushed) in its data, after its len bytes, counted against
// the cap of the model given. False when that cap is reached or memory runs
// out (the list's failed flag then set).
bool keep_overrun(const TiffReader *r, IfdEntry *e, IfdList *list, Model *cap) {
    uint64_t end = uint64_t{e->source_offset} + e->len;
    uint64_t n = end < r->len ? r->len - end : 0;
    if (n > MAKER_NOTE_OVERRUN) n = MAKER_NOTE_OVERRUN;
    if (n == 0) return true;
    if (cap && !model_take_entry_bytes(cap, static_cast<std::size_t>(n))) return false;
    auto *p = static_cast<unsigned char *>(std::realloc(e->data, e->len + n));
    if (!p) {
        list->failed = 1;
        return false;
    }
    std::memcpy(p + e->len, r->data + end, static_cast<std::size_t>(n));
    e->data = p;
    e->overrun = static_cast<uint8_t>(n);
    return true;
}

// IFD1 at off into the model's thumbnail, with the thumbnail's bytes. A
// thumbnail that does not lie inside the block is left out together with
// the two entries that point to it; the rest of the directory stays.
void read_thumbnail(const TiffReader *r, uint64_t off, Model *m) {
    Thumbnail *t = &m->thumb;
    IfdView d;
    if (tiff_dir(r, off, &d)) parse_ifd(r, d, &t->ifd1, m);
    int64_t at = -1, n = -1;
    for (int32_t i = t->ifd1.count - 1; i >= 0; i--) {  // the first of each counts
        const IfdEntry &e = t->ifd1.items[i];
        if (e.tag == TAG_THUMB_OFFSET) at = single_uint(e);
        if (e.tag == TAG_THUMB_LENGTH) n = single_uint(e);
    }
    bool inside = at > 0 && n > 0 && static_cast<uint64_t>(at + n) <= r->len;
    if (inside && model_take_entry_bytes(m, static_cast<std::size_t>(n))) {
        t->jpeg = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(n)));
        if (t->jpeg) {
            std::memcpy(t->jpeg, r->data + at, static_cast<std::size_t>(n));
            t->len = static_cast<std::size_t>(n);
            return;
        }
        t->failed = 1;
    }
    ifd_remove(&t->ifd1, TAG_THUMB_OFFSET);
    ifd_remove(&t->ifd1, TAG_THUMB_LENGTH);
}

}  // namespace

void tiff_swap_values(unsigned char *p, std::size_t len, uint16_t type, uint32_t count) {
    unsigned size = tiff_elem_size(type);
    if (size < 2) return;
    unsigned width = type == TT_RATIONAL || type == TT_SRATIONAL ? 4 : size;
    uint64_t n = len / size;
    if (n > count) n = count;
    for (uint64_t i = 0; i < n * size; i += width) {
        unsigned char *q = p + i;
        for (unsigned a = 0, b = width - 1; a < b; a++, b--) {
            unsigned char t = q[a];
            q[a] = q[b];
            q[b] = t;
        }
    }
}

int32_t tiff_init(TiffReader *r, const unsigned char *data, uint64_t len) {
    if (!data || len < 8) return 0;
    int32_t le;
    if (data[0] == 0x49 && data[1] == 0x49) {
        le = 1;
    } else if (data[0] == 0x4D && data[1] == 0x4D) {
        le = 0;
    } else {
        return 0;
    }
    TiffReader t{data, len, le};
    if (tf16(&t, 2) != 42) return 0;
    *r = t;
    return 1;
}

const unsigned char *tfval(const TiffReader *r, uint64_t e, uint64_t *size) {
    *size = 0;
    uint16_t type = tf16(r, e + 2);
    uint32_t count = tf32(r, e + 4);
    // A 32-bit count times an element size of at most 8 fits in 64 bits.
    uint64_t n = uint64_t{count} * tiff_elem_size(type);
    // Capped at the whole block: no value can be larger than that.
    if (n > r->len) n = r->len;
    if (n == 0) return nullptr;
    // TIFF stores values of up to 4 bytes in the entry itself.
    if (n <= 4) {
        *size = n;
        return r->data + e + 8;
    }
    uint64_t v = tf32(r, e + 8);
    if (v + n > r->len) return nullptr;
    *size = n;
    return r->data + v;
}

bool tiff_dir(const TiffReader *r, uint64_t off, IfdView *out) {
    if (off > r->len || r->len - off < 2) return false;
    uint32_t declared = tf16(r, off);
    uint64_t fit = (r->len - off - 2) / 12;
    uint32_t n = declared < MAX_IFD_ENTRIES ? declared : MAX_IFD_ENTRIES;
    if (n > fit) n = static_cast<uint32_t>(fit);
    *out = IfdView{off, declared, n, n < declared};
    return true;
}

uint32_t tiff_dir_link(const TiffReader *r, const IfdView &d) { return tf32(r, tiff_entry_pos(d, d.declared)); }

bool tiff_pointer(const TiffReader *r, uint64_t e, uint64_t *target) {
    uint16_t type = tf16(r, e + 2);
    if ((type != TT_LONG && type != TT_SLONG && type != TT_IFD) || tf32(r, e + 4) != 1) return false;
    uint64_t t = tf32(r, e + 8);
    if (t < 8 || t + 2 > r->len) return false;
    *target = t;
    return true;
}

uint64_t tiff_find_pointer(const TiffReader *r, const IfdView &d, uint16_t tag, uint64_t *entry) {
    for (uint32_t i = 0; i < d.n; i++) {
        uint64_t e = tiff_entry_pos(d, i), t;
        if (tf16(r, e) != tag || !tiff_pointer(r, e, &t)) continue;
        if (entry) *entry = e;
        return t;
    }
    return 0;
}

uint64_t tiff_gps_dir(const TiffReader *r, const IfdView &d0, uint64_t *entry, uint64_t *exif) {
    if (exif) *exif = 0;
    if (uint64_t t = tiff_find_pointer(r, d0, TAG_GPS_IFD, entry)) return t;
    IfdView e;
    uint64_t at = tiff_find_pointer(r, d0, TAG_EXIF_IFD);
    if (!at || !tiff_dir(r, at, &e)) return 0;
    uint64_t t = tiff_find_pointer(r, e, TAG_GPS_IFD, entry);
    if (t && exif) *exif = at;
    return t;
}

int32_t parse_ifd(const TiffReader *r, const IfdView &d, IfdList *list, Model *cap, uint16_t origin) {
    for (uint32_t i = 0; i < d.n; i++) {
        uint64_t e = tiff_entry_pos(d, i);
        uint64_t size;
        const unsigned char *val = tfval(r, e, &size);
        if (cap && !model_take_entry_bytes(cap, static_cast<std::size_t>(size))) return 0;
        IfdEntry *ent = ifd_push(list, tf16(r, e), tf16(r, e + 2), tf32(r, e + 4), val,
                                 static_cast<std::size_t>(size));
        if (!ent) return 0;
        ent->big_endian = r->little_endian ? 0 : 1;
        ent->origin = origin;
        ent->entry_pos = static_cast<uint32_t>(e);
        if (size > 4) ent->source_offset = tf32(r, e + 8);
        if (ent->tag == TAG_MAKER_NOTE && size > 4 && !keep_overrun(r, ent, list, cap)) return 0;
        if (!r->little_endian && ent->len) tiff_swap_values(ent->data, ent->len, ent->type, ent->count);
    }
    return d.incomplete ? 0 : 1;
}

bool model_from_tiff(Model *model, const unsigned char *data, uint64_t len, uint16_t origin) {
    TiffReader r;
    IfdView d0;
    if (!tiff_init(&r, data, len) || !tiff_dir(&r, tf32(&r, 4), &d0)) return false;
    model->has_tiff = 1;
    parse_ifd(&r, d0, &model->ifd0, model, origin);
    // The pointers of this block's IFD0, each of them once: a repeated
    // one (after the first usable) stays a plain entry, so that a small
    // block cannot make the model parse one directory hundreds of times.
    IfdView sub;
    uint64_t t = tiff_find_pointer(&r, d0, TAG_EXIF_IFD);
    if (t && !model->too_large && tiff_dir(&r, t, &sub)) parse_ifd(&r, sub, &model->exif, model, origin);
    t = tiff_gps_dir(&r, d0);
    if (t && !model->too_large && tiff_dir(&r, t, &sub)) parse_ifd(&r, sub, &model->gps, model, origin);
    // The link that follows IFD0's entries (0 past the block's end) leads
    // to IFD1; one back to IFD0 itself is no thumbnail directory.
    uint64_t link = tiff_dir_link(&r, d0);
    if (link && link != d0.off && link + 2 <= len && !model->too_large && model->thumb.ifd1.count == 0 &&
        !model->thumb.jpeg)
        read_thumbnail(&r, link, model);
    return true;
}

}  // namespace ravelin
