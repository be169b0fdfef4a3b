#include "image_data.h"

#include <algorithm>
#include <cstring>

namespace harness {

namespace {

constexpr uint8_t SOI = 0xD8, EOI = 0xD9, SOS = 0xDA;

std::size_t be16(std::span<const uint8_t> f, std::size_t i) { return std::size_t{f[i]} << 8 | f[i + 1]; }

// Markers without a length (T.81 B.1.1.3): TEM and RST0 to RST7. SOI and
// EOI are handled where they matter.
bool standalone(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

// SOFn, DHT and DAC (0xC0 to 0xCF but the reserved JPG, 0xC8), SOS, DQT,
// DNL, DRI: what a decoder reads.
bool image_marker(uint8_t m) { return (m >= 0xC0 && m <= 0xCF && m != 0xC8) || (m >= SOS && m <= 0xDD); }

// What may follow a scan (T.81 B.1.1.3, B.2.4, B.6): the frame and table
// segments, DHP and EXP, APPn and COM. EOI is handled where it matters.
bool after_scan(uint8_t m) { return image_marker(m) || m == 0xDE || m == 0xDF || (m >= 0xE0 && m <= 0xEF) || m == 0xFE; }

// Whether the 0xFF at j starts a marker the walk can go on from: SOS or EOI,
// or a segment whose length ends on another 0xFF. A lone FF D9 or a length
// pointing nowhere inside stray bytes does not count.
bool chain_goes_on(std::span<const uint8_t> f, std::size_t j) {
    if (j + 1 >= f.size()) return false;
    uint8_t m = f[j + 1];
    if (m == SOS || m == EOI) return true;
    if (m == 0x00 || m == 0xFF || standalone(m) || j + 4 > f.size()) return false;
    std::size_t len = be16(f, j + 2), end = j + 2 + len;
    return len >= 2 && end < f.size() && f[end] == 0xFF;
}

}  // namespace

std::size_t jpeg_sos_offset(std::span<const uint8_t> f) {
    if (f.size() < 4 || f[0] != 0xFF || f[1] != SOI) return 0;
    std::size_t i = 2;
    while (i + 1 < f.size()) {
        if (f[i] != 0xFF || f[i + 1] == 0x00) {
            // Stray bytes: on to the next marker whose chain goes on.
            std::size_t j = i + 1;
            while (j < f.size() && !(f[j] == 0xFF && chain_goes_on(f, j))) j++;
            if (j >= f.size()) return 0;
            i = j;
            continue;
        }
        uint8_t m = f[i + 1];
        if (m == 0xFF) {
            i++;  // a fill byte
        } else if (m == SOS) {
            return i;
        } else if (m == EOI) {
            return 0;
        } else if (standalone(m)) {
            i += 2;
        } else {
            if (i + 4 > f.size() || be16(f, i + 2) < 2) return 0;
            i += 2 + be16(f, i + 2);
        }
    }
    return 0;
}

Bytes jpeg_scans(std::span<const uint8_t> f, bool *regular) {
    Bytes out;
    bool ok = true;
    if (regular) *regular = true;
    std::size_t i = jpeg_sos_offset(f);
    if (!i) return out;
    auto put = [&](std::size_t from, std::size_t to) { out.insert(out.end(), f.begin() + from, f.begin() + to); };
    while (i + 1 < f.size()) {
        if (f[i] != 0xFF) {
            auto *ff = static_cast<const uint8_t *>(std::memchr(f.data() + i, 0xFF, f.size() - i));
            if (!ff) break;
            i = static_cast<std::size_t>(ff - f.data());
            continue;
        }
        uint8_t m = f[i + 1];
        if (m == 0xFF) {
            i++;
            continue;
        }
        if (m == EOI) {
            put(i, i + 2);
            break;
        }
        if (!after_scan(m)) ok = false;
        if (m == 0x00 || standalone(m)) {
            i += 2;
            continue;
        }
        if (i + 4 > f.size()) break;
        if (be16(f, i + 2) < 2) ok = false;
        std::size_t end = std::min(f.size(), i + 2 + be16(f, i + 2));
        if (image_marker(m)) put(i, end);
        if (m == SOS) {
            // Entropy-coded data runs to the first 0xFF that is neither a
            // stuffed zero nor a restart marker.
            std::size_t j = end;
            while (j + 1 < f.size() && !(f[j] == 0xFF && f[j + 1] != 0x00 && !(f[j + 1] >= 0xD0 && f[j + 1] <= 0xD7)))
                j += f[j] == 0xFF ? 2 : 1;
            j = std::min(j, f.size());
            if (j + 1 == f.size()) j = f.size();  // data cut short after its last byte
            put(end, j);
            end = j;
        }
        i = end;
    }
    if (regular) *regular = ok;
    return out;
}

Bytes png_image_chunks(std::span<const uint8_t> f) {
    static const uint8_t SIG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const char *const KEPT[] = {"IHDR", "PLTE", "tRNS", "acTL", "fcTL", "fdAT", "IDAT"};
    Bytes out;
    if (f.size() < 8 || std::memcmp(f.data(), SIG, 8) != 0) return out;
    std::size_t i = 8;
    // A chunk is length, type, data and CRC; the length is at most 2^31 - 1.
    while (i + 12 <= f.size()) {
        std::size_t len = be16(f, i) << 16 | be16(f, i + 2);
        if (len > 0x7FFFFFFF || len > f.size() - i - 12) break;
        const uint8_t *type = f.data() + i + 4;
        if (std::memcmp(type, "IEND", 4) == 0) break;
        for (const char *k : KEPT)
            if (std::memcmp(type, k, 4) == 0) out.insert(out.end(), type, type + 4 + len);
        i += 12 + len;
    }
    return out;
}

}  // namespace harness
