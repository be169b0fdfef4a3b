// Queries over a file's Model: one tag's value as text, and the GPS
// position. Internal header; never installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/frame.h"

namespace ravelin {

// A tag value as text: our own cap, 4095 characters and a NUL.
inline constexpr std::size_t VALUE_SIZE = RAVELIN_VALUE_BYTES;

// Values held in a Model are little-endian whatever the file's byte order.
inline uint16_t model_u16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t model_u32(const unsigned char *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Renders the first entry of items[0..count) with the tag into out
// (VALUE_SIZE bytes) and returns 1, also when the text is empty; 0 with out
// untouched when no entry has the tag.
int32_t ifd_get_value(const IfdEntry *items, int32_t count, uint16_t tag, char *out);

// Decimal degrees of a degrees/minutes/seconds triple (three RATIONALs, no
// zero denominator). 1 with *out set, or 0 with *out untouched.
int32_t gps_dms_decimal(const IfdEntry *entry, double *out);

}  // namespace ravelin
