// The metadata model's lists and their release.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"

namespace ravelin {

namespace {

// Copies len bytes into a new block; a zero-length value still owns one byte
// so that a stored element never has a null data pointer.
unsigned char *dup_block(const void *src, std::size_t len) {
    // A null return means only that memory ran out, because malloc is never asked for 0 bytes,
    // where it may return null. The pushes rely on this to tell failure from an empty value.
    auto *p = static_cast<unsigned char *>(std::malloc(len ? len : 1));
    if (p && len) std::memcpy(p, src, len);
    return p;
}

// Grows items to hold one more element: first capacity `first`, then twice
// the count. False (list unchanged) when memory runs out.
template <typename List>
bool list_grow(List *list, int32_t first) {
    // Spare slots are used first, including those a removal left behind. With first capacity 16,
    // the 1st push allocates 16 slots and the 17th doubles them to 32.
    if (list->count < list->cap) return true;
    // Past this count the doubling below would overflow int32_t.
    if (list->count > INT32_MAX / 2) return false;
    int32_t cap = list->count == 0 ? first : list->count * 2;
    // realloc may move the array, so an element pointer from an earlier push is good only until
    // the next one. The data blocks stay where they are.
    void *p = std::realloc(list->items, static_cast<std::size_t>(cap) * sizeof *list->items);
    if (!p) return false;
    list->items = static_cast<decltype(list->items)>(p);
    list->cap = cap;
    return true;
}

// Works for any list whose elements own a single block named data. The failed flag is left alone,
// so model_complete still reports an append lost before the list was emptied.
template <typename List>
void list_free(List *list) {
    for (int32_t i = 0; i < list->count; i++) std::free(list->items[i].data);
    std::free(list->items);
    list->items = nullptr;
    list->count = 0;
    list->cap = 0;
}

// Removes, in place and in order, every element `drop` selects; one pass,
// each kept element moved once. Returns how many went.
template <typename List, typename Pred>
int32_t list_remove_if(List *list, Pred drop) {
    // kept is the next slot to fill and never passes i, so no unread element is overwritten.
    // Dropping B from A B C moves C to slot 1, sets count to 2 and returns 1.
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; i++) {
        if (drop(list->items[i])) {
            std::free(list->items[i].data);
        } else {
            list->items[kept++] = list->items[i];
        }
    }
    int32_t removed = list->count - kept;
    list->count = kept;
    return removed;
}

}  // namespace

IfdEntry *ifd_push(IfdList *list, uint16_t tag, uint16_t type, uint32_t count,
                   const void *src, std::size_t len) {
    // The block is allocated before the element is taken, so a failure
    // leaves the list's elements exactly as they were.
    unsigned char *data = list_grow(list, 16) ? dup_block(src, len) : nullptr;
    if (!data) {
        list->failed = 1;
        return nullptr;
    }
    // Fields not listed take their defaults, so the entry counts as made by the library (origin 0)
    // unless the caller sets its origin through the returned pointer.
    IfdEntry *e = &list->items[list->count++];
    *e = IfdEntry{tag, type, count, data, len};
    return e;
}

IptcItem *iptc_push(IptcList *list, uint8_t record, uint8_t dataset, const void *src,
                    std::size_t len) {
    unsigned char *data = list_grow(list, 8) ? dup_block(src, len) : nullptr;
    if (!data) {
        list->failed = 1;
        return nullptr;
    }
    IptcItem *it = &list->items[list->count++];
    *it = IptcItem{record, dataset, data, len};
    return it;
}

IptcItem *iptc_push_front(IptcList *list, uint8_t record, uint8_t dataset, const void *src, std::size_t len) {
    // Appending first leaves growth and failure to iptc_push; the new last item is then rotated to
    // the front.
    if (!iptc_push(list, record, dataset, src, len)) return nullptr;
    IptcItem it = list->items[list->count - 1];
    // The ranges overlap, hence memmove. With 4 items the first 3 shift up one slot; with a single
    // item nothing moves.
    std::memmove(&list->items[1], &list->items[0], sizeof *list->items * static_cast<std::size_t>(list->count - 1));
    list->items[0] = it;
    return &list->items[0];
}

PngText *png_text_push(PngTextList *list, const PngTextFields &f) {
    // One block: the three texts and the text, each followed by a NUL, so
    // that every field reads as a C string and one free releases them all.
    std::size_t len = f.key.size() + f.lang.size() + f.tkey.size() + f.text.size() + 4;
    auto *data = list_grow(list, 8) ? static_cast<unsigned char *>(std::malloc(len)) : nullptr;
    if (!data) {
        list->failed = 1;
        return nullptr;
    }
    unsigned char *p = data;
    // Copies one field plus its NUL and returns where it starts. For key "Title", empty lang and
    // tkey and a 5-byte text, the fields start at 0, 6, 7 and 8 and fill all 14 bytes.
    auto put = [&p](const void *src, std::size_t n) {
        const unsigned char *start = p;
        if (n) std::memcpy(p, src, n);
        p[n] = 0;
        p += n + 1;
        return start;
    };
    PngText *t = &list->items[list->count++];
    t->data = data;
    t->len = len;
    t->itxt = f.itxt;
    t->compressed = f.compressed;
    t->method = f.method;
    // These pointers lead into the data block, not into the items array, so they stay valid when
    // the array grows or the element is shifted.
    t->key = reinterpret_cast<const char *>(put(f.key.data(), f.key.size()));
    t->lang = reinterpret_cast<const char *>(put(f.lang.data(), f.lang.size()));
    t->tkey = reinterpret_cast<const char *>(put(f.tkey.data(), f.tkey.size()));
    t->text = put(f.text.data(), f.text.size());
    // The length is kept because stored text, such as zlib bytes, may contain NULs itself.
    t->text_len = f.text.size();
    return t;
}

