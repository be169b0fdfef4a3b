// The image formats: one row each, with the signature that tells it from
// its first bytes, its names and what the library does with it. A format
// the library recognises but does not handle yet has a row too, so that it
// is refused by name rather than taken for no image. Internal header; never
// installed. The command-line tool compiles this table in as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ravelin {

// Values 1 to 3 are the format numbers of the public write functions.
// Switches over it have no default, so that a new row is a compile error
// wherever it is not handled.
enum ImageFormat : int32_t {
    FMT_NONE = 0,
    FMT_JPEG = 1,
    FMT_PNG = 2,
    FMT_BMP = 3,
    FMT_TIFF,
    FMT_HEIF,
    FMT_AVIF,
    FMT_WEBP,
    FMT_GIF,
};

// What the library does with a format.
struct FormatOps {
    bool read;      // loaded: read, get, gps and the writers take it as input
    bool metadata;  // holds EXIF/IPTC/XMP the writers can edit
    bool encode;    // written from pixels (write_image, re-encoding writes)
};

inline constexpr std::size_t FORMAT_EXTS_MAX = 8;
// Bytes of a file's head that every signature fits in.
inline constexpr std::size_t SIGNATURE_BYTES = 32;

struct FormatRow {
    ImageFormat id;
    const char *name;    // in messages: "unsupported format: GIF"
    const char *report;  // the report's "format" member
    // File extensions, lowercase without the dot. The first `chosen` of
    // them choose this format for an output (encode only); the rest only
    // say that a file is such an image.
    const char *exts[FORMAT_EXTS_MAX];
    uint8_t chosen;
    FormatOps ops;
    // Whether a file's first bytes (all of them when shorter than
    // SIGNATURE_BYTES) carry this format's signature; size is the file's.
    bool (*sniff)(std::span<const unsigned char> head, std::size_t size);
};

// Every row, in the order signatures are tried.
std::span<const FormatRow> format_rows();
// The row of a format; null for FMT_NONE.
const FormatRow *format_row(ImageFormat f);
// The format whose signature the head carries; FMT_NONE for none.
ImageFormat format_sniff(std::span<const unsigned char> head, std::size_t size);
// The name of the image format a file extension (no dot, any letter case)
// says, the table's rows first, then image formats known only by name
// (camera raw files, JPEG XL, ...); null when it names none.
const char *format_named_by_ext(const char *ext);
// The format an output extension chooses; FMT_NONE when it chooses none.
ImageFormat format_chosen_by_ext(const char *ext);
// The extension of a path (after its last dot, past its last slash), or
// "" when it has none.
const char *path_extension(const char *path);

}  // namespace ravelin
