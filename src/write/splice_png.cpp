// A PNG written with its image data kept: the metadata chunks replaced,
// every other chunk copied byte for byte and in order.
#include <cstring>

#include "write/write.h"

namespace ravelin {

namespace {

// Strip keeps the chunks that make up the image, its animation and its
// colour, nothing that can carry text. CgBI marks Apple's variant of the
// format, which cannot be decoded without it.
constexpr const char *k_strip_keep[] = {"IHDR", "PLTE", "tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "bKGD",
                                        "pHYs", "acTL", "fcTL", "fdAT", "IDAT", "IEND", "CgBI"};

bool strip_keeps(const PngChunk &c) {
    for (const char *t : k_strip_keep)
        if (png_type_exact(c, t)) return true;
    return false;
}

// Whether the model holds what the chunk holds, so that the model's chunks
// replace it: eXIf, zTXt, and every tEXt and iTXt the container scan can
// read (XMP, IPTC, text items), matched as the scan matches them so that
// nothing it read is left behind. An edit keeps a text chunk the scan
// cannot read (it is not in the model); a copy replaces all of the
// target's text.
bool replaced(const PngChunk &c, Splice how) {
    if (png_type_is(c, "eXIf") || png_type_is(c, "zTXt")) return true;
    bool itxt = png_type_is(c, "iTXt");
    if (!itxt && !png_type_is(c, "tEXt")) return false;
    PngTextView t;
    return how == Splice::copy || png_text_split(c, itxt, &t);
}

}  // namespace

int32_t splice_png(Ctx &cx, ByteBuf *out, const LoadedImage *l, const Model *m, Splice how, const char *input,
                   const char *path) {
    const unsigned char *p = l->bytes;
    std::size_t size = l->file_size;
    PngWalk w;
    png_begin(&w, p, size, SIZE_MAX);
    PngChunk c;
    buf_put(out, p, sizeof PNG_SIGNATURE);
    bool header = false, ended = false;
    while (png_next(&w, &c)) {
        bool keep = how == Splice::strip ? strip_keeps(c) : !replaced(c, how);
        if (keep) buf_put(out, c.type - 4, c.len + 12);
        // The model's chunks follow IHDR, where the re-encoding writer puts
        // them (after Apple's CgBI, should it come first).
        if (!header && png_type_exact(c, "IHDR")) {
            header = true;
            if (Why why = png_chunks(m, out); why != Why::ok) return block_fail(cx, why, path);
        }
        ended = png_type_exact(c, "IEND");
    }
    if (!header) {
        set_err(cx, RAVELIN_E_CORRUPT, "corrupt PNG: %s", input);
        return 0;
    }
    // Bytes after IEND, or those the walk could not read: kept by an edit,
    // which loses nothing. Strip keeps only the chunks it knows, and ends
    // the file properly where an unreadable chunk stood in for IEND.
    if (how != Splice::strip) {
        buf_put(out, p + w.off, size - w.off);
    } else if (!ended) {
        png_emit_chunk(out, "IEND", nullptr, 0);
    }
    if (out->failed) return block_fail(cx, Why::no_memory, path);
    return 1;
}

}  // namespace ravelin
