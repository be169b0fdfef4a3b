// Library frame: static state, the error setter, byte buffers, JSON text
// primitives, the one name comparison and the metadata model.
// Internal header; never installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravelin {

// ---- limits (one place; each says where its value comes from) ----

// Largest file the arena holds: our own cap, sized for any real photo.
inline constexpr std::size_t ARENA_SIZE = std::size_t{1} << 28;
// Result text: our own cap; a report longer than this is refused.
inline constexpr std::size_t RESULT_SIZE = std::size_t{1} << 20;
// Error text: 511 characters and a NUL.
inline constexpr std::size_t ERR_SIZE = 512;
// Inline PNG text items of a model and their field sizes (our own caps).
inline constexpr int MAX_PNG_TEXT = 32;
inline constexpr std::size_t PNG_KEY_SIZE = 256;
inline constexpr std::size_t PNG_VALUE_SIZE = 8192;

// ---- static state ----

extern unsigned char s_arena[ARENA_SIZE];
extern std::size_t s_arena_len;
extern char s_result[RESULT_SIZE];
extern char s_err[ERR_SIZE];

// printf-style setter of the error text, cut at 511 characters. The only
// writer of s_err besides clear_err.
char *set_err(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline void clear_err() { s_err[0] = 0; }

// ---- options (ravelin_set_option; defaults keep the documented behaviour) ----

struct Options {
    int32_t keep_pixels = 0;
    int32_t jpeg_quality = 95;
    int32_t report_decode = 1;
};
extern Options s_options;

// ---- numbers in the C locale, whatever the process locale is ----

// A whole finite decimal number ("12.5", "-48.8584", "1e3"), white space
// around it allowed: true with *out set, false (*out untouched) for
// anything else ("", "12abc", "nan", "inf", "48,8584").
bool parse_decimal(const char *text, double *out);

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
void buf_put(ByteBuf *b, const void *src, std::size_t n);
void buf_put8(ByteBuf *b, unsigned char byte);
void buf_puts(ByteBuf *b, const char *s);
// printf-style append through a 128-byte scratch text (numbers and keys).
void buf_printf(ByteBuf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Releases a buffer's block on every path of the owning scope.
struct ByteBufGuard {
    ByteBuf *b;
    ~ByteBufGuard();
};

// JSON string literal of n counted bytes (0x00 included), quotes included.
void json_str(ByteBuf *b, const void *s, std::size_t n);
// JSON string of the lowercase hex digits of the first min(n, 256) bytes.
void hex_emit(ByteBuf *b, const void *data, std::size_t n);
inline constexpr std::size_t HEX_EMIT_MAX = 256;

// The library's one name comparison: 0x20 OR-ed into every byte, so case does
// not matter and the end of a name compares equal to a space.
bool name_eq(const char *a, const char *b);

// Text of one RATIONAL (or, is_signed, SRATIONAL) from its two 32-bit
// halves: "0" for a zero denominator, an integer when the quotient is
// integral, else six significant digits. Returns what snprintf returns.
int format_rational(char *out, std::size_t n, uint32_t num_bits, uint32_t den_bits,
                    bool is_signed);

// ---- metadata model ----

struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;       // as declared by the file, never corrected
    unsigned char *data;  // owned; never null in a stored entry
    std::size_t len;      // value bytes held; multi-byte numbers little-endian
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

struct PngText {
    char key[PNG_KEY_SIZE];
    char value[PNG_VALUE_SIZE];
};

struct Model {
    int32_t has_tiff;
    IfdList ifd0;
    IfdList exif;
    IfdList gps;
    IptcList iptc;
    unsigned char *xmp;
    std::size_t xmp_len;
    int32_t xmp_failed;  // sticky: an XMP block could not be copied
    int32_t png_text_count;
    // Last, so that clearing a model need not touch these 270 KB: only the
    // first png_text_count items are ever read.
    PngText png_text[MAX_PNG_TEXT];
};

// Appends an entry (value bytes copied) and returns it, or null when memory
// runs out; the list's entries are then as they were before the call, and
// its failed flag is set.
IfdEntry *ifd_push(IfdList *list, uint16_t tag, uint16_t type, uint32_t count,
                   const void *src, std::size_t len);
// Same for IPTC datasets (first capacity 8).
IptcItem *iptc_push(IptcList *list, uint8_t record, uint8_t dataset,
                    const void *src, std::size_t len);
// Removes every entry with the tag (data released), keeping the order.
void ifd_remove(IfdList *list, uint16_t tag);
void iptc_remove(IptcList *list, uint8_t record, uint8_t dataset);
// Empties a model without releasing anything: every list and count zero.
void model_clear(Model *m);
// Releases everything the model owns; safe to call twice.
void model_free(Model *m);
// False once an append or a copy into the model ran out of memory: the
// model then holds less than its file. The writers refuse such a model, so
// that no file reported as written silently lacks metadata.
bool model_complete(const Model *m);

// The model is about 270 KB (inline PNG text), too big for a small caller
// stack, so every operation holds it on the heap through this owner.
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
