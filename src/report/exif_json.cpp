// EXIF directories rendered as JSON members, straight from the TIFF block.
#include <cstring>

#include "report/report.h"

namespace ravelin {

namespace {

// The sub-directory the entry at e points to, by the model's rule: in
// IFD0 (depth 0) its first usable Exif pointer, and the GPS pointer
// tiff_gps_dir takes, from IFD0 or else from the Exif directory (depth 1);
// anything else under these tags, and every pointer deeper down, is
// rendered as an ordinary value.
bool subdir_at(const TiffReader *r, const IfdView &d, uint64_t e, uint16_t tag, int32_t depth, uint64_t *target) {
    if (tag == TAG_EXIF_IFD && depth == 0) {
        uint64_t first = 0;
        *target = tiff_find_pointer(r, d, tag, &first);
        return *target && first == e;
    }
    if (tag != TAG_GPS_IFD || depth > 1) return false;
    IfdView d0;
    uint64_t entry = 0;
    if (!tiff_dir(r, tf32(r, 4), &d0)) return false;
    *target = tiff_gps_dir(r, d0, &entry);
    return *target && entry == e;
}

void emit_key(ByteBuf *out, uint16_t tag, bool subdir, int32_t in_gps) {
    const char *name;
    if (in_gps)
        name = gps_tag_name(tag);
    else if (subdir)
        name = tag == TAG_EXIF_IFD ? "Exif" : "GPS";
    else
        name = exif_tag_name(tag);
    if (!name) {
        buf_printf(out, "\"Unknown_0x%04X\"", unsigned{tag});
        return;
    }
    json_plain_str(out, name);
}

void emit_user_comment(ByteBuf *out, const TiffReader *r, const unsigned char *v, uint64_t size) {
    unsigned char text[USER_COMMENT_MAX];
    std::size_t n;
    if (!user_comment_text(v, static_cast<std::size_t>(size), r->little_endian != 0, text, sizeof text, &n)) {
        buf_puts(out, "null");
        return;
    }
    json_str(out, text, n);
}

void emit_xp_text(ByteBuf *out, const unsigned char *v, uint64_t size) {
    unsigned char text[EXIF_ASCII_MAX];
    json_str(out, text, xp_text(v, static_cast<std::size_t>(size), text, sizeof text));
}

// One number of a numeric type at v, or null for one no number stands for.
void emit_number(ByteBuf *out, const TiffReader *r, const unsigned char *v, uint16_t type) {
    char text[40];
    std::size_t n = tiff_number_text(text, sizeof text, type, v, r->little_endian != 0);
    if (n) {
        buf_put(out, text, n);
    } else {
        buf_puts(out, "null");
    }
}

// Elements of a numeric list, at most `cap`, and never more than the
// located bytes hold (tfval locates at most count elements, fewer when the
// declared size is capped at the block).
void emit_array(ByteBuf *out, const TiffReader *r, const unsigned char *v, uint64_t size,
                uint16_t type, uint32_t cap) {
    uint64_t elem = tiff_elem_size(type);
    uint64_t n = size / elem;
    if (n > cap) n = cap;
    buf_put8(out, '[');
    for (uint64_t i = 0; i < n; i++) {
        if (i) buf_put8(out, ',');
        emit_number(out, r, v + i * elem, type);
    }
    buf_put8(out, ']');
}

void emit_value(ByteBuf *out, const TiffReader *r, const unsigned char *v, uint64_t size,
                uint16_t type, uint32_t count) {
    if (!v) {
        buf_puts(out, "null");
        return;
    }
    switch (type) {
        case TT_BYTE:
        case TT_SBYTE:
            if (count == 1)
                emit_number(out, r, v, type);
            else
                hex_emit(out, v, size);
            return;
        case TT_ASCII: {
            uint64_t n = size < EXIF_ASCII_MAX ? size : EXIF_ASCII_MAX;
            const void *z = std::memchr(v, 0, n);
            if (z) n = static_cast<uint64_t>(static_cast<const unsigned char *>(z) - v);
            json_str(out, v, n);
            return;
        }
        case TT_SHORT:
        case TT_LONG:
        case TT_SSHORT:
        case TT_SLONG:
        case TT_RATIONAL:
        case TT_SRATIONAL:
        case TT_FLOAT:
        case TT_DOUBLE: {
            bool integer = type == TT_SHORT || type == TT_LONG || type == TT_SSHORT || type == TT_SLONG;
            if (count != 1)
                emit_array(out, r, v, size, type, integer ? EXIF_INT_ARRAY_MAX : RATIONAL_LIST_MAX);
            else
                emit_number(out, r, v, type);
            return;
        }
        default:  // UNDEFINED; tfval locates no other type
            hex_emit(out, v, size);
            return;
    }
}

}  // namespace

void rational_emit(ByteBuf *out, const unsigned char *element, int32_t little_endian,
                   int32_t is_signed) {
    char text[32];
    buf_put(out, text, tiff_number_text(text, sizeof text, is_signed ? TT_SRATIONAL : TT_RATIONAL, element,
                                        little_endian != 0));
}

void exif_ifd_json(ByteBuf *out, const TiffReader *r, uint64_t off, int32_t depth,
                   int32_t in_gps, bool blocks_apart) {
    IfdView d;
    if (!tiff_dir(r, off, &d)) return;
    bool first = true;
    for (uint32_t i = 0; i < d.n; i++) {
        uint64_t e = tiff_entry_pos(d, i);
        if (out->len >= RENDER_BUDGET) return;
        uint16_t tag = tf16(r, e);
        if (blocks_apart && (tag == TAG_XMP_PACKET || tag == TAG_IPTC_NAA)) continue;
        uint16_t type = tf16(r, e + 2);
        uint32_t count = tf32(r, e + 4);
        uint64_t t = 0;
        bool subdir = !in_gps && subdir_at(r, d, e, tag, depth, &t);
        if (!first) buf_put8(out, ',');
        first = false;
        emit_key(out, tag, subdir, in_gps);
        buf_put8(out, ':');
        if (subdir) {
            buf_put8(out, '{');
            exif_ifd_json(out, r, t, depth + 1, tag == TAG_GPS_IFD);
            buf_put8(out, '}');
            continue;
        }
        uint64_t size = 0;
        const unsigned char *v = tfval(r, e, &size);
        if (tag == TAG_USER_COMMENT)
            emit_user_comment(out, r, v, size);
        else if (!in_gps && type == TT_BYTE && is_xp_tag(tag) && v)
            emit_xp_text(out, v, size);
        else
            emit_value(out, r, v, size, type, count);
    }
}

}  // namespace ravelin
