// EXIF directories rendered as JSON members, straight from the TIFF block.
#include <cstring>

#include "report/report.h"

namespace ravelin {

namespace {

uint64_t offset_of(const TiffReader *r, const unsigned char *p) {
    return static_cast<uint64_t>(p - r->data);
}

// A pointer to a sub-directory: only a single LONG counts, as in the model
// reader; anything else under these tags is rendered as an ordinary value.
bool is_subdir_pointer(uint16_t tag, uint16_t type, uint32_t count) {
    return (tag == TAG_EXIF_IFD || tag == TAG_GPS_IFD) && type == TT_LONG && count == 1;
}

void emit_key(ByteBuf *out, uint16_t tag, uint16_t type, uint32_t count, int32_t in_gps) {
    const char *name;
    if (in_gps)
        name = gps_tag_name(tag);
    else if (is_subdir_pointer(tag, type, count))
        name = tag == TAG_EXIF_IFD ? "Exif" : "GPS";
    else
        name = exif_tag_name(tag);
    if (!name) {
        buf_printf(out, "\"Unknown_0x%04X\"", unsigned{tag});
        return;
    }
    json_str(out, name, std::strlen(name));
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

// Elements of a SHORT, LONG, RATIONAL or SRATIONAL list, at most `cap`, and
// never more than the located bytes hold (tfval locates at most count
// elements, fewer when the declared size is capped at the block).
void emit_array(ByteBuf *out, const TiffReader *r, const unsigned char *v, uint64_t size,
                uint16_t type, uint32_t cap) {
    uint64_t elem = tiff_elem_size(type);
    uint64_t n = size / elem;
    if (n > cap) n = cap;
    buf_put8(out, '[');
    for (uint64_t i = 0; i < n; i++) {
        if (i) buf_put8(out, ',');
        const unsigned char *p = v + i * elem;
        if (type == TT_SHORT)
            buf_printf(out, "%u", unsigned{tf16(r, offset_of(r, p))});
        else if (type == TT_LONG)
            buf_printf(out, "%u", tf32(r, offset_of(r, p)));
        else
            rational_emit(out, p, r->little_endian, type == TT_SRATIONAL);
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
            if (count == 1)
                buf_printf(out, "%u", unsigned{v[0]});
            else
                hex_emit(out, v, size);
            return;
        case TT_SBYTE:
            if (count == 1)
                buf_printf(out, "%d", int{static_cast<int8_t>(v[0])});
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
            if (count != 1) {
                emit_array(out, r, v, size, type, EXIF_INT_ARRAY_MAX);
            } else if (type == TT_SHORT) {
                buf_printf(out, "%u", unsigned{tf16(r, offset_of(r, v))});
            } else {
                buf_printf(out, "%u", tf32(r, offset_of(r, v)));
            }
            return;
        case TT_RATIONAL:
        case TT_SRATIONAL:
            if (count != 1)
                emit_array(out, r, v, size, type, RATIONAL_LIST_MAX);
            else
                rational_emit(out, v, r->little_endian, type == TT_SRATIONAL);
            return;
        default:  // UNDEFINED; tfval locates no other type
            hex_emit(out, v, size);
            return;
    }
}

}  // namespace

void rational_emit(ByteBuf *out, const unsigned char *element, int32_t little_endian,
                   int32_t is_signed) {
    // The element read as a block of its own, so the halves come through
    // the one byte-order-aware reader.
    const TiffReader el{element, 8, little_endian};
    // The longest text, "%.6g" of a negative quotient, has 12 characters.
    char text[32];
    buf_put(out, text, format_rational(text, sizeof text, tf32(&el, 0), tf32(&el, 4), is_signed != 0));
}

void exif_ifd_json(ByteBuf *out, const TiffReader *r, uint64_t off, int32_t depth,
                   int32_t in_gps) {
    uint32_t n = tf16(r, off);
    if (n > MAX_IFD_ENTRIES) n = MAX_IFD_ENTRIES;
    for (uint32_t i = 0; i < n; i++) {
        uint64_t e = off + 2 + 12 * uint64_t{i};
        if (e + 12 > r->len) return;  // cut off by the end of the block
        if (out->len >= RENDER_BUDGET) return;
        uint16_t tag = tf16(r, e);
        uint16_t type = tf16(r, e + 2);
        uint32_t count = tf32(r, e + 4);
        if (i) buf_put8(out, ',');
        emit_key(out, tag, type, count, in_gps);
        buf_put8(out, ':');
        if (!in_gps && is_subdir_pointer(tag, type, count)) {
            uint64_t t = tf32(r, e + 8);
            if (t + 2 > r->len) {
                buf_puts(out, "null");
                continue;
            }
            buf_put8(out, '{');
            if (depth < EXIF_MAX_DEPTH) exif_ifd_json(out, r, t, depth + 1, tag == TAG_GPS_IFD);
            buf_put8(out, '}');
            continue;
        }
        uint64_t size = 0;
        const unsigned char *v = tfval(r, e, &size);
        if (tiff_type_unrendered(type)) v = nullptr;
        if (tag == TAG_USER_COMMENT)
            emit_user_comment(out, r, v, size);
        else if (!in_gps && type == TT_BYTE && is_xp_tag(tag) && v)
            emit_xp_text(out, v, size);
        else
            emit_value(out, r, v, size, type, count);
    }
}

}  // namespace ravelin
