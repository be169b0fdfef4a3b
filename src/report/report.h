// JSON reporting: EXIF directories and IPTC datasets rendered as JSON
// members, and the whole-file report. Internal header; never installed.
//
// Renderers read straight from the file's bytes (not from a Model), never
// read outside the block they are given and never fail: malformed parts
// come out as "null" or end the walk. Appends to a failed ByteBuf are
// ignored, so the caller checks `failed` once at the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/decode.h"
#include "frame/frame.h"

namespace ravelin {

// Appends the members (no braces) of the directory at off, following the
// pointers the model follows into nested objects: IFD0's Exif pointer, and
// the GPS pointer of IFD0 or else of the Exif directory, each once, so
// objects nest at most two deep. depth is 0 for IFD0; in_gps selects GPS
// tag names and turns pointer detection off. Stops before a member once
// out holds RENDER_BUDGET bytes. With blocks_apart (a TIFF file's own
// IFD0), the XMP packet and IPTC stream tags are left out: the report gives
// those blocks decoded as members of their own.
void exif_ifd_json(ByteBuf *out, const TiffReader *r, uint64_t off, int32_t depth,
                   int32_t in_gps, bool blocks_apart = false);

// Appends the text of one 8-byte (S)RATIONAL element in the given byte
// order; the text is format_rational's, shared with the tag query.
void rational_emit(ByteBuf *out, const unsigned char *element, int32_t little_endian,
                   int32_t is_signed);

// Appends one member per IIM dataset (no braces), keys from the IPTC
// dictionary, values as JSON strings of the raw bytes. 1 when at least one
// dataset was found, also when out has failed or holds RENDER_BUDGET bytes
// and nothing more was appended; else 0.
int32_t iptc_iim_json(ByteBuf *out, const unsigned char *data, uint64_t len);

// Appends the member "xmp_properties": the packet's properties as a JSON
// object (keys "prefix:Name", the well-known prefix where the namespace
// has one), or null for a packet that does not parse.
void xmp_properties_json(ByteBuf *out, const unsigned char *text, std::size_t len);

struct Input;
// The whole-file report of ravelin_read and ravelin_read_mem, into the
// context's result text.
const char *read_impl(Ctx &cx, const Input &in);

}  // namespace ravelin
