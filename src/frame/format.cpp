// The format table and the lookups over it.
#include "frame/format.h"

#include <cstring>

#include "frame/frame.h"

namespace ravelin {
namespace {

using Head = std::span<const unsigned char>;

// The length is passed in because some signatures contain zero bytes, which would end a C string
// early. A head too short for the signature is a mismatch, tested before any byte is read.
bool starts(Head h, std::size_t at, const char *sig, std::size_t n) {
    return h.size() >= at + n && std::memcmp(h.data() + at, sig, n) == 0;
}

bool sniff_jpeg(Head h, std::size_t) { return h.size() >= 2 && h[0] == 0xFF && h[1] == 0xD8; }
bool sniff_png(Head h, std::size_t) { return starts(h, 0, "\x89PNG\r\n\x1a\n", 8); }
bool sniff_bmp(Head h, std::size_t) { return starts(h, 0, "BM", 2); }
// Classic TIFF (42) and BigTIFF (43), in either byte order.
bool sniff_tiff(Head h, std::size_t) {
    return starts(h, 0, "II*\0", 4) || starts(h, 0, "MM\0*", 4) || starts(h, 0, "II+\0", 4) ||
           starts(h, 0, "MM\0+", 4);
}
// Bytes 4 to 7 hold the RIFF size, which varies, so they are skipped; "WEBP" tells this apart from
// other RIFF files.
bool sniff_webp(Head h, std::size_t) { return starts(h, 0, "RIFF", 4) && starts(h, 8, "WEBP", 4); }
bool sniff_gif(Head h, std::size_t) { return starts(h, 0, "GIF87a", 6) || starts(h, 0, "GIF89a", 6); }

// An ISO base media file begins with its ftyp box: size, "ftyp", the major
// brand, a minor version, then compatible brands up to the box's end.
bool ftyp_brand(Head h, const char *const *brands, bool compatible_too) {
    // Twelve bytes cover the size, the type and the major brand, so the comparison at offset 8
    // stays inside the head.
    if (!starts(h, 4, "ftyp", 4) || h.size() < 12) return false;
    auto is_one = [&](std::size_t at) {
        for (const char *const *b = brands; *b; b++)
            if (std::memcmp(h.data() + at, *b, 4) == 0) return true;
        return false;
    };
    if (is_one(8)) return true;
    if (!compatible_too) return false;
    std::size_t box = get_be32(h.data());
    // The list ends with the box or with the bytes at hand, whichever comes first. A box of 28
    // bytes has brands at 16, 20 and 24; one under 20 has none to look at.
    std::size_t end = box < h.size() ? box : h.size();
    for (std::size_t at = 16; at + 4 <= end; at += 4)
        if (is_one(at)) return true;
    return false;
}
// AVIF before HEIF: both may carry the generic image brands (mif1, msf1).
constexpr const char *AVIF_BRANDS[] = {"avif", "avis", nullptr};
constexpr const char *HEIF_BRANDS[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                       "hevm", "hevs", "mif1", "msf1", nullptr};
// A generic major brand counts as AVIF only when an AVIF brand is among the compatible ones. A
// file led by "heic" is left to the HEIF test even if it lists "avif".
bool sniff_avif(Head h, std::size_t) {
    constexpr const char *GENERIC[] = {"mif1", "msf1", nullptr};
    return ftyp_brand(h, AVIF_BRANDS, false) || (ftyp_brand(h, GENERIC, false) && ftyp_brand(h, AVIF_BRANDS, true));
}
// Accepts "mif1" and "msf1" outright, which is right only because the AVIF test has already had
// its turn.
bool sniff_heif(Head h, std::size_t) { return ftyp_brand(h, HEIF_BRANDS, false); }

constexpr FormatOps HANDLED{true, true, true};
constexpr FormatOps PIXELS_ONLY{true, false, true};
constexpr FormatOps KEPT_PIXELS{true, true, false};  // edited with the image data kept, never decoded
constexpr FormatOps READ_ONLY{true, false, false};
// A format with this value is still sniffed and named, though every operation is off.
constexpr FormatOps RECOGNISED{false, false, false};

// Order matters: sniffing takes the first match, so AVIF must stay above HEIF. The number after
// the extensions says how many of them, from the front, format_chosen_by_ext accepts; JPEG's 2
// admits "jpg" and "jpeg" but not "jpe".
constexpr FormatRow ROWS[] = {
    {FMT_JPEG, "JPEG", "jpeg", {"jpg", "jpeg", "jpe", "jfif", "jif"}, 2, HANDLED, sniff_jpeg},
    {FMT_PNG, "PNG", "png", {"png"}, 1, HANDLED, sniff_png},
    {FMT_BMP, "BMP", "bmp", {"bmp", "dib"}, 1, PIXELS_ONLY, sniff_bmp},
    {FMT_TIFF, "TIFF", "tiff", {"tif", "tiff"}, 0, KEPT_PIXELS, sniff_tiff},
    {FMT_AVIF, "AVIF", "avif", {"avif"}, 0, READ_ONLY, sniff_avif},
    {FMT_HEIF, "HEIF", "heif", {"heic", "heif", "hif"}, 0, READ_ONLY, sniff_heif},
    {FMT_WEBP, "WebP", "webp", {"webp"}, 0, KEPT_PIXELS, sniff_webp},
    {FMT_GIF, "GIF", "gif", {"gif"}, 0, RECOGNISED, sniff_gif},
};

// Image files known only by name: their content is not told apart (camera
// raw files are TIFF-like or containers of their own).
struct NamedOnly {
    const char *ext, *name;
};
constexpr NamedOnly NAMED_ONLY[] = {
    {"jxl", "JPEG XL"}, {"jp2", "JPEG 2000"}, {"j2k", "JPEG 2000"}, {"psd", "PSD"}, {"ico", "ICO"},
    {"tga", "TGA"},     {"ppm", "PNM"},       {"pgm", "PNM"},       {"pbm", "PNM"}, {"pnm", "PNM"},
    {"exr", "OpenEXR"}, {"dng", "DNG"},       {"cr2", "CR2"},       {"cr3", "CR3"}, {"nef", "NEF"},
    {"arw", "ARW"},     {"orf", "ORF"},       {"rw2", "RW2"},       {"raf", "RAF"}, {"pef", "PEF"},
    {"srw", "SRW"},
};


}  // namespace

std::span<const FormatRow> format_rows() { return ROWS; }

const FormatRow *format_row(ImageFormat f) {
    for (const FormatRow &r : ROWS)
        if (r.id == f) return &r;
    return nullptr;
}

ImageFormat format_sniff(std::span<const unsigned char> head, std::size_t size) {
    // Clipping the head makes the answer independent of how much more the caller happened to read.
    if (head.size() > SIGNATURE_BYTES) head = head.first(SIGNATURE_BYTES);
    for (const FormatRow &r : ROWS)
        if (r.sniff(head, size)) return r.id;
    return FMT_NONE;
}

// Unused extension slots are null and must be skipped. The name-only table is consulted last, so
// null means that neither table knows the extension.
const char *format_named_by_ext(const char *ext) {
    for (const FormatRow &r : ROWS)
        for (const char *e : r.exts)
            if (e && name_eq(ext, e)) return r.name;
    for (const NamedOnly &n : NAMED_ONLY)
        if (name_eq(ext, n.ext)) return n.name;
    return nullptr;
}

// Stricter than format_named_by_ext: "dib" is named BMP there but gives FMT_NONE here, as BMP's
// count is 1.
ImageFormat format_chosen_by_ext(const char *ext) {
    for (const FormatRow &r : ROWS)
        for (std::size_t i = 0; i < r.chosen; i++)
            if (name_eq(ext, r.exts[i])) return r.id;
    return FMT_NONE;
}

const char *path_extension(const char *path) {
    const char *slash = std::strrchr(path, '/');
    // Searching from the last slash keeps a dot in a directory name from counting: "a.b/c" gives
    // "", while "a.b/c.png" gives "png". The result points into path unless it is empty for want
    // of a dot.
    const char *dot = std::strrchr(slash ? slash : path, '.');
    return dot ? dot + 1 : "";
}

}  // namespace ravelin
