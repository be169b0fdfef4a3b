// IPTC IIM datasets rendered as JSON members, straight from the file.
#include "report/report.h"

namespace ravelin {

int32_t iptc_iim_json(ByteBuf *out, const unsigned char *data, uint64_t len) {
    // A dataset: tag marker 0x1C, record, dataset, 16-bit big-endian length,
    // value. The walk stops where the IIM reader stops: at any other first
    // byte, a short head or a length beyond the rest. Extended lengths (top
    // bit set) are read as ordinary lengths, like the reader does.
    uint64_t p = 0;
    uint64_t r = len;
    int32_t found = 0;
    while (r >= 5 && data[p] == 0x1C) {
        unsigned record = data[p + 1];
        unsigned dataset = data[p + 2];
        uint64_t n = get_be16(data + p + 3);
        if (n > r - 5) break;
        // Past the budget the walk goes on only to tell whether datasets
        // exist: the caller must not drop a block for lack of room.
        if (out->len < RENDER_BUDGET) {
            if (found) buf_put8(out, ',');
            if (const char *name = iptc_tag_name(record, dataset))
                json_plain_str(out, name);
            else
                buf_printf(out, "\"Record%u_Dataset%u\"", record, dataset);
            buf_put8(out, ':');
            json_str(out, data + p + 5, n);
        }
        found = 1;
        p += 5 + n;
        r -= 5 + n;
    }
    return found;
}

}  // namespace ravelin
