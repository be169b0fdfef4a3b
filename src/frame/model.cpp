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
    auto *p = static_cast<unsigned char *>(std::malloc(len ? len : 1));
    if (p && len) std::memcpy(p, src, len);
    return p;
}

// Grows items to hold one more element: first capacity `first`, then twice
// the count. False (list unchanged) when memory runs out.
template <typename List>
bool list_grow(List *list, int32_t first) {
    if (list->count < list->cap) return true;
    if (list->count > INT32_MAX / 2) return false;
    int32_t cap = list->count == 0 ? first : list->count * 2;
    void *p = std::realloc(list->items, static_cast<std::size_t>(cap) * sizeof *list->items);
    if (!p) return false;
    list->items = static_cast<decltype(list->items)>(p);
    list->cap = cap;
    return true;
}

template <typename List>
void list_free(List *list) {
    for (int32_t i = 0; i < list->count; i++) std::free(list->items[i].data);
    std::free(list->items);
    list->items = nullptr;
    list->count = 0;
    list->cap = 0;
}

// Removes, in place and in order, every element `drop` selects.
template <typename List, typename Pred>
void list_remove_if(List *list, Pred drop) {
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; i++) {
        if (drop(list->items[i])) {
            std::free(list->items[i].data);
        } else {
            list->items[kept++] = list->items[i];
        }
    }
    list->count = kept;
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

void ifd_remove(IfdList *list, uint16_t tag) {
    list_remove_if(list, [tag](const IfdEntry &e) { return e.tag == tag; });
}

void iptc_remove(IptcList *list, uint8_t record, uint8_t dataset) {
    list_remove_if(list, [=](const IptcItem &it) {
        return it.record == record && it.dataset == dataset;
    });
}

void model_free(Model *m) {
    list_free(&m->ifd0);
    list_free(&m->exif);
    list_free(&m->gps);
    list_free(&m->iptc);
    std::free(m->xmp);
    m->xmp = nullptr;
    m->xmp_len = 0;
}

bool model_complete(const Model *m) {
    return !m->ifd0.failed && !m->exif.failed && !m->gps.failed && !m->iptc.failed &&
           !m->xmp_failed && !m->too_large;
}

bool model_take_entry_bytes(Model *m, std::size_t n) {
    if (m->too_large || n > MODEL_ENTRY_BYTES_MAX - m->entry_bytes) {
        m->too_large = 1;
        return false;
    }
    m->entry_bytes += n;
    return true;
}

void model_clear(Model *m) {
    std::memset(m, 0, offsetof(Model, png_text));
}

bool ModelPtr::alloc() {
    // Not calloc: zeroing the text array would cost more than a whole
    // metadata query.
    m = static_cast<Model *>(std::malloc(sizeof(Model)));
    if (m) model_clear(m);
    return m != nullptr;
}

ModelPtr::~ModelPtr() {
    if (m) {
        model_free(m);
        std::free(m);
    }
}

}  // namespace ravelin
