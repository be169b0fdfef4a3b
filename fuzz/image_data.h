// The image data of a JPEG or PNG file, found by walks of the harness's
// own: the oracle for writes that keep the pixels. They follow the formats,
// not the library's walks, so that a fault in those shows up as a
// difference.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace harness {

using Bytes = std::vector<uint8_t>;

// A JPEG's scans, from the first SOS up to and including EOI: every SOS
// segment with its entropy-coded data (stuffed bytes and RSTn markers
// included) and the frame and table segments between scans (SOFn, DHT,
// DAC, DQT, DNL, DRI). Left out, since a decoder has no use for them and
// strip may drop them: fill bytes, stray bytes, APPn, COM and other segments
// between scans, and everything after EOI. Empty when no SOS is found.
// `regular` tells whether every marker after SOS is one the format defines
// there (no reserved codes, no FF 00 or RSTn outside entropy-coded data, no
// segment shorter than its length field): where it is not, what belongs to
// the scans is a guess, which readers make differently.
Bytes jpeg_scans(std::span<const uint8_t> file, bool *regular = nullptr);

// Where a JPEG's first SOS marker stands (0: none found).
std::size_t jpeg_sos_offset(std::span<const uint8_t> file);

// A PNG's image and animation chunks (IHDR, PLTE, tRNS, acTL, fcTL, fdAT,
// IDAT), each as type and data, in file order up to IEND. Empty when the
// file is no PNG.
Bytes png_image_chunks(std::span<const uint8_t> file);

}  // namespace harness
