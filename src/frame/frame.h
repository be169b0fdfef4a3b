// Library frame: the context, the error setter, byte buffers, JSON text
// primitives, the one name comparison and the metadata model.
// Internal header; never installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ravelin.h"
#include <span>
#include <string_view>

namespace ravelin {

// ---- limits (one place; each says where its value comes from) ----

// Largest file a context holds: our own cap, sized for any real photo.
inline constexpr std::size_t ARENA_SIZE = RAVELIN_ARENA_BYTES;
// Result text: our own cap; a report longer than this is refused.
inline constexpr std::size_t RESULT_SIZE = RAVELIN_RESULT_BYTES;
// Error text: 511 characters and a NUL.
inline constexpr std::size_t ERR_SIZE = RAVELIN_ERROR_BYTES;
// PNG keywords: 1 to 79 bytes (the PNG specification, tEXt/iTXt/zTXt).
inline constexpr std::size_t PNG_KEYWORD_MAX = 79;
// Largest metadata block handled whole: our own cap, far above real
// metadata (one JPEG APP1 segment holds less than 64 KiB) and well below
// what 32-bit TIFF offsets address, against small hostile files whose
// counts or lengths ask for gigabytes. The TIFF writer builds no larger
// block and the report walks no larger PNG chunk.
inline constexpr std::size_t METADATA_BLOCK_MAX = std::size_t{64} << 20;
// Value bytes of IFD entries one model may hold (the public header's
// "64 MiB of values"): against directories that repeat large values. The
// same cap as one block, since a model holding more could not be written.
inline constexpr std::size_t MODEL_ENTRY_BYTES_MAX = METADATA_BLOCK_MAX;
// A tag value as text: our own cap, 4095 characters and a NUL.
inline constexpr std::size_t VALUE_SIZE = RAVELIN_VALUE_BYTES;
// Queries of one ravelin_get_many call: as many answers as the result text holds.
inline constexpr std::size_t GET_MANY_MAX = RAVELIN_GET_MANY_MAX;
// Room a many-tag query keeps back for each answer still to come, so that
// a typed answer cut to what is left never crowds out the ones after it:
// our own figure, above the longest typed answer without value bytes.
inline constexpr std::size_t ANSWER_RESERVE = 128;

// JPEG: a segment's 16-bit length field counts itself and the payload.
inline constexpr std::size_t MAX_SEGMENT = RAVELIN_JPEG_SEGMENT_BYTES;
// Marker segments indexed per JPEG file: our own cap, far above the dozen
// or two of real photos.
inline constexpr int MAX_JPEG_SEGS = 256;
// Scans of a JPEG frame that is still decoded. Each scan costs the decoder
// a pass over the blocks of its components however little it codes, so tens
// of thousands of them (progressive scans of nothing but end-of-band runs)
// take seconds; encoders write a dozen or so, and fewer than 100.
inline constexpr unsigned MAX_JPEG_SCANS = 1000;

// TIFF: entries per directory read, our own cap against hostile blocks.
inline constexpr uint32_t MAX_IFD_ENTRIES = 512;
// Entries per directory written: the reader's own cap, so whatever was read
// can be written back.
inline constexpr int32_t MAX_WRITE_ENTRIES = static_cast<int32_t>(MAX_IFD_ENTRIES);
// Pending out-of-line values: every entry of all three directories.
inline constexpr int32_t MAX_PATCHES = 3 * MAX_WRITE_ENTRIES;

// IPTC: an IIM dataset's 16-bit length field.
inline constexpr std::size_t MAX_DATASET = 65535;

// PNG raw profiles: bytes one may declare, our own cap. Such profiles hold
// what a converter took from a JPEG segment (under 64 KiB) or a TIFF file's
// EXIF, far below it; the cap stops a zTXt chunk of a few kilobytes from
// inflating to gigabytes.
inline constexpr std::size_t RAW_PROFILE_MAX = std::size_t{16} << 20;
// The text of a profile within that cap: two hex digits and at most one
// line break or space for each byte.
inline constexpr std::size_t RAW_PROFILE_TEXT_MAX = 3 * RAW_PROFILE_MAX;

// The report: our own caps on what one EXIF entry renders (HEX_EMIT_MAX
// caps hex strings).
inline constexpr std::size_t EXIF_ASCII_MAX = 4096;
inline constexpr std::size_t USER_COMMENT_MAX = 1024;
inline constexpr uint32_t EXIF_INT_ARRAY_MAX = 64;
// Rational lists, in the report and as get's text, show at most this many
// fractions: our own cap, which keeps the longest list (16 x 23
// characters) far inside get's value text.
inline constexpr uint32_t RATIONAL_LIST_MAX = 16;
// Renderers append no further member once their buffer holds this much: a
// report that long cannot be returned anyway.
inline constexpr std::size_t RENDER_BUDGET = RESULT_SIZE;

// ---- options (ravelin_set_option; defaults keep the documented behaviour) ----

// Images of more pixels than max_pixels are not decoded. The default is
// twice the 89,478,485 pixels at which Pillow warns of a decompression
// bomb, where it refuses: far beyond any camera's, well short of what a
// hostile header asks for. The option goes no higher than 2^28 pixels,
// 1 GiB of RGBA.
inline constexpr int32_t DEFAULT_MAX_PIXELS = 2 * 89478485;
inline constexpr int32_t MAX_PIXELS_CEILING = int32_t{1} << 28;

struct Options {
    int32_t keep_pixels = 0;
    int32_t jpeg_quality = 95;
    int32_t report_decode = 1;
    int32_t max_pixels = DEFAULT_MAX_PIXELS;
    int32_t xmp_properties = 0;
    int32_t mwg_read = 0;
    int32_t sync = 0;
};

// ---- the context: everything one call works on ----

// The first result text of a context, before a longer one asks for more.
inline constexpr std::size_t RESULT_INLINE = 256;

}  // namespace ravelin

