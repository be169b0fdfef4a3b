// A JPEG written with its image data kept: the metadata segments replaced,
// every other segment copied in order, and the file from where the marker
// walk stopped (SOS, EOI) copied as it is.
#include <cstring>

#include "write/write.h"

namespace ravelin {

namespace {

// What becomes of one marker segment before the start of scan.
enum Act : uint8_t {
    KEEP,   // copied where it stands
    FRONT,  // copied right after SOI (JFIF wants to be the first segment)
    DROP,   // replaced by the model's metadata, or not allowed by strip
};

// f: the file's bytes, which the segment's offset counts in.
bool payload_is(const unsigned char *f, const JpegSegment &s, const char *sig, std::size_t n) {
    return s.len >= n && std::memcmp(f + s.offset, sig, n) == 0;
}
bool is_jfif(const unsigned char *f, const JpegSegment &s) {
    return s.marker == JPEG_APP0 && payload_is(f, s, "JFIF", 5);
}
bool is_jfif_or_jfxx(const unsigned char *f, const JpegSegment &s) {
    return is_jfif(f, s) || (s.marker == JPEG_APP0 && payload_is(f, s, "JFXX", 5));
}
bool is_photoshop(const unsigned char *f, const JpegSegment &s) {
    BimWalk w;
    return s.marker == JPEG_APP13 && bim_begin(&w, f + s.offset, s.len);
}
bool is_mpf(const unsigned char *f, const JpegSegment &s) { return s.marker == JPEG_APP2 && payload_is(f, s, "MPF", 4); }

std::size_t seg_start(const JpegSegment &s) { return s.offset - 4; }
std::size_t seg_end(const JpegSegment &s) { return s.offset + s.len; }

// Strip keeps what decoding and colour need, nothing that can carry text.
Act strip_act(const unsigned char *f, const JpegSegment &s) {
    if (is_jfif(f, s)) return FRONT;
    if (jpeg_is_image_marker(s.marker)) return KEEP;
    if (s.marker == JPEG_APP2 && payload_is(f, s, ICC_SIGNATURE, sizeof ICC_SIGNATURE)) return KEEP;
    if (s.marker == JPEG_APP14 && payload_is(f, s, "Adobe", 5)) return KEEP;
    return DROP;
}

// Every EXIF and standard XMP APP1 goes, so that none left behind can win
// on a later read. The extension segments stay with an unchanged packet,
// and with a changed one only while it still names them.
Act edit_act(const unsigned char *f, const JpegSegment &s, const Model *m, Splice how, bool xmp_changed) {
    if (is_jfif_or_jfxx(f, s)) return FRONT;
    if (s.marker == JPEG_APP1) {
        std::size_t from;
        switch (app1_kind(f + s.offset, s.len, &from)) {
            case App1::exif:
            case App1::xmp: return DROP;
            case App1::xmp_extension:
                if (!xmp_changed) return KEEP;
                return how != Splice::copy && xmp_names_extension(m, f + s.offset, s.len) ? KEEP : DROP;
            case App1::other: return KEEP;
        }
    }
    return is_photoshop(f, s) ? DROP : KEEP;
}

// Whether the model's XMP packet differs from the file's: the last standard
// XMP segment, the one the container scan keeps.
bool xmp_changed(const LoadedImage *l, const Model *m) {
    const unsigned char *have = nullptr;
    std::size_t have_len = 0;
    for (int32_t i = 0; i < l->nseg; i++) {
        const JpegSegment &s = l->segs[i];
        std::size_t from;
        if (s.marker != JPEG_APP1 || app1_kind(l->bytes + s.offset, s.len, &from) != App1::xmp) continue;
        have = l->bytes + s.offset + from;
        have_len = s.len - from;
        if (have_len && have[0] == 0) have++, have_len--;
    }
    if (!has_xmp(m)) return have != nullptr;
    std::size_t want_len;
    const unsigned char *want = xmp_packet(m, &want_len);
    return !have || have_len != want_len || std::memcmp(have, want, want_len) != 0;
}

// ---- Photoshop image resources ----

// An "8BIM" 0x0404 resource (empty name) holding the IIM stream, its data
// padded to an even length.
void put_iptc_resource(ByteBuf *b, const ByteBuf *iim) {
    buf_put(b, IPTC_RESOURCE_HEAD, sizeof IPTC_RESOURCE_HEAD);
    if (unsigned char *p = buf_reserve(b, 4)) put_be32(p, iim->len);
    buf_put(b, iim->data, iim->len);
    if (iim->len & 1) buf_put8(b, 0);
}

// The IIM stream the file's Photoshop segments hold now, as the scan reads
// it; *split whether a resource of theirs spans two segments.
Why file_iim(const LoadedImage *l, ByteBuf *iim, bool *split) {
    ModelPtr old;
    if (!old.alloc()) return Why::no_memory;
    PhotoshopStream ps{};
    for (int32_t i = 0; i < l->nseg; i++) {
        const JpegSegment &s = l->segs[i];
        if (s.marker != JPEG_APP13) continue;
        photoshop_feed(&ps, l->bytes + s.offset, s.len, [&](const BimResource &r) {
            if (r.id == BIM_IPTC) iptc_parse(&old->iptc, r.data, r.len);
        });
    }
    *split = ps.split;
    if (ps.joined.failed || !model_complete(old.m)) return Why::no_memory;
    return build_iim(&old->iptc, iim);
}

// Appends the payload as one APP13 segment; false when it is too long for one.
bool put_app13(ByteBuf *out, const ByteBuf *payload) {
    if (payload->len > MAX_SEGMENT - 2) return false;
    put_segment(out, JPEG_APP13, payload->data, payload->len, nullptr, 0);
    return true;
}

// The file's Photoshop segments rebuilt, each in its order: every resource
// kept as it was (its data padded to an even length), unless the IPTC
// changed: then 0x0404 gives way to the model's IPTC and the digest 0x0425,
// which would no longer match it, goes. Bytes after the last resource the
// walk can read are kept as they are.
Why photoshop_segments(const LoadedImage *l, const Model *m, ByteBuf *out) {
    int32_t last = -1;
    for (int32_t i = 0; i < l->nseg; i++)
        if (is_photoshop(l->bytes, l->segs[i])) last = i;
    if (last < 0 && m->iptc.count == 0) return Why::ok;

    ByteBuf want{}, have{}, pay{};
    ByteBufGuard gw{&want}, gh{&have}, gp{&pay};
    if (Why w = build_iim(&m->iptc, &want); w != Why::ok) return w;
    bool split = false;
    if (Why w = last >= 0 ? file_iim(l, &have, &split) : Why::ok; w != Why::ok) return w;
    bool changed = want.len != have.len || (want.len && std::memcmp(want.data, have.data, want.len) != 0);
    // The segments are rebuilt one by one, which a resource spanning two
    // cannot be: such a block is kept whole, or the write refused.
    if (changed && split) return Why::bim_split;
    bool placed = !changed || m->iptc.count == 0;
    for (int32_t i = 0; i <= last; i++) {
        const JpegSegment &s = l->segs[i];
        if (!is_photoshop(l->bytes, s)) continue;
        const unsigned char *p = l->bytes + s.offset;
        BimWalk w;
        bim_begin(&w, p, s.len);
        pay.len = 0;
        buf_put(&pay, p, static_cast<std::size_t>(w.q - p));
        std::size_t head = pay.len;
        // Where the model's IPTC went into this payload, to take it out
        // again should the segment outgrow its length field.
        std::size_t iptc_at = 0, iptc_end = 0;
        const unsigned char *at = w.q;
        BimResource r;
        while (bim_next(&w, &r)) {
            bool iptc = r.id == BIM_IPTC || r.id == BIM_IPTC_DIGEST;
            if (changed && r.id == BIM_IPTC && !placed) {
                iptc_at = pay.len;
                put_iptc_resource(&pay, &want);
                iptc_end = pay.len;
                placed = true;
            }
            if (!(changed && iptc)) {
                buf_put(&pay, at, static_cast<std::size_t>(r.data + r.len - at));
                if (r.len & 1) buf_put8(&pay, 0);
            }
            at = w.q;
        }
        // Ahead of any bytes the walk could not read, which no reader would
        // read past.
        if (!placed && i == last) {
            iptc_at = pay.len;
            put_iptc_resource(&pay, &want);
            iptc_end = pay.len;
            placed = true;
        }
        buf_put(&pay, at, static_cast<std::size_t>(p + s.len - at));
        if (pay.failed) return Why::no_memory;
        if (pay.len > MAX_SEGMENT - 2 && iptc_end) {
            // The IPTC gets a segment of its own below.
            std::memmove(pay.data + iptc_at, pay.data + iptc_end, pay.len - iptc_end);
            pay.len -= iptc_end - iptc_at;
            placed = false;
        }
        if (pay.len == head) continue;  // nothing left in it
        if (!put_app13(out, &pay)) return Why::bim_size;
    }
    if (!placed) {
        pay.len = 0;
        buf_put(&pay, PHOTOSHOP_HEAD, sizeof PHOTOSHOP_HEAD);
        put_iptc_resource(&pay, &want);
        if (pay.failed) return Why::no_memory;
        if (!put_app13(out, &pay)) return Why::iim_size;
    }
    return out->failed ? Why::no_memory : Why::ok;
}

// ---- Multi-Picture Format ----

constexpr uint16_t TAG_MP_ENTRY = 0xB002;
constexpr std::size_t MP_ENTRY_SIZE = 16;   // attributes, size, offset, two dependents
constexpr std::size_t MP_ENTRY_SIZE_AT = 4;  // the image's size within an entry
constexpr std::size_t MP_ENTRY_OFFSET = 8;   // the image's offset within an entry

// Where a byte of the file lands in the output: `head` output bytes stand
// before the segments kept in place, which the rest of the file from the
// walk's end follows. False for a byte of no kept segment before that end.
bool output_pos(const LoadedImage *l, const Act *act, std::size_t head, std::size_t pos, std::size_t *out) {
    std::size_t at = head;
    for (int32_t i = 0; i < l->nseg; i++) {
        const JpegSegment &s = l->segs[i];
        if (act[i] != KEEP) continue;
        if (pos >= seg_start(s) && pos < seg_end(s)) {
            *out = at + (pos - seg_start(s));
            return true;
        }
        at += seg_end(s) - seg_start(s);
    }
    if (pos < l->walk_end) return false;
    *out = at + (pos - l->walk_end);
    return true;
}

// MP entries give each image's offset from the MP header (the TIFF header
// right after "MPF\0"). The metadata segments before the secondary images
// change size, so every offset is rewritten for the output's layout.
void fix_mpf(const LoadedImage *l, const Act *act, std::size_t head, ByteBuf *out) {
    for (int32_t i = 0; i < l->nseg; i++) {
        const JpegSegment &s = l->segs[i];
        if (act[i] != KEEP || !is_mpf(l->bytes, s)) continue;
        std::size_t hdr = s.offset + 4, new_hdr;
        TiffReader r;
        if (!tiff_init(&r, l->bytes + hdr, s.len - 4) || !output_pos(l, act, head, hdr, &new_hdr)) continue;
        uint64_t ifd = tf32(&r, 4);
        uint32_t n = tf16(&r, ifd);
        for (uint32_t k = 0; k < n && ifd + 2 + 12 * uint64_t{k} + 12 <= r.len; k++) {
            uint64_t e = ifd + 2 + 12 * uint64_t{k};
            uint64_t size;
            const unsigned char *v = tfval(&r, e, &size);
            if (tf16(&r, e) != TAG_MP_ENTRY || !v) continue;
            uint64_t at = static_cast<uint64_t>(v - r.data);
            auto store = [&](uint64_t field, std::size_t v) {
                unsigned char *p = out->data + new_hdr + field;
                if (r.little_endian) {
                    put_le32(p, static_cast<uint32_t>(v));
                } else {
                    put_be32(p, static_cast<uint32_t>(v));
                }
            };
            for (uint64_t j = 0; j + MP_ENTRY_SIZE <= size; j += MP_ENTRY_SIZE) {
                uint64_t field = at + j + MP_ENTRY_OFFSET;
                uint32_t off = tf32(&r, field);
                std::size_t moved;
                if (off == 0) {
                    // Offset 0 is the primary image, the file itself: its
                    // size is where its end lands.
                    uint64_t size_field = at + j + MP_ENTRY_SIZE_AT;
                    uint32_t len = tf32(&r, size_field);
                    if (len && output_pos(l, act, head, len, &moved) && moved <= UINT32_MAX) store(size_field, moved);
                    continue;
                }
                if (!output_pos(l, act, head, hdr + off, &moved) || moved <= new_hdr ||
                    moved - new_hdr > UINT32_MAX)
                    continue;
                store(field, moved - new_hdr);
            }
        }
    }
}

// ---- after the start of scan (strip) ----

// Appends the scans from the first SOS up to and including EOI: the
// entropy-coded data with its RSTn markers, and the tables and further
// scans of a progressive file. Everything after EOI is left out, and so are
// segments of other kinds between scans. A file cut short ends the copy.
void put_scans(const unsigned char *p, std::size_t size, std::size_t i, ByteBuf *out) {
    while (i + 2 <= size) {
        if (p[i] != 0xFF) {
            // Stray bytes between segments: skipped up to the next marker.
            const void *ff = std::memchr(p + i, 0xFF, size - i);
            if (!ff) return;
            i = static_cast<std::size_t>(static_cast<const unsigned char *>(ff) - p);
            continue;
        }
        unsigned char m = p[i + 1];
        if (m == 0xFF) {
            i++;  // fill byte
            continue;
        }
        if (m == JPEG_EOI) {
            buf_put(out, p + i, 2);
            return;
        }
        // A segment cut short runs to the end of the file: a scan cut short
        // in its header is still the scan the file has.
        std::size_t end = i + 4 <= size ? i + 2 + std::size_t{get_be16(p + i + 2)} : size;
        if (end > size) end = size;
        if (m == JPEG_SOS) {
            end = jpeg_entropy_end(p, end, size);
        }
        if (jpeg_is_image_marker(m)) buf_put(out, p + i, end - i);
        i = end;
    }
}

}  // namespace

int32_t splice_jpeg(Ctx &cx, ByteBuf *out, const LoadedImage *l, const Model *m, Splice how, const char *input,
                    const char *path, const Carried *carried) {
    // Segments past the index could hold metadata the output would keep stale.
    if (l->seg_overflow) {
        set_err(cx, RAVELIN_E_LIMIT, "too many marker segments to keep the image data: %s", input);
        return 0;
    }
    // The kept image data leaves stray bytes out; a decoder may have read
    // tables among them, without which the output would not decode.
    if (l->stray_tables) {
        set_err(cx, RAVELIN_E_CORRUPT, "tables among stray bytes, cannot keep the image data: %s", input);
        return 0;
    }
    bool strip = how == Splice::strip;
    if (strip && l->scan_offset == 0) {
        set_err(cx, RAVELIN_E_CORRUPT, "corrupt JPEG: %s", input);
        return 0;
    }
    const unsigned char *p = l->bytes;
    std::size_t size = l->file_size;
    // A copy takes the source's Extended XMP with its packet, never the target's.
    bool xmp_new = !strip && (how == Splice::copy || xmp_changed(l, m));
    Act act[MAX_JPEG_SEGS];
    for (int32_t i = 0; i < l->nseg; i++)
        act[i] = strip ? strip_act(p, l->segs[i]) : edit_act(p, l->segs[i], m, how, xmp_new);

    buf_put(out, p, 2);  // SOI
    for (int32_t i = 0; i < l->nseg; i++) {
        const JpegSegment &s = l->segs[i];
        if (act[i] == FRONT) buf_put(out, p + seg_start(s), seg_end(s) - seg_start(s));
    }
    Why w = put_exif_segment(m, out, strip || how == Splice::copy ? nullptr : l);
    if (w == Why::ok) w = put_xmp_segment(m, out);
    if (w == Why::ok && how == Splice::copy && carried) put_carried_meta(carried, m, false, out);
    if (w == Why::ok && !strip) w = photoshop_segments(l, m, out);
    if (w != Why::ok) return block_fail(cx, w, path);

    // Fill and stray bytes between the segments are left out: kept, they
    // would stand after other segments than in the file, where a reader
    // skipping them can land on other markers than it did in the file (or
    // right after SOI, where decoders want a marker).
    std::size_t head = out->len;
    for (int32_t i = 0; i < l->nseg; i++) {
        const JpegSegment &s = l->segs[i];
        if (act[i] == KEEP) buf_put(out, p + seg_start(s), seg_end(s) - seg_start(s));
    }
    std::size_t rest = out->len;
    if (strip)
        put_scans(p, size, l->scan_offset, out);
    else
        buf_put(out, p + l->walk_end, size - l->walk_end);
    if (out->failed) return block_fail(cx, Why::no_memory, path);
    // The images after the primary one hold EXIF blocks of their own.
    if (how == Splice::edit_gps && !trailer_remove_gps(out->data + rest, out->len - rest)) {
        set_err(cx, RAVELIN_E_CORRUPT, "cannot remove GPS from the images after the primary one: %s", input);
        return 0;
    }
    // A file of SOI and metadata alone keeps nothing once its metadata goes,
    // and a file of SOI alone would not load.
    if (out->len < MIN_JPEG_BYTES) {
        set_err(cx, RAVELIN_E_CORRUPT, "corrupt JPEG: %s", input);
        return 0;
    }
    if (!strip) fix_mpf(l, act, head, out);
    return 1;
}

}  // namespace ravelin