RawChunk *raw_chunk_push(RawChunkList *list, const void *src, std::size_t len) {
    unsigned char *data = list_grow(list, 4) ? dup_block(src, len) : nullptr;
    if (!data) {
        list->failed = 1;
        return nullptr;
    }
    RawChunk *c = &list->items[list->count++];
    *c = RawChunk{data, len};
    return c;
}

TiffBlock *tiff_block_push(TiffBlockList *list, const void *src, std::size_t len, int32_t seg_index,
                           int32_t nsegs) {
    unsigned char *data = list_grow(list, 2) ? dup_block(src, len) : nullptr;
    if (!data) {
        list->failed = 1;
        return nullptr;
    }
    TiffBlock *b = &list->items[list->count++];
    *b = TiffBlock{data, len, seg_index, nsegs};
    return b;
}

int32_t png_text_remove_if(PngTextList *list, bool (*drop)(const PngText &, const void *ctx),
                           const void *ctx) {
    return list_remove_if(list, [=](const PngText &t) { return drop(t, ctx); });
}

int32_t raw_chunk_remove_if(RawChunkList *list, bool (*drop)(const RawChunk &, const void *ctx),
                            const void *ctx) {
    return list_remove_if(list, [=](const RawChunk &c) { return drop(c, ctx); });
}

int32_t ifd_remove_if(IfdList *list, bool (*drop)(const IfdEntry &, const void *ctx), const void *ctx) {
    return list_remove_if(list, [=](const IfdEntry &e) { return drop(e, ctx); });
}

// This sees the list alone, so the model's entry_bytes total does not go down.
void ifd_remove(IfdList *list, uint16_t tag) {
    list_remove_if(list, [tag](const IfdEntry &e) { return e.tag == tag; });
}

void iptc_remove(IptcList *list, uint8_t record, uint8_t dataset) {
    list_remove_if(list, [=](const IptcItem &it) {
        return it.record == record && it.dataset == dataset;
    });
}

void ifd_clear(IfdList *list) { list_free(list); }
void iptc_clear(IptcList *list) { list_free(list); }

// Unlike list_free, this also resets both failed flags, so model_complete no longer counts a
// failure of the released thumbnail.
void thumb_free(Thumbnail *t) {
    list_free(&t->ifd1);
    std::free(t->jpeg);
    *t = Thumbnail{};
}

void tiff_blocks_free(TiffBlockList *list) { list_free(list); }

void thumb_move(Thumbnail *to, Thumbnail *from) {
    // The old thumbnail must go before the assignment overwrites its pointers. The copy is
    // shallow, so from is emptied afterwards to leave one owner; to and from must be different
    // objects.
    thumb_free(to);
    *to = *from;
    *from = Thumbnail{};
}

// Pointers and counts are reset as they are released, which makes a second call harmless. Other
// fields, such as entry_bytes and most failed flags, keep their values, and m itself is not freed.
void model_free(Model *m) {
    list_free(&m->ifd0);
    list_free(&m->exif);
    list_free(&m->gps);
    thumb_free(&m->thumb);
    list_free(&m->iptc);
    list_free(&m->png_text);
    list_free(&m->ztxt);
    list_free(&m->blocks);
    std::free(m->xmp);
    m->xmp = nullptr;
    m->xmp_len = 0;
}

bool model_complete(const Model *m) {
    return !m->ifd0.failed && !m->exif.failed && !m->gps.failed && !m->thumb.ifd1.failed &&
           !m->thumb.failed && !m->iptc.failed &&
           !m->xmp_failed && !m->png_text.failed && !m->ztxt.failed && !m->blocks.failed && !m->too_large;
}

bool model_take_entry_bytes(Model *m, std::size_t n) {
    // Subtracting from the cap avoids overflow in a sum, and entry_bytes never passes the cap
    // here. With 60 MiB held, 4 MiB more is accepted and 5 MiB refused; after one refusal even a
    // small value is turned away.
    if (m->too_large || n > MODEL_ENTRY_BYTES_MAX - m->entry_bytes) {
        m->too_large = 1;
        return false;
    }
    m->entry_bytes += n;
    return true;
}

// Zeroed lists have null items and no capacity, the state from which list_grow makes its first
// allocation.
void model_clear(Model *m) { std::memset(m, 0, sizeof *m); }

bool ModelPtr::alloc() {
    // Any model already held would be overwritten without release, so call this once per owner.
    m = static_cast<Model *>(std::malloc(sizeof(Model)));
    if (m) model_clear(m);
    return m != nullptr;
}

ModelPtr::~ModelPtr() {
    if (m) {
        // The contents go first, since their pointers are stored in the block freed next.
        model_free(m);
        std::free(m);
    }
}

}  // namespace ravelin
