// Image input: loading a file into its context's buffer, the container scan that turns
// it into a Model, and pixel decoding. Internal header; never installed.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "frame/format.h"
#include "frame/frame.h"

namespace ravelin {

// Formats the pixel decoder reads: those the writers encode.
inline bool format_decodable(int32_t f) {
    const FormatRow *r = format_row(static_cast<ImageFormat>(f));
    return r && r->ops.encode;
}

// The shortest JPEG the loader takes: SOI and one marker.
inline constexpr std::size_t MIN_JPEG_BYTES = 4;

// JPEG markers (the byte after 0xFF) the loader, scan and writers name.
inline constexpr unsigned char JPEG_SOI = 0xD8, JPEG_EOI = 0xD9, JPEG_SOS = 0xDA, JPEG_APP0 = 0xE0,
                               JPEG_APP1 = 0xE1, JPEG_APP2 = 0xE2, JPEG_APP13 = 0xED, JPEG_APP14 = 0xEE,
                               JPEG_COM = 0xFE;

// ---- JPEG markers (the classes every walk of the library shares) ----

// TEM, RST0 to RST7 and SOI stand alone; every other marker but EOI is
// followed by a 16-bit length that counts itself and the payload.
constexpr bool jpeg_standalone(unsigned m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD8); }
// The restart markers, which stand inside entropy-coded data.
constexpr bool jpeg_is_rst(unsigned m) { return m >= 0xD0 && m <= 0xD7; }
// The start-of-frame markers SOF0 to SOF15 (0xC4, 0xC8 and 0xCC are other
// segments).
constexpr bool jpeg_is_sof(unsigned m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
// The frame, table and scan markers: SOFn, DHT and DAC (0xC0 to 0xCF but
// the reserved 0xC8), SOS, DQT, DNL, DRI. Image data, which a decoder reads.
constexpr bool jpeg_is_image_marker(unsigned m) {
    return (m >= 0xC0 && m <= 0xCF && m != 0xC8) || (m >= 0xDA && m <= 0xDD);
}
// Where entropy-coded data that starts at `from` ends: the first 0xFF of
// the next marker other than a stuffed zero or a restart marker (fill bytes
// before either passed over, as decoders read them), or size when none
// follows.
std::size_t jpeg_entropy_end(const unsigned char *p, std::size_t from, std::size_t size);

// One marker segment with a length field (APPn, COM, DQT, DHT, SOFn, DRI,
// ...), met before the start of scan.
struct JpegSegment {
    uint8_t marker;      // the byte after 0xFF
    std::size_t offset;  // file offset of the first payload byte
    std::size_t len;     // payload length (length field minus 2)
};

struct LoadedImage {
    ImageFormat format;  // one the loader reads (its row's ops.read)
    std::size_t file_size;
    // The file's bytes, each at its offset (those a metadata-only load did
    // not read hold stale data); the loading context's buffer, valid until
    // its next load.
    const unsigned char *bytes;
    // JPEG: every segment before SOS in file order; the payloads of APP1,
    // APP13, COM and SOFn are read also by a metadata-only load.
    JpegSegment segs[MAX_JPEG_SEGS];
    int32_t nseg;
    int32_t seg_overflow;     // 1 when more segments stood than segs holds
    // 1 when an APP1 or APP13 (EXIF, XMP, IPTC) stood past the index: the
    // file's metadata cannot be read whole, and no reading or writing of it
    // may pretend otherwise.
    int32_t meta_overflow;
    // 1 when bytes the walk skipped as stray hold what a decoder, which goes
    // on from the first marker it meets, would read as a table or frame
    // segment (a writer that leaves stray bytes out would drop it).
    int32_t stray_tables;
    // 1 when the walk passed over bytes (stray ones, or an image inside the
    // file) to go on: only then can a decoder, which goes on from the first
    // marker it meets, take other segments than the walk did.
    int32_t skipped_bytes;
    std::size_t scan_offset;  // offset of the SOS marker; 0 when none was met
    // Where the walk stopped: at SOS or EOI, or at the first byte it could
    // not go on from. Before it, only the indexed segments are what the
    // walk read; the bytes between them are fill or stray bytes.
    std::size_t walk_end;
    // PNG, LOAD_HEAD: the offset of the first IDAT, where the chunk walk
    // stopped (nothing after it is in the arena); 0 when the walk went over
    // the whole file.
    std::size_t png_head_end = 0;
    // TIFF: 1 when the file was larger than a context holds and its
    // directories were gathered into a block of `held` bytes (tiff_gather).
    int32_t gathered = 0;
    // The bytes at `bytes`: the file's size, or the gathered block's.
    std::size_t held = 0;
};


// LOAD_WHOLE reads the whole file (for pixel decoding); LOAD_METADATA reads
// only what the container scan can reach: a JPEG up to the end of its marker
// walk, a PNG's chunk heads and its eXIf/tEXt/iTXt/zTXt data (a head read
// alone where the data before it is skipped). LOAD_HEAD reads the same, but
// a PNG only up to its first IDAT: enough for a query that the metadata
// before the image data answers, where the rest of a large file would cost
// one read per image data chunk. A PNG read whole by the first read, or in
// memory, is walked to its end all the same, which costs nothing more.
// Bytes always sit at their file offset; those not read hold stale data and
// are never looked at.
enum LoadMode { LOAD_WHOLE, LOAD_METADATA, LOAD_HEAD };

// What a call reads: a file by path (relative to dir_fd as openat(2) takes
// it), or bytes the caller holds. Messages name the input by `name`: the
// path as given, or MEMORY_INPUT_NAME.
struct Input {
    bool in_memory;
    const char *path;           // the file (null: the caller passed NULL)
    const unsigned char *data;  // the bytes in memory (null allowed when len is 0)
    std::size_t len;
    const char *name;
    int dir_fd;  // a directory's descriptor, or AT_FDCWD
};
inline constexpr char MEMORY_INPUT_NAME[] = "<memory>";
inline Input file_input(const char *path, int dir_fd = AT_FDCWD) {
    return Input{false, path, nullptr, 0, path, dir_fd};
}
// The caller's bytes are only read during the call; they may be freed after.
Input memory_input(const void *data, std::size_t len);

// A file that a head load (LOAD_HEAD) of a PNG leaves open when it stopped
// at the image data, with what of it the context's file buffer holds: the
// load of the rest of its metadata, when the head did not answer, then
// costs no second open and no second read of the start. Closed when it goes.
struct KeptFile {
    int fd = -1;
    std::size_t size = 0;
    const unsigned char *buf = nullptr;  // the file buffer that holds...
    std::size_t have = 0;                // ...bytes [0, have) of the file
    KeptFile() = default;
    KeptFile(const KeptFile &) = delete;
    KeptFile &operator=(const KeptFile &) = delete;
    ~KeptFile();
};

// Reads the input into the context's file buffer, recognises its format and, for JPEG,
// indexes its marker segments. Only regular files are read; the open never
// waits. Bytes in memory load as a file holding them would, and are copied
// only as far as a file would be read. 1 on success (error text emptied), 0
// with the error text set ("cannot read NAME", followed by ": " and the
// system's reason when one lies behind the failure, a format message, or
// "input is NULL" for a null path and "data is NULL" for null bytes of
// non-zero length). With `kept`, a head load that stops at a PNG's image
// data leaves the file there, and a later load of the same input by the
// same context goes on with it.
int32_t load_image(Ctx &cx, const Input &in, LoadedImage *out, LoadMode mode = LOAD_WHOLE,
                   KeptFile *kept = nullptr);
inline int32_t load_image(Ctx &cx, const char *path, LoadedImage *out, LoadMode mode = LOAD_WHOLE) {
    return load_image(cx, file_input(path), out, mode);
}

// Empties the model (releasing nothing) and fills it from the loaded file. Never fails, never sets the
// error text; blocks it cannot use are passed over. With keep_blocks, the
// model keeps the bytes of its EXIF blocks for a writer to patch.
void model_load(Model *model, const LoadedImage *loaded, bool keep_blocks = false);

// Allocates *model and fills it from the loaded file (read from path), then
// empties the error text. 0 with "out of memory" when the model cannot be
// allocated, "metadata too large: <path>" when its IFD entries pass
// MODEL_ENTRY_BYTES_MAX, or "too many marker segments to read the metadata:
// <path>" when metadata stood past the segment index (meta_overflow).
int32_t model_load_new(Ctx &cx, ModelPtr *model, const LoadedImage *loaded, const char *path, bool keep_blocks = false);
// Sets the message of a file whose metadata stood past the segment index;
// returns 0.
int32_t metadata_past_index(Ctx &cx, const char *path);

// Gives the model the thumbnail directory (IFD1 and its JPEG thumbnail) of
// the loaded file instead of its own, or none when that file has none. A
// copy that keeps the target's image data carries the target's thumbnail,
// which shows those pixels, never the source's. 0 with "out of memory" set
// when the file's metadata cannot be read for lack of memory (the model's
// thumbnail then released), else 1.
int32_t model_take_thumbnail(Ctx &cx, Model *model, const LoadedImage *loaded);

struct RgbaImage {
    int32_t width;
    int32_t height;
    unsigned char *pixels;  // width * height * 4 bytes, top row first; free()
};

// Releases the pixel block on every path of the owning scope.
struct RgbaGuard {
    RgbaImage *img;
    ~RgbaGuard();
};

// Decodes the loaded file (read whole) to 8-bit RGBA, within the context's
// pixel limit. 1 on success (error text emptied); 0 with "cannot decode
// image (%s)", out untouched.
int32_t load_rgba(Ctx &cx, const LoadedImage *img, RgbaImage *out);

// ---- container walks shared by the container scan and the report ----

// What a JPEG APP1 payload holds, as the container scan reads it.
enum class App1 { other, exif, xmp, xmp_extension };
// For App1::xmp, *from is the offset of the NUL that ends the signature:
// the model's copy of the packet starts there.
App1 app1_kind(const unsigned char *p, std::size_t n, std::size_t *from);

// The TIFF block of the EXIF APP1 at index i of the loaded file's segments
// (app1_kind says exif): its bytes, and how many segments it spans. EXIF
// that a camera continued over the next APP1 segments (an Exif head, then
// no TIFF header) is joined into *joined (empty, owned by the caller;
// failed set when memory ran out), which *data then points into.
int32_t exif_block_at(const LoadedImage *l, int32_t i, ByteBuf *joined, const unsigned char **data,
                      std::size_t *len);

// The header of an APP13 Photoshop payload, NUL included (sizeof counts
// it); older writers put "Photoshop" and a NUL alone.
inline constexpr char PHOTOSHOP_HEAD[] = "Photoshop 3.0";
inline constexpr char PHOTOSHOP_HEAD_OLD[] = "Photoshop";

// Photoshop image resources the scan reads or the writers replace.
inline constexpr uint16_t BIM_IPTC = 0x0404;         // the IPTC-NAA record
inline constexpr uint16_t BIM_IPTC_DIGEST = 0x0425;  // MD5 of that record

// One "8BIM" image resource of a JPEG APP13 Photoshop payload.
struct BimResource {
    uint16_t id;
    const unsigned char *data;
    std::size_t len;
};
struct BimWalk {
    const unsigned char *q;  // next resource
    std::size_t r;           // bytes left from q
};
// Starts a walk over an APP13 payload after its "Photoshop 3.0" or
// "Photoshop" header; false when the payload has neither.
bool bim_begin(BimWalk *w, const unsigned char *p, std::size_t n);
// The next resource, or false at the end or at the first one that is broken.
bool bim_next(BimWalk *w, BimResource *out);

// The image resources of a file's Photoshop APP13 segments as one stream,
// fed segment by segment in file order. A block too long for one segment is
// continued in the next: each segment has its header, and a resource cut at
// the end of one is completed by the start of the next one's payload. A cut
// resource the next payload does not complete is taken for a broken one
// (a size no writer meant), and that payload is read on its own.
struct PhotoshopStream {
    ByteBuf joined;      // a cut resource and its continuation
    BimWalk rest;        // what the last payload's walk left: a cut resource, or nothing
    bool split = false;  // a resource spanned two segments
    ~PhotoshopStream() { std::free(joined.data); }
};
// Hands fn(const BimResource &) each resource completed by the APP13
// payload p of n bytes (not a Photoshop one: nothing). Memory running out
// sets s->joined.failed, and the cut resource is dropped.
template <class Fn>
void photoshop_feed(PhotoshopStream *s, const unsigned char *p, std::size_t n, Fn fn) {
    BimWalk w;
    if (!bim_begin(&w, p, n)) return;
    BimResource res;
    if (s->rest.r) {
        ByteBuf next{};
        buf_put(&next, s->rest.q, s->rest.r);
        std::size_t cut_len = next.len;
        buf_put(&next, w.q, w.r);
        std::free(s->joined.data);
        s->joined = next;
        s->rest = BimWalk{};
        BimWalk j{next.data, next.len};
        if (!next.failed && bim_next(&j, &res)) {
            s->split = true;
            fn(res);
            // Go on in this payload after the completed resource.
            std::size_t used = next.len - j.r - cut_len;
            w = BimWalk{w.q + used, w.r - used};
        }
    }
    while (bim_next(&w, &res)) fn(res);
    // Only a resource whose head or data runs past the payload may go on in
    // the next segment; other bytes the walk cannot read end it.
    bool cut = w.r >= 4 && std::memcmp(w.q, "8BIM", 4) == 0;
    s->rest = cut ? w : BimWalk{};
}

inline constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::size_t PNG_IHDR_LEN = 13;
// Where the chunk after IHDR starts in a PNG that begins with its IHDR, as
// an encoder writes it: the signature, then IHDR's length, type, data and CRC.
inline constexpr std::size_t PNG_AFTER_IHDR = sizeof PNG_SIGNATURE + 4 + 4 + PNG_IHDR_LEN + 4;
// Shorter eXIf chunks are passed over: a TIFF header and the smallest
// directory cannot fit in fewer bytes.
inline constexpr std::size_t PNG_EXIF_MIN = 12;

struct PngChunk {
    const unsigned char *type;  // 4 bytes
    const unsigned char *data;
    std::size_t len;
};
struct PngWalk {
    const unsigned char *file;
    std::size_t size;
    std::size_t off;        // offset of the next chunk
    std::size_t max_len;    // chunks longer than this end the walk
    bool done;
};
// CRCs are not checked and the signature is not looked at again. The walk
// reads the 8-byte head at `off` before anything else of the next chunk.
void png_begin(PngWalk *w, const unsigned char *file, std::size_t size, std::size_t max_len);
bool png_next(PngWalk *w, PngChunk *out);
// Chunk type comparison with 0x20 OR-ed into every byte.
inline bool png_type_is(const PngChunk &c, const char *name) {
    // Bit 5 of each byte is the letter's case: the four compared at once.
    constexpr uint32_t CASE_BITS = 0x20202020u;
    uint32_t a, b;
    std::memcpy(&a, c.type, 4);
    std::memcpy(&b, name, 4);
    return (a | CASE_BITS) == (b | CASE_BITS);
}
// Chunk type comparison byte for byte, letter case included.
inline bool png_type_exact(const PngChunk &c, const char *name) { return std::memcmp(c.type, name, 4) == 0; }

// Keyword and text of a tEXt or iTXt chunk (iTXt compression not examined:
// a compressed text is its raw bytes). key is NUL-terminated inside the
// chunk; trailing 0x00 bytes of the text are already dropped. For iTXt also
// the compression flag and method, the language tag and the translated
// keyword (NUL-terminated inside the chunk; empty for tEXt).
struct PngTextView {
    const char *key;
    std::size_t key_len;
    const unsigned char *text;
    std::size_t text_len;
    uint8_t compressed;
    uint8_t method;
    const char *lang;
    std::size_t lang_len;
    const char *tkey;
    std::size_t tkey_len;
};
bool png_text_split(const PngChunk &c, bool itxt, PngTextView *out);

// ---- raw profiles: EXIF and IPTC in PNG text chunks (raw_profile.cpp) ----

// Keywords under which other writers store EXIF and IPTC in a zTXt, tEXt or
// iTXt chunk. The text is a newline, the profile's name, its length in
// decimal, then its bytes in hex, wrapped in lines.
inline constexpr char RAW_EXIF_KEYWORD[] = "Raw profile type exif";
inline constexpr char RAW_IPTC_KEYWORD[] = "Raw profile type iptc";

enum class RawProfile { none, exif, iptc };
// The raw profile a tEXt, iTXt or zTXt chunk holds, by its keyword.
RawProfile raw_profile_kind(const PngChunk &c);
// The bytes of that profile into the empty out; an EXIF profile's "Exif\0\0"
// head is dropped. False when the text is no well-formed profile within
// RAW_PROFILE_MAX (a broken zTXt stream, bad hex, a length over the cap or
// longer than its hex), or when memory ran out (then out->failed is set).
bool raw_profile_bytes(const PngChunk &c, RawProfile kind, ByteBuf *out);

// Blocks of their own a PNG holds, which win over raw profiles: an eXIf
// chunk of at least PNG_EXIF_MIN bytes, a text chunk under IPTC_KEYWORD.
// Chunks longer than max_len end the walk, as in png_begin.
struct PngNative {
    bool exif;
    bool iptc;
};
PngNative png_native_blocks(const unsigned char *file, std::size_t size, std::size_t max_len);
inline bool png_is_exif_chunk(const PngChunk &c) { return png_type_is(c, "eXIf") && c.len >= PNG_EXIF_MIN; }

// Hands fn(data, len) each IIM stream of an IPTC raw profile: the data of
// its BIM_IPTC resources when it holds Photoshop resources (as exiftool and
// ImageMagick write it, with or without the Photoshop header), else the
// whole profile as plain IIM.
template <class Fn>
void raw_iptc_streams(const unsigned char *p, std::size_t n, Fn fn) {
    BimWalk w{p, n};
    if (n < 4 || std::memcmp(p, "8BIM", 4) != 0) {
        if (!bim_begin(&w, p, n)) {
            fn(p, n);
            return;
        }
    }
    BimResource res;
    while (bim_next(&w, &res))
        if (res.id == BIM_IPTC) fn(res.data, res.len);
}

// ---- image dimensions and the checks made before decoding (codec_guard.cpp) ----

struct ImageDims {
    uint32_t width;
    uint32_t height;
};

// ---- TIFF, WebP and HEIF containers (tiff_file.cpp, riff.cpp, bmff.cpp) ----

using ByteView = std::span<const unsigned char>;

// The bytes a load holds, at their file offsets (a gathered TIFF: its block).
inline ByteView loaded_view(const LoadedImage &l) { return ByteView{l.bytes, l.held}; }

// Brings bytes [off, off + n) of the file into the arena at their offset
// (off + n <= the file size); false when the read failed. A metadata-only
// load hands one to each container's walk, which asks for every byte the
// container scan and the report will look at, and for no other.
struct Fetch {
    void *ctx;
    bool (*fn)(void *ctx, std::size_t off, std::size_t n);
    bool operator()(std::size_t off, std::size_t n) const { return fn(ctx, off, n); }
};

// Reads bytes [off, off + n) of the file into dst; false when the read failed.
struct FileRead {
    void *ctx;
    bool (*fn)(void *ctx, unsigned char *dst, uint64_t off, std::size_t n);
    bool operator()(unsigned char *dst, uint64_t off, std::size_t n) const { return fn(ctx, dst, off, n); }
};

// A TIFF file's header: classic TIFF (the file is one TIFF block: DNG and
// the raw formats built like it too), BigTIFF (64-bit offsets, not read).
enum class TiffHead { none, classic, big };
TiffHead tiff_head(const unsigned char *p, std::size_t n);
// The directories the model and the report read (IFD0, its Exif and GPS
// directories, IFD1 and its thumbnail) and their values.
bool tiff_fetch_metadata(const unsigned char *file, const Fetch &fetch, std::size_t size);
// For a TIFF file larger than the arena: IFD0, its Exif and GPS
// directories, IFD1 and its thumbnail, and their values, gathered into the
// arena as one TIFF block of *block_len bytes whose offsets point into it
// (values that do not fit are left out). The strips' offsets are kept as
// the numbers they are. False when a read failed.
bool tiff_gather(unsigned char *buf, const FileRead &read, std::size_t size, std::size_t *block_len);
// ImageWidth and ImageLength of IFD0.
bool tiff_file_dims(ByteView file, ImageDims *out);
// The metadata blocks IFD0 holds besides its tags: the XMP packet (tag
// 700), the IPTC IIM stream (33723) and Photoshop's image resources (34377);
// empty when absent.
struct TiffFileBlocks {
    ByteView xmp, iptc, photoshop;
};
TiffFileBlocks tiff_file_blocks(ByteView file);

// WebP: a RIFF form of type "WEBP", its chunks in file order.
struct RiffChunk {
    const unsigned char *fourcc;  // 4 bytes
    std::size_t head;             // file offset of the chunk's fourcc
    ByteView data;
};
struct RiffWalk {
    ByteView file;
    std::size_t off;  // next chunk
    std::size_t end;  // of the RIFF form: its declared size, cut at the file's end
};
// False when the file is no WebP RIFF form.
bool riff_begin(RiffWalk *w, ByteView file);
// The next chunk whose data lie inside the form; false at the end or at one
// that does not fit.
bool riff_next(RiffWalk *w, RiffChunk *out);
inline bool riff_is(const RiffChunk &c, const char *fourcc) { return std::memcmp(c.fourcc, fourcc, 4) == 0; }
// The head of an EXIF chunk that some writers put before the TIFF block.
inline constexpr char WEBP_EXIF_HEAD[6] = {'E', 'x', 'i', 'f', 0, 0};
// The TIFF block of an EXIF chunk, with or without that head.
ByteView webp_exif_block(const RiffChunk &c);
// The metadata of a WebP in file order, the one reading of the model and
// the report: exif(block) with the TIFF block of every EXIF chunk, xmp(data)
// with the data of every XMP chunk.
template <class OnExif, class OnXmp>
void webp_blocks(ByteView file, OnExif exif, OnXmp xmp) {
    RiffWalk w;
    RiffChunk c;
    if (!riff_begin(&w, file)) return;
    while (riff_next(&w, &c)) {
        if (riff_is(c, "EXIF"))
            exif(webp_exif_block(c));
        else if (riff_is(c, "XMP "))
            xmp(c.data);
    }
}
// The canvas of a VP8X chunk, else the frame of the VP8 or VP8L bitstream.
bool webp_dims(ByteView file, ImageDims *out);
bool webp_fetch_metadata(const unsigned char *file, const Fetch &fetch, std::size_t size);

// HEIF and AVIF (ISO BMFF), told apart by their ftyp brands (format.cpp).
// What the meta box gives: the primary item's size (its ispe property),
// the TIFF block of the Exif item and the XMP packet of the
// application/rdf+xml mime item; empty when absent or not inside the file.
struct HeifMeta {
    ImageDims dims;
    bool has_dims;
    ByteView exif, xmp;
};
HeifMeta heif_meta(ByteView file);
bool heif_fetch_metadata(const unsigned char *file, const Fetch &fetch, std::size_t size);

// Width and height of a SOFn payload of n bytes; false when either is 0 or
// the payload is too short for them.
bool jpeg_frame_dims(const unsigned char *p, std::size_t n, ImageDims *out);
// Width and height the header of the loaded file declares: a JPEG's first
// SOFn segment, a PNG's IHDR, a BMP's header (a top-down BMP's negative
// height counted as its size). Reads only bytes a metadata-only load holds.
// False, *out zeroed, when the header gives none.
bool header_dims(const LoadedImage &img, ImageDims *out);

struct DecodeGuard {
    const char *refusal;     // set: the file is not handed to the decoder, for this reason
    unsigned char *patched;  // set: decode this copy instead (malloc'd, the caller frees it)
    std::size_t patched_len;
    int32_t max_pixels;      // the limit checked
    char reason[128];        // a refusal's text, when it names sizes
};
// Looks at an encoded file before the decoder does: refuses images above
// the max_pixels option, JPEG frames of more than MAX_JPEG_SCANS scans,
// images whose data cannot hold their pixels, and inputs
// that reach a fault of the decoder; for a PNG the decoder would mishandle
// (a short palette, an empty first IDAT) it makes a mended copy instead.
void guard_decode(const unsigned char *data, std::size_t len, int32_t max_pixels, DecodeGuard *out);

// ---- the pixel codecs (one translation unit holds their implementation) ----

// Why a decode failed: the guard's refusal or the decoder's reason.
struct DecodeFailure {
    char text[128];
};
// An encoded file to 8-bit RGBA, after guard_decode: null, with the reason
// in *why when given, when it is refused or cannot be decoded.
unsigned char *codec_decode_rgba(const unsigned char *data, int len, int *w, int *h,
                                 int32_t max_pixels = DEFAULT_MAX_PIXELS, DecodeFailure *why = nullptr);
// stb alone, without the checks that codec_decode_rgba makes first:
// only for measuring what that check costs, never for untrusted bytes.
unsigned char *codec_decode_rgba_unchecked(const unsigned char *data, int len, int *w, int *h);
const char *codec_failure_reason();
// Width, height and components the decoder's own header reader finds (no
// pixels decoded); false when it finds none, or when guard_decode would
// not hand the file to the decoder (its header reader has the decoder's
// faults).
bool codec_info(const unsigned char *data, std::size_t len, int *w, int *h, int *comp,
                int32_t max_pixels = DEFAULT_MAX_PIXELS);
using CodecWriteFn = void (*)(void *context, void *data, int size);
// comp is 3 (RGB) or 4 (RGBA, the alpha bytes ignored: the output is the
// same as for the RGB bytes alone).
int codec_write_jpg(CodecWriteFn fn, void *context, int w, int h, int comp,
                    const unsigned char *pixels, int quality);
unsigned char *codec_write_png_to_mem(const unsigned char *rgba, int stride, int w, int h,
                                      int *out_len);
int codec_write_bmp(CodecWriteFn fn, void *context, int w, int h, const unsigned char *rgb);
// A zlib stream (header and Adler-32 included) of data, in a malloc'd block;
// null when memory runs out.
unsigned char *codec_zlib_compress(const unsigned char *data, std::size_t len, std::size_t *out_len);
// A zlib stream inflated into a malloc'd block of at most max_out bytes;
// null when the stream is broken, inflates to more or memory runs out (then
// *no_memory is set).
unsigned char *codec_zlib_inflate(const unsigned char *data, std::size_t len, std::size_t max_out,
                                  std::size_t *out_len, bool *no_memory);

}  // namespace ravelin
