// Checks of encoded images made before the decoder sees them: each one
// stands in front of a fault of stb_image 2.27 with hostile input.
#include <cstdint>
#include <cstring>

#include "decode/decode.h"
#include "input/input.h"

namespace ravelin {

namespace {

// stb_image 2.27 builds a JPEG Huffman table from the 16 code counts of a
// DHT segment without checking that they add up to at most 256 (the symbols
// a table can hold), and then writes past its 257-entry size table. Such a
// table is invalid JPEG, so a stream that holds one is refused before stb
// sees it, with the reason later stb versions give. The walk visits every
// segment stb can reach: markers with their lengths, and after a scan header
// the entropy-coded data, passed over up to the next marker
// (stuffed 0xFF bytes and restart markers are data). Bytes past the end
// read as 0, as they do in stb.
struct JpegBytes {
    const unsigned char *p;
    std::size_t n;
    unsigned at(std::size_t i) const { return i < n ? p[i] : 0; }
};

// The tables of the DHT segment whose payload of len bytes starts at i.
bool dht_counts_ok(const JpegBytes &b, std::size_t i, long len) {
    while (len > 0) {
        unsigned q = b.at(i);
        if ((q >> 4) > 1 || (q & 15) > 3) return true;  // stb refuses the header itself
        unsigned n = 0;
        for (std::size_t k = 1; k <= 16; k++) n += b.at(i + k);
        if (n > 256) return false;
        i += 17 + n;
        len -= 17 + static_cast<long>(n);
    }
    return true;
}

}  // namespace

bool jpeg_tables_ok(const unsigned char *data, std::size_t n) {
    const JpegBytes b{data, n};
    std::size_t i = 2;  // after SOI
    while (i + 1 < b.n) {
        if (b.p[i] != 0xFF) {
            // Entropy-coded data up to the next marker byte (i < b.n here).
            const void *ff = std::memchr(b.p + i, 0xFF, b.n - i);
            if (!ff) return true;
            i = static_cast<std::size_t>(static_cast<const unsigned char *>(ff) - b.p);
            continue;
        }
        std::size_t j = i + 1;
        while (j < b.n && b.at(j) == 0xFF) j++;  // fill bytes
        unsigned m = b.at(j);
        if (m == 0xD9) return true;  // end of image: stb stops here
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            i = j + 1;
            continue;
        }
        std::size_t len = (std::size_t{b.at(j + 1)} << 8) | b.at(j + 2);
        if (m == 0xC4 && !dht_counts_ok(b, j + 3, static_cast<long>(len) - 2)) return false;
        i = j + 1 + (len < 2 ? 2 : len);
    }
    return true;
}

// stb_image 2.27 keeps a PNG palette in an uninitialised 256-entry array
// and looks every index of the image up in it, so an index past the file's
// PLTE entries (invalid PNG) brings stale stack bytes into the pixels, and
// from there into files written from them. A paletted image whose first
// PLTE (the one stb reads first) is short is therefore decoded from a copy
// with that palette padded to 256 black entries: every index then has a
// colour, and valid files decode as before. stb checks no CRC, so the
// chunk's is left as it is.
namespace {
constexpr unsigned char PNG_COLOR_PALETTE = 3;
}  // namespace

std::size_t png_short_palette_at(const unsigned char *data, std::size_t len, std::size_t *pal_len) {
    if (len < sizeof PNG_SIGNATURE || std::memcmp(data, PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0) return 0;
    PngWalk w;
    PngChunk c;
    png_begin(&w, data, len, SIZE_MAX);
    // stb wants IHDR first, and reads chunk types exactly.
    if (!png_next(&w, &c) || std::memcmp(c.type, "IHDR", 4) != 0 || c.len < 13 ||
        c.data[9] != PNG_COLOR_PALETTE)
        return 0;
    while (png_next(&w, &c)) {
        if (std::memcmp(c.type, "PLTE", 4) != 0) continue;
        // Palettes stb refuses (too long, not whole entries) stay as they are.
        if (c.len >= PNG_PALETTE_BYTES || c.len % 3 != 0) return 0;
        *pal_len = c.len;
        return static_cast<std::size_t>(c.type - 4 - data);
    }
    return 0;
}

// stb_image reads the pixel rows of an uncompressed BMP as zeros once the
// file ends, so a header alone can declare 10 x 16 million pixels: 640 MiB
// and seconds of work from 145 bytes. Row data that cannot be in the file
// is refused instead, as other decoders refuse a truncated file. Files stb
// refuses on its own (RLE and embedded JPEG/PNG, odd headers) are left to
// it, so their messages stay stb's.
bool bmp_rows_present(const unsigned char *data, std::size_t len) {
    constexpr std::size_t FILE_HEADER = 14;
    if (len < FILE_HEADER + 4 || data[0] != 'B' || data[1] != 'M') return true;
    // The header's fields are little-endian, read as a TIFF reader reads
    // them (0 past the end).
    const TiffReader le{data, len, 1};
    uint64_t offset = tf32(&le, 10);
    uint32_t info = tf32(&le, FILE_HEADER);
    uint64_t width, height, bpp;
    if (info == 12) {  // the old core header: 16-bit dimensions
        if (len < FILE_HEADER + 12) return true;
        width = tf16(&le, 18);
        height = tf16(&le, 20);
        bpp = tf16(&le, 24);
    } else {
        if (info < 40 || len < FILE_HEADER + 20) return true;
        int32_t w = static_cast<int32_t>(tf32(&le, 18)), h = static_cast<int32_t>(tf32(&le, 22));
        uint32_t compression = tf32(&le, 30);
        if (w <= 0 || h == 0 || h == INT32_MIN || (compression != 0 && compression != 3)) return true;
        width = static_cast<uint64_t>(w);
        height = static_cast<uint64_t>(h < 0 ? -int64_t{h} : int64_t{h});
        bpp = tf16(&le, 28);
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return true;
    // Rows are padded to 4 bytes. 32-bit sides keep every product in 64 bits.
    uint64_t row = (width * bpp + 31) / 32 * 4;
    return offset + row * height <= len;
}

}  // namespace ravelin
