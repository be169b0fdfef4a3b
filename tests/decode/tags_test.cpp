/*
 * Checks the EXIF, GPS and IPTC tag tables and the functions that search them or describe their
 * rows. The first tests pin down the table order and the uniqueness of keys and names. The lookup
 * tests then compare each search with a plain linear scan, which serves as the reference and must
 * give the same row, name or list of rows. The last two check that each row's value rule suits its
 * type and count, and that rules and counts are worded as expected.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "decode/decode.h"

using namespace ravelin;

namespace {

// Lets a missing name be compared and printed like any other; building a std::string straight from
// a null pointer is undefined.
std::string name_or_none(const char *n) { return n ? n : "(none)"; }

}  // namespace

TEST(TagDictionaries, TablesAreSortedWithUniqueKeys) {
    // Strictly less, so one pass proves both the order and that no id occurs twice.
    for (int i = 1; i < EXIF_TAG_COUNT; i++)
        EXPECT_LT(EXIF_TAGS[i - 1].id, EXIF_TAGS[i].id) << "row " << i;
    // A GPS row's id equals its index, so the ids run from 0 without gaps; a row inserted or left
    // out in the middle shifts all later ones and fails here.
    for (int i = 0; i < GPS_TAG_COUNT; i++) EXPECT_EQ(GPS_TAGS[i].id, i);
    int rec2 = 0;
    for (int i = 0; i < IPTC_TAG_COUNT; i++) {
        const IptcRow &r = IPTC_TAGS[i];
        EXPECT_TRUE(r.record == 2 || r.record == 3) << r.name;
        rec2 += r.record == 2;
        if (i > 0) {
            const IptcRow &p = IPTC_TAGS[i - 1];
            // Ordered by record first, then dataset: 2:232 comes before 3:0 although its dataset
            // is larger.
            EXPECT_TRUE(p.record < r.record || (p.record == r.record && p.dataset < r.dataset))
                << r.name;
        }
    }
    // Pins the size of the record 2 part; the rows after it all belong to record 3.
    EXPECT_EQ(rec2, 69);
}

TEST(TagDictionaries, NamesRepeatOnlyForTheSixVendorDuplicates) {
    struct Dup {
        const char *name;
        // The standard id is the lower one in each pair, and the table ascends by id, so it must
        // also come first in the lookup result.
        uint16_t standard, vendor;
    } dups[] = {{"WhiteBalance", 0xA403, 0xFE4E},
                {"Contrast", 0xA408, 0xFE54},
                {"Saturation", 0xA409, 0xFE55},
                {"Sharpness", 0xA40A, 0xFE56},
                {"OwnerName", 0xA430, 0xFDE8},
                {"SerialNumber", 0xA431, 0xFDE9}};
    for (const Dup &d : dups) {
        // The lookup every user does: matching rows in table order.
        std::vector<uint16_t> ids;
        std::string lower = d.name;
        // Setting bit 0x20 lowers an ASCII capital and leaves a small letter alone, which is
        // enough because the names above hold letters only.
        for (char &c : lower) c = static_cast<char>(c | 0x20);
        for (uint16_t r : exif_rows_named(lower.c_str())) ids.push_back(EXIF_TAGS[r].id);
        EXPECT_EQ(ids, (std::vector<uint16_t>{d.standard, d.vendor})) << d.name;
    }
    // Counts pairs, not names: a name used twice adds 1, one used three times would add 3. Six
    // therefore leaves no room for a repeat beyond the pairs above.
    int repeats = 0;
    for (int i = 0; i < EXIF_TAG_COUNT; i++)
        for (int j = i + 1; j < EXIF_TAG_COUNT; j++)
            repeats += std::strcmp(EXIF_TAGS[i].name, EXIF_TAGS[j].name) == 0;
    EXPECT_EQ(repeats, 6);
    for (int i = 0; i < IPTC_TAG_COUNT; i++)
        for (int j = i + 1; j < IPTC_TAG_COUNT; j++)
            EXPECT_STRNE(IPTC_TAGS[i].name, IPTC_TAGS[j].name);
    for (int i = 0; i < GPS_TAG_COUNT; i++)
        EXPECT_EQ(std::strncmp(GPS_TAGS[i].name, "GPS", 3), 0) << GPS_TAGS[i].name;
}

// The by-name index against a scan of the table, for every name in three
// letter cases and for texts next to names in the index's order.
TEST(TagDictionaries, LookupByNameFindsWhatAScanFinds) {
    std::vector<std::string> names;
    for (const TagRow &r : EXIF_TAGS) {
        std::string n = r.name, upper = n, lower = n;
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The first three spellings must match. The other four are near misses, one character
        // short, longer or shifted, that land beside the real name in a sorted search; the scan
        // below decides whether they happen to be another tag's name.
        names.insert(names.end(), {n, upper, lower, n.substr(0, n.size() - 1), n + "s", n + " ", "_" + n});
    }
    // Texts for the edges of a search: empty, likely before or after the names, and a real name
    // followed by the lowest non-NUL character.
    names.insert(names.end(), {"", "a", "zzz", "\x7f", "ImageWidth\x01"});
    for (const std::string &n : names) {
        std::vector<uint16_t> scanned, indexed;
        for (int i = 0; i < EXIF_TAG_COUNT; i++)
            if (name_eq(EXIF_TAGS[i].name, n.c_str())) scanned.push_back(static_cast<uint16_t>(i));
        for (uint16_t r : exif_rows_named(n.c_str())) indexed.push_back(r);
        // Compares row numbers including their order, so a name with two rows must yield them in
        // table order.
        ASSERT_EQ(indexed, scanned) << "'" << n << "'";
    }
    // Taken by reference so that &r is the address of the table row itself; iptc_find must return
    // that very row, not an equal one.
    for (const IptcRow &r : IPTC_TAGS) {
        std::string upper = r.name;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(iptc_find(upper.c_str()), &r) << r.name;
        EXPECT_EQ(iptc_find((upper + "x").c_str()), nullptr) << r.name;
    }
}

TEST(TagDictionaries, LookupsById) {
    struct Case {
        // The same number can mean different things in the two tables: 0x0001 is InteropIndex in
        // one and GPSLatitudeRef in the other.
        uint16_t id;
        const char *exif, *gps;
    } cases[] = {
        {0x0001, "InteropIndex", "GPSLatitudeRef"},
        {0x0002, nullptr, "GPSLatitude"},
        {0x001F, nullptr, "GPSHPositioningError"},
        {0x0020, nullptr, nullptr},
        {0x00FE, "SubfileType", nullptr},
        {0x010F, "Make", nullptr},
        {0x8769, "ExifOffset", nullptr},
        {0x8773, "ICC_Profile", nullptr},
        {0x8825, "GPSInfo", nullptr},
        {0x8827, "ISO", nullptr},
        {0x9286, "UserComment", nullptr},
        {0x9C9B, "XPTitle", nullptr},
        {0xA403, "WhiteBalance", nullptr},
        {0x8830, "SensitivityType", nullptr},
        {0xA420, "ImageUniqueID", nullptr},
        {0xA432, "LensInfo", nullptr},
        {0xA434, "LensModel", nullptr},
        {0xA43C, "MetadataEditingSoftware", nullptr},
        {0xA462, "CompositeImageExposureTimes", nullptr},
        {0xA500, "Gamma", nullptr},
        {0xFE56, "Sharpness", nullptr},
        {0xFFFF, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(name_or_none(exif_tag_name(c.id)), name_or_none(c.exif)) << std::hex << c.id;
        EXPECT_EQ(name_or_none(gps_tag_name(c.id)), name_or_none(c.gps)) << std::hex << c.id;
    }
    // Every number finds the row a scan of the table finds, or none.
    auto scan = [](const TagRow *rows, int n, uint32_t id) -> const TagRow * {
        for (int i = 0; i < n; i++)
            if (rows[i].id == id) return &rows[i];
        return nullptr;
    };
    // The counter is wider than the id: a uint16_t would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (uint32_t id = 0; id <= 0xFFFF; id++) {
        ASSERT_EQ(exif_tag_row(static_cast<uint16_t>(id)), scan(EXIF_TAGS, EXIF_TAG_COUNT, id)) << std::hex << id;
        ASSERT_EQ(gps_tag_row(static_cast<uint16_t>(id)), scan(GPS_TAGS, GPS_TAG_COUNT, id)) << std::hex << id;
    }
    EXPECT_STREQ(EXIF_TAGS[0].name, "InteropIndex");
    EXPECT_EQ(EXIF_TAGS[EXIF_TAG_COUNT - 1].id, 0xFE58);
}

TEST(TagDictionaries, IptcLookupsByNumberAndName) {
    struct Case {
        uint32_t record, dataset;
        const char *name;
    } cases[] = {
        {2, 0, "ApplicationRecordVersion"}, {2, 25, "Keywords"}, {2, 80, "By-line"},
        {2, 120, "Caption-Abstract"},       {2, 232, "ExifCameraInfo"}, {3, 0, "NewsPhotoVersion"},
        {3, 66, "ICC_Profile"},             {3, 145, "GammaCompensatedValue"},
        {1, 90, nullptr},                   {2, 1, nullptr}, {4, 0, nullptr}, {258, 25, nullptr},
    };
    // Goes past one byte on both sides so that a lookup that cuts its arguments is caught: 258 is
    // 0x102, and its low byte alone would turn 258:25 into 2:25, Keywords.
    for (uint32_t record = 0; record < 0x200; record++)
        for (uint32_t dataset = 0; dataset < 0x200; dataset++) {
            const char *want = nullptr;
            for (const IptcRow &row : IPTC_TAGS)
                if (row.record == record && row.dataset == dataset) want = row.name;
            // On const char * this compares addresses, so the lookup must hand back the table's
            // own string, or null.
            ASSERT_EQ(iptc_tag_name(record, dataset), want) << record << ":" << dataset;
        }
    for (const Case &c : cases) {
        EXPECT_EQ(name_or_none(iptc_tag_name(c.record, c.dataset)), name_or_none(c.name))
            << c.record << ":" << c.dataset;
        if (!c.name) continue;
        const IptcRow *row = iptc_find(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->record, c.record);
        EXPECT_EQ(row->dataset, c.dataset);
    }
    const IptcRow *kw = iptc_find("KEYWORDS");
    ASSERT_NE(kw, nullptr);
    EXPECT_EQ(kw->dataset, 25u);
    // A leading part of a name is no match, even when it is a whole word, as in Caption-Abstract.
    EXPECT_EQ(iptc_find("Keyword"), nullptr);
    EXPECT_EQ(iptc_find("Caption"), nullptr);
    EXPECT_EQ(iptc_find(""), nullptr);
    EXPECT_EQ(iptc_find(nullptr), nullptr);
}

// Each value rule sits on a row it can apply to: a form on its type and
// count, allowed values inside the type's range, letters on one-letter
// ASCII tags, a range of counts above its smallest.
TEST(TagDictionaries, ValueRulesFitTheirRows) {
    // Text counts include the NUL: "YYYY:MM:DD HH:MM:SS" is 19 characters, hence 20. A form added
    // to the tables is checked against its type and count only once it has a line here.
    struct Fit {
        ValueForm form;
        uint16_t type, count;  // count 0: any
    } fits[] = {
        {ValueForm::date_time, TT_ASCII, 20}, {ValueForm::date, TT_ASCII, 11},
        {ValueForm::offset_time, TT_ASCII, 7}, {ValueForm::digits, TT_ASCII, 0},
        {ValueForm::ucs2, TT_BYTE, 0},        {ValueForm::comment, TT_UNDEFINED, 0},
        {ValueForm::coded_ascii, TT_UNDEFINED, 0}, {ValueForm::time_of_day, TT_RATIONAL, 3},
        {ValueForm::version, TT_BYTE, 4},     {ValueForm::latitude, TT_RATIONAL, 3},
        {ValueForm::longitude, TT_RATIONAL, 3},
    };
    auto check = [&](const TagRow &row) {
        // A tag that cannot be set must carry no rule at all, and the remaining checks do not
        // apply to it.
        if (!tag_settable(row)) {
            EXPECT_TRUE(row.allowed.empty() && row.form == ValueForm::plain) << row.name;
            return;
        }
        EXPECT_NE(tiff_elem_size(row.type), 0u) << row.name;
        for (const Fit &f : fits)
            if (row.form == f.form) {
                EXPECT_EQ(row.type, f.type) << row.name;
                // Compared exactly, so where the list has count 0 the row must have 0 as well, not
                // some fixed number.
                EXPECT_EQ(row.count, f.count) << row.name;
            }
        // A count_max of 0 means the row has no range of counts; otherwise count is the smaller
        // end, as in "2-4".
        if (row.count_max) {
            EXPECT_GT(row.count_max, row.count) << row.name;
        }
        for (const ValueRange &r : row.allowed) {
            // Equal ends are allowed and stand for a single value.
            EXPECT_LE(r.lo, r.hi) << row.name;
            if (row.type == TT_ASCII) {
                EXPECT_EQ(row.count, 2) << row.name;  // one letter and its NUL
                // For ASCII rows the bounds are character codes, such as those of K, M and N.
                EXPECT_TRUE(std::isalnum(static_cast<int>(r.lo)) && std::isalnum(static_cast<int>(r.hi))) << row.name;
            } else if (row.type == TT_SHORT || row.type == TT_BYTE) {
                // Only the unsigned 8-bit and 16-bit types are bounded here. Rows of other types,
                // where a range like -12 to 14 can sit, need only ordered ends.
                EXPECT_GE(r.lo, 0) << row.name;
                EXPECT_LE(r.hi, row.type == TT_BYTE ? 255 : 65535) << row.name;
            }
        }
    };
    for (const TagRow &row : EXIF_TAGS) check(row);
    for (const TagRow &row : GPS_TAGS) check(row);
}

TEST(TagDictionaries, ValuesAndCountsAsText) {
    char text[96];
    struct Case {
        const TagRow *row;
        const char *values, *count;
    } cases[] = {
        {exif_tag_row(0x0112), "1-8", "1"},
        {exif_tag_row(0x9208), "0-4, 9-15, 17-24 or 255", "1"},
        {exif_tag_row(0x9003), "YYYY:MM:DD HH:MM:SS", "20"},
        {exif_tag_row(0x9214), "", "2-4"},
        {exif_tag_row(0x882A), "-12 to 14", "1-2"},
        {exif_tag_row(0x8827), "", "any"},
        {gps_tag_row(0x000C), "K, M or N", "2"},
        {gps_tag_row(0x0011), "0-359.99", "1"},
    };
    // Both functions write into the same buffer, so an expected "" also shows that the text of the
    // previous call was cleared.
    for (const Case &c : cases) {
        ASSERT_NE(c.row, nullptr);
        tag_values_text(*c.row, text, sizeof text);
        EXPECT_STREQ(text, c.values) << c.row->name;
        tag_count_text(*c.row, text, sizeof text);
        EXPECT_STREQ(text, c.count) << c.row->name;
    }
    // Cut to the room given, still a text.
    EXPECT_EQ(tag_values_text(*exif_tag_row(0x9208), text, 6), 5u);
    EXPECT_STREQ(text, "0-4, ");
}
