// Edits of an EXIF block as patches of the bytes the file holds. The block
// is copied as it is, in its own byte order, and only what the edit changed
// is written: a value over its old bytes when it fits there, else at the
// end; a directory that gains entries anew at the end, one that only loses
// entries shrunk where it stands. Everything the model does not describe
// (IFD1 and its thumbnail, the Interoperability directory, maker notes and
// whatever their offsets reach, private directories) stays at its offset,
// so every offset counted from the TIFF header still reads right. Bytes the
// edit leaves unused are zeroed, so a removed value cannot be read back.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "write/write.h"

namespace ravelin {

namespace {

struct Span {
    uint64_t at, len;
};

// A growing list of spans on the heap: the patcher runs on small stacks.
struct SpanList {
    Span *items = nullptr;
    int32_t count = 0, cap = 0;
    bool failed = false;
    SpanList() = default;
    SpanList(const SpanList &) = delete;
    SpanList &operator=(const SpanList &) = delete;
    ~SpanList() { std::free(items); }
    void add(uint64_t at, uint64_t len) {
        if (len == 0 || failed) return;
        if (count == cap) {
            int32_t n = cap ? cap * 2 : 64;
            void *p = cap < INT32_MAX / 2 ? std::realloc(items, sizeof(Span) * static_cast<std::size_t>(n)) : nullptr;
            if (!p) {
                failed = true;
                return;
            }
            items = static_cast<Span *>(p);
            cap = n;
        }
        items[count++] = Span{at, len};
    }
};

constexpr uint64_t dir_size(uint64_t n) { return 2 + 12 * n + 4; }

// One entry of a directory as it will be written: its 12 bytes in the
// block's order.
struct Item {
    uint16_t tag;
    uint32_t index;  // the source entry's index, or past them for a new entry: keeps sorting stable
    unsigned char raw[12];
};

struct Items {
    Item *items = nullptr;
    uint32_t count = 0;
    Items() = default;
    Items(const Items &) = delete;
    Items &operator=(const Items &) = delete;
    ~Items() { std::free(items); }
    bool alloc(uint64_t n) {
        items = static_cast<Item *>(std::malloc(sizeof(Item) * (n ? n : 1)));
        return items != nullptr;
    }
};

// A sub-directory pointer of IFD0 and where its directory ends up.
struct PointerFix {
    uint16_t tag;
    uint64_t src_entry;  // its entry in the source IFD0; 0 when it has none
    uint64_t target;     // the directory's offset in the output; 0 when it is gone
};

struct BlockPatch {
    const Model *m;
    uint16_t origin;
    bool primary;    // entries the library made go into this block
    TiffReader src;  // the block as the file holds it
    ByteBuf *out;    // the block being written
    SpanList dead;   // bytes no longer used, zeroed at the end unless still reached
    bool too_big = false;  // the block would pass METADATA_BLOCK_MAX
    uint64_t append_from = 0;  // appended bytes start no earlier than this

    bool le() const { return src.little_endian != 0; }
    void put16(unsigned char *p, uint16_t v) const { le() ? put_le16(p, v) : put_be16(p, v); }
    void put32(unsigned char *p, uint32_t v) const { le() ? put_le32(p, v) : put_be32(p, v); }

