// Keys in their numeric forms: tag numbers and IPTC record:dataset pairs,
// as written by hand or as the report prints items without a name.
#include <charconv>

#include "query/query.h"

namespace ravelin {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); i++)
        if (ascii_lower(static_cast<unsigned char>(s[i])) != ascii_lower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole text as a number in base 10 or 16, at most max: no sign, no
// white space, nothing after it.
bool whole_number(std::string_view s, int base, unsigned max, unsigned *out) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || v > max) return false;
    *out = v;
    return true;
}

Key iptc_numbers(std::string_view record, std::string_view dataset) {
    // IIM numbers records and datasets with one byte each.
    unsigned r, d;
    if (!whole_number(record, 10, 0xFF, &r) || !whole_number(dataset, 10, 0xFF, &d))
        return {KeyForm::malformed};
    return {KeyForm::iptc, 0, static_cast<uint8_t>(r), static_cast<uint8_t>(d)};
}

}  // namespace

Key parse_key(std::string_view q) {
    constexpr std::string_view UNKNOWN = "Unknown_0x", RECORD = "Record", DATASET = "_Dataset";
    std::string_view hex;
    bool tag_form = true;
    if (q.size() >= 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X'))
        hex = q.substr(2);
    else if (starts_with_nocase(q, UNKNOWN))
        hex = q.substr(UNKNOWN.size());
    else
        tag_form = false;
    if (tag_form) {
        unsigned tag;
        if (!whole_number(hex, 16, 0xFFFF, &tag)) return {KeyForm::malformed};
        return {KeyForm::tag, static_cast<uint16_t>(tag)};
    }
    std::size_t colon = q.find(':');
    if (colon != std::string_view::npos && (is_digit(q[0]) || q[0] == ':'))
        return iptc_numbers(q.substr(0, colon), q.substr(colon + 1));
    if (starts_with_nocase(q, RECORD) && q.size() > RECORD.size() && is_digit(q[RECORD.size()])) {
        std::size_t us = q.find('_');
        if (us == std::string_view::npos || !starts_with_nocase(q.substr(us), DATASET))
            return {KeyForm::malformed};
        return iptc_numbers(q.substr(RECORD.size(), us - RECORD.size()), q.substr(us + DATASET.size()));
    }
    return {};
}

}  // namespace ravelin
