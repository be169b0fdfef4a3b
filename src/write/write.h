// Metadata writing: the TIFF/EXIF block writer, the image writer with its
// segment and chunk layouts, and the pixel flattening. Internal header.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/decode.h"
#include "frame/frame.h"
#include "input/input.h"

namespace ravelin {

// ---- TIFF/EXIF block ----

// The value area never starts before this offset (the block's fixed layout).
inline constexpr uint32_t TIFF_DATA_START = 376;

// One value larger than four bytes, waiting to be placed in the value area.
struct Patch {
    std::size_t pos;       // block offset of the entry's 4-byte value field
    const IfdEntry *entry;  // borrowed from the model
};
// The values of one block waiting for their place, in registration order.
struct Patches {
    Patch items[MAX_PATCHES];
    int32_t n;
};

// Bytes the entry's value occupies in the block: count times the element
// size of its type, or the stored len for types without a size.
uint64_t entry_size(const IfdEntry *e);
// Writes the 12 bytes of one entry at block offset pos of out (already
// reserved) and registers an out-of-line value in patches.
void tiff_write_entry(ByteBuf *out, std::size_t pos, const IfdEntry *e, Patches *patches);
// Appends the little-endian TIFF block of the three lists to the empty out:
// IFD0 at 8, then the Exif and GPS directories, entries by ascending tag,
// each tag once (its first entry), entries of unknown types left out,
// values from TIFF_DATA_START (or the end of the directories) at even
// offsets. Sub-directory pointers are resolved in IFD0 and left out
// elsewhere. 1 when written whole; 0 when out failed to grow (out->failed
// set), a directory would hold more than MAX_WRITE_ENTRIES entries (out
// left empty) or the block would pass METADATA_BLOCK_MAX: a value the model
// does not hold is written as zeros of its declared size, so a lying count
// in a small file would otherwise build gigabytes of zeros.
//
// With a thumbnail given (a write that keeps the image data), IFD1 follows
// at the end of the block, IFD0 linking to it, with its values and the
// JPEG thumbnail, JPEGInterchangeFormat pointing to its new place; IFD1 is
// left out when the block would then be longer than fit. With
// keep_maker_note (the keep_pixels option), a MakerNote is placed at the offset it had in
// its source block whenever the directories and the values put before it
// end there and the block stays within fit; otherwise it moves like any
// value. Without both, the layout is the one described above.
int32_t tiff_emit(ByteBuf *out, const IfdList *ifd0, const IfdList *exif, const IfdList *gps,
                  const Thumbnail *thumb = nullptr, std::size_t fit = METADATA_BLOCK_MAX,
                  bool keep_maker_note = false);

// ---- the metadata blocks, shared by the re-encoding and the splicing writers ----

// The TIFF block an APP1 Exif segment holds behind its length and head.
inline constexpr std::size_t EXIF_BLOCK_MAX = MAX_SEGMENT - 2 - sizeof EXIF_HEAD;

// The head of the "8BIM" BIM_IPTC resource the writers put: its id, an
// empty name and that name's pad byte; the 4-byte data size follows.
inline constexpr char IPTC_RESOURCE_HEAD[8] = {'8', 'B', 'I', 'M', BIM_IPTC >> 8, BIM_IPTC & 0xFF, 0, 0};

// Why a metadata block could not be built; each maps to one message.
enum class Why { ok, no_memory, exif_build, exif_size, iim_size, dataset_size, xmp_size, bim_size, bim_split, raw_profile_size };
// Sets the message of why for the output path; returns 0.
int32_t block_fail(Ctx &cx, Why why, const char *path);

// Block k of the model's EXIF blocks (0 the file's first) as this write
// gives it, into the empty out: the bytes the file held, patched with what
// the model changed (an entry made by the library goes into block 0). Its
// byte order, every directory and value the model does not describe and
// every offset into them stay; bytes the edit left unused are zeroed unless
// something still reaches them. *changed is whether a byte differs from the
// file's. exif_size when the block would be longer than fit.
Why patch_tiff(const Model *m, int32_t k, std::size_t fit, ByteBuf *out, bool *changed);

// Appends one marker segment: FF marker, length, head, body. The caller has
// checked that the length fits its 16 bits.
void put_segment(ByteBuf *b, unsigned char marker, const void *head, std::size_t head_len,
                 const void *body, std::size_t body_len);
bool wants_tiff(const Model *m);
bool has_xmp(const Model *m);
// The packet without the NUL that ends the signature of a JPEG APP1 XMP
// segment: a model read from a JPEG holds that NUL as its first byte. JPEG
// output puts the NUL back after the signature; PNG text has no place for it.
const unsigned char *xmp_packet(const Model *m, std::size_t *len);
// The EXIF blocks an output of the model holds: none when it wants no
// EXIF, else one for each block of its file (patch_tiff), or one built from
// the model alone when the file had none.
int32_t tiff_block_count(const Model *m);
// Block k of those into the empty tiff, within fit (the size its container
// holds); a block built from the model alone takes IFD1 only while it fits.
Why build_tiff(const Model *m, int32_t k, ByteBuf *tiff, std::size_t fit, bool *changed);
// The IIM stream: every dataset in list order, 1C record dataset length data.
Why build_iim(const IptcList *list, ByteBuf *iim);
// The APP1 Exif segments (one for each EXIF block, in order) and the APP1
// XMP segment of the model, each appended only when the model holds that
// metadata. With own, the loaded file in the arena is the model's own: a
// block it held over several segments and that the write leaves unchanged
// is copied as those segments; any other block must fit one segment.
Why put_exif_segment(const Model *m, ByteBuf *segs, const LoadedImage *own = nullptr);
Why put_xmp_segment(const Model *m, ByteBuf *segs);
// The PNG chunks of the model: eXIf, the XMP iTXt, the IPTC raw profile
// (zTXt), the text items.
Why png_chunks(const Model *m, ByteBuf *chunks);

// Readies a model for writing: refuses one that lost entries to a failed
// allocation, adds the sub-directory pointers the TIFF writer fills in and
// sets has_tiff. 1, or 0 with the error text set.
int32_t prepare_model(Ctx &cx, Model *model, const char *path);

// ---- what a re-encoded output carries beside the model ----

// An APP2 ICC_PROFILE segment: "ICC_PROFILE" and its NUL, a sequence
// number and the count of segments, then a part of the profile.
inline constexpr char ICC_SIGNATURE[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
inline constexpr std::size_t ICC_HEAD = sizeof ICC_SIGNATURE + 2;
// Profile bytes per segment: what the length field leaves after itself and
// the head (65519).
inline constexpr std::size_t ICC_SEGMENT_MAX = MAX_SEGMENT - 2 - ICC_HEAD;
// The most the segments can carry, 255 of them (the count is one byte);
// also the bound on an inflated iCCP.
inline constexpr std::size_t MAX_ICC_PROFILE = 255 * ICC_SEGMENT_MAX;

// What the encoders do not produce but an output keeps, copied out of a
// loaded file: the colour profile and the PNG chunks that describe the
// pixels, and the JPEG segments that travel with the metadata. Owns its
// bytes, so a later load may overwrite the arena.
struct Carried {
    ByteBuf icc{};            // the whole ICC profile; only one for RGB pixels
    ByteBuf iccp{};           // a PNG's iCCP data as it stood (name, method, zlib stream)
    ByteBuf pixel_chunks{};   // a PNG's gAMA, cHRM, sRGB and pHYs chunks, whole, in file order
    ByteBuf meta_segments{};  // a JPEG's COM and Extended XMP APP1 segments, whole, in file order
    Carried() = default;
    Carried(const Carried &) = delete;
    Carried &operator=(const Carried &) = delete;
    ~Carried();
};

enum CarryPart : unsigned {
    CARRY_PIXELS = 1,    // profile and PNG chunks: from the file whose pixels are written
    CARRY_METADATA = 2,  // COM and Extended XMP: from the file whose metadata is written
};
// Adds the parts asked for of the loaded file (still in the arena) to out,
// which holds none of them yet; CARRY_PIXELS needs a whole load.
// A profile that is broken, not RGB or too large for JPEG segments is left
// out. False only when memory runs out.
bool carry_from(const LoadedImage *loaded, unsigned parts, Carried *out);

// Whether the model's packet names the Extended XMP segment whose payload
// is the n bytes at p (its GUID stands in the packet): one it does not
// name is left out of every output, so that the two never disagree.
bool xmp_names_extension(const Model *m, const unsigned char *p, std::size_t n);
// Appends the carried JPEG segments in their order: the COM ones when
// comments is set, the Extended XMP ones the model's packet names.
void put_carried_meta(const Carried *c, const Model *m, bool comments, ByteBuf *out);

// ---- image writer ----

// The encoders' write function; context is the ByteBuf of the encoded image.
void out_cb(void *context, void *data, int size);
// Appends one PNG chunk (length, type, data, CRC-32) to buf.
void png_emit_chunk(ByteBuf *buf, const char *type, const void *data, std::size_t len);
// width * height * 3 bytes, each pixel composited over white; null when the
// block cannot be allocated. The caller frees it.
unsigned char *rgba_to_rgb(const RgbaImage *image);
// The format an output path asks for by its extension (.jpg, .jpeg, .png,
// .bmp in any letter case), else `format`.
int32_t choose_format(const char *path, int32_t format);
// Encodes the pixels in the format of the path's extension (else `format`),
// inserts the model's metadata and what `carried` holds for that format,
// and writes the file in one piece. 1 with the error text emptied, or 0
// with it set and no file left behind. May append sub-directory pointer
// entries to the model's ifd0 and set has_tiff.
int32_t write_image(Ctx &cx, const char *path, const RgbaImage *image, Model *model, int32_t format,
                    const Carried *carried = nullptr);

// ---- the output file ----

// Writes len bytes to path as the whole new content of the file. A regular
// file there (or a link to one, the link itself replaced) is replaced by
// renaming a temporary ".NAME.ravelin-XXXXXX" written and synced beside it,
// keeping the old file's permission bits and, where permitted, its owner and
// group; a new file gets 0666 less the umask. Anything else (a pipe, a
// device, /dev/stdout) is written directly. 1, or 0 with "cannot write PATH:
// REASON" set and the old file (if any) as it was.
int32_t write_output(Ctx &cx, const char *path, const unsigned char *data, std::size_t len);
// Whether a file name (no directory) is that of a writer's temporary:
// "." NAME RAVELIN_TEMP_MARK and RAVELIN_TEMP_SUFFIX_LEN letters and digits.
bool is_temporary_name(std::string_view name);
// While one lives, write_output writes nothing on its context and
// succeeds: a dry run takes every step of a write but the last.
struct DryRun {
    DryRun(Ctx &cx, bool on);
    ~DryRun();
    DryRun(const DryRun &) = delete;
    DryRun &operator=(const DryRun &) = delete;
    Ctx &cx;
    bool was;
};

// ---- the splicing writer: the image data kept byte for byte ----

// What the metadata of the output is: the model's in place of the file's
// (an edit of the file's own model, or a copy of another file's), or
// nothing but what strip allows. edit_gps is an edit that also takes the GPS
// position out of the EXIF of every JPEG after the primary image's end
// (MPF secondary images, previews), everything else after it kept.
enum class Splice { edit, edit_gps, copy, strip };
// Whether a write keeps the image data: RAVELIN_OPT_KEEP_PIXELS is on and
// the output has the format of the file that supplies the pixels.
bool keeps_pixels(const Ctx &cx, const char *path, int32_t format);
// Whether the write `op` ("set", "copy", ...) refuses a file of the format
// before anything is decoded or written: HEIF and AVIF are only read ("OP:
// HEIF files are read-only"), and a copy that keeps the image data of a
// TIFF target is not made ("copy: metadata cannot be copied onto a TIFF
// file"). True with the message set.
bool write_refused(Ctx &cx, const char *op, int32_t format, bool keep);
// Loads input whole and, unless the write to output keeps the image data
// (*keep), decodes its pixels into *image. 1, or 0 with the error text set
// (also when write_refused refuses the file for op).
int32_t load_for_write(Ctx &cx, const char *op, const char *input, const char *output, LoadedImage *loaded, bool *keep,
                       RgbaImage *image);
// Writes the file in the arena (a whole load of `input`) to `output` with
// the model's metadata in place of its own (for strip, the model holds
// what a stripped file keeps). A copy takes the Extended XMP of carried.
// 1 with the error text emptied, or 0 with it set and no file written.
int32_t splice_image(Ctx &cx, const char *input, const char *output, const LoadedImage *loaded, Model *model,
                     Splice how, const Carried *carried = nullptr);
// One container's output into the empty out: 1, or 0 with the error set
// (naming `input` when the file cannot be spliced, `output` when the
// model's metadata cannot be written).
int32_t splice_jpeg(Ctx &cx, ByteBuf *out, const LoadedImage *l, const Model *m, Splice how, const char *input,
                    const char *output, const Carried *carried);
// IFD0 tags of a TIFF file that describe its image data (its layout,
// strips or tiles, colour, DNG's raw data and calibration) or its colour
// profile: a copy from a TIFF leaves them out, a strip of one keeps them.
bool tiff_image_tag(uint16_t tag);
// IFD0 tags of a TIFF file that hold the blocks the model reads apart:
// XMP (700), IPTC (33723), Photoshop's resources (34377).
bool tiff_block_tag(uint16_t tag);
// A TIFF file written with its image data kept: the file patched as its own
// TIFF block (patch_tiff), the model's XMP and IPTC in IFD0's tags 700 and
// 33723. "image too large (N bytes): INPUT" for a file the arena could not
// hold whole.
int32_t splice_tiff(Ctx &cx, ByteBuf *out, const LoadedImage *l, Model *m, const char *input, const char *path);
// A WebP's EXIF and XMP chunks replaced (libwebpmux); "corrupt WebP: INPUT"
// when it cannot take the file apart, "IPTC cannot be written to WebP:
// PATH" for an edit that set IPTC.
int32_t splice_webp(Ctx &cx, ByteBuf *out, const LoadedImage *l, const Model *m, Splice how, const char *input,
                    const char *path);
int32_t splice_png(Ctx &cx, ByteBuf *out, const LoadedImage *l, const Model *m, Splice how, const char *input,
                   const char *output);

// ---- editing: the one path of ravelin_edit, ravelin_set, ravelin_add and ravelin_remove ----

// What the earlier ops of one edit call did that a later one depends on:
// the repeatable IPTC datasets (by IPTC_TAGS row) a set wrote, which a
// later set of the same key appends to instead of replacing.
struct EditCall {
    std::bitset<IPTC_TAG_COUNT> iptc_set;
};
// What an op needs to know of the file it edits: the input's format and
// path, and the size the output's XMP packet must fit (one JPEG segment).
struct EditTarget {
    int32_t format;
    const char *input;
    std::size_t xmp_fit;
};
// Each changes the model of a JPEG or PNG file as one op says: 1, or 0
// with the error text set. A removal of the GPS position sets
// *gps_after_primary: it also goes from the EXIF of the images that follow
// the primary one (re-encoded output holds none of them). An add appends
// one dataset of a repeatable IPTC key, or one item of an XMP Bag or Seq.
// A removal with a value takes only the XMP array items of that value.
int32_t apply_set(Ctx &cx, Model *m, const EditTarget &t, const char *key, const char *value, EditCall *call);
int32_t apply_add(Ctx &cx, Model *m, const EditTarget &t, const char *key, const char *value);
int32_t apply_remove(Ctx &cx, Model *m, const EditTarget &t, const char *key, const char *value,
                     bool *gps_after_primary);

// After op has been applied to the model: the other copies of the value it
// edited that the model holds (EXIF, XMP, IPTC, as the Metadata Working
// Group pairs them) take the same value or go with it; none is created.
// 1, or 0 with the error text set.
int32_t sync_copies(Ctx &cx, Model *m, const EditTarget &t, const ravelin_edit_op &op);

// ---- XMP properties ----

// Whitespace a written packet leaves before its trailer, so that later
// edits fit in place (as much as the common toolkits leave).
inline constexpr std::size_t XMP_PADDING = 2048;
// The packet as compact XML in its wrapper into out, with XMP_PADDING
// bytes of padding when the whole still fits; false when it is longer than
// fit even without. May throw std::bad_alloc.
bool xmp_serialise(XmpPacket *p, std::size_t fit, std::string *out);
struct XmpKey;
enum class XmpOp { set, add, remove };
// One op on the property (or, for a removal, every property a glob names)
// of the model's packet, which is replaced by the packet written anew;
// left as it was when nothing changes. A model without a packet gains one
// for a set or add. 1, or 0 with the error text set ("XMP packet cannot be
// parsed: INPUT" for a packet that does not parse, which stays as it was).
int32_t xmp_apply(Ctx &cx, Model *m, const EditTarget &t, XmpOp op, const XmpKey &key, const char *key_text,
                  const char *value);
// Loads input, decodes its pixels where the write needs them, builds its
// model, applies the n ops in order and writes output once (adding the
// IFD0 tags EXIF requires when an op creates the block); output null is a
// dry run, which writes nothing (see ravelin_edit). The ops are checked
// for null keys and values and known kinds. 1, or 0 with the error text
// set and no file written.
int32_t edit_file(Ctx &cx, const char *input, const char *output, const ravelin_edit_op *ops, std::size_t n);
// Appends the IFD0 entries EXIF requires of a block, for one a write
// creates: XResolution and YResolution 72, ResolutionUnit 2 (inches) and,
// for JPEG output, YCbCrPositioning 1. False when memory runs out.
bool add_required_ifd0(IfdList *ifd0, int32_t out_format);
// Removes every PNG text item (tEXt, iTXt, zTXt) whose keyword is the whole
// key, letter case ignored; returns how many went.
int32_t png_text_remove(Model *m, const char *key);
// Whether a keyword is the key itself: the whole keyword, letter case as
// name_eq ignores it ("Creation" is not "Creation Time").
bool keyword_is(const char *keyword, const char *key);

// Removes the GPS properties of the EXIF namespace from the model's XMP
// packet, attributes and elements, keeping the rest of its text as it was;
// a packet too broken to edit is removed whole. False when memory ran out
// (the packet then as it was).
bool xmp_remove_gps(Model *m);
// Removes the GPS directory and its pointers from the model's EXIF.
void exif_remove_gps(Model *m);
// Takes the GPS position out of the EXIF block of every JPEG that starts in
// the n bytes at p (the bytes after a primary image), each block patched in
// place without changing its size so that nothing after it moves. False
// when a block could not be patched so (or memory ran out): the position
// would stay.
bool trailer_remove_gps(unsigned char *p, std::size_t n);

// ---- tag values from text (ravelin_set) ----

enum class TagText { ok, bad_value, no_memory, not_text };
// Why a text is no value of its tag ("must be 1-8"), for the error message.
struct Refusal {
    char text[128] = "";
};
// Says why in *why; returns false, for `return refuse(...)`.
__attribute__((format(printf, 2, 3))) bool refuse(Refusal *why, const char *fmt, ...);
// The value of the row's tag from text, appended to the empty out as the
// model holds it, and its count: ASCII with a NUL, in the row's form (a date
// and time, one of its letters); the XP tags as UCS-2; UserComment with its
// ASCII or (for other text) UNICODE code, UTF-16LE, the GPS texts with the
// ASCII code; integers from decimal integers in the type's range, RATIONAL
// and SRATIONAL from "n/d" or decimal numbers (the closest fraction with a
// denominator up to 10^6), FLOAT and DOUBLE from decimal numbers, as many
// as the row's count, separated by spaces or commas, each one of the row's
// allowed values. not_text for a row that cannot be given as text;
// bad_value, with *why, for text that is no such value.
TagText tag_value(const TagRow &row, const char *text, ByteBuf *out, uint32_t *count, Refusal *why);
// Appends the UTF-16LE form of a UTF-8 text and a two-byte NUL; false for
// bytes that are not UTF-8.
bool utf8_to_utf16le(const char *text, ByteBuf *out);
bool is_ascii_text(const char *text);

// ---- GPS values as the editor writes them (little-endian, like the model) ----

// |v| as degrees/1, minutes/1, seconds/10000: three RATIONALs, 24 bytes;
// seconds are not carried into the minutes. v is finite and at most 180.
void gps_dms(double v, unsigned char out[24]);
// |v| metres as r/10000: one RATIONAL. v is finite and at most 40000.
void gps_altitude(double v, unsigned char out[8]);

}  // namespace ravelin