    // Appends n bytes at the next even offset; that offset, or 0 on failure.
    uint64_t append(const unsigned char *bytes, uint64_t n) {
        if (out->len < append_from) {
            std::size_t gap = static_cast<std::size_t>(append_from - out->len);
            unsigned char *z = buf_reserve(out, gap);
            if (!z) return 0;
            std::memset(z, 0, gap);
        }
        std::size_t pad = out->len & 1;
        if (out->len + pad + n > METADATA_BLOCK_MAX) {
            too_big = true;
            return 0;
        }
        unsigned char *p = buf_reserve(out, pad + static_cast<std::size_t>(n));
        if (!p) return 0;
        if (pad) *p++ = 0;
        if (n) std::memcpy(p, bytes, static_cast<std::size_t>(n));
        return out->len - n;
    }
};

// The value of a model entry in the block's order: the model holds numbers
// little-endian, and UTF-16 comment text in the order it was stored in.
bool value_bytes(const BlockPatch &pt, const IfdEntry *e, uint64_t size, ByteBuf *v) {
    unsigned char *p = buf_reserve(v, static_cast<std::size_t>(size));
    if (!p) return false;
    std::size_t n = e->len < size ? e->len : static_cast<std::size_t>(size);
    if (n) std::memcpy(p, e->data, n);
    std::memset(p + n, 0, static_cast<std::size_t>(size - n));
    if (!pt.le()) tiff_swap_values(p, n, e->type, e->count);
    if (e->tag == TAG_USER_COMMENT && (e->big_endian != 0) == pt.le()) user_comment_to_le(p, n);
    return true;
}

// Where the source entry at e keeps an out-of-line value inside the block.
bool value_span(const TiffReader *r, uint64_t e, Span *s) {
    uint64_t size;
    const unsigned char *v = tfval(r, e, &size);
    if (!v || size <= 4) return false;
    *s = Span{static_cast<uint64_t>(v - r->data), size};
    return true;
}

// The 12 bytes of a model entry, its value inline or placed: over the old
// value's bytes (old, when given) when it fits there, else at the end.
bool entry_bytes(BlockPatch &pt, const IfdEntry *e, const Span *old, unsigned char raw[12]) {
    uint64_t size = entry_size(e);
    // A value the model does not hold whole (another file's lying count)
    // would be written as zeros of its declared size: gigabytes from a
    // small file.
    if (size > METADATA_BLOCK_MAX - pt.out->len) {
        pt.too_big = true;
        return false;
    }
    ByteBuf v{};
    ByteBufGuard g{&v};
    if (!value_bytes(pt, e, size, &v)) return false;
    pt.put16(raw, e->tag);
    pt.put16(raw + 2, e->type);
    pt.put32(raw + 4, e->count);
    std::memset(raw + 8, 0, 4);
    if (size <= 4) {
        std::memcpy(raw + 8, v.data, static_cast<std::size_t>(size));
        if (old) pt.dead.add(old->at, old->len);
        return true;
    }
    if (old && size <= old->len) {
        unsigned char *at = pt.out->data + old->at;
        std::memcpy(at, v.data, static_cast<std::size_t>(size));
        std::memset(at + size, 0, static_cast<std::size_t>(old->len - size));
        pt.put32(raw + 8, static_cast<uint32_t>(old->at));
        return true;
    }
    uint64_t at = pt.append(v.data, size);
    if (!at) return false;
    if (old) pt.dead.add(old->at, old->len);
    pt.put32(raw + 8, static_cast<uint32_t>(at));
    return true;
}

bool is_pointer_tag(uint16_t tag) { return tag == TAG_EXIF_IFD || tag == TAG_GPS_IFD || tag == TAG_INTEROP_IFD; }

// The model entry of list read from the entry at pos of this block.
bool in_model(const BlockPatch &pt, const IfdList *list, uint64_t pos) {
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i].origin == pt.origin && list->items[i].entry_pos == pos) return true;
    return false;
}

// Appends a directory of the items, sorted by tag, with the link.
// Entries of no known type go last, in their order: readers give up on a
// directory at such an entry, so one that stood at the end of its
// directory must not come first.
uint64_t append_dir(BlockPatch &pt, Items &it, uint32_t link) {
    auto key = [&pt](const Item &x) {
        uint16_t type = pt.le() ? get_le16(x.raw + 2) : get_be16(x.raw + 2);
        return tiff_elem_size(type) ? uint64_t{x.tag} << 32 | x.index : uint64_t{1} << 48 | x.index;
    };
    std::sort(it.items, it.items + it.count, [&key](const Item &a, const Item &b) { return key(a) < key(b); });
    ByteBuf d{};
    ByteBufGuard g{&d};
    unsigned char *p = buf_reserve(&d, static_cast<std::size_t>(dir_size(it.count)));
    if (!p) return 0;
    pt.put16(p, static_cast<uint16_t>(it.count));
    for (uint32_t i = 0; i < it.count; i++) std::memcpy(p + 2 + 12 * i, it.items[i].raw, 12);
    pt.put32(p + 2 + 12 * it.count, link);
    return pt.append(d.data, d.len);
}

