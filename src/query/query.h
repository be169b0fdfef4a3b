// Queries over a file's Model: one tag's value as text, and the GPS
// position. Internal header; never installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>
#include <string_view>

#include "decode/decode.h"
#include "frame/frame.h"

namespace ravelin {

// Renders the first entry of items[0..count) with the tag into out
// (VALUE_SIZE bytes) and returns 1, also when the text is empty; 0 with out
// untouched when no entry has the tag.
int32_t ifd_get_value(const IfdEntry *items, int32_t count, uint16_t tag, char *out);

// Decimal degrees of a degrees/minutes/seconds triple (three RATIONALs, no
// zero denominator). 1 with *out set, or 0 with *out untouched.
int32_t gps_dms_decimal(const IfdEntry *entry, double *out);

// ---- what a key names: the one resolver of get, set and remove ----

// A key in one of the numeric forms ("0x010F" and the report's
// "Unknown_0x010F"; "2:25" and "Record2_Dataset25"), or a name; malformed
// when a numeric form is not a whole number in range.
enum class KeyForm { name, tag, iptc, malformed };
struct Key {
    KeyForm form = KeyForm::name;
    uint16_t tag = 0;
    uint8_t record = 0, dataset = 0;
};
Key parse_key(std::string_view text);

// A list of the model where an item of a key may be held.
enum class Place : uint8_t { ifd0, exif, gps, iptc, xmp, xmp_property, png_text };

// An XMP property as a key names it: "XMP-GROUP:Name" (any group: a
// well-known one, or a prefix the file declares), or "PREFIX:Name" for a
// well-known group other than exif and tiff. A name ending in "*" (glob)
// matches every name that begins with the rest; only removal takes one.
struct XmpKey {
    std::string_view group, name;
    bool glob = false;
};
bool xmp_key(std::string_view text, XmpKey *out);
// The namespace URI of a group in a packet: the well-known one it names,
// else the one the packet binds to it as a prefix; empty for neither.
std::string_view xmp_group_uri(const XmpPacket &p, std::string_view group);
bool xmp_key_matches(const XmpKey &key, std::string_view uri, const XmpNode &n);
// The first top-level property the key names, else a structure's field by
// the structure's name and its own ("DerivedFromDocumentID"), else for
// "Name-LANG" the item of that language of the alternative Name; null for
// none or a glob.
const XmpNode *xmp_find(const XmpPacket &p, const XmpKey &key);
// The x-default item of a language alternative, else its first; null when empty.
const XmpNode *xmp_default_item(const XmpNode &alt);
// A property's value as get answers: array items joined with "; ", the
// x-default of an alternative, a structure as {Field=value,...}. May throw
// std::bad_alloc.
std::string xmp_text(const XmpNode &n);

// A model's XMP packet parsed once, on the first query of a property.
struct XmpCache {
    const Model *m = nullptr;
    XmpPacket packet{};
    int state = 0;  // 0 not yet read, 1 parsed, -1 absent or not parseable
    // The packet, or null when the model has none that parses.
    const XmpPacket *get();
};

// ---- the values kept in step across EXIF, XMP and IPTC ----

struct MwgXmp {
    const char *group = nullptr, *name = nullptr;
};
// One value of the Metadata Working Group's guidance and its copies: the
// key that names it, its EXIF tag (by name), its XMP property (and a
// second one read when the first is absent) and its IPTC dataset of
// record 2 (0 for none) with the most bytes IIM lets it hold.
struct MwgRow {
    const char *key;
    const char *exif_name;
    MwgXmp xmp, xmp_alt;
    uint8_t iptc_dataset;
    uint16_t iptc_max;
    const char *iptc_name;
};
std::span<const MwgRow> mwg_rows();
// The row a key names (letter case ignored), or null.
const MwgRow *mwg_row(const char *name);
// Its value in the reading order of the guidance, EXIF, then XMP, then
// IPTC, into out (VALUE_SIZE bytes): dates as EXIF writes them ("2021:06:01
// 10:00:00", with an XMP or IPTC offset kept). False when no copy holds it.
bool mwg_value(const Model &m, XmpCache &xmp, const MwgRow &row, char *out);
// An XMP date ("2021-06-01T10:00:00+02:00") in EXIF's form.
std::string xmp_date_as_exif(std::string_view v);

struct KeyItem {
    Place place;
    uint16_t tag = 0;                 // ifd0, exif, gps
    uint8_t record = 0, dataset = 0;  // iptc
    XmpKey xmp{};                     // xmp_property
};

// The entry list of a tag's place (ifd0, exif or gps) in a model, const or not.
template <class M>
auto *place_list(M *m, Place p) {
    return p == Place::ifd0 ? &m->ifd0 : p == Place::exif ? &m->exif : &m->gps;
}

// Calls visit(item) for every item the key names, in the order ravelin_get
// tries them, until a call returns true; returns whether one did. A tag
// number is looked for in IFD0, Exif and GPS; an EXIF name in IFD0 and Exif
// for each matching row in table order, then an alias of one; a GPS name (with or without "GPS:"
// and its leading GPS) in GPS; an IPTC record:dataset, or the first IPTC row
// of the name; an XMP property; "xmp"; and, last for every key, PNG text, whose keywords the
// caller matches by its own rule.
template <class Visit>
bool visit_key(const Key &key, const char *text, Visit &&visit) {
    if (key.form == KeyForm::malformed) return false;
    if (key.form == KeyForm::tag)
        for (Place p : {Place::ifd0, Place::exif, Place::gps})
            if (visit(KeyItem{p, key.tag})) return true;
    for (uint16_t r : exif_rows_named(text)) {
        const TagRow &row = EXIF_TAGS[r];
        if (visit(KeyItem{Place::ifd0, row.id}) || visit(KeyItem{Place::exif, row.id})) return true;
    }
    if (const TagRow *row = exif_alias_row(text))
        if (visit(KeyItem{Place::ifd0, row->id}) || visit(KeyItem{Place::exif, row->id})) return true;
    // The prefix is matched exactly; the names after it fold case.
    const char *gps = std::string_view(text).starts_with("GPS:") ? text + 4 : text;
    for (const TagRow &row : GPS_TAGS)
        if ((name_eq(gps, row.name) || name_eq(gps, row.name + 3)) && visit(KeyItem{Place::gps, row.id}))
            return true;
    if (key.form == KeyForm::iptc) {
        if (visit(KeyItem{Place::iptc, 0, key.record, key.dataset})) return true;
    } else if (const IptcRow *row = iptc_find(text)) {
        if (visit(KeyItem{Place::iptc, 0, static_cast<uint8_t>(row->record),
                          static_cast<uint8_t>(row->dataset)}))
            return true;
    }
    if (XmpKey xk; xmp_key(text, &xk) && visit(KeyItem{Place::xmp_property, 0, 0, 0, xk})) return true;
    if (name_eq(text, "xmp") && visit(KeyItem{Place::xmp})) return true;
    return visit(KeyItem{Place::png_text});
}

// ---- answers of the many-tag queries ----

// The item a key answers with: an IFD entry, or the bytes of an IPTC
// dataset, the XMP packet's body or a PNG text.
struct Found {
    Place place;
    const IfdEntry *entry = nullptr;      // ifd0, exif, gps
    const unsigned char *text = nullptr;  // iptc, xmp, png_text
    std::size_t text_len = 0;
    std::string owned;  // the text of an XMP property, which text points into
};

// Writes the answer for an item into out, which has room bytes (at least
// ANSWER_RESERVE), its NUL included; returns its length.
using AnswerFn = std::size_t (*)(const Found &, char *out, std::size_t room);

// The typed answer: a JSON object with the item's TIFF type, its count,
// the byte order of its block ("II" or "MM"), its directory, its tag
// number and its value bytes in hex, as stored in the file; text items
// (IPTC, XMP, PNG) as ASCII of their bytes. Bytes beyond room are left
// out, and "cut":true says so.
std::size_t typed_answer(const Found &f, char *out, std::size_t room);

}  // namespace ravelin
