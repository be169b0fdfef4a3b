// The values the Metadata Working Group's guidance keeps in EXIF, XMP and
// IPTC at once, and its reading order: EXIF first, then XMP, then IPTC.
#include <cstring>
#include <new>
#include <string>

#include "query/query.h"

namespace ravelin {

namespace {

// IIM 2:55 DateCreated and 2:60 TimeCreated, the date's halves.
constexpr uint8_t IPTC_DATE_CREATED = 55, IPTC_TIME_CREATED = 60;

// The IIM limits are those of its record 2 dataset definitions.
constexpr MwgRow MWG_ROWS[] = {
    {"Artist", "Artist", {"dc", "creator"}, {}, 80, 32, "By-line"},
    {"Copyright", "Copyright", {"dc", "rights"}, {}, 116, 128, "CopyrightNotice"},
    {"DateTimeOriginal", "DateTimeOriginal", {"exif", "DateTimeOriginal"}, {"photoshop", "DateCreated"},
     IPTC_DATE_CREATED, 8, "DateCreated"},
    {"ImageDescription", "ImageDescription", {"dc", "description"}, {}, 120, 2000, "Caption-Abstract"},
    {"Keywords", nullptr, {"dc", "subject"}, {}, 25, 64, "Keywords"},
    {"Rating", nullptr, {"xmp", "Rating"}, {}, 0, 0, nullptr},
    {"Title", "XPTitle", {"dc", "title"}, {}, 5, 64, "ObjectName"},
};

// Empty text is not a run of digits, so an absent field fails the test.
bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An IIM date (CCYYMMDD) and time (HHMMSS+HHMM) as EXIF writes a date.
std::string iptc_date_text(std::string_view date, std::string_view time) {
    // A date that is not exactly eight digits is passed on unchanged, and the time is then
    // dropped.
    if (date.size() != 8 || !is_digits(date)) return std::string(date);
    std::string out;
    out.append(date.substr(0, 4)).append(":").append(date.substr(4, 2)).append(":").append(date.substr(6, 2));
    // Without six leading digits of time the result is the date alone, "2021:06:01".
    if (time.size() >= 6 && is_digits(time.substr(0, 6))) {
        out.append(" ").append(time.substr(0, 2)).append(":").append(time.substr(2, 2)).append(":");
        out.append(time.substr(4, 2));
        // The offset is kept only in the full eleven-byte form: "100000+0200" adds "+02", ":" and
        // "00" after "10:00:00".
        if (time.size() == 11 && (time[6] == '+' || time[6] == '-') && is_digits(time.substr(7)))
            out.append(time.substr(6, 3)).append(":").append(time.substr(9, 2));
    }
    return out;
}

// The first record 2 item of the dataset wins. The view points into the model's own bytes, so it
// must not outlive them. found tells an empty item from a missing one; it is only ever set here,
// so the caller starts it at false.
std::string_view iptc_text(const Model &m, uint8_t dataset, bool *found) {
    for (int32_t i = 0; i < m.iptc.count; i++) {
        const IptcItem &it = m.iptc.items[i];
        if (it.record != 2 || it.dataset != dataset) continue;
        *found = true;
        return {reinterpret_cast<const char *>(it.data), it.len};
    }
    return {};
}

// Cuts the text at VALUE_SIZE - 1 bytes or at its first NUL, whichever comes first, so out is
// always terminated.
void put_text(char *out, std::string_view s) {
    std::size_t n = s.size() < VALUE_SIZE - 1 ? s.size() : VALUE_SIZE - 1;
    const void *z = n ? std::memchr(s.data(), 0, n) : nullptr;
    if (z) n = static_cast<std::size_t>(static_cast<const char *>(z) - s.data());
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

}  // namespace

std::span<const MwgRow> mwg_rows() { return MWG_ROWS; }

const MwgRow *mwg_row(const char *name) {
    for (const MwgRow &r : MWG_ROWS)
        if (name_eq(name, r.key)) return &r;
    return nullptr;
}

std::string xmp_date_as_exif(std::string_view v) {
    std::string out(v);
    // CCYY-MM-DDThh:mm:ss with what follows it (fraction, offset) kept.
    if (out.size() >= 10 && out[4] == '-' && out[7] == '-') out[4] = out[7] = ':';
    // A date without a time has ten characters, so the length is checked before index 10 is read.
    if (out.size() > 10 && out[10] == 'T') out[10] = ' ';
    return out;
}

bool mwg_value(const Model &m, XmpCache &xmp, const MwgRow &row, char *out) {
    if (row.exif_name)
        for (uint16_t r : exif_rows_named(row.exif_name)) {
            uint16_t tag = EXIF_TAGS[r].id;
            // IFD0 is tried before Exif for each row. An entry with empty text also counts as
            // found and ends the search before XMP and IPTC.
            if (ifd_get_value(m.ifd0.items, m.ifd0.count, tag, out) || ifd_get_value(m.exif.items, m.exif.count, tag, out))
                return true;
        }
    try {
        // The dataset number marks the date row; its XMP and IPTC texts need rewriting to EXIF's
        // form, while the EXIF value above is used as rendered.
        bool date = row.iptc_dataset == IPTC_DATE_CREATED;
        if (const XmpPacket *p = xmp.get())
            for (const MwgXmp &x : {row.xmp, row.xmp_alt}) {
                // A row without a second property has a null group in xmp_alt, which is skipped
                // here.
                const XmpNode *n = x.group ? xmp_find(*p, XmpKey{x.group, x.name}) : nullptr;
                if (!n) continue;
                std::string text = xmp_text(*n);
                put_text(out, date ? xmp_date_as_exif(text) : text);
                return true;
            }
        bool found = false;
        std::string_view v = row.iptc_dataset ? iptc_text(m, row.iptc_dataset, &found) : std::string_view{};
        if (!found) return false;
        if (date) {
            // time_found is not consulted: a missing time yields an empty view, and iptc_date_text
            // then gives the date alone.
            bool time_found = false;
            put_text(out, iptc_date_text(v, iptc_text(m, IPTC_TIME_CREATED, &time_found)));
        } else {
            put_text(out, v);
        }
        return true;
    } catch (const std::bad_alloc &) {
        // Running out of memory is answered as found with empty text, not as an absent value.
        out[0] = 0;
        return true;
    }
}

}  // namespace ravelin