struct DirResult {
    uint64_t off = 0;       // the directory in the output; 0 when it is gone
    uint64_t link_pos = 0;  // its next-directory link
};

// One directory of the block (at src_off, 0 for none) made to hold what
// the model's list holds of it. Sub-directory pointers of IFD0 follow fixes.
bool patch_dir(BlockPatch &pt, uint64_t src_off, const IfdList *list, const PointerFix *fixes, int nfix,
               bool drop_when_empty, DirResult *res) {
    const TiffReader *r = &pt.src;
    IfdView d{};
    bool have = src_off && tiff_dir(r, src_off, &d);
    // Entries that lie inside the block: the read ones, and past the read
    // cap those the model does not know, which are kept as they are.
    uint32_t present = 0;
    if (have) {
        uint64_t fit = (r->len - d.off - 2) / 12;
        present = d.declared < fit ? d.declared : static_cast<uint32_t>(fit);
    }
    Items it;
    if (!it.alloc(uint64_t{present} + static_cast<uint64_t>(list->count) + nfix)) return false;
    // removed[i]: the source entry at i is no longer in the model.
    auto *removed = static_cast<bool *>(std::calloc(present ? present : 1, sizeof(bool)));
    if (!removed) return false;
    struct Free {
        bool *p;
        ~Free() { std::free(p); }
    } free_removed{removed};
    bool shape = false;   // entries are removed or added: the directory is written anew
    bool growth = false;  // entries are added

    // Source entries: kept, changed (paired below) or removed.
    for (uint32_t i = 0; i < present; i++) {
        uint64_t pos = tiff_entry_pos(d, i);
        const PointerFix *fix = nullptr;
        bool replaced = false;  // an unusable pointer of a directory written now
        for (int k = 0; k < nfix; k++) {
            if (fixes[k].src_entry == pos) fix = &fixes[k];
            replaced |= !fixes[k].src_entry && fixes[k].target && fixes[k].tag == tf16(r, pos);
        }
        bool keep = fix ? fix->target != 0 : !replaced && (i >= d.n || in_model(pt, list, pos));
        if (!keep) {
            removed[i] = true;
            continue;
        }
        Item &x = it.items[it.count++];
        x.tag = tf16(r, pos);
        x.index = i;
        std::memcpy(x.raw, r->data + pos, 12);
        if (fix) pt.put32(x.raw + 8, static_cast<uint32_t>(fix->target));
    }
    // The model's own entries go into the first block, each tag once.
    if (pt.primary) {
        for (int32_t j = 0; j < list->count; j++) {
            const IfdEntry *e = &list->items[j];
            if (e->origin != 0 || tiff_elem_size(e->type) == 0 || is_pointer_tag(e->tag)) continue;
            bool dup = false;
            for (int32_t k = 0; k < j && !dup; k++)
                dup = list->items[k].origin == 0 && list->items[k].tag == e->tag;
            if (dup) continue;
            // A changed value: the removed source entry of the tag, whose
            // place (and value bytes) it takes.
            int64_t pair = -1;
            for (uint32_t i = 0; i < present && pair < 0; i++)
                if (removed[i] && tf16(r, tiff_entry_pos(d, i)) == e->tag) pair = i;
            Item x{e->tag, present + static_cast<uint32_t>(j), {}};
            Span old{}, *oldp = nullptr;
            if (pair >= 0) {
                removed[pair] = false;
                x.index = static_cast<uint32_t>(pair);
                if (value_span(r, tiff_entry_pos(d, static_cast<uint32_t>(pair)), &old)) oldp = &old;
            } else {
                growth = true;
            }
            if (!entry_bytes(pt, e, oldp, x.raw)) return false;
            it.items[it.count++] = x;
        }
    }
    for (int k = 0; k < nfix; k++) {
        if (fixes[k].src_entry || !fixes[k].target) continue;
        Item &x = it.items[it.count++];
        x.tag = fixes[k].tag;
        x.index = present + static_cast<uint32_t>(list->count) + static_cast<uint32_t>(k);
        pt.put16(x.raw, fixes[k].tag);
        pt.put16(x.raw + 2, TT_LONG);
        pt.put32(x.raw + 4, 1);
        pt.put32(x.raw + 8, static_cast<uint32_t>(fixes[k].target));
        growth = true;
    }
    for (uint32_t i = 0; i < present; i++) {
        if (!removed[i]) continue;
        shape = true;
        Span s;
        if (value_span(r, tiff_entry_pos(d, i), &s)) pt.dead.add(s.at, s.len);
    }
    shape |= growth;

    uint64_t old_end = have ? std::min<uint64_t>(d.off + dir_size(d.declared), r->len) : 0;
    if (drop_when_empty && it.count == 0) {
        if (have) pt.dead.add(d.off, old_end - d.off);
        return true;  // res->off stays 0
    }
    if (have && !shape) {
        // Same entries: changed values are in place; pointers may have moved.
        for (uint32_t i = 0; i < it.count; i++)
            std::memcpy(pt.out->data + tiff_entry_pos(d, it.items[i].index), it.items[i].raw, 12);
        res->off = d.off;
        res->link_pos = tiff_entry_pos(d, d.declared);
        return true;
    }
    uint32_t link = have ? tiff_dir_link(r, d) : 0;
    if (have && !growth) {
        // Only removals: the directory shrinks where it stands, so nothing
        // else moves (the entries keep their order).
        std::sort(it.items, it.items + it.count, [](const Item &a, const Item &b) { return a.index < b.index; });
        unsigned char *p = pt.out->data + d.off;
        pt.put16(p, static_cast<uint16_t>(it.count));
        for (uint32_t i = 0; i < it.count; i++) std::memcpy(p + 2 + 12 * i, it.items[i].raw, 12);
        uint64_t link_pos = tiff_entry_pos(d, it.count);
        if (link_pos + 4 <= r->len) pt.put32(pt.out->data + link_pos, link);
        uint64_t tail = link_pos + 4;
        if (tail < old_end) std::memset(pt.out->data + tail, 0, static_cast<std::size_t>(old_end - tail));
        res->off = d.off;
        res->link_pos = link_pos;
        return true;
    }
    uint64_t at = append_dir(pt, it, link);
    if (!at) return false;
    if (have) pt.dead.add(d.off, old_end - d.off);
    res->off = at;
    res->link_pos = at + 2 + 12 * uint64_t{it.count};
    return true;
}

