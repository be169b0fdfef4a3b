// HEIF and AVIF files (ISO BMFF, ISO/IEC 23008-12): boxes whose `meta` box
// lists the items (iinf), where their bytes lie (iloc) and their properties
// (iprp). The metadata are items too: an Exif item holding a TIFF block, and
// a mime item holding the XMP packet.
#include <cstring>

#include "input/input.h"

namespace ravelin {

namespace {

// Boxes read through the fetch before the meta box: our own cap against a
// file of nothing but tiny boxes; encoders put meta right after ftyp.
constexpr unsigned TOP_BOXES_MAX = 64;
// A meta box larger than this is not read: our own cap, far above the few
// kilobytes (a few hundred for each tile of a large photo) encoders write.
constexpr std::size_t META_BOX_MAX = std::size_t{16} << 20;
// Entries read from iloc and ipma, and children from iinf and ipco: our own
// cap; every one also costs bytes of its box, which bounds it first.
constexpr uint32_t ITEMS_MAX = 65535;
constexpr char XMP_CONTENT_TYPE[] = "application/rdf+xml";

constexpr uint32_t fourcc(const char *s) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

// Checked big-endian reads over one box's payload: past its end every read
// gives 0 and clears ok.
struct Cursor {
    ByteView b;
    std::size_t at = 0;
    bool ok = true;
    uint64_t uint(std::size_t n) {
        if (!ok || n > b.size() - at) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (std::size_t i = 0; i < n; i++) v = v << 8 | b[at + i];
        at += n;
        return v;
    }
    uint32_t u8() { return static_cast<uint32_t>(uint(1)); }
    uint32_t u16() { return static_cast<uint32_t>(uint(2)); }
    uint32_t u32() { return static_cast<uint32_t>(uint(4)); }
    // A NUL-terminated string; false when it runs past the end.
    bool cstr(ByteView *out) {
        if (!ok) return false;
        const void *z = std::memchr(b.data() + at, 0, b.size() - at);
        if (!z) return ok = false;
        std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char *>(z) - b.data()) - at;
        *out = b.subspan(at, n);
        at += n + 1;
        return true;
    }
    bool done() const { return at >= b.size(); }
};

struct Box {
    uint32_t type = 0;
    std::size_t head = 0;  // offset of the box in what was walked
    ByteView body;     // after the size and type (and 64-bit size)
};

// The next box of `in` at *off: its size checked against what holds it. A
// size of 0 runs to the end of that.
bool next_box(ByteView in, std::size_t *off, Box *out) {
    Cursor c{in, *off};
    uint64_t size = c.u32();
    uint32_t type = c.u32();
    if (size == 1) size = c.uint(8);
    if (!c.ok) return false;
    std::size_t head = c.at - *off;
    if (size == 0) size = in.size() - *off;
    if (size < head || size > in.size() - *off) return false;
    *out = Box{type, *off, in.subspan(c.at, static_cast<std::size_t>(size) - head)};
    *off += static_cast<std::size_t>(size);
    return true;
}

// The first child of `parent` (after skip bytes, a full box's version and
// flags) with the type; false when none is.
bool find_child(ByteView parent, std::size_t skip, uint32_t type, Box *out) {
    if (skip > parent.size()) return false;
    ByteView in = parent.subspan(skip);
    for (std::size_t off = 0; next_box(in, &off, out);)
        if (out->type == type) return true;
    return false;
}

// Where an item's bytes lie: in the file, or in the meta box's idat.
struct Extent {
    bool found;
    bool in_idat;
    uint64_t off, len;  // len 0: to the end of where it lies
};

struct MetaItems {
    uint32_t primary;
    uint32_t exif_id, xmp_id;  // 0: none
    Extent exif, xmp;
    ByteView idat;
};

// Items by their infe entries: the first Exif item and the first XMP one.
void read_iinf(ByteView iinf, MetaItems *m) {
    Cursor c{iinf};
    uint32_t version = c.u8();
    c.uint(3);
    c.uint(version == 0 ? 2 : 4);  // entry count; the boxes themselves are walked
    if (!c.ok) return;
    ByteView in = iinf.subspan(c.at);
    Box infe;
    uint32_t n = 0;
    for (std::size_t off = 0; n < ITEMS_MAX && next_box(in, &off, &infe); n++) {
        if (infe.type != fourcc("infe")) continue;
        Cursor e{infe.body};
        uint32_t v = e.u8();
        e.uint(3);
        if (v < 2) continue;  // versions 0 and 1 carry no item type
        uint32_t id = static_cast<uint32_t>(e.uint(v == 2 ? 2 : 4));
        e.u16();  // protection index
        uint32_t type = e.u32();
        ByteView name, content_type;
        if (!e.cstr(&name)) continue;
        if (type == fourcc("Exif") && !m->exif_id) m->exif_id = id;
        if (type == fourcc("mime") && !m->xmp_id && e.cstr(&content_type) &&
            content_type.size() == sizeof XMP_CONTENT_TYPE - 1 &&
            std::memcmp(content_type.data(), XMP_CONTENT_TYPE, content_type.size()) == 0)
            m->xmp_id = id;
    }
}

// The extents of the Exif and XMP items. Only items of one extent are
// taken: encoders write metadata in one piece.
void read_iloc(ByteView iloc, MetaItems *m) {
    Cursor c{iloc};
    uint32_t version = c.u8();
    c.uint(3);
    uint32_t sizes = c.u16();
    unsigned off_size = sizes >> 12, len_size = (sizes >> 8) & 15, base_size = (sizes >> 4) & 15;
    unsigned index_size = version == 1 || version == 2 ? sizes & 15 : 0;
    uint32_t count = version < 2 ? c.u16() : c.u32();
    if (version > 2) return;
    for (uint32_t i = 0; i < count && i < ITEMS_MAX && c.ok; i++) {
        uint32_t id = version < 2 ? c.u16() : c.u32();
        uint32_t method = version == 0 ? 0 : c.u16() & 15;
        c.u16();  // data reference index
        uint64_t base = c.uint(base_size);
        uint32_t extents = c.u16();
        Extent x{false, method == 1, 0, 0};
        for (uint32_t k = 0; k < extents && c.ok; k++) {
            c.uint(index_size);
            x.off = c.uint(off_size);
            x.len = c.uint(len_size);
        }
        // Method 2 takes the bytes from another item: not followed.
        x.found = c.ok && extents == 1 && method < 2 && x.off <= UINT64_MAX - base;
        x.off += base;
        if (id == m->exif_id && m->exif_id && !m->exif.found) m->exif = x;
        if (id == m->xmp_id && m->xmp_id && !m->xmp.found) m->xmp = x;
    }
}

// The primary item's ispe property: its width and height.
bool read_dims(ByteView iprp, uint32_t primary, ImageDims *out) {
    Box ipco, ipma;
    if (!find_child(iprp, 0, fourcc("ipco"), &ipco) || !find_child(iprp, 0, fourcc("ipma"), &ipma)) return false;
    Cursor c{ipma.body};
    uint32_t version = c.u8();
    uint32_t flags = static_cast<uint32_t>(c.uint(3));
    uint32_t count = c.u32();
    for (uint32_t i = 0; i < count && i < ITEMS_MAX && c.ok; i++) {
        uint32_t id = version < 1 ? c.u16() : c.u32();
        uint32_t assoc = c.u8();
        for (uint32_t k = 0; k < assoc && c.ok; k++) {
            // The top bit marks an essential property; the rest is a 1-based index into ipco.
            uint32_t index = flags & 1 ? c.u16() & 0x7FFF : c.u8() & 0x7F;
            if (id != primary || index == 0) continue;
            Box prop;
            std::size_t off = 0;
            uint32_t j = 0;
            while (j < index && next_box(ipco.body, &off, &prop)) j++;
            if (j != index || prop.type != fourcc("ispe")) continue;
            Cursor p{prop.body};
            p.u32();  // version and flags
            uint32_t w = p.u32(), h = p.u32();
            if (p.ok && w && h) {
                *out = ImageDims{w, h};
                return true;
            }
        }
        // Only the primary item's first entry counts.
        if (id == primary) return false;
    }
    return false;
}

// The first meta box among the first TOP_BOXES_MAX boxes of the file, if
// it is no larger than META_BOX_MAX.
bool find_meta(ByteView file, Box *meta) {
    Box b;
    std::size_t off = 0;
    for (unsigned n = 0; n < TOP_BOXES_MAX && next_box(file, &off, &b); n++) {
        if (b.type != fourcc("meta")) continue;
        *meta = b;
        return b.body.size() <= META_BOX_MAX;
    }
    return false;
}

MetaItems read_meta(ByteView meta) {
    constexpr std::size_t FULL_BOX = 4;  // version and flags
    MetaItems m{};
    Box b;
    if (find_child(meta, FULL_BOX, fourcc("pitm"), &b)) {
        Cursor c{b.body};
        uint32_t version = c.u8();
        c.uint(3);
        m.primary = version == 0 ? c.u16() : c.u32();
    }
    if (find_child(meta, FULL_BOX, fourcc("iinf"), &b)) read_iinf(b.body, &m);
    if ((m.exif_id || m.xmp_id) && find_child(meta, FULL_BOX, fourcc("iloc"), &b)) read_iloc(b.body, &m);
    if (find_child(meta, FULL_BOX, fourcc("idat"), &b)) m.idat = b.body;
    return m;
}

// The bytes of an extent inside the file (or the idat); empty when it
// does not lie inside.
ByteView extent_bytes(ByteView file, const MetaItems &m, const Extent &x) {
    if (!x.found) return {};
    ByteView in = x.in_idat ? m.idat : file;
    if (x.off > in.size()) return {};
    uint64_t len = x.len ? x.len : in.size() - x.off;
    if (len > in.size() - x.off) return {};
    return in.subspan(static_cast<std::size_t>(x.off), static_cast<std::size_t>(len));
}

// The TIFF block of an Exif item: a 32-bit offset to its header comes
// first (from after itself; 6 when "Exif\0\0" stands between).
ByteView exif_item_block(ByteView item) {
    Cursor c{item};
    uint64_t skip = c.u32();
    if (!c.ok || skip > item.size() - 4) return {};
    return item.subspan(4 + static_cast<std::size_t>(skip));
}

}  // namespace

