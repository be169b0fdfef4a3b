// Library options, the version text, and decimal numbers read without the
// process locale.
#include <charconv>
#include <cmath>
#include <cstring>

#include "frame/frame.h"
#include "ravelin.h"


namespace ravelin {

namespace {

// Looks up option numbers in one table whose rows pair a range with a pointer to an Options field,
// so the setter and the getter cannot disagree about where a value lives. Success clears the
// context's error; an unknown number or a value out of range sets it. The calls without a context
// pass the default one to the same functions. Decimal parsing stands apart and touches no context.
struct OptionRow {
    int32_t id;
    int32_t min;
    int32_t max;
    int32_t Options::*field;
};
constexpr OptionRow OPTION_ROWS[] = {
    {RAVELIN_OPT_KEEP_PIXELS, 0, 1, &Options::keep_pixels},
    {RAVELIN_OPT_JPEG_QUALITY, 1, 100, &Options::jpeg_quality},
    {RAVELIN_OPT_REPORT_DECODE, 0, 1, &Options::report_decode},
    {RAVELIN_OPT_MAX_PIXELS, 1, MAX_PIXELS_CEILING, &Options::max_pixels},
    {RAVELIN_OPT_XMP_PROPERTIES, 0, 1, &Options::xmp_properties},
    {RAVELIN_OPT_MWG_READ, 0, 1, &Options::mwg_read},
    {RAVELIN_OPT_SYNC, 0, 1, &Options::sync},
};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// On failure *out keeps its old value. Null, empty and all-blank text are refused.
bool parse_decimal(const char *text, double *out) {
    if (!text) return false;
    const char *p = text, *end = text + std::strlen(text);
    while (p < end && is_space(*p)) p++;
    while (end > p && is_space(end[-1])) end--;
    // from_chars takes no plus sign; a leading one is still a decimal.
    if (p < end && *p == '+' && end - p > 1 && p[1] != '-') p++;
    double v;
    auto r = std::from_chars(p, end, v, std::chars_format::general);
    // The whole text must be consumed, so "1.5x" and "1,5" fail; from_chars also accepts "inf" and
    // "nan", which isfinite turns away.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

}  // namespace ravelin

using namespace ravelin;

extern "C" {

RAVELIN_API int32_t ravelin_ctx_set_option(ravelin_ctx *ctx, int32_t option, int32_t value) {
    if (!ctx) return 0;
    for (const OptionRow &row : OPTION_ROWS) {
        if (row.id != option) continue;
        // Both bounds are inclusive and nothing is clamped: a JPEG quality of 101 is refused and
        // the old one stays.
        if (value < row.min || value > row.max) {
            set_err(*ctx, RAVELIN_E_INVALID_VALUE, "value %d out of range for option %d (%d to %d)", value,
                    option, row.min, row.max);
            return 0;
        }
        ctx->options.*row.field = value;
        clear_err(*ctx);
        return 1;
    }
    set_err(*ctx, RAVELIN_E_INVALID_ARGUMENT, "unknown option %d", option);
    return 0;
}

// No row admits a negative value, so -1 cannot be confused with one stored by the setter.
RAVELIN_API int32_t ravelin_ctx_get_option(ravelin_ctx *ctx, int32_t option) {
    if (!ctx) return -1;
    for (const OptionRow &row : OPTION_ROWS) {
        if (row.id != option) continue;
        clear_err(*ctx);
        return ctx->options.*row.field;
    }
    set_err(*ctx, RAVELIN_E_INVALID_ARGUMENT, "unknown option %d", option);
    return -1;
}

RAVELIN_API int32_t ravelin_set_option(int32_t option, int32_t value) {
    return ravelin_ctx_set_option(&default_ctx(), option, value);
}

RAVELIN_API int32_t ravelin_get_option(int32_t option) { return ravelin_ctx_get_option(&default_ctx(), option); }

RAVELIN_API const char *ravelin_version(void) { return RAVELIN_VERSION_STRING; }

}  // extern "C"