// IFD1 of another file (a copy writes the target's thumbnail) in place of
// the block's own, or none: the old directory, its values and thumbnail
// are dead, the link goes to the new one.
bool replace_thumbnail(BlockPatch &pt, uint64_t link_pos) {
    const TiffReader *r = &pt.src;
    if (link_pos + 4 > pt.out->len) return true;  // IFD0 ends at the block's end: no IFD1 to link
    unsigned char *link = pt.out->data + link_pos;
    uint64_t old = pt.le() ? get_le32(link) : get_be32(link);
    IfdView d;
    if (old && old < r->len && tiff_dir(r, old, &d)) {
        pt.dead.add(d.off, std::min<uint64_t>(dir_size(d.declared), r->len - d.off));
        int64_t at = -1, n = -1;
        for (uint32_t i = 0; i < d.n; i++) {
            uint64_t e = tiff_entry_pos(d, i);
            Span s;
            if (value_span(r, e, &s)) pt.dead.add(s.at, s.len);
            uint16_t tag = tf16(r, e), type = tf16(r, e + 2);
            uint32_t v = type == TT_SHORT ? tf16(r, e + 8) : tf32(r, e + 8);
            if (tag == TAG_THUMB_OFFSET && at < 0) at = v;
            if (tag == TAG_THUMB_LENGTH && n < 0) n = v;
        }
        if (at > 0 && n > 0 && static_cast<uint64_t>(at) < r->len)
            pt.dead.add(static_cast<uint64_t>(at), std::min<uint64_t>(static_cast<uint64_t>(n), r->len - at));
    }
    const Thumbnail &t = pt.m->thumb;
    uint64_t ifd1 = 0;
    if (t.ifd1.count) {
        Items it;
        if (!it.alloc(static_cast<uint64_t>(t.ifd1.count))) return false;
        bool jpeg = t.jpeg && t.len;
        uint64_t jpeg_at = jpeg ? pt.append(t.jpeg, t.len) : 0;
        if (jpeg && !jpeg_at) return false;
        for (int32_t j = 0; j < t.ifd1.count; j++) {
            const IfdEntry *e = &t.ifd1.items[j];
            // Strips, tiles and sub-directories lie in the other file's block.
            bool foreign = e->tag == 0x0111 || e->tag == 0x0117 || e->tag == 0x0144 || e->tag == 0x0145 ||
                           e->tag == 0x014A || is_pointer_tag(e->tag);
            bool thumb_tag = e->tag == TAG_THUMB_OFFSET || e->tag == TAG_THUMB_LENGTH;
            if (foreign || tiff_elem_size(e->type) == 0 || (thumb_tag && !jpeg)) continue;
            Item &x = it.items[it.count++];
            x.tag = e->tag;
            x.index = static_cast<uint32_t>(j);
            if (!entry_bytes(pt, e, nullptr, x.raw)) return false;
            if (e->tag == TAG_THUMB_OFFSET) {
                pt.put16(x.raw + 2, TT_LONG);
                pt.put32(x.raw + 4, 1);
                pt.put32(x.raw + 8, static_cast<uint32_t>(jpeg_at));
            }
        }
        if (it.count && !(ifd1 = append_dir(pt, it, 0))) return false;
    }
    pt.put32(pt.out->data + link_pos, static_cast<uint32_t>(ifd1));
    return true;
}

