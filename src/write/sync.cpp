// Keeping the copies of one value in step, as the Metadata Working Group's
// guidance asks: after an edit of a value in EXIF, XMP or IPTC, the other
// copies the file already holds take it too (none is created), in their
// own forms: XMP dates with their offset, IIM dates and times in their
// digits, GPS in XMP's "DD,MM.mmmmmmN", IPTC text cut to its dataset's
// length at a character boundary.
#include <cstring>
#include <new>
#include <string>

#include "query/query.h"
#include "ravelin.h"
#include "write/write.h"

namespace ravelin {

namespace {

enum class Side { exif, xmp, iptc };

constexpr uint8_t IPTC_TIME_CREATED = 60;

bool names_xmp(const MwgXmp &x, const XmpKey &k) {
    if (!x.group) return false;
    const XmpSchema *a = xmp_schema_named(k.group);
    return a && a == xmp_schema_named(x.group) && name_eq_n(k.name, x.name);
}

// The row of the value an edit's key names, and the copy it names.
const MwgRow *row_of(const char *key, Side *side) {
    XmpKey xk;
    if (xmp_key(key, &xk)) {
        *side = Side::xmp;
        for (const MwgRow &r : mwg_rows())
            if (!xk.glob && (names_xmp(r.xmp, xk) || names_xmp(r.xmp_alt, xk))) return &r;
        return nullptr;
    }
    *side = Side::exif;
    for (const MwgRow &r : mwg_rows())
        if (r.exif_name && (name_eq(key, r.key) || name_eq(key, r.exif_name))) return &r;
    *side = Side::iptc;
    if (const IptcRow *ir = iptc_find(key); ir && ir->record == 2)
        for (const MwgRow &r : mwg_rows())
            if (r.iptc_dataset && r.iptc_dataset == ir->dataset) return &r;
    return nullptr;
}

uint16_t exif_tag(const char *name) { return EXIF_TAGS[exif_rows_named(name)[0]].id; }

const IfdEntry *exif_entry(const Model *m, uint16_t tag) {
    for (const IfdList *l : {&m->ifd0, &m->exif})
        for (int32_t i = 0; i < l->count; i++)
            if (l->items[i].tag == tag) return &l->items[i];
    return nullptr;
}

const IptcItem *iptc_item(const Model *m, uint8_t dataset) {
    for (int32_t i = 0; i < m->iptc.count; i++)
        if (m->iptc.items[i].record == 2 && m->iptc.items[i].dataset == dataset) return &m->iptc.items[i];
    return nullptr;
}

// The model's packet parsed, or nothing for none or one that does not parse.
bool parsed_packet(const Model *m, XmpPacket *p) {
    return m->xmp && m->xmp_len && xmp_parse({m->xmp, m->xmp_len}, p) == XmpParse::ok;
}

// IIM text at most max bytes, cut before a character that would not fit.
std::string iptc_cut(std::string_view v, std::size_t max) {
    if (v.size() <= max) return std::string(v);
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) n--;
    return std::string(v.substr(0, n));
}

// A date split into its parts; empty fields for what the text lacks.
struct DateParts {
    std::string y, mo, d, h, mi, s, offset;  // offset as "+hh:mm"
};
bool digits(std::string_view s, std::size_t at, std::size_t n) {
    if (s.size() < at + n) return false;
    for (std::size_t i = at; i < at + n; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
// "YYYY:MM:DD HH:MM:SS" (EXIF, sep ':' and ' ') or "YYYY-MM-DDTHH:MM:SS"
// with an offset or Z (XMP, sep '-' and 'T'), the time optional in XMP.
bool split_date(std::string_view v, char sep, char t, DateParts *p) {
    if (!digits(v, 0, 4) || v.size() < 10 || v[4] != sep || !digits(v, 5, 2) || v[7] != sep || !digits(v, 8, 2))
        return false;
    *p = {std::string(v.substr(0, 4)), std::string(v.substr(5, 2)), std::string(v.substr(8, 2)), {}, {}, {}, {}};
    if (v.size() == 10) return sep == '-';
    if (v[10] != t || !digits(v, 11, 2) || v.size() < 16 || v[13] != ':' || !digits(v, 14, 2)) return false;
    p->h = v.substr(11, 2);
    p->mi = v.substr(14, 2);
    std::size_t at = 16;
    if (v.size() >= 19 && v[16] == ':' && digits(v, 17, 2)) p->s = v.substr(17, 2), at = 19;
    while (at < v.size() && (v[at] == '.' || (v[at] >= '0' && v[at] <= '9'))) at++;  // fraction
    std::string_view rest = v.substr(at);
    if (rest == "Z") p->offset = "+00:00";
    else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && digits(rest, 1, 2) && rest[3] == ':' && digits(rest, 4, 2))
        p->offset = rest;
    else if (!rest.empty()) return false;
    return true;
}
std::string exif_date(const DateParts &p) {
    return p.y + ":" + p.mo + ":" + p.d + " " + (p.h.empty() ? "00" : p.h) + ":" + (p.mi.empty() ? "00" : p.mi) + ":" +
           (p.s.empty() ? "00" : p.s);
}
std::string xmp_date(const DateParts &p) {
    std::string out = p.y + "-" + p.mo + "-" + p.d;
    if (!p.h.empty()) out += "T" + p.h + ":" + p.mi + (p.s.empty() ? "" : ":" + p.s) + p.offset;
    return out;
}

// "DD,MM.mmmmmmN": degrees and decimal minutes with the hemisphere.
std::string xmp_gps(double v, bool latitude) {
    double a = v < 0 ? -v : v;
    double deg = static_cast<double>(static_cast<long>(a));
    char mins[32];
    format_double(mins, sizeof mins, (a - deg) * 60, true, 6);
    std::string m = mins;
    while (m.size() > 1 && m.back() == '0') m.pop_back();
    if (m.back() == '.') m.pop_back();
    char hemi = latitude ? (v < 0 ? 'S' : 'N') : (v < 0 ? 'W' : 'E');
    return std::to_string(static_cast<long>(deg)) + "," + m + hemi;
}

struct Sync {
    Ctx &cx;
    Model *m;
    const EditTarget &t;

    // A copy written as a set of its own, which replaces every item of its
    // key whatever the edit's other ops set.
    bool set_alone(const char *key, const char *value) {
        EditCall own;
        return apply_set(cx, m, t, key, value, &own);
    }

    bool xmp_has(const MwgXmp &x) {
        XmpPacket p;
        return x.group && parsed_packet(m, &p) && xmp_find(p, XmpKey{x.group, x.name});
    }
    bool xmp_write(XmpOp op, const MwgXmp &x, const char *value) {
        std::string key = std::string("XMP-") + x.group + ":" + x.name;
        return xmp_apply(cx, m, t, op, XmpKey{x.group, x.name}, key.c_str(), value);
    }
    bool iptc_write(const MwgRow &r, std::string_view value) {
        std::string v = iptc_cut(value, r.iptc_max);
        return set_alone(r.iptc_name, v.c_str());
    }

    // The items of the packet's dc:subject as IPTC Keywords, one dataset each.
    bool keywords_from_xmp(const MwgRow &r) {
        XmpPacket p;
        const XmpNode *n = parsed_packet(m, &p) ? xmp_find(p, XmpKey{r.xmp.group, r.xmp.name}) : nullptr;
        iptc_remove(&m->iptc, 2, r.iptc_dataset);
        if (!n) return true;
        bool first = true;
        for (const XmpNode &item : n->kind == XmpKind::simple ? std::vector<XmpNode>{*n} : n->children) {
            if (first) {
                if (!iptc_write(r, item.value)) return false;
                first = false;
                continue;
            }
            std::string v = iptc_cut(item.value, r.iptc_max);
            if (!iptc_push(&m->iptc, 2, r.iptc_dataset, v.data(), v.size())) {
                set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
                return false;
            }
        }
        return true;
    }

    bool remove_copies(const MwgRow &r, Side side) {
        if (side != Side::exif && r.exif_name) {
            uint16_t tag = exif_tag(r.exif_name);
            ifd_remove(&m->ifd0, tag);
            ifd_remove(&m->exif, tag);
        }
        if (side != Side::xmp)
            for (const MwgXmp &x : {r.xmp, r.xmp_alt})
                if (x.group && !xmp_write(XmpOp::remove, x, nullptr)) return false;
        if (side != Side::iptc && r.iptc_dataset) iptc_remove(&m->iptc, 2, r.iptc_dataset);
        if (side != Side::iptc && r.iptc_dataset == 55) iptc_remove(&m->iptc, 2, IPTC_TIME_CREATED);
        return true;
    }

    bool date_copies(Side side, const char *value) {
        DateParts d;
        if (side == Side::exif) {
            if (!split_date(value, ':', ' ', &d)) return true;
            if (const IfdEntry *off = exif_entry(m, exif_tag("OffsetTimeOriginal")))
                if (off->len >= 6) d.offset.assign(reinterpret_cast<const char *>(off->data), 6);
        } else if (!split_date(value, '-', 'T', &d)) {
            return true;
        }
        const MwgRow &r = *mwg_row("DateTimeOriginal");
        if (side != Side::exif) {
            if (exif_entry(m, exif_tag(r.exif_name)) && !set_alone(r.exif_name, exif_date(d).c_str())) return false;
            if (!d.offset.empty() && exif_entry(m, exif_tag("OffsetTimeOriginal")) &&
                !set_alone("OffsetTimeOriginal", d.offset.c_str()))
                return false;
        }
        std::string x = xmp_date(d);
        for (const MwgXmp &p : {r.xmp, r.xmp_alt})
            if (xmp_has(p) && !xmp_write(XmpOp::set, p, x.c_str())) return false;
        if (iptc_item(m, r.iptc_dataset) && !iptc_write(r, d.y + d.mo + d.d)) return false;
        if (const IptcItem *time = iptc_item(m, IPTC_TIME_CREATED); time && !d.h.empty()) {
            // IIM times carry an offset; one the value lacks stays as the file had it.
            std::string old(reinterpret_cast<const char *>(time->data), time->len);
            std::string off = d.offset.empty() ? (old.size() == 11 ? old.substr(6) : "+0000")
                                               : d.offset.substr(0, 3) + d.offset.substr(4, 2);
            std::string v = d.h + d.mi + (d.s.empty() ? "00" : d.s) + off;
            if (!set_alone("TimeCreated", v.c_str())) return false;
        }
        return true;
    }

    bool set_copies(const MwgRow &r, Side side, int32_t kind, const char *value) {
        if (r.iptc_dataset == 55) return side == Side::iptc || date_copies(side, value);
        bool keywords = r.iptc_dataset == 25;
        // Only a list takes more items; an add elsewhere has no copy to keep.
        if (kind == RAVELIN_EDIT_ADD && !keywords) return true;
        if (side != Side::exif && r.exif_name && exif_entry(m, exif_tag(r.exif_name)) &&
            !set_alone(r.exif_name, value))
            return false;
        if (side != Side::xmp && xmp_has(r.xmp) && !xmp_write(kind == RAVELIN_EDIT_ADD ? XmpOp::add : XmpOp::set, r.xmp, value))
            return false;
        if (side != Side::iptc && iptc_item(m, r.iptc_dataset))
            return keywords ? keywords_from_xmp(r) : iptc_write(r, value);
        return true;
    }

    bool gps_copy(const char *key, const char *value) {
        bool lat = name_eq(key, "GPS:latitude");
        if (!lat && !name_eq(key, "GPS:longitude")) return true;
        MwgXmp x{"exif", lat ? "GPSLatitude" : "GPSLongitude"};
        double v;
        if (!xmp_has(x) || !parse_decimal(value, &v)) return true;
        return xmp_write(XmpOp::set, x, xmp_gps(v, lat).c_str());
    }
};

}  // namespace

int32_t sync_copies(Ctx &cx, Model *m, const EditTarget &t, const ravelin_edit_op &op) {
    try {
        Sync s{cx, m, t};
        if (op.kind == RAVELIN_EDIT_SET && !s.gps_copy(op.key, op.value)) return 0;
        Side side;
        const MwgRow *r = row_of(op.key, &side);
        if (!r) return 1;
        if (op.kind == RAVELIN_EDIT_REMOVE) {
            // An item taken from the keyword list leaves the rest in IPTC too.
            if (op.value) return side != Side::xmp || r->iptc_dataset != 25 || !iptc_item(m, 25) || s.keywords_from_xmp(*r);
            return s.remove_copies(*r, side);
        }
        if (side == Side::xmp && r->iptc_dataset == 25 && op.kind == RAVELIN_EDIT_ADD)
            return !iptc_item(m, 25) || s.keywords_from_xmp(*r);
        return s.set_copies(*r, side, op.kind, op.value);
    } catch (const std::bad_alloc &) {
        set_err(cx, RAVELIN_E_NO_MEMORY, "out of memory");
        return 0;
    }
}

}  // namespace ravelin
