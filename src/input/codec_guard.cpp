// Checks of encoded images made before the decoder sees them, and the
// dimensions their headers declare. Each check stands in front of a fault of
// stb_image 2.27 with hostile input, or keeps it from allocating for pixels
// that the file cannot hold.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode/decode.h"
#include "input/input.h"

namespace ravelin {

namespace {

// A refusal that names sizes, formatted into the guard's own text.
const char *refuse(DecodeGuard *g, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
const char *refuse(DecodeGuard *g, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g->reason, sizeof g->reason, fmt, ap);
    va_end(ap);
    return g->reason;
}

const char *pixel_limit_refusal(DecodeGuard *g, ImageDims d) {
    auto limit = static_cast<uint64_t>(g->max_pixels);
    if (uint64_t{d.width} * d.height <= limit) return nullptr;
    return refuse(g, "%u x %u pixels, above the limit of %llu", d.width, d.height,
                  static_cast<unsigned long long>(limit));
}

const char *too_short(DecodeGuard *g, ImageDims d) {
    return refuse(g, "image data too short for %u x %u pixels", d.width, d.height);
}

bool side_ok(uint64_t v) { return v >= 1 && v <= INT32_MAX; }

// ---- JPEG ----

// stb_image 2.27 builds a JPEG Huffman table from the 16 code counts of a
// DHT segment without checking that they add up to at most 256 (the symbols
// a table can hold), and then writes past its 257-entry size table. Such a
// table is invalid JPEG, so a stream that holds one is refused before stb
// sees it, with the reason later stb versions give. The survey visits every
// segment stb can reach: markers with their lengths, and after a scan header
// the entropy-coded data, passed over up to the next marker (stuffed 0xFF
// bytes and restart markers are data). Bytes past the end read as 0, as they
// do in stb.
struct JpegBytes {
    const unsigned char *p;
    std::size_t n;
    unsigned at(std::size_t i) const { return i < n ? p[i] : 0; }
};

// The tables of the DHT segment whose payload of len bytes starts at i;
// each one read sets its bit in *defined (DC tables 0 to 3 in bits 0 to 3,
// AC tables in bits 4 to 7).
bool dht_counts_ok(const JpegBytes &b, std::size_t i, long len, unsigned *defined) {
    while (len > 0) {
        unsigned q = b.at(i);
        if ((q >> 4) > 1 || (q & 15) > 3) return true;  // stb refuses the header itself
        unsigned n = 0;
        for (std::size_t k = 1; k <= 16; k++) n += b.at(i + k);
        if (n > 256) return false;
        *defined |= 1u << ((q >> 4) * 4 + (q & 15));
        i += 17 + n;
        len -= 17 + static_cast<long>(n);
    }
    return true;
}

// Whether the scan header whose payload starts at i selects only tables an
// earlier DHT defined. JPEG has no default tables, and stb decodes with
// whatever its unset tables hold, reading far outside them. A first DC scan
// (Ss 0, Ah 0) codes with the DC tables, a scan of AC coefficients (Se > 0)
// with the AC tables; a DC refinement scan codes bits without a table.
bool scan_tables_defined(const JpegBytes &b, std::size_t i, unsigned defined) {
    unsigned ns = b.at(i);
    std::size_t spectral = i + 1 + 2 * std::size_t{ns};
    unsigned ss = b.at(spectral), se = b.at(spectral + 1), ah = b.at(spectral + 2) >> 4;
    for (unsigned k = 0; k < ns; k++) {
        unsigned sel = b.at(i + 2 + 2 * k);
        bool dc = ss == 0 && ah == 0, ac = se > 0;
        if (dc && !(defined & (1u << ((sel >> 4) & 3)))) return false;
        if (ac && !(defined & (1u << (4 + (sel & 3))))) return false;
    }
    return true;
}

// The quantization tables a DQT segment whose payload of len bytes starts
// at i defines, one bit per table id (0 to 3).
unsigned dqt_tables(const JpegBytes &b, std::size_t i, long len) {
    unsigned defined = 0;
    while (len > 0) {
        unsigned q = b.at(i);
        if ((q & 15) > 3) break;  // stb refuses the segment itself
        defined |= 1u << (q & 15);
        long n = 1 + ((q >> 4) ? 128 : 64);
        i += static_cast<std::size_t>(n);
        len -= n;
    }
    return defined;
}

// Whether every component of the frame header (payload f of n bytes) names
// a quantization table defined before the first scan. JPEG has no default
// tables either, and stb dequantizes with whatever an unset one holds (the
// answer then changes from one call to the next).
bool frame_quant_defined(const unsigned char *f, std::size_t n, unsigned defined) {
    if (n < 6) return true;  // a header stb refuses itself
    unsigned nc = f[5];
    for (unsigned c = 0; c < nc && 6 + 3 * c + 2 < n; c++) {
        unsigned tq = f[6 + 3 * c + 2];
        if (tq <= 3 && !(defined & (1u << tq))) return false;  // above 3 stb refuses itself
    }
    return true;
}

struct JpegSurvey {
    bool tables_ok = true;
    unsigned tables_defined = 0;  // see dht_counts_ok
    bool scan_tables_ok = true;   // every scan selects defined tables
    unsigned quant_defined = 0;   // bit t: a DQT gave table t
    unsigned quant_at_scan = 0;   // quant_defined at the first SOS
    const unsigned char *frame = nullptr;  // payload of the first SOFn (what stb reads)
    std::size_t frame_len = 0;
    unsigned frame_marker = 0;
    bool has_scan = false;       // an SOS after the frame
    unsigned scans = 0;          // SOS segments after the frame
    std::size_t scan_offset = 0;  // its 0xFF
    std::size_t end = 0;          // just past the EOI marker, where stb stops; 0: none
};

void jpeg_survey(const JpegBytes &b, JpegSurvey *s) {
    std::size_t i = 2;  // after SOI
    while (i + 1 < b.n) {
        if (b.p[i] != 0xFF) {
            // Entropy-coded data up to the next marker byte (i < b.n here).
            const void *ff = std::memchr(b.p + i, 0xFF, b.n - i);
            if (!ff) return;
            i = static_cast<std::size_t>(static_cast<const unsigned char *>(ff) - b.p);
            continue;
        }
        std::size_t j = i + 1;
        while (j < b.n && b.at(j) == 0xFF) j++;  // fill bytes
        unsigned m = b.at(j);
        if (m == 0xD9) {  // end of image: stb stops here
            s->end = j + 1;
            return;
        }
        if (m == 0x00 || jpeg_standalone(m)) {
            i = j + 1;
            continue;
        }
        std::size_t len = (std::size_t{b.at(j + 1)} << 8) | b.at(j + 2);
        if (m == 0xC4 && !dht_counts_ok(b, j + 3, static_cast<long>(len) - 2, &s->tables_defined))
            s->tables_ok = false;
        if (m == 0xDA && s->frame && !scan_tables_defined(b, j + 3, s->tables_defined))
            s->scan_tables_ok = false;
        if (jpeg_is_sof(m) && !s->frame && j + 3 <= b.n) {
            s->frame = b.p + j + 3;
            std::size_t held = b.n - (j + 3);
            s->frame_len = len < 2 ? 0 : (len - 2 < held ? len - 2 : held);
            s->frame_marker = m;
        }
        if (m == 0xDB) s->quant_defined |= dqt_tables(b, j + 3, static_cast<long>(len) - 2);
        if (m == 0xDA && s->frame) s->scans++;
        if (m == 0xDA && s->frame && !s->has_scan) {
            s->has_scan = true;
            s->scan_offset = i;
            s->quant_at_scan = s->quant_defined;
        }
        i = j + 1 + (len < 2 ? 2 : len);
    }
}

// 8x8 blocks of the frame's largest component, from its sampling factors;
// 0 when the frame header is not one stb accepts.
uint64_t jpeg_max_blocks(const unsigned char *p, std::size_t n, ImageDims d) {
    if (n < 6) return 0;
    unsigned nf = p[5];
    if (nf == 0 || n < 6 + 3 * std::size_t{nf}) return 0;
    unsigned hmax = 0, vmax = 0;
    for (unsigned k = 0; k < nf; k++) {
        unsigned h = p[7 + 3 * k] >> 4, v = p[7 + 3 * k] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return 0;
        if (h > hmax) hmax = h;
        if (v > vmax) vmax = v;
    }
    uint64_t most = 0;
    for (unsigned k = 0; k < nf; k++) {
        unsigned h = p[7 + 3 * k] >> 4, v = p[7 + 3 * k] & 15;
        uint64_t cw = (uint64_t{d.width} * h + hmax - 1) / hmax;
        uint64_t ch = (uint64_t{d.height} * v + vmax - 1) / vmax;
        uint64_t blocks = ((cw + 7) / 8) * ((ch + 7) / 8);
        if (blocks > most) most = blocks;
    }
    return most;
}

const char *jpeg_refusal(const unsigned char *data, std::size_t n, DecodeGuard *g) {
    JpegSurvey s;
    jpeg_survey(JpegBytes{data, n}, &s);
    ImageDims d;
    if (s.frame && jpeg_frame_dims(s.frame, s.frame_len, &d)) {
        if (const char *r = pixel_limit_refusal(g, d)) return r;
        // stb sizes its component planes at the frame header and its output
        // after the scans, whatever the scans held. A Huffman-coded scan
        // (baseline, extended, progressive: the frames stb decodes) spends at
        // least one bit on every 8x8 block of a component it codes (each
        // DC difference is a code of 1 to 16 bits; a progressive file has
        // a DC scan for every component), and a well-formed file codes every
        // component, so its largest one needs blocks / 8 bytes after the
        // first SOS. Arithmetic-coded frames can spend less than a bit on a
        // block, so they get no such bound (stb refuses them anyway).
        bool huffman = s.frame_marker == 0xC0 || s.frame_marker == 0xC1 || s.frame_marker == 0xC2;
        uint64_t blocks = jpeg_max_blocks(s.frame, s.frame_len, d);
        // Bytes after the end of image (a trailer, a second image) hold no
        // data of this one.
        std::size_t end = s.end ? s.end : n;
        uint64_t scan_bytes = s.has_scan && end > s.scan_offset ? end - s.scan_offset : 0;
        if (huffman && blocks && scan_bytes < (blocks + 7) / 8) return too_short(g, d);
        if (huffman && !s.scan_tables_ok) return "a scan uses a Huffman table no DHT defined";
        if (s.has_scan && !frame_quant_defined(s.frame, s.frame_len, s.quant_at_scan))
            return "a component uses a quantization table no DQT defined";
    }
    if (s.scans > MAX_JPEG_SCANS) return refuse(g, "more than %u scans", MAX_JPEG_SCANS);
    if (!s.tables_ok) return "bad DHT header";
    return nullptr;
}

// ---- PNG ----

constexpr unsigned char PNG_COLOR_PALETTE = 3;
constexpr std::size_t PNG_PALETTE_BYTES = 256 * 3;  // the most entries a PLTE holds
// Deflate's best case is a 258-byte match in two 1-bit codes: no stream
// inflates more than 1032 times its size (zlib's "technical details").
constexpr uint64_t DEFLATE_MAX_RATIO = 1032;

// IHDR data (13 bytes) where stb looks for it: the first chunk, after any
// 4-byte CgBI chunks of Apple's variant. Null when there is none.
const unsigned char *png_ihdr(const unsigned char *file, std::size_t len) {
    if (len < sizeof PNG_SIGNATURE || std::memcmp(file, PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0)
        return nullptr;
    PngWalk w;
    PngChunk c;
    png_begin(&w, file, len, SIZE_MAX);
    while (png_next(&w, &c)) {
        if (png_type_exact(c, "CgBI") && c.len == 4) continue;
        return png_type_exact(c, "IHDR") && c.len >= PNG_IHDR_LEN ? c.data : nullptr;
    }
    return nullptr;
}

bool png_header_dims(const unsigned char *file, std::size_t len, ImageDims *out) {
    const unsigned char *h = png_ihdr(file, len);
    if (!h) return false;
    const TiffReader be{h, PNG_IHDR_LEN, 0};
    uint32_t w = tf32(&be, 0), ht = tf32(&be, 4);
    if (!side_ok(w) || !side_ok(ht)) return false;
    *out = ImageDims{w, ht};
    return true;
}

// Bytes of filtered scanlines the image data must inflate to; 0 for a
// header stb refuses. Interlaced images count each pixel once, a bound
// below their pass rows, filter bytes and padding.
uint64_t png_raw_bytes(const unsigned char *ihdr, ImageDims d) {
    static constexpr unsigned CHANNELS[] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
    unsigned depth = ihdr[8], ctype = ihdr[9], interlace = ihdr[12];
    if (ctype >= sizeof CHANNELS / sizeof CHANNELS[0] || !CHANNELS[ctype]) return 0;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return 0;
    uint64_t bits = uint64_t{CHANNELS[ctype]} * depth;
    if (interlace) return (uint64_t{d.width} * d.height * bits + 7) / 8;
    return uint64_t{d.height} * (1 + (d.width * bits + 7) / 8);
}

// What the walk over the chunks stb reads (up to IEND) finds.
struct PngSurvey {
    bool past_end = false;       // a chunk declares more data than the file holds
    bool oddly_led = false;      // a CgBI chunk not of Apple's 4 bytes leads
    uint64_t idat_bytes = 0;
    bool empty_idat_first = false;  // an empty IDAT before any image data
    std::size_t palette_at = 0;  // head of a paletted image's short first PLTE
    std::size_t palette_len = 0;
};

void png_survey(const unsigned char *data, std::size_t len, bool paletted, PngSurvey *s) {
    PngWalk w;
    PngChunk c;
    png_begin(&w, data, len, SIZE_MAX);
    bool leading = true, seen_data = false, seen_plte = false, ended = false;
    while (png_next(&w, &c)) {
        // stb reads chunk types exactly.
        if (leading && png_type_exact(c, "CgBI")) {
            if (c.len != 4) s->oddly_led = true;
            continue;
        }
        leading = false;
        if (png_type_exact(c, "IDAT")) {
            if (c.len == 0 && !seen_data) s->empty_idat_first = true;
            seen_data = seen_data || c.len;
            s->idat_bytes += c.len;
        } else if (png_type_exact(c, "PLTE") && !seen_plte) {
            seen_plte = true;
            // Palettes stb refuses (too long, not whole entries) stay as they are.
            if (paletted && c.len < PNG_PALETTE_BYTES && c.len % 3 == 0) {
                s->palette_at = static_cast<std::size_t>(c.type - 4 - data);
                s->palette_len = c.len;
            }
        } else if (png_type_exact(c, "IEND")) {
            ended = true;
        }
    }
    // The walk stopped short of IEND at a chunk that does not fit whole. An
    // IEND without its CRC is harmless, as is any chunk that lacks only its
    // CRC; a longer declared length is refused, since stb allocates for it
    // before it reads.
    std::size_t left = len - w.off;
    if (!ended && left >= 8 && std::memcmp(data + w.off + 4, "IEND", 4) != 0) {
        const TiffReader be{data + w.off, 4, 0};
        if (tf32(&be, 0) > left - 8) s->past_end = true;
    }
}

// stb_image 2.27 keeps a PNG palette in an uninitialised 256-entry array
// and looks every index of the image up in it, so an index past the file's
// PLTE entries (invalid PNG) brings stale stack bytes into the pixels, and
// from there into files written from them. A paletted image whose first
// PLTE (the one stb reads first) is short is therefore decoded from a copy
// with that palette padded to 256 black entries: every index then has a
// colour, and valid files decode as before. stb checks no CRC, so the
// chunk's is left as it is.
//
// stb also copies the data of an empty IDAT that comes before any other into
// its image data buffer before it has one (a null pointer). An empty IDAT is
// legal and adds nothing, so in the copy such chunks become an ancillary
// type, which stb skips.
const char *png_patched_copy(const unsigned char *data, std::size_t len, const PngSurvey &s,
                             DecodeGuard *out) {
    std::size_t pad = s.palette_at ? PNG_PALETTE_BYTES - s.palette_len : 0;
    if (len > static_cast<std::size_t>(INT_MAX) - pad) return "too large";
    auto *copy = static_cast<unsigned char *>(std::malloc(len + pad));
    if (!copy) return "outofmem";
    if (s.palette_at) {
        std::size_t pal_end = s.palette_at + 8 + s.palette_len;
        std::memcpy(copy, data, pal_end);
        std::memset(copy + pal_end, 0, pad);
        std::memcpy(copy + pal_end + pad, data + pal_end, len - pal_end);
        copy[s.palette_at] = 0;
        copy[s.palette_at + 1] = 0;
        copy[s.palette_at + 2] = PNG_PALETTE_BYTES >> 8;
        copy[s.palette_at + 3] = PNG_PALETTE_BYTES & 0xFF;
    } else {
        std::memcpy(copy, data, len);
    }
    if (s.empty_idat_first) {
        PngWalk w;
        PngChunk c;
        png_begin(&w, copy, len + pad, SIZE_MAX);
        while (png_next(&w, &c)) {
            if (!png_type_exact(c, "IDAT")) continue;
            if (c.len) break;
            copy[c.type - copy] = 'i';
        }
    }
    out->patched = copy;
    out->patched_len = len + pad;
    return nullptr;
}

const char *png_refusal(const unsigned char *data, std::size_t len, DecodeGuard *out) {
    const unsigned char *ihdr = png_ihdr(data, len);
    PngSurvey s;
    png_survey(data, len, ihdr && ihdr[9] == PNG_COLOR_PALETTE, &s);
    if (s.past_end) return "a PNG chunk runs past the end of the file";
    // stb reads IHDR after any number of CgBI chunks of any size; the check
    // below needs the dimensions.
    if (s.oddly_led) return "CgBI chunk of unexpected length";
    ImageDims d;
    if (ihdr && png_header_dims(data, len, &d)) {
        if (const char *r = pixel_limit_refusal(out, d)) return r;
        // stb allocates for the whole image before it has inflated anything.
        uint64_t raw = png_raw_bytes(ihdr, d);
        if (raw > DEFLATE_MAX_RATIO * s.idat_bytes) return too_short(out, d);
    }
    if (s.palette_at || s.empty_idat_first) return png_patched_copy(data, len, s, out);
    return nullptr;
}

// ---- BMP ----

struct BmpHeader {
    uint64_t offset;  // of the pixel rows
    ImageDims dims;
    uint64_t bpp;
    uint32_t compression;
};

// The header fields stb reads: the old 12-byte core header (16-bit sides)
// or a 40-byte or longer info header (32-bit signed sides, a negative
// height for rows stored top-down). False for anything else.
bool bmp_header(const unsigned char *data, std::size_t len, BmpHeader *out) {
    constexpr std::size_t FILE_HEADER = 14;
    if (len < FILE_HEADER + 4 || data[0] != 'B' || data[1] != 'M') return false;
    // Little-endian fields, read as a TIFF reader reads them (0 past the end).
    const TiffReader le{data, len, 1};
    uint32_t info = tf32(&le, FILE_HEADER);
    out->offset = tf32(&le, 10);
    if (info == 12) {
        if (len < FILE_HEADER + 12) return false;
        out->dims = ImageDims{tf16(&le, 18), tf16(&le, 20)};
        out->bpp = tf16(&le, 24);
        out->compression = 0;
    } else {
        if (info < 40 || len < FILE_HEADER + 20) return false;
        int32_t w = static_cast<int32_t>(tf32(&le, 18)), h = static_cast<int32_t>(tf32(&le, 22));
        if (w <= 0 || h == 0 || h == INT32_MIN) return false;
        out->dims = ImageDims{static_cast<uint32_t>(w), static_cast<uint32_t>(h < 0 ? -h : h)};
        out->bpp = tf16(&le, 28);
        out->compression = tf32(&le, 30);
    }
    return out->dims.width && out->dims.height;
}

// stb_image reads the pixel rows of an uncompressed BMP as zeros once the
// file ends, so a header alone can declare 10 x 16 million pixels: 640 MiB
// and seconds of work from 145 bytes. Row data that cannot be in the file
// is refused instead, as other decoders refuse a truncated file. Files stb
// refuses on its own (RLE and embedded JPEG/PNG, odd headers) are left to
// it, so their messages stay stb's.
const char *bmp_refusal(const unsigned char *data, std::size_t len, DecodeGuard *g) {
    BmpHeader h;
    if (!bmp_header(data, len, &h)) return nullptr;
    if (const char *r = pixel_limit_refusal(g, h.dims)) return r;
    if (h.compression != 0 && h.compression != 3) return nullptr;
    if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) return nullptr;
    // Rows are padded to 4 bytes. 32-bit sides keep every product in 64 bits.
    uint64_t row = (h.dims.width * h.bpp + 31) / 32 * 4;
    if (h.offset + row * h.dims.height > len) return "BMP pixel data truncated";
    return nullptr;
}

}  // namespace

bool jpeg_frame_dims(const unsigned char *p, std::size_t n, ImageDims *out) {
    // Precision, then the 16-bit height and width.
    if (n < 5) return false;
    uint32_t h = get_be16(p + 1), w = get_be16(p + 3);
    if (!w || !h) return false;  // a height of 0 waits for a DNL segment stb does not read
    *out = ImageDims{w, h};
    return true;
}

bool header_dims(const LoadedImage &img, ImageDims *out) {
    *out = ImageDims{0, 0};
    switch (img.format) {
        case FMT_JPEG:
            for (int32_t i = 0; i < img.nseg; i++) {
                const JpegSegment &s = img.segs[i];
                if (jpeg_is_sof(s.marker)) return jpeg_frame_dims(img.bytes + s.offset, s.len, out);
            }
            return false;
        case FMT_PNG: return png_header_dims(img.bytes, img.file_size, out);
        case FMT_BMP: {
            BmpHeader h;
            if (!bmp_header(img.bytes, img.file_size, &h)) return false;
            *out = h.dims;
            return true;
        }
        case FMT_TIFF: return tiff_file_dims(loaded_view(img), out);
        case FMT_WEBP: return webp_dims(loaded_view(img), out);
        case FMT_HEIF:
        case FMT_AVIF: {
            HeifMeta h = heif_meta(loaded_view(img));
            *out = h.dims;
            return h.has_dims;
        }
        case FMT_NONE:
        case FMT_GIF: return false;  // never loaded
    }
    return false;
}

void guard_decode(const unsigned char *data, std::size_t len, int32_t max_pixels, DecodeGuard *out) {
    *out = DecodeGuard{};
    out->max_pixels = max_pixels;
    if (len >= 2 && data[0] == 0xFF && data[1] == 0xD8)
        out->refusal = jpeg_refusal(data, len, out);
    else if (len >= sizeof PNG_SIGNATURE && std::memcmp(data, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0)
        out->refusal = png_refusal(data, len, out);
    else
        out->refusal = bmp_refusal(data, len, out);
}

}  // namespace ravelin