// Every span the written block still reaches through the directories the
// library knows: IFD0, Exif, GPS, Interoperability and IFD1, their entries'
// values, the thumbnail, and the bytes a maker note may run over.
void reached(const unsigned char *data, uint64_t len, SpanList *live, uint64_t *dirs_end = nullptr) {
    TiffReader r;
    if (!tiff_init(&r, data, len)) return;
    live->add(0, 8);
    // IFD0, Exif, GPS (from IFD0 or Exif), Interoperability and IFD1, and
    // a few more for repeated pointers.
    constexpr int MAX_REACHED = 8;
    uint64_t dirs[MAX_REACHED] = {tf32(&r, 4)};
    int ndirs = 1;
    for (int k = 0; k < ndirs; k++) {
        IfdView d;
        if (!dirs[k] || !tiff_dir(&r, dirs[k], &d)) continue;
        live->add(d.off, std::min<uint64_t>(dir_size(d.declared), r.len - d.off));
        if (dirs_end && d.off + dir_size(d.n) > *dirs_end) *dirs_end = d.off + dir_size(d.n);
        int64_t at = -1, n = -1;
        for (uint32_t i = 0; i < d.n; i++) {
            uint64_t e = tiff_entry_pos(d, i), t;
            Span s;
            uint16_t tag = tf16(&r, e);
            if (value_span(&r, e, &s)) {
                bool maker = tag == TAG_MAKER_NOTE;
                live->add(s.at, maker ? std::min<uint64_t>(s.len + MAKER_NOTE_OVERRUN, r.len - s.at) : s.len);
            }
            bool sub = tag == TAG_EXIF_IFD || tag == TAG_GPS_IFD || tag == TAG_INTEROP_IFD;
            if (sub && ndirs < MAX_REACHED && tiff_pointer(&r, e, &t)) dirs[ndirs++] = t;
            uint32_t v = tf16(&r, e + 2) == TT_SHORT ? tf16(&r, e + 8) : tf32(&r, e + 8);
            if (tag == TAG_THUMB_OFFSET && at < 0) at = v;
            if (tag == TAG_THUMB_LENGTH && n < 0) n = v;
        }
        if (at > 0 && n > 0 && static_cast<uint64_t>(at) < r.len)
            live->add(static_cast<uint64_t>(at), std::min<uint64_t>(static_cast<uint64_t>(n), r.len - at));
        if (k == 0 && ndirs < MAX_REACHED) {
            uint64_t link = tiff_dir_link(&r, d);
            if (link && link != d.off) dirs[ndirs++] = link;
        }
    }
}

