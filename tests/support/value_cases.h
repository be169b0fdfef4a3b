// Values set checks against the tag table: one table run through the
// library (ravelin_set, ravelin_edit) and through the tool's set command.
#pragma once

namespace fx {

// One row is one attempt to set key to value. The two defaulted pointers select the outcome: with
// why set, the value must be refused; with why null it must be taken, and get, if present, gives
// the text to read back. The members point to string literals, so rows own nothing and can be
// built at compile time.
struct ValueCase {
    const char *key, *value;
    // Third in the row, so a row of three texts is a refusal. A row for a value taken must spell
    // out nullptr here before it can give get.
    const char *why = nullptr;  // the reason of the refusal; null when the value is taken
    // Often differs from value, since it shows the stored form. SubjectArea "10 20" comes back as
    // "0a001400", the two SHORTs as little-endian hex, and the seconds 29.5 come back as 59/2,
    // while a fraction given as 2950/100 is kept unreduced.
    const char *get = nullptr;  // what ravelin_get answers for a value taken (null: not checked)
};

// Many rows come in pairs on either side of a limit, such as 29 February in 2023 and 2024, or
// direction 359.99 and 360; keep both sides when a rule changes. GPSLatitude takes three values,
// degrees, minutes and seconds, while GPS:latitude takes one decimal number, so the same text can
// pass under one key and fail under the other. The literal "\xC3\x9C" "ber" is split because a hex
// escape runs on through every hex digit and would swallow the b and e.
inline constexpr ValueCase VALUE_CASES[] = {
    // Dates and times: EXIF's forms, blanks for unknown parts.
    {"DateTimeOriginal", "2024:05:06 07:08:09", nullptr, "2024:05:06 07:08:09"},
    {"DateTimeOriginal", "yesterday", "not YYYY:MM:DD HH:MM:SS"},
    {"DateTimeOriginal", "2024-05-06 07:08:09", "not YYYY:MM:DD HH:MM:SS"},
    {"DateTimeOriginal", "2024:05:06 07:08:09 ", "not YYYY:MM:DD HH:MM:SS"},
    {"DateTimeOriginal", "2024:13:06 07:08:09", "no month 13"},
    {"DateTimeOriginal", "2023:02:29 10:00:00", "no day 29 in that month"},
    {"DateTimeOriginal", "2024:02:29 10:00:00", nullptr, "2024:02:29 10:00:00"},
    {"DateTimeOriginal", "2024:05:06 24:00:00", "no such time of day"},
    {"CreateDate", "2024:05:   07:08:  ", nullptr, "2024:05:   07:08:  "},
    {"CreateDate", "    :  :     :  :  ", nullptr, "    :  :     :  :  "},
    {"CreateDate", "2024:05: 6 07:08:09", "not YYYY:MM:DD HH:MM:SS"},
    {"DateTime", "now", "not YYYY:MM:DD HH:MM:SS"},
    {"ModifyDate", "2024:01:02 03:04:05", nullptr, "2024:01:02 03:04:05"},
    {"OffsetTimeOriginal", "+02:00", nullptr, "+02:00"},
    {"OffsetTimeOriginal", "-09:30", nullptr, "-09:30"},
    {"OffsetTimeOriginal", "+2:00", "not +HH:MM or -HH:MM"},
    {"OffsetTime", "+24:00", "no such offset"},
    {"OffsetTime", "02:00", "not +HH:MM or -HH:MM"},
    {"SubSecTimeOriginal", "042", nullptr, "042"},
    {"SubSecTimeOriginal", "4.2", "not decimal digits"},
    // Closed lists of values.
    {"Orientation", "8", nullptr, "8"},
    {"Orientation", "9", "must be 1-8"},
    {"Orientation", "0", "must be 1-8"},
    {"ResolutionUnit", "4", "must be 1-3"},
    {"MeteringMode", "255", nullptr, "255"},
    {"MeteringMode", "7", "must be 0-6 or 255"},
    {"LightSource", "16", "must be 0-4, 9-15, 17-24 or 255"},
    {"ColorSpace", "2", "must be 1 or 65535"},
    {"YCbCrSubSampling", "2 3", "must be 1-2 or 4"},
    // Counts, and the ranges of the types.
    {"SubjectArea", "10 20", nullptr, "0a001400"},
    {"SubjectArea", "10", "takes 2-4 values, not 1"},
    {"SubjectArea", "1 2 3 4 5", "takes 2-4 values, not 5"},
    {"FocalLengthIn35mmFormat", "70000", "SHORT takes 0 to 65535"},
    {"ExifImageWidth", "-1", "LONG takes 0 to 4294967295"},
    {"FNumber", "-2.8", "negative; RATIONAL is unsigned"},
    {"FNumber", "-28/10", "negative; RATIONAL is unsigned"},
    {"FNumber", "28/-10", "negative; RATIONAL is unsigned"},
    // The signed and floating types.
    {"TimeZoneOffset", "-5", nullptr, "-5"},
    {"TimeZoneOffset", "15", "must be -12 to 14"},
    {"TimeZoneOffset", "1 2 3", "takes 1-2 values, not 3"},
    {"OffsetSchema", "-2147483648", nullptr, "-2147483648"},
    {"OffsetSchema", "2147483648", "SLONG takes -2147483648 to 2147483647"},
    {"ExposureCompensation", "-2/3", nullptr, "-0.666667"},
    {"ProfileToneCurve", "0 0 0.5 0.25", nullptr},
    {"ProfileToneCurve", "1e39", "out of range of FLOAT"},
    {"PixelScale", "0.5 0.5 0", nullptr},
    {"PixelScale", "0.5 0.5", "takes 3 values, not 2"},
    // GPS tags by their names take their stored form.
    {"GPSLatitude", "48 51 29.5", nullptr, "48/1,51/1,59/2"},
    {"Latitude", "48/1 51/1 2950/100", nullptr, "48/1,51/1,2950/100"},
    {"GPSLatitude", "48.8584", "takes 3 values, not 1"},
    {"GPSLatitude", "-48 51 29", "negative; RATIONAL is unsigned"},
    {"GPSLatitude", "90 0 1", "more than 90 degrees"},
    {"GPSLongitude", "179 60 0", "minutes and seconds must be below 60"},
    {"GPSLatitudeRef", "S", nullptr, "S"},
    {"GPSLatitudeRef", "X", "must be N or S"},
    {"GPSLongitudeRef", "West", "must be E or W"},
    {"GPSTimeStamp", "12:30:15.5", nullptr, "12/1,30/1,31/2"},
    {"GPSTimeStamp", "24:00:00", "no such time of day"},
    {"GPSDateStamp", "2024:05:06", nullptr, "2024:05:06"},
    {"GPSDateStamp", "2024:5:6", "not YYYY:MM:DD"},
    {"GPSImgDirection", "359.99", nullptr, "359.99"},
    {"GPSImgDirection", "360", "must be 0-359.99"},
    {"GPSImgDirectionRef", "T", nullptr, "T"},
    {"GPSSpeedRef", "K", nullptr, "K"},
    {"GPSSpeed", "12.5", nullptr, "12.5"},
    {"GPSAltitudeRef", "2", "must be 0-1"},
    {"GPSVersionID", "2.2.0.0", nullptr, "02020000"},
    {"GPSVersionID", "2.3.0.256", "BYTE takes 0 to 255"},
    {"GPSProcessingMethod", "NETWORK", nullptr},
    {"GPSProcessingMethod", "\xC3\x9C" "ber", "not ASCII"},
    {"GPSDifferential", "1", nullptr, "1"},
    {"GPSStatus", "B", "must be A or V"},
    // The decimal GPS keys keep their meaning.
    {"GPS:latitude", "95", "out of range -90 to 90"},
    {"GPS:latitude", "48 51 29", "not a decimal number"},
};

}  // namespace fx