// The public handle is the context itself; the default context behind the
// calls without one keeps its result text in static storage, so that the
// text stays where it is for the life of the library.
struct ravelin_ctx {
    char err[ravelin::ERR_SIZE] = {};
    int32_t err_code = 0;
    char *result = result_inline;  // never null; result_cap bytes
    std::size_t result_cap = ravelin::RESULT_INLINE;
    // The file being worked on, each byte at its own offset (pages mapped
    // as the loader reaches them); file_cap bytes mapped.
    unsigned char *file = nullptr;
    std::size_t file_cap = 0;
    ravelin::Options options;
    bool dry_run = false;  // writers build their output but write nothing
    char result_inline[ravelin::RESULT_INLINE] = {};

    ravelin_ctx() = default;
    // A context whose result text lies in the caller's storage of cap bytes.
    ravelin_ctx(char *result_text, std::size_t cap) : result(result_text), result_cap(cap) {}
    ravelin_ctx(const ravelin_ctx &) = delete;
    ravelin_ctx &operator=(const ravelin_ctx &) = delete;
    ~ravelin_ctx();
};

namespace ravelin {

using Ctx = ::ravelin_ctx;

// The context of the calls without one.
Ctx &default_ctx();

// printf-style setter of a failure: its RAVELIN_E_* code and its text, cut
// at 511 characters; an empty text keeps no code, so that the code is 0
// exactly when the text is empty. The only writer of a context's error
// besides clear_err.
char *set_err(Ctx &cx, int32_t code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// "cannot VERB NAME" for a failed read or write of a file, followed by ": "
// and the system's reason when one lies behind the failure (errnum not 0);
// with `why` given, ": WHY (REASON)". A read's code follows errnum (a
// missing file, a permission, a directory); code, when not 0, overrides it.
// Returns 0, for the caller to return.
int32_t set_err_sys(Ctx &cx, const char *verb, const char *name, int errnum, const char *why = nullptr,
                    int32_t code = 0);
inline void clear_err(Ctx &cx) {
    cx.err[0] = 0;
    cx.err_code = 0;
}

// The result text emptied; returned for the caller to return.
char *result_clear(Ctx &cx);
// The result text with room for n bytes (n at most RESULT_SIZE), its
// content kept; null with "out of memory" set when it cannot grow.
char *result_room(Ctx &cx, std::size_t n);
// Room for a file of n bytes (at most ARENA_SIZE) at its offsets; the
// bytes of an earlier file may be gone. Null with "out of memory" set.
unsigned char *file_room(Ctx &cx, std::size_t n);
// Returns the file's pages; the next load maps them again.
void file_release(Ctx &cx);

// ---- numbers in the C locale, whatever the process locale is ----

// A whole finite decimal number ("12.5", "-48.8584", "1e3"), white space
// around it allowed: true with *out set, false (*out untouched) for
// anything else ("", "12abc", "nan", "inf", "48,8584").
bool parse_decimal(const char *text, double *out);

// ---- byte order: the loads and stores every format shares ----

// Big-endian: JPEG and PNG lengths, Photoshop resources, IIM datasets.
inline uint16_t get_be16(const unsigned char *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get_be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void put_be16(unsigned char *p, std::size_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void put_be32(unsigned char *p, std::size_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
// Little-endian: the values a Model holds, whatever the file's byte order,
// and the TIFF blocks written from them.
inline uint16_t get_le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_le32(const unsigned char *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void put_le16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// ---- byte buffer ----

struct ByteBuf {
    unsigned char *data;
    std::size_t len;
    std::size_t cap;
    int32_t failed;  // sticky: set when growing failed, never cleared
};

// Room for n more bytes at the end; len advances by n. Null (and nothing
// changed) when the buffer has failed or cannot grow.
unsigned char *buf_reserve(ByteBuf *b, std::size_t n);
// The appends: inline where the room is there already, as it is for all
// but a few of the many small pieces a report is made of.
inline void buf_put(ByteBuf *b, const void *src, std::size_t n) {
    if (n == 0) return;
    if (!b->failed && n <= b->cap - b->len) {
        std::memcpy(b->data + b->len, src, n);
        b->len += n;
    } else if (unsigned char *at = buf_reserve(b, n)) {
        std::memcpy(at, src, n);
    }
}
inline void buf_put8(ByteBuf *b, unsigned char byte) {
    if (!b->failed && b->len < b->cap)
        b->data[b->len++] = byte;
    else if (unsigned char *at = buf_reserve(b, 1))
        *at = byte;
}
void buf_puts(ByteBuf *b, const char *s);
// The decimal digits of v.
void buf_put_uint(ByteBuf *b, uint64_t v);
// printf-style append through a 128-byte scratch text (integers and keys;
// no floating-point conversions, which follow the process locale).
void buf_printf(ByteBuf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Releases a buffer's block on every path of the owning scope.
struct ByteBufGuard {
    ByteBuf *b;
    ~ByteBufGuard();
};

// JSON string literal of n counted bytes (0x00 included), quotes included.
// Always valid UTF-8: valid sequences are kept, and every other byte stands
// for the Latin-1 character of its number (old camera text is Latin-1).
void json_str(ByteBuf *b, const void *s, std::size_t n);
// The same literal written at w, which has json_str_room(n) bytes (every
// byte as \u00XX; a Latin-1 byte takes two); returns its length.
std::size_t json_str_into(unsigned char *w, const void *s, std::size_t n);
inline constexpr std::size_t JSON_STR_MAX_IN = (SIZE_MAX - 2) / 6;
// How many of the first bytes a JSON string holds as they are.
std::size_t json_plain_prefix(const void *s, std::size_t n);
constexpr std::size_t json_str_room(std::size_t n) { return 6 * n + 2; }
// The literal of a text known to need no escaping (a name of the tag
// tables, which are checked for that as they compile): quoted, no more.
void json_plain_str(ByteBuf *b, const char *plain);
// JSON string of the lowercase hex digits of the first min(n, 256) bytes.
void hex_emit(ByteBuf *b, const void *data, std::size_t n);
inline constexpr std::size_t HEX_EMIT_MAX = 256;

// ---- character encodings ----

// Length (1 to 4) of the valid UTF-8 sequence that starts at p, within n
// bytes; 0 when none starts there (a stray byte, an overlong form, a
// surrogate, a cut sequence).
std::size_t utf8_seq_len(const unsigned char *p, std::size_t n);
// Whether the NUL-terminated text is valid UTF-8 throughout.
bool is_utf8(const char *s);
// The printable Latin-1 characters (ISO 8859-1 without its control codes
// and the no-break space), all that PNG keywords and, with the line feed,
// tEXt text may hold.
constexpr bool is_latin1_printable(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c >= 0xA1; }
// Writes the UTF-8 form of a code point (1 to 4 bytes, U+FFFD for a value
// that is no character) and returns its length.
std::size_t utf8_put(unsigned char *w, uint32_t cp);
// UTF-16 text of n bytes in the given byte order as UTF-8 into out (at most
// cap bytes, never a character cut); surrogate pairs joined, lone ones
// U+FFFD, trailing NUL units dropped. Returns the bytes written.
std::size_t utf16_to_utf8(const unsigned char *src, std::size_t n, bool little_endian,
                          unsigned char *out, std::size_t cap);

constexpr unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

// The library's one name comparison: whole names, ASCII letter case ignored
// (tag names, IPTC names, keys of set, file extensions). name_cmp orders
// names the same way (<0, 0, >0, as strcmp of the folded names), for the
// tag tables' by-name indexes; constexpr so those are built at compile time.
constexpr unsigned char folded(const char *s, std::size_t i) { return ascii_lower(static_cast<unsigned char>(s[i])); }
// How many leading letters a and b share, case folded.
constexpr std::size_t name_common(const char *a, const char *b) {
    std::size_t i = 0;
    while (a[i] && folded(a, i) == folded(b, i)) i++;
    return i;
}
constexpr int name_cmp(const char *a, const char *b) {
    std::size_t i = name_common(a, b);
    return int{folded(a, i)} - int{folded(b, i)};
}
inline bool name_eq(const char *a, const char *b) { return name_cmp(a, b) == 0; }
// The same for counted names (parts of a longer key).
constexpr bool name_eq_n(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (folded(a.data(), i) != folded(b.data(), i)) return false;
    return true;
}
// The same, except that the end of either name also matches a space and
// whatever follows it in the other ("Creation" equals "Creation Time"):
// only for a query by PNG keyword and for keywords read from files.
bool name_eq_until_space(const char *a, const char *b);

// Numbers written as text in the C locale whatever the process locale is.
// Each writes a NUL-terminated text into out (n bytes) and returns its
// length, or 0 with out empty when it does not fit.
//
// v as printf's "%.<precision>f" (fixed) or "%.<precision>g" would in the C
// locale.
std::size_t format_double(char *out, std::size_t n, double v, bool fixed, int precision);
// One RATIONAL (or, is_signed, SRATIONAL) from its two 32-bit halves: "0"
// for a zero denominator, an integer when the quotient is integral, else
// "%.6g" of the quotient.
std::size_t format_rational(char *out, std::size_t n, uint32_t num_bits, uint32_t den_bits,
                            bool is_signed);

// ---- metadata model ----

struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;       // as declared by the file, never corrected
    unsigned char *data;  // owned; never null in a stored entry
    std::size_t len;      // value bytes held; multi-byte numbers little-endian
    // Byte order of the TIFF block the entry came from: numbers are held
    // little-endian, but UTF-16 text (a UNICODE UserComment) is kept as
    // stored and read in this order.
    uint8_t big_endian = 0;
    // Offset of the value from the TIFF header of the block it was read
    // from, when it was stored there rather than in the entry; 0 for an
    // entry held in place or made by the library. A MakerNote keeps it so
    // that the writer can put the value back where its inner offsets,
    // counted from that header, expect it.
    uint32_t source_offset = 0;
    // Bytes of the source block that followed the value, held in data after
    // its len bytes; only a MakerNote keeps them (see MAKER_NOTE_OVERRUN).
    uint8_t overrun = 0;
    // The EXIF block the entry was read from (1 for the file's first,
    // counted in file order), 0 for an entry the library made; and the
    // block offset of its 12-byte entry there. A patch of that block keeps
    // every entry still in the model where it stands.
    uint16_t origin = 0;
    uint32_t entry_pos = 0;
};

struct IfdList {
    IfdEntry *items;
    int32_t count;
    int32_t cap;
    int32_t failed;  // sticky: set when an append ran out of memory
};

struct IptcItem {
    uint8_t record;
    uint8_t dataset;
    unsigned char *data;  // owned; never null in a stored item
    std::size_t len;
};

struct IptcList {
    IptcItem *items;
    int32_t count;
    int32_t cap;
    int32_t failed;  // sticky: set when an append ran out of memory
};

// One tEXt or iTXt item, its fields as the chunk stores them, so that it is
// written back in its own chunk type with nothing lost.
struct PngText {
    unsigned char *data;  // owned: key NUL lang NUL tkey NUL text NUL
    std::size_t len;      // bytes of data
    uint8_t itxt;         // 1: an iTXt chunk; 0: tEXt (lang and tkey empty)
    uint8_t compressed;   // iTXt compression flag and method, as stored
    uint8_t method;
    const char *key;      // into data, NUL-terminated
    const char *lang;     // iTXt language tag
    const char *tkey;     // iTXt translated keyword (UTF-8)
    const unsigned char *text;  // into data: the text as stored (a compressed
    std::size_t text_len;       // iTXt keeps its zlib bytes), NUL after it
};

struct PngTextList {
    PngText *items;
    int32_t count;
    int32_t cap;
    int32_t failed;  // sticky: set when an append ran out of memory
};

// What a new PngText holds; the views are copied.
struct PngTextFields {
    bool itxt;
    uint8_t compressed;
    uint8_t method;
    std::string_view key;
    std::string_view lang;
    std::string_view tkey;
    std::span<const unsigned char> text;
};

// A chunk carried as its raw data (zTXt: the model does not read it, but it
// travels with the metadata).
struct RawChunk {
    unsigned char *data;  // owned; never null in a stored chunk
    std::size_t len;
};

struct RawChunkList {
    RawChunk *items;
    int32_t count;
    int32_t cap;
    int32_t failed;  // sticky: set when an append ran out of memory
};

// The thumbnail directory (IFD1) of an EXIF block and the JPEG thumbnail
// it points to, carried only by writes that keep the image data: a
// re-encoded image no longer matches it. The entries keep
// JPEGInterchangeFormat and JPEGInterchangeFormatLength; the writer gives
// the first its new offset.
struct Thumbnail {
    IfdList ifd1;
    unsigned char *jpeg;  // owned, or null when the directory points to none
    std::size_t len;
    int32_t failed;  // sticky: the thumbnail bytes could not be copied
};

// A TIFF block as the file held it (the payloads of an EXIF APP1 and the
// segments continuing it joined), kept by loads for writing: every edit is
// a patch of the block it changes.
struct TiffBlock {
    unsigned char *data;  // owned; never null in a stored block
    std::size_t len;
    int32_t seg_index;  // JPEG: the index of its first APP1 segment; -1 in a PNG
    int32_t nsegs;      // JPEG: APP1 segments it spans (more than 1 when continued)
};

struct TiffBlockList {
    TiffBlock *items;
    int32_t count;
    int32_t cap;
    int32_t failed;  // sticky: set when an append ran out of memory
};

struct Model {
    int32_t has_tiff;
    IfdList ifd0;
    IfdList exif;
    IfdList gps;
    Thumbnail thumb;  // from the first EXIF block with an IFD1
    IptcList iptc;
    unsigned char *xmp;
    std::size_t xmp_len;
    int32_t xmp_failed;  // sticky: an XMP block could not be copied
    std::size_t entry_bytes;  // value bytes of the IFD entries read from files
    int32_t too_large;        // sticky: reading stopped at MODEL_ENTRY_BYTES_MAX
    PngTextList png_text;  // tEXt and iTXt items in chunk order
    RawChunkList ztxt;     // zTXt chunk data in chunk order
    // EXIF blocks read so far (the origin of the next one's entries less
    // one), and, when the load keeps them, their bytes in file order.
    uint16_t tiff_blocks;
    TiffBlockList blocks;
    // Set when thumb holds another file's thumbnail directory (or none) in
    // place of the blocks' own: a copy writes the target's thumbnail.
    int32_t thumb_replaced;
    // Set by the writer for a context whose keep_pixels option is on: a
    // block built anew puts the MakerNote back at its source offset.
    int32_t keep_maker_note;
};

// Appends an entry (value bytes copied) and returns it, or null when memory
// runs out; the list's entries are then as they were before the call, and
// its failed flag is set.
IfdEntry *ifd_push(IfdList *list, uint16_t tag, uint16_t type, uint32_t count,
                   const void *src, std::size_t len);
// Same for IPTC datasets (first capacity 8).
IptcItem *iptc_push(IptcList *list, uint8_t record, uint8_t dataset,
                    const void *src, std::size_t len);
// The same, the dataset put first (where record 1 belongs, before record 2).
IptcItem *iptc_push_front(IptcList *list, uint8_t record, uint8_t dataset, const void *src, std::size_t len);
// Appends a PNG text item (fields copied into one block) or a raw chunk;
// null when memory runs out, the list then as before and its failed flag set.
PngText *png_text_push(PngTextList *list, const PngTextFields &f);
RawChunk *raw_chunk_push(RawChunkList *list, const void *src, std::size_t len);
// Appends a block (bytes copied); null when memory runs out, the list as before.
TiffBlock *tiff_block_push(TiffBlockList *list, const void *src, std::size_t len, int32_t seg_index,
                           int32_t nsegs);
// Remove, in one pass keeping the order of the rest, every element `drop`
// selects (data released); how many went.
int32_t png_text_remove_if(PngTextList *list, bool (*drop)(const PngText &, const void *ctx),
                           const void *ctx);
int32_t raw_chunk_remove_if(RawChunkList *list, bool (*drop)(const RawChunk &, const void *ctx),
                            const void *ctx);
int32_t ifd_remove_if(IfdList *list, bool (*drop)(const IfdEntry &, const void *ctx), const void *ctx);
// Removes every entry with the tag (data released), keeping the order.
void ifd_remove(IfdList *list, uint16_t tag);
void iptc_remove(IptcList *list, uint8_t record, uint8_t dataset);
// Remove every entry at once (data and items released; the failed flag kept).
void ifd_clear(IfdList *list);
void iptc_clear(IptcList *list);
// Counts n more entry value bytes read into the model: false, with
// too_large set, when that would pass MODEL_ENTRY_BYTES_MAX.
bool model_take_entry_bytes(Model *m, std::size_t n);
// Releases the model's thumbnail directory and thumbnail, leaving none.
void thumb_free(Thumbnail *t);
// Releases the EXIF blocks the model holds of its file, leaving none (the
// failed flag stays): a block written afterwards is built from the model
// alone.
void tiff_blocks_free(TiffBlockList *list);
// Moves from's thumbnail into to (to's own released), leaving from none.
void thumb_move(Thumbnail *to, Thumbnail *from);
// Empties a model without releasing anything: every list and count zero.
void model_clear(Model *m);
// Releases everything the model owns; safe to call twice.
void model_free(Model *m);
// False once an append or a copy into the model ran out of memory, or its
// entries reached MODEL_ENTRY_BYTES_MAX: the model then holds less than its
// file. The writers refuse such a model, so
// that no file reported as written silently lacks metadata.
bool model_complete(const Model *m);

// Every operation holds its model on the heap through this owner, which
// releases it on every path.
struct ModelPtr {
    Model *m = nullptr;
    ModelPtr() = default;
    ModelPtr(const ModelPtr &) = delete;
    ModelPtr &operator=(const ModelPtr &) = delete;
    ~ModelPtr();
    // Allocates an empty model (model_clear); false when memory runs out.
    bool alloc();
    Model *operator->() const { return m; }
};

}  // namespace ravelin
