// `ravelin help tags`: the names the library knows, listed from its own tag
// table (compiled in, as the text code is), so the list is the library's.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "decode/decode.h"

namespace cli {

namespace {

using ravelin::TagRow;

// Every name here but GPS, IPTC and XMP marks rows of EXIF_TAGS, which lets `wanted` take those
// groups together for EXIF.
struct Group {
    const char *name;
    bool exif_table;  // of the rows of EXIF_TAGS
};
// The order here is the order of the listing. Names must match what `group_of` returns exactly,
// since `print_tags` compares them with strcmp and would leave out rows of a group not found here.
constexpr Group GROUPS[] = {{"IFD0", true}, {"ExifIFD", true}, {"EXIF", true},
                            {"GPS", false}, {"IPTC", false},   {"XMP", false}};

const char *group_of(const TagRow &row) {
    switch (row.dir) {
        case ravelin::TagDir::ifd0: return "IFD0";
        case ravelin::TagDir::exif: return "ExifIFD";
        case ravelin::TagDir::gps: return "GPS";
        case ravelin::TagDir::none: return "EXIF";
    }
    return "EXIF";
}

void line(const char *group, const char *name, const char *type, const char *count, const char *set,
          const char *values) {
    char text[320];
    int n = std::snprintf(text, sizeof text, "%-8s %-31s %-10s %-6s %-4s %s", group, name, type, count, set, values);
    // Padding leaves blanks at the end when `values` is empty: "yes" in a four-wide column plus
    // the separator gives two. The length comes from strlen because n counts the untruncated text
    // and can exceed the buffer.
    for (std::size_t len = n < 0 ? 0 : std::strlen(text); len && text[len - 1] == ' ';) text[--len] = 0;
    std::puts(text);
}

const char *yes_no(bool b) { return b ? "yes" : "no"; }

// `name` is apart from the row so that an alias prints under its own name with its target's type,
// count and values. A row with type 0 shows "-" for both type and count.
void row_line(const TagRow &row, const char *name, const char *note) {
    char count[16] = "-", values[96], text[192];
    if (row.type) ravelin::tag_count_text(row, count, sizeof count);
    ravelin::tag_values_text(row, values, sizeof values);
    // The "; " appears only between two non-empty parts: a note alone ends without it, and values
    // alone start without it.
    std::snprintf(text, sizeof text, "%s%s%s", note ? note : "", note && *values ? "; " : "", values);
    line(group_of(row), name, row.type ? ravelin::tiff_type_name(row.type) : "-", count,
         yes_no(ravelin::tag_settable(row)), text);
}

// Whether `want` (a group name; EXIF also stands for every group of the
// EXIF table) takes the group g.
bool wanted(const char *want, const Group &g) {
    // A null `want` takes every group. "EXIF" takes IFD0, ExifIFD and EXIF, while "IFD0" takes
    // only itself.
    return !want || ravelin::name_eq(want, g.name) || (g.exif_table && ravelin::name_eq(want, "EXIF"));
}

}  // namespace

int print_tags(const char *group) {
    if (group) {
        bool known = false;
        for (const Group &g : GROUPS) known |= ravelin::name_eq(group, g.name);
        // An unknown name returns before anything goes to stdout, so a failed call leaves no
        // partial listing.
        if (!known) {
            std::string groups;
            for (const Group &g : GROUPS) groups += std::string(" ") + g.name;
            say("help: unknown tag group '%s' (groups:%s)", group, groups.c_str());
            return -1;
        }
    }
    std::fputs(HELP_TAGS_HEAD, stdout);
    std::putchar('\n');
    line("GROUP", "NAME", "TYPE", "COUNT", "SET", "VALUES");
    for (const Group &grp : GROUPS) {
        if (!wanted(group, grp)) continue;
        const char *g = grp.name;
        for (const TagRow &row : ravelin::EXIF_TAGS)
            if (std::strcmp(group_of(row), g) == 0) row_line(row, row.name, nullptr);
        // An alias is listed after the group's own rows, in the group of the tag it points to; one
        // whose tag has no row is skipped.
        for (const ravelin::TagAlias &a : ravelin::EXIF_ALIASES) {
            const TagRow *row = ravelin::exif_tag_row(a.tag);
            if (!row || std::strcmp(group_of(*row), g) != 0) continue;
            char note[64];
            std::snprintf(note, sizeof note, "another name of %s", row->name);
            row_line(*row, a.name, note);
        }
        if (std::strcmp(g, "GPS") == 0) {
            for (const TagRow &row : ravelin::GPS_TAGS) row_line(row, row.name, nullptr);
            for (const ravelin::GpsKeyRow &k : ravelin::GPS_KEYS) line("GPS", k.key, "decimal", "1", "yes", k.about);
        }
        if (std::strcmp(g, "IPTC") == 0)
            for (const ravelin::IptcRow &row : ravelin::IPTC_TAGS) {
                char id[48];
                // Record 2, dataset 25, if repeatable, reads "2:25, repeatable (add appends)".
                std::snprintf(id, sizeof id, "%u:%u%s", row.record, row.dataset,
                              row.repeatable ? ", repeatable (add appends)" : "");
                line("IPTC", row.name, "IIM", "any", "yes", id);
            }
        if (std::strcmp(g, "XMP") == 0) line("XMP", "xmp", "packet", "any", "no", "the XMP packet, read whole");
    }
    return EXIT_OK;
}

}  // namespace cli
