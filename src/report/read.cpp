// The whole-file report: size, dimensions, format and every EXIF, XMP and
// IPTC block in file order, rendered straight from the loaded file.
#include <cstring>

#include "input/input.h"
#include "ravelin.h"
#include "report/report.h"

namespace ravelin {

namespace {

// An IPTC resource needs more than this many bytes to be rendered.
constexpr std::size_t IPTC_RESOURCE_MIN = 4;

// The report being built and its item count. Every item is appended
// straight to the report with its leading ","; a block that turns out to
// hold nothing is cut off again, so no block is rendered twice. `unrendered`
// counts the bytes of items too long to fit on their own, which are not
// rendered at all.
struct Items {
    ByteBuf *out;
    int32_t count;
    std::size_t unrendered;
    bool xmp_properties;  // each XMP item followed by its parsed properties
};

// A TIFF block whose IFD0 lies inside it; anything else gives no item.
// blocks_apart: a TIFF file's own, whose XMP and IPTC are items of their own.
void exif_item(Items *it, const unsigned char *data, std::size_t len, bool blocks_apart = false) {
    TiffReader r;
    if (!tiff_init(&r, data, len)) return;
    uint64_t ifd0 = tf32(&r, 4);
    if (ifd0 + 2 > r.len) return;
    buf_puts(it->out, ",\"exif\":{");
    exif_ifd_json(it->out, &r, ifd0, 0, 0, blocks_apart);
    buf_put8(it->out, '}');
    it->count++;
}

void xmp_item(Items *it, const unsigned char *text, std::size_t len) {
    static constexpr char KEY[] = ",\"xmp\":";
    it->count++;
    if (len >= RENDER_BUDGET) {
        // Escaping would only make it longer (up to six times, a large
        // block for a 64 MiB chunk); its unescaped size is enough to know
        // that the report cannot be returned.
        it->unrendered += sizeof KEY - 1 + len + 2;
        return;
    }
    buf_puts(it->out, KEY);
    json_str(it->out, text, len);
    if (it->xmp_properties) xmp_properties_json(it->out, text, len);
}

// An XMP packet's item: its x:xmpmeta element, as every format gives it.
void xmp_packet_item(Items *it, ByteView packet) {
    uint64_t body_len = 0;
    const unsigned char *body = xmp_core(packet.data(), packet.size(), &body_len);
    xmp_item(it, body, body_len);
}

// True when the IIM data held at least one dataset.
bool iptc_item(Items *it, const unsigned char *data, std::size_t len) {
    std::size_t mark = it->out->len;
    buf_puts(it->out, ",\"iptc\":{");
    if (!iptc_iim_json(it->out, data, len)) {
        it->out->len = mark;
        return false;
    }
    buf_put8(it->out, '}');
    it->count++;
    return true;
}

// The blocks in segment order, read as the model reads them: EXIF joined
// over the segments that continue it, XMP after any NUL padding, and every
// IPTC resource of a Photoshop segment that holds datasets.
void jpeg_items(Items *it, const LoadedImage &img) {
    PhotoshopStream ps{};
    for (int32_t i = 0; i < img.nseg;) {
        const unsigned char *p = img.bytes + img.segs[i].offset;
        std::size_t n = img.segs[i].len, from;
        if (img.segs[i].marker == JPEG_APP1) {
            switch (app1_kind(p, n, &from)) {
                case App1::exif: {
                    // An "Exif" payload is never XMP, even when its TIFF
                    // block is unusable.
                    ByteBuf joined{};
                    ByteBufGuard g{&joined};
                    const unsigned char *data;
                    std::size_t len;
                    i += exif_block_at(&img, i, &joined, &data, &len);
                    if (joined.failed) it->out->failed = 1;
                    else exif_item(it, data, len);
                    continue;
                }
                case App1::xmp: xmp_packet_item(it, {p + from, n - from}); break;
                case App1::xmp_extension:
                case App1::other: break;
            }
        } else if (img.segs[i].marker == JPEG_APP13) {
            // A payload too short for its header and one resource head gives
            // nothing: bim_next wants 14 bytes.
            photoshop_feed(&ps, p, n, [&](const BimResource &res) {
                if (res.id == BIM_IPTC && res.len > IPTC_RESOURCE_MIN) iptc_item(it, res.data, res.len);
            });
            if (ps.joined.failed) it->out->failed = 1;
        }
        i++;
    }
}

// A raw profile as the block it holds, where the model reads it: only
// in a file without a block of its own of that kind.
void raw_profile_item(Items *it, const PngChunk &c, RawProfile kind, PngNative native) {
    if (kind == RawProfile::exif ? native.exif : native.iptc) return;
    ByteBuf bytes{};
    ByteBufGuard g{&bytes};
    if (!raw_profile_bytes(c, kind, &bytes)) {
        if (bytes.failed) it->out->failed = 1;
        return;
    }
    if (kind == RawProfile::exif)
        exif_item(it, bytes.data, bytes.len);
    else
        raw_iptc_streams(bytes.data, bytes.len, [it](const unsigned char *p, std::size_t n) { iptc_item(it, p, n); });
}

void png_items(Items *it, const LoadedImage &img) {
    PngNative native = png_native_blocks(img.bytes, img.file_size, METADATA_BLOCK_MAX);
    PngWalk w;
    PngChunk c;
    png_begin(&w, img.bytes, img.file_size, METADATA_BLOCK_MAX);
    while (png_next(&w, &c)) {
        if (png_type_is(c, "eXIf")) {
            // A shorter chunk gives no member at all rather than an empty
            // "exif" object.
            if (png_is_exif_chunk(c)) exif_item(it, c.data, c.len);
            continue;
        }
        if (RawProfile kind = raw_profile_kind(c); kind != RawProfile::none) {
            raw_profile_item(it, c, kind, native);
            continue;
        }
        bool itxt = png_type_is(c, "iTXt");
        PngTextView t;
        if (!itxt && !png_type_is(c, "tEXt")) continue;
        if (!png_text_split(c, itxt, &t) || t.key_len == 0) continue;
        // A PNG packet is reported whole: its wrapper is part of the text.
        if (name_eq_until_space(t.key, XMP_KEYWORD))
            xmp_item(it, t.text, t.text_len);
        else if (name_eq_until_space(t.key, IPTC_KEYWORD))
            iptc_item(it, t.text, t.text_len);
    }
}

// A TIFF file's items: its one TIFF block, then the XMP and IPTC its IFD0
// holds (IPTC from Photoshop's resources only when no IPTC tag holds it,
// as the model reads it).
void tiff_items(Items *it, ByteView file) {
    exif_item(it, file.data(), file.size(), true);
    TiffFileBlocks b = tiff_file_blocks(file);
    if (!b.xmp.empty()) xmp_packet_item(it, b.xmp);
    if (!b.iptc.empty())
        iptc_item(it, b.iptc.data(), b.iptc.size());
    else if (!b.photoshop.empty())
        raw_iptc_streams(b.photoshop.data(), b.photoshop.size(),
                         [it](const unsigned char *p, std::size_t n) { iptc_item(it, p, n); });
}

void webp_items(Items *it, ByteView file) {
    webp_blocks(
        file, [&](ByteView t) { exif_item(it, t.data(), t.size()); }, [&](ByteView x) { xmp_packet_item(it, x); });
}

void heif_items(Items *it, ByteView file) {
    HeifMeta h = heif_meta(file);
    if (!h.exif.empty()) exif_item(it, h.exif.data(), h.exif.size());
    if (!h.xmp.empty()) xmp_packet_item(it, h.xmp);
}

}  // namespace

const char *read_impl(Ctx &cx, const Input &in) {
    result_clear(cx);
    // Decoding needs the whole file; the header alone needs what get reads.
    bool decode = cx.options.report_decode != 0;

    LoadedImage img;
    if (!load_image(cx, in, &img, decode ? LOAD_WHOLE : LOAD_METADATA)) return cx.result;
    if (img.meta_overflow) {
        metadata_past_index(cx, in.name);
        return cx.result;
    }
    // Formats the decoder does not read give their size from the header
    // alone, without a decode failure's warning.
    if (!format_decodable(img.format)) decode = false;

    // The dimensions come from a full decode, whose failure reports 0 x 0 and
    // leaves the decoder's message in the error text, or from the header.
    ImageDims dims{};
    if (decode) {
        RgbaImage px{};
        RgbaGuard px_guard{&px};
        if (load_rgba(cx, &img, &px))
            dims = ImageDims{static_cast<uint32_t>(px.width), static_cast<uint32_t>(px.height)};
    } else {
        header_dims(img, &dims);
    }

    ByteBuf out{};
    ByteBufGuard out_guard{&out};
    buf_puts(&out, "{\"file_size\":");
    buf_put_uint(&out, img.file_size);
    buf_puts(&out, ",\"width\":");
    buf_put_uint(&out, dims.width);
    buf_puts(&out, ",\"height\":");
    buf_put_uint(&out, dims.height);
    buf_puts(&out, ",\"format\":\"");
    buf_puts(&out, format_row(img.format)->report);
    buf_put8(&out, '"');
    Items items{&out, 0, 0, cx.options.xmp_properties != 0};
    switch (img.format) {
        case FMT_JPEG: jpeg_items(&items, img); break;
        case FMT_PNG: png_items(&items, img); break;
        case FMT_BMP: break;  // holds no metadata
        case FMT_TIFF: tiff_items(&items, loaded_view(img)); break;
        case FMT_WEBP: webp_items(&items, loaded_view(img)); break;
        case FMT_HEIF:
        case FMT_AVIF: heif_items(&items, loaded_view(img)); break;
        case FMT_NONE:
        case FMT_GIF: return cx.result;  // never loaded
    }
    buf_puts(&out, ",\"count\":");
    buf_put_uint(&out, static_cast<uint32_t>(items.count));
    buf_put8(&out, '}');

    // A report is returned whole or not at all: a cut one would not parse.
    if (out.failed) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return cx.result;
    }
    // Past the render budget the length is where rendering stopped: the
    // report would have been at least that long.
    std::size_t total = out.len + items.unrendered;
    if (total > RESULT_SIZE - 1) {
        set_err(cx, RAVELIN_E_LIMIT, "report too large (%zu bytes): %s", total, in.name);
        return cx.result;
    }
    char *r = result_room(cx, out.len + 1);
    if (!r) return cx.result;
    std::memcpy(r, out.data, out.len);
    r[out.len] = 0;
    return r;
}

}  // namespace ravelin

using namespace ravelin;

extern "C" {

RAVELIN_API const char *ravelin_read(const char *input) { return read_impl(default_ctx(), file_input(input)); }

RAVELIN_API const char *ravelin_read_at(int dir_fd, const char *name) {
    return read_impl(default_ctx(), file_input(name, dir_fd));
}

RAVELIN_API const char *ravelin_read_mem(const void *data, size_t len) {
    return read_impl(default_ctx(), memory_input(data, len));
}

RAVELIN_API const char *ravelin_ctx_read(ravelin_ctx *ctx, const char *input) {
    return ctx ? read_impl(*ctx, file_input(input)) : "";
}

RAVELIN_API const char *ravelin_ctx_read_at(ravelin_ctx *ctx, int dir_fd, const char *name) {
    return ctx ? read_impl(*ctx, file_input(name, dir_fd)) : "";
}

RAVELIN_API const char *ravelin_ctx_read_mem(ravelin_ctx *ctx, const void *data, size_t len) {
    return ctx ? read_impl(*ctx, memory_input(data, len)) : "";
}

}  // extern "C"