HeifMeta heif_meta(ByteView file) {
    HeifMeta out{};
    Box meta;
    if (!find_meta(file, &meta)) return out;
    MetaItems m = read_meta(meta.body);
    Box iprp;
    if (find_child(meta.body, 4, fourcc("iprp"), &iprp)) out.has_dims = read_dims(iprp.body, m.primary, &out.dims);
    out.exif = exif_item_block(extent_bytes(file, m, m.exif));
    out.xmp = extent_bytes(file, m, m.xmp);
    return out;
}

bool heif_fetch_metadata(const unsigned char *file_bytes, const Fetch &fetch, std::size_t size) {
    constexpr std::size_t BOX_HEAD_MAX = 16;  // size, type and a 64-bit size
    ByteView file{file_bytes, size};
    // The heads of the top boxes up to meta, then what find_meta takes.
    Box b;
    std::size_t off = 0;
    for (unsigned n = 0; n < TOP_BOXES_MAX && off < size; n++) {
        if (!fetch(off, size - off < BOX_HEAD_MAX ? size - off : BOX_HEAD_MAX)) return false;
        if (!next_box(file, &off, &b) || b.type == fourcc("meta")) break;
    }
    Box meta;
    if (!find_meta(file, &meta)) return true;
    std::size_t end = static_cast<std::size_t>(meta.body.data() + meta.body.size() - file_bytes);
    if (!fetch(meta.head, end - meta.head)) return false;
    MetaItems m = read_meta(meta.body);
    for (const Extent *x : {&m.exif, &m.xmp}) {
        ByteView v = x->in_idat ? ByteView{} : extent_bytes(file, m, *x);
        if (!v.empty() && !fetch(static_cast<std::size_t>(v.data() - file_bytes), v.size())) return false;
    }
    return true;
}

}  // namespace ravelin
