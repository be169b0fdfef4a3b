// The IPTC IIM reader: datasets walked back to back, values copied.
#include "decode/decode.h"

namespace ravelin {

void iptc_parse(IptcList *list, const unsigned char *data, uint64_t len) {
    if (!data) return;
    uint64_t p = 0, r = len;
    // Each dataset: 0x1C, record, dataset, 16-bit big-endian length, value.
    // The extended-length form is not supported; its length field is taken
    // as is and normally ends the walk.
    while (r >= 5 && data[p] == 0x1C) {
        uint64_t n = uint64_t{data[p + 3]} << 8 | data[p + 4];
        if (n > r - 5) return;
        if (!iptc_push(list, data[p + 1], data[p + 2], data + p + 5, static_cast<std::size_t>(n)))
            return;
        p += 5 + n;
        r -= 5 + n;
    }
}

}  // namespace ravelin
