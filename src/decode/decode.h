// Metadata decoding: the TIFF structure reader, the tag dictionaries, the
// IPTC IIM reader and the XMP packet locator. Internal header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame.h"

namespace ravelin {

// ---- signatures and keywords of the formats ----

// Head of a JPEG APP1 Exif payload; the TIFF block follows.
inline constexpr char EXIF_HEAD[6] = {'E', 'x', 'i', 'f', 0, 0};
// XMP namespace signature at the start of a JPEG APP1 XMP payload (28 bytes,
// followed by a NUL in the file).
inline constexpr char XMP_SIGNATURE[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::size_t XMP_SIGNATURE_LEN = sizeof XMP_SIGNATURE - 1;
// Signature of the APP1 segments that carry the parts of an extended XMP
// packet too large for one segment (followed by a NUL in the file).
inline constexpr char XMP_EXT_SIGNATURE[] = "http://ns.adobe.com/xmp/extension/";
// Keyword of XMP packets in PNG iTXt/tEXt chunks (17 bytes).
inline constexpr char XMP_KEYWORD[] = "XML:com.adobe.xmp";
// Keyword of IPTC IIM streams in PNG text chunks.
inline constexpr char IPTC_KEYWORD[] = "iptc:IIM10";

// ---- TIFF structure ----

// IFD0 tags the editor writes by number.
inline constexpr uint16_t TAG_IMAGE_DESCRIPTION = 0x010E;
inline constexpr uint16_t TAG_MAKE = 0x010F;
inline constexpr uint16_t TAG_MODEL = 0x0110;
inline constexpr uint16_t TAG_ORIENTATION = 0x0112;
inline constexpr uint16_t TAG_X_RESOLUTION = 0x011A;
inline constexpr uint16_t TAG_Y_RESOLUTION = 0x011B;
inline constexpr uint16_t TAG_RESOLUTION_UNIT = 0x0128;
inline constexpr uint16_t TAG_SOFTWARE = 0x0131;
inline constexpr uint16_t TAG_DATE_TIME = 0x0132;
inline constexpr uint16_t TAG_ARTIST = 0x013B;
inline constexpr uint16_t TAG_YCBCR_POSITIONING = 0x0213;
inline constexpr uint16_t TAG_COPYRIGHT = 0x8298;
inline constexpr uint16_t TAG_EXIF_IFD = 0x8769;
inline constexpr uint16_t TAG_GPS_IFD = 0x8825;
inline constexpr uint16_t TAG_MAKER_NOTE = 0x927C;
inline constexpr uint16_t TAG_USER_COMMENT = 0x9286;
inline constexpr uint16_t TAG_LENS_INFO = 0xA432;
// JPEGInterchangeFormat and JPEGInterchangeFormatLength of IFD1: where the
// JPEG thumbnail lies in the block, and its size.
inline constexpr uint16_t TAG_THUMB_OFFSET = 0x0201;
inline constexpr uint16_t TAG_THUMB_LENGTH = 0x0202;
// IFD0 tags of a TIFF file that hold whole metadata blocks: the XMP packet
// (XMP part 3), the IPTC-NAA IIM stream, Photoshop's image resources.
inline constexpr uint16_t TAG_XMP_PACKET = 700;
inline constexpr uint16_t TAG_IPTC_NAA = 33723;
inline constexpr uint16_t TAG_PHOTOSHOP_RESOURCES = 34377;
inline constexpr uint16_t TAG_XP_TITLE = 0x9C9B;    // XPTitle, XPComment, XPAuthor,
inline constexpr uint16_t TAG_XP_SUBJECT = 0x9C9F;  // XPKeywords, XPSubject

// GPS directory tags the GPS query reads and the editor writes.
inline constexpr uint16_t TAG_GPS_VERSION_ID = 0x0000;
inline constexpr uint16_t TAG_GPS_LATITUDE_REF = 0x0001;
inline constexpr uint16_t TAG_GPS_LATITUDE = 0x0002;
inline constexpr uint16_t TAG_GPS_LONGITUDE_REF = 0x0003;
inline constexpr uint16_t TAG_GPS_LONGITUDE = 0x0004;
inline constexpr uint16_t TAG_GPS_ALTITUDE_REF = 0x0005;
inline constexpr uint16_t TAG_GPS_ALTITUDE = 0x0006;

enum TiffType : uint16_t {
    TT_BYTE = 1, TT_ASCII = 2, TT_SHORT = 3, TT_LONG = 4, TT_RATIONAL = 5, TT_SBYTE = 6,
    TT_UNDEFINED = 7, TT_SSHORT = 8, TT_SLONG = 9, TT_SRATIONAL = 10, TT_FLOAT = 11, TT_DOUBLE = 12,
    TT_IFD = 13,  // a directory offset (TIFF Technical Note 1); holds no value of its own
};

// The one table of TIFF field types: element size and name of each type
// TIFF 6.0 defines, size 0 for codes it does not (0, 13 and above), whose
// entries hold no value. The reader sizes values by it; the writer sizes
// entries by it and leaves out entries of a type it says 0 for.
struct TiffTypeInfo {
    uint8_t size;
    const char *name;
};
inline constexpr TiffTypeInfo TIFF_TYPES[] = {
    {0, ""},       {1, "BYTE"},      {1, "ASCII"}, {2, "SHORT"},     {4, "LONG"},
    {8, "RATIONAL"}, {1, "SBYTE"},   {1, "UNDEFINED"}, {2, "SSHORT"}, {4, "SLONG"},
    {8, "SRATIONAL"}, {4, "FLOAT"},  {8, "DOUBLE"},
};
constexpr unsigned tiff_elem_size(uint16_t type) {
    return type < std::size(TIFF_TYPES) ? TIFF_TYPES[type].size : 0;
}
// "SHORT" and the like; "" for a code TIFF 6.0 does not define.
constexpr const char *tiff_type_name(uint16_t type) {
    return type < std::size(TIFF_TYPES) ? TIFF_TYPES[type].name : "";
}

// The numeric types: integers, rationals and the IEEE floating-point ones.
constexpr bool tiff_type_numeric(uint16_t type) {
    return type == TT_BYTE || type == TT_SBYTE || (type >= TT_SHORT && type <= TT_RATIONAL) ||
           (type >= TT_SSHORT && type <= TT_DOUBLE);
}
// One element of a numeric type as text, read from its bytes p in the
// given byte order: integers in decimal, rationals as format_rational,
// FLOAT as "%.9g" and DOUBLE as "%.17g" in the C locale (enough digits to
// give the stored number back). The report and get render every number
// through it. 0, nothing written, for a NaN or an infinity, which no
// number stands for, and for a type that is not numeric.
std::size_t tiff_number_text(char *out, std::size_t cap, uint16_t type, const unsigned char *p,
                             bool little_endian);

// Bytes of the source block after a MakerNote's value that the model keeps
// with it: Nikon's maker notes declare a count 4 bytes short of what their
// last value uses; a few more cover other writers that do the same.
inline constexpr std::size_t MAKER_NOTE_OVERRUN = 16;

// A bounds-checked, byte-order-aware view of one TIFF block. Owns nothing.
struct TiffReader {
    const unsigned char *data;
    uint64_t len;
    int32_t little_endian;
};

int32_t tiff_init(TiffReader *r, const unsigned char *data, uint64_t len);
// Turns the byte order of a value of the type round, number by number (a
// rational is two 32-bit numbers), in place: from a big-endian block into
// the model's little-endian order, or back. Only whole elements of the
// first len bytes, and no more than count of them, are touched.
void tiff_swap_values(unsigned char *p, std::size_t len, uint16_t type, uint32_t count);
// The number at off in the block's byte order; 0 past the end. Inline: a
// report reads a few of them for every entry it renders.
inline uint16_t tf16(const TiffReader *r, uint64_t off) {
    if (off > r->len || r->len - off < 2) return 0;
    const unsigned char *p = r->data + off;
    return r->little_endian ? get_le16(p) : get_be16(p);
}
inline uint32_t tf32(const TiffReader *r, uint64_t off) {
    if (off > r->len || r->len - off < 4) return 0;
    const unsigned char *p = r->data + off;
    return r->little_endian ? get_le32(p) : get_be32(p);
}
// Value of the entry at e (e + 12 <= len): pointer into the block and its
// size, or null with size 0 when the value is not located.
const unsigned char *tfval(const TiffReader *r, uint64_t e, uint64_t *size);
// Sub-directory pointer tags of the Exif directory.
inline constexpr uint16_t TAG_INTEROP_IFD = 0xA005;

// One directory of a block, as every reader and the patcher walk it.
struct IfdView {
    uint64_t off;       // block offset of its entry count
    uint32_t declared;  // the count it gives
    uint32_t n;         // entries read: declared, cut at MAX_IFD_ENTRIES and at the block's end
    bool incomplete;    // n < declared
};
// The directory at off; false when its count does not lie inside the block.
bool tiff_dir(const TiffReader *r, uint64_t off, IfdView *out);
constexpr uint64_t tiff_entry_pos(const IfdView &d, uint32_t i) { return d.off + 2 + 12 * uint64_t{i}; }
// The next-directory link after the declared entries; 0 when it lies past the end.
uint32_t tiff_dir_link(const TiffReader *r, const IfdView &d);
// The sub-directory the entry at e points to, by the one pointer rule: a
// LONG, SLONG or IFD entry of count 1 whose target's count lies inside the
// block (past the header). False for any other entry.
bool tiff_pointer(const TiffReader *r, uint64_t e, uint64_t *target);
// The first entry with the tag that is a usable pointer (of two, the first
// usable one counts): its target, and the entry's offset in *entry. 0 when
// none is.
uint64_t tiff_find_pointer(const TiffReader *r, const IfdView &d, uint16_t tag, uint64_t *entry = nullptr);

// The GPS directory of a block whose IFD0 is d0: the first usable GPS
// pointer of IFD0, or else of the Exif directory (where some writers put
// it). Its target, or 0; the pointer entry's offset in *entry, and in
// *exif the Exif directory's offset when the pointer stands there (0 when
// it stands in IFD0).
uint64_t tiff_gps_dir(const TiffReader *r, const IfdView &d0, uint64_t *entry = nullptr, uint64_t *exif = nullptr);

// Appends the directory's entries to list, each marked with origin and its
// entry offset; 1 when read whole, 0 when cut short (at MAX_IFD_ENTRIES, at
// the block's end, at the model's cap or for lack of memory). With a model
// given, every value counts against its MODEL_ENTRY_BYTES_MAX and the read
// stops (too_large set) where the cap is reached.
int32_t parse_ifd(const TiffReader *r, const IfdView &d, IfdList *list, Model *cap = nullptr,
                  uint16_t origin = 0);
// The same for the directory at off; 0 when its count lies outside the block.
inline int32_t parse_ifd(const TiffReader *r, uint64_t off, IfdList *list, Model *cap = nullptr) {
    IfdView d;
    return tiff_dir(r, off, &d) ? parse_ifd(r, d, list, cap) : 0;
}
// Reads IFD0 and the Exif and GPS sub-directories it points to (GPS by
// tiff_gps_dir) into the model, their entries marked with the block number
// origin; and, unless the
// model holds one already, IFD1 (the directory IFD0 links to) with the JPEG
// thumbnail it points to. False when the data is no TIFF block with an
// IFD0, the model then unchanged.
bool model_from_tiff(Model *model, const unsigned char *data, uint64_t len, uint16_t origin = 0);

// ---- tag dictionaries ----

// The directory a tag is written to by ravelin_set.
enum class TagDir : uint8_t { none, ifd0, exif, gps };

// What a tag's value must be beyond its type, count and allowed numbers,
// as TIFF 6 and EXIF fix it (blanks, where EXIF allows them, stand for an
// unknown part).
enum class ValueForm : uint8_t {
    plain,        // text, or numbers of the type
    date_time,    // "YYYY:MM:DD HH:MM:SS"
    date,         // "YYYY:MM:DD"
    offset_time,  // "+HH:MM" or "-HH:MM", the offset from UTC
    digits,       // decimal digits: the fraction of a second
    ucs2,         // the Windows XP tags: UTF-8 text written as UCS-2 in BYTEs
    comment,      // UserComment: text led by its ASCII or UNICODE code
    coded_ascii,  // GPS texts led by their character code: ASCII only
    time_of_day,  // hours, minutes, seconds, also written with colons
    version,      // BYTEs, also written with dots (2.3.0.0)
    latitude,     // degrees, minutes, seconds up to 90 degrees
    longitude,    // the same up to 180
};

// Inclusive bounds of the numbers a tag takes; a closed list of values is
// a list of them. For a one-letter ASCII tag they bound its letter.
struct ValueRange {
    double lo, hi;
};

// One tag: its number and name, and for the tags that TIFF 6 and EXIF give a
// type and count and that can be given as text, that type (0: none), the
// count (0: any number of values; for ASCII the length with its NUL, 0 any
// length), the directory it is written to, the values it takes (empty:
// any of the type), their form, and for a tag of a few counts the largest
// (count its smallest).
struct TagRow {
    uint16_t id;
    const char *name;
    uint16_t type = 0;
    uint16_t count = 0;
    TagDir dir = TagDir::none;
    std::span<const ValueRange> allowed = {};
    ValueForm form = ValueForm::plain;
    uint16_t count_max = 0;
};
struct IptcRow {
    uint32_t record;
    uint32_t dataset;
    const char *name;
    bool repeatable = false;  // a dataset a block may hold several of, in order
};

inline constexpr int EXIF_TAG_COUNT = 278;
inline constexpr int GPS_TAG_COUNT = 32;
inline constexpr int IPTC_TAG_COUNT = 95;
extern const TagRow EXIF_TAGS[EXIF_TAG_COUNT];
extern const TagRow GPS_TAGS[GPS_TAG_COUNT];
extern const IptcRow IPTC_TAGS[IPTC_TAG_COUNT];

// Name of the row with the id, or null. The tables are in id order, one row
// an id, and their names are printable ASCII without a quote or a
// backslash, so they go into JSON as they are.
const char *exif_tag_name(uint16_t id);
// The first EXIF_TAGS row with the id, or null.
const TagRow *exif_tag_row(uint16_t id);
const char *gps_tag_name(uint16_t id);
const TagRow *gps_tag_row(uint16_t id);
// Whether ravelin_set writes the row's tag from text.
constexpr bool tag_settable(const TagRow &row) { return row.type && row.dir != TagDir::none; }
// The values the row takes, as help and error messages state them ("1-8",
// "N or S", "YYYY:MM:DD HH:MM:SS"), into out (cap bytes, NUL-terminated);
// empty when any value of the type and count will do. Returns its length.
std::size_t tag_values_text(const TagRow &row, char *out, std::size_t cap);
// The count as help states it: "1", "2-4", "any".
std::size_t tag_count_text(const TagRow &row, char *out, std::size_t cap);

// The GPS keys of ravelin_set that take decimal numbers and write the
// entries of a position (get reads the stored entry of the same name).
enum GpsKey { GPS_LATITUDE, GPS_LONGITUDE, GPS_ALTITUDE, GPS_ALTITUDE_REF, GPS_KEY_COUNT };
struct GpsKeyRow {
    const char *key;
    double limit;       // largest magnitude accepted
    const char *about;  // what the number is, for help
};
extern const GpsKeyRow GPS_KEYS[GPS_KEY_COUNT];

// Other names of tags (DateTime for ModifyDate, Title for XPTitle).
struct TagAlias {
    const char *name;
    uint16_t tag;
};
inline constexpr int EXIF_ALIAS_COUNT = 2;
extern const TagAlias EXIF_ALIASES[EXIF_ALIAS_COUNT];
const char *iptc_tag_name(uint32_t record, uint32_t dataset);
// The EXIF_TAGS row numbers of a name (name_eq), in table order.
std::span<const uint16_t> exif_rows_named(const char *name);
// The row of a tag an alias names ("DateTime" for ModifyDate, "Title" for
// XPTitle), or null: names that are no row's but that callers use.
const TagRow *exif_alias_row(const char *name);
// First IPTC row whose name matches (name_eq), or null.
const IptcRow *iptc_find(const char *name);

// ---- EXIF text values ----

// EXIF 2.3, 4.6.5: the 8-byte character code that opens a UserComment.
inline constexpr std::size_t USER_COMMENT_PREFIX = 8;
inline constexpr unsigned char USER_COMMENT_ASCII[USER_COMMENT_PREFIX] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
inline constexpr unsigned char USER_COMMENT_UNICODE[USER_COMMENT_PREFIX] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};

// The Windows XP text tags 0x9C9B..0x9C9F (UCS-2LE text when BYTE-typed).
bool is_xp_tag(uint16_t tag);
// The text of a UserComment value of n bytes into out (at most cap bytes):
// the 8-byte character code skipped; UNICODE text converted from UTF-16 in
// the given byte order (or its byte-order mark's) to UTF-8; ASCII, JIS and
// undefined codes as their bytes, trailing NULs dropped. False (*len 0)
// when the value holds no more than the code.
bool user_comment_text(const unsigned char *v, std::size_t n, bool little_endian,
                       unsigned char *out, std::size_t cap, std::size_t *len);
// A UserComment value of n bytes from a big-endian block, put in the order
// of a little-endian one: the UTF-16 units of UNICODE text swapped (a
// byte-order mark with them), any other code left as it is.
void user_comment_to_le(unsigned char *v, std::size_t n);
// The UTF-8 text of a BYTE-typed XP tag value; returns its length.
std::size_t xp_text(const unsigned char *v, std::size_t n, unsigned char *out, std::size_t cap);

// ---- IPTC IIM and XMP ----

// Appends every dataset of the IIM stream to list (values copied).
void iptc_parse(IptcList *list, const unsigned char *data, uint64_t len);

// Locates the XMP body (between the packet header and trailer, whitespace
// trimmed) inside data; never reads outside it, never fails.
const unsigned char *xmp_core(const unsigned char *data, uint64_t len, uint64_t *body_len);

// ---- XMP as data: the RDF of a packet parsed into properties ----

// Nesting of elements a packet may have: our own cap against hostile
// input; the deepest forms real writers use (region lists, history
// structures inside arrays) stay under 16.
inline constexpr int XMP_DEPTH_MAX = 64;
// Nodes (properties, fields, array items) of one packet: our own cap,
// above the longest ancestor lists real editors leave behind, against a
// packet that repeats an empty item millions of times.
inline constexpr std::size_t XMP_NODES_MAX = std::size_t{1} << 18;

inline constexpr std::string_view RDF_NS = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view XML_NS = "http://www.w3.org/XML/1998/namespace";
// The namespace of the x:xmpmeta wrapper.
inline constexpr std::string_view META_NS = "adobe:ns:meta/";

enum class XmpKind : uint8_t { simple, structure, bag, seq, alt };

// One property, structure field or array item (an item has no ns or name).
struct XmpNode {
    std::string ns;    // namespace URI
    std::string name;  // local name
    XmpKind kind = XmpKind::simple;
    bool uri = false;  // a simple value given as rdf:resource
    std::string value;
    std::string lang;  // xml:lang, as language alternatives use it
    std::vector<XmpNode> children;  // fields of a structure, items of an array
};

// A namespace and the prefix the packet writes it with.
struct XmpNamespace {
    std::string uri, prefix;
};

struct XmpPacket {
    std::vector<XmpNode> props;  // every description's properties, in order
    std::vector<XmpNamespace> namespaces;  // one row per URI, prefixes unique
    std::string about;   // rdf:about of the first description
    std::string toolkit; // x:xmptk of the x:xmpmeta wrapper, when there was one
};

enum class XmpParse { ok, malformed, no_memory };
// Parses the XML of a packet (its wrapper and padding allowed around it):
// the RDF forms real writers use. Refused as malformed: anything expat
// refuses (invalid UTF-8 among it), a document type declaration (so no
// entity is ever declared or expanded), nesting past XMP_DEPTH_MAX, more
// than XMP_NODES_MAX nodes. Never throws.
XmpParse xmp_parse(std::span<const unsigned char> packet, XmpPacket *out);

// A well-known namespace: the group name queries give after "XMP-", the
// prefix its schema documents use, its URI.
struct XmpSchema {
    const char *group, *prefix, *uri;
};
std::span<const XmpSchema> xmp_schemas();
// Whether two namespace URIs name one schema: the same, or but for a
// trailing "/" (writers differ on it for some, as for MicrosoftPhoto).
bool xmp_same_ns(std::string_view a, std::string_view b);
// The schema a group name or prefix names (letter case ignored), or null.
const XmpSchema *xmp_schema_named(std::string_view name);
const XmpSchema *xmp_schema_of(std::string_view uri);

// The prefix a namespace URI is written with: the packet's own, or the
// well-known one (with a digit added where the packet already uses it).
// Adds the row when the packet has none. May throw std::bad_alloc.
std::string xmp_prefix_for(XmpPacket *p, std::string_view uri);

}  // namespace ravelin
