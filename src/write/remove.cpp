// Removing metadata: one tag, IPTC dataset, PNG text keyword or the XMP
// packet, as a key names it for ravelin_get, or a whole group.
#include <cstdlib>
#include <cstring>

#include "query/query.h"
#include "ravelin.h"
#include "write/write.h"

namespace ravelin {

namespace {

void xmp_clear(Model *m) {
    std::free(m->xmp);
    m->xmp = nullptr;
    m->xmp_len = 0;
}

// A sub-directory pointer stands for its directory: the writer adds the
// pointer of every directory it writes, so the directory goes with it.
void remove_tag(Model *m, Place p, uint16_t tag) {
    ifd_remove(place_list(m, p), tag);
    if (p == Place::gps) return;
    if (tag == TAG_EXIF_IFD) ifd_clear(&m->exif);
    if (tag == TAG_GPS_IFD) ifd_clear(&m->gps);
}

// The position everywhere the model holds it: the GPS directory and its
// pointers, and the GPS properties of the XMP packet.
bool remove_gps(Model *m) {
    exif_remove_gps(m);
    return xmp_remove_gps(m);
}

}  // namespace

int32_t apply_remove(Ctx &cx, Model *m, const EditTarget &t, const char *key, const char *value,
                     bool *gps_after_primary) {
    if (name_eq(key, "GPS")) {
        // Secondary images carry EXIF blocks of their own.
        *gps_after_primary = true;
        if (remove_gps(m)) return 1;
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
    if (name_eq(key, "EXIF")) {
        ifd_clear(&m->ifd0);
        ifd_clear(&m->exif);
        ifd_clear(&m->gps);
        m->has_tiff = 0;
        // Nothing of the file's blocks may come back through a later op of
        // the same edit that creates a block: no IFD1, no thumbnail.
        tiff_blocks_free(&m->blocks);
        thumb_free(&m->thumb);
        return 1;
    }
    if (name_eq(key, "IPTC")) {
        iptc_clear(&m->iptc);
        return 1;
    }
    // Every item the key names goes ("XMP" is the key xmp), so that
    // ravelin_get finds none of them afterwards; a PNG keyword matches whole.
    bool named = false, failed = false;
    std::size_t klen = std::strlen(key);
    visit_key(parse_key(key), key, [&](const KeyItem &k) {
        switch (k.place) {
            case Place::ifd0:
            case Place::exif:
            case Place::gps: remove_tag(m, k.place, k.tag); break;
            case Place::iptc: iptc_remove(&m->iptc, k.record, k.dataset); break;
            case Place::xmp: xmp_clear(m); break;
            case Place::xmp_property:
                failed = !xmp_apply(cx, m, t, XmpOp::remove, k.xmp, key, value);
                if (failed) return true;
                break;
            case Place::png_text:
                if (t.format != FMT_PNG || klen == 0 || klen > PNG_KEYWORD_MAX) return false;
                png_text_remove(m, key);
                break;
        }
        named = true;
        return false;
    });
    if (failed) return 0;
    if (named) return 1;
    set_err(cx, RAVELIN_E_INVALID_KEY, "remove: unknown key '%s'", key);
    return 0;
}

void exif_remove_gps(Model *m) {
    ifd_clear(&m->gps);
    ifd_remove(&m->ifd0, TAG_GPS_IFD);
    ifd_remove(&m->exif, TAG_GPS_IFD);
}

}  // namespace ravelin

using namespace ravelin;

namespace {

int32_t remove_file(Ctx &cx, const char *input, const char *output, const char *key) {
    if (!input || !output || !key) {
        set_err(cx, RAVELIN_E_INVALID_ARGUMENT, "remove: NULL argument (input/output/key)");
        return 0;
    }
    const ravelin_edit_op op{RAVELIN_EDIT_REMOVE, key, nullptr};
    return edit_file(cx, input, output, &op, 1);
}

}  // namespace

extern "C" RAVELIN_API int32_t ravelin_remove(const char *input, const char *output, const char *key) {
    return remove_file(default_ctx(), input, output, key);
}

extern "C" RAVELIN_API int32_t ravelin_ctx_remove(ravelin_ctx *ctx, const char *input, const char *output,
                                                  const char *key) {
    return ctx ? remove_file(*ctx, input, output, key) : 0;
}
