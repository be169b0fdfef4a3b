// The XMP packet locator: the body between the packet header and trailer.
#include <cstring>

#include "decode/decode.h"

namespace ravelin {

namespace {

// XMP packets pad with exactly these four bytes; other control bytes are
// content.
bool is_ws(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

// Whether the eight bytes at p are all padding, tested a word at a time:
// a packet's padding runs to kilobytes.
bool all_ws8(const unsigned char *p) {
    constexpr uint64_t ONES = 0x0101010101010101u, LOW7 = 0x7F7F7F7F7F7F7F7Fu, HIGH = ONES << 7;
    // The high bit of each byte that is zero (exact for every byte).
    auto zeros = [](uint64_t v) { return ~(((v & LOW7) + LOW7) | v | LOW7); };
    uint64_t x;
    std::memcpy(&x, p, 8);
    uint64_t ws = zeros(x ^ (0x20 * ONES)) | zeros(x ^ (0x0A * ONES)) | zeros(x ^ (0x0D * ONES)) | zeros(x ^ (0x09 * ONES));
    return ws == HIGH;
}

uint64_t skip_ws(const unsigned char *d, uint64_t i, uint64_t len) {
    while (i < len && is_ws(d[i])) i++;
    return i;
}

constexpr char TRAILER[] = "<?xpacket end";
constexpr uint64_t TRAILER_LEN = sizeof TRAILER - 1;
constexpr uint64_t MIN_BODY = sizeof "<x:xmpmeta/>" - 1;

}  // namespace

const unsigned char *xmp_core(const unsigned char *data, uint64_t len, uint64_t *body_len) {
    *body_len = 0;
    if (!data) return data;
    // A JPEG payload starts with the NUL that ends the namespace signature.
    uint64_t s = 0;
    while (s < len && data[s] == 0x00) s++;
    if (len - s >= 3 && data[s] == 0xEF && data[s + 1] == 0xBB && data[s + 2] == 0xBF) s += 3;
    // Only the first processing instruction is taken as the packet header.
    uint64_t p = skip_ws(data, s, len);
    if (len - p >= 2 && data[p] == '<' && data[p + 1] == '?') {
        const auto *q = static_cast<const unsigned char *>(std::memchr(data + p, '>', len - p));
        s = q ? skip_ws(data, static_cast<uint64_t>(q - data) + 1, len) : p;
    }
    // The last trailer ends the body. One starting closer to the body start
    // than the smallest body, an empty "<x:xmpmeta/>", lies inside the body
    // and is not taken.
    uint64_t e = len;
    if (len > s + MIN_BODY) {
        // Candidates start in [lo, end), searched from the end by their
        // '<': packets pad with kilobytes of spaces before the trailer.
        uint64_t lo = s + MIN_BODY, end = len - TRAILER_LEN + 1;
        while (end > lo) {
            const void *lt = memrchr(data + lo, '<', end - lo);
            if (!lt) break;
            uint64_t i = static_cast<uint64_t>(static_cast<const unsigned char *>(lt) - data);
            if (std::memcmp(data + i, TRAILER, TRAILER_LEN) == 0) {
                e = i;
                break;
            }
            end = i;
        }
    }
    // Padding is mostly spaces: a word of them takes one comparison.
    constexpr uint64_t SPACES = 0x2020202020202020u;
    for (uint64_t x; e - s >= 8; e -= 8) {
        std::memcpy(&x, data + e - 8, 8);
        if (x != SPACES && !all_ws8(data + e - 8)) break;
    }
    while (e > s && is_ws(data[e - 1])) e--;
    *body_len = e - s;
    return data + s;
}

}  // namespace ravelin