// Zeroes the dead bytes that nothing reached still uses.
bool bury(BlockPatch &pt) {
    SpanList live;
    reached(pt.out->data, pt.out->len, &live);
    if (live.failed || pt.dead.failed) return false;
    std::sort(live.items, live.items + live.count, [](const Span &a, const Span &b) { return a.at < b.at; });
    for (int32_t i = 0; i < pt.dead.count; i++) {
        uint64_t a = pt.dead.items[i].at, b = a + pt.dead.items[i].len;
        if (b > pt.src.len) b = pt.src.len;
        for (int32_t k = 0; k < live.count && a < b; k++) {
            uint64_t la = live.items[k].at, lb = la + live.items[k].len;
            if (lb <= a) continue;
            if (la >= b) break;
            if (la > a) std::memset(pt.out->data + a, 0, static_cast<std::size_t>(la - a));
            a = lb > a ? lb : a;
        }
        if (a < b) std::memset(pt.out->data + a, 0, static_cast<std::size_t>(b - a));
    }
    return true;
}

}  // namespace

Why patch_tiff(const Model *m, int32_t k, std::size_t fit, ByteBuf *out, bool *changed) {
    const TiffBlock &b = m->blocks.items[k];
    *changed = false;
    BlockPatch pt{m, static_cast<uint16_t>(k + 1), k == 0, {}, out, {}};
    IfdView d0;
    if (!tiff_init(&pt.src, b.data, b.len) || !tiff_dir(&pt.src, tf32(&pt.src, 4), &d0)) return Why::exif_build;
    buf_put(out, b.data, b.len);
    if (out->failed) return Why::no_memory;
    // A directory that runs past the block's end (its link, or entries cut
    // short) would read whatever is appended there: appended bytes start
    // after it, the gap zeroed, so it reads as it did (its link as none).
    {
        SpanList ignored;
        reached(b.data, b.len, &ignored, &pt.append_from);
    }

    uint64_t exif_entry = 0, gps_entry = 0, gps_in_exif = 0;
    uint64_t exif_off = tiff_find_pointer(&pt.src, d0, TAG_EXIF_IFD, &exif_entry);
    uint64_t gps_off = tiff_gps_dir(&pt.src, d0, &gps_entry, &gps_in_exif);
    if (!gps_off) gps_entry = 0;
    DirResult exif, gps, ifd0;
    auto failure = [&pt] { return pt.too_big ? Why::exif_size : Why::no_memory; };
    if (!patch_dir(pt, gps_off, &m->gps, nullptr, 0, true, &gps)) return failure();
    // A GPS pointer that stands in the Exif directory stays there, unless
    // that directory goes: then IFD0 takes it.
    const PointerFix in_exif = {TAG_GPS_IFD, gps_entry, gps.off};
    if (!patch_dir(pt, exif_off, &m->exif, &in_exif, gps_in_exif ? 1 : 0, true, &exif)) return failure();
    bool gps_moves = gps_in_exif && !exif.off;
    const PointerFix fixes[2] = {
        {TAG_EXIF_IFD, exif_off ? exif_entry : 0, exif.off},
        {TAG_GPS_IFD, gps_in_exif ? 0 : gps_entry, gps_in_exif && !gps_moves ? 0 : gps.off}};
    if (!patch_dir(pt, d0.off, &m->ifd0, fixes, 2, false, &ifd0)) return failure();
    if (ifd0.off != d0.off) pt.put32(out->data + 4, static_cast<uint32_t>(ifd0.off));
    if (pt.primary && m->thumb_replaced && !replace_thumbnail(pt, ifd0.link_pos)) return failure();
    if (out->failed) return Why::no_memory;
    if (!bury(pt)) return Why::no_memory;
    if (out->len > fit) return Why::exif_size;
    *changed = out->len != b.len || std::memcmp(out->data, b.data, b.len) != 0;
    return Why::ok;
}

}  // namespace ravelin
