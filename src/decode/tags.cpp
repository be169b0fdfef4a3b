// The tag dictionaries: names of EXIF, GPS and IPTC IIM items, and their
// lookups. Every table is sorted (by id, or by record and dataset); lookups
// by name go through an index of each table in name order.
#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "decode/decode.h"

namespace ravelin {

// Tags of IFD0, the Exif directory and any other non-GPS directory. Six
// names occur twice (WhiteBalance, Contrast, Saturation, Sharpness at
// 0xFE4E..0xFE56; OwnerName, SerialNumber at 0xFDE8/0xFDE9): the standard
// Exif id comes first in table order, so a query by name prefers it and
// falls back to the older vendor tag.
//
namespace {

// The closed lists of values, each once.
constexpr ValueRange V0_1[] = {{0, 1}}, V0_2[] = {{0, 2}}, V0_3[] = {{0, 3}}, V0_4[] = {{0, 4}},
                     V0_7[] = {{0, 7}}, V0_8[] = {{0, 8}}, V1_2[] = {{1, 2}}, V1_3[] = {{1, 3}},
                     V1_5[] = {{1, 5}}, V1_8[] = {{1, 8}};
// Two ranges with a gap between them: 7 to 254 lie outside the list, while 255, which EXIF keeps
// for other methods, is a range of one number. tag_values_text renders the list as "0-6 or 255".
constexpr ValueRange METERING_MODES[] = {{0, 6}, {255, 255}};
// The gaps are numbers EXIF leaves reserved: 5 to 8, 16, and 25 to 254. Ranges stand in ascending
// order because tag_values_text prints them as they come, here "0-4, 9-15, 17-24 or 255".
constexpr ValueRange LIGHT_SOURCES[] = {{0, 4}, {9, 15}, {17, 24}, {255, 255}};
// Flash: bit 0 fired, bits 1-2 the strobe return, 3-4 the mode, 5 no
// flash function, 6 red-eye reduction.
constexpr ValueRange FLASH_BITS[] = {{0, 0x7F}};
// The bounds are doubles and are printed in decimal, so help shows the second value as 65535 and
// not in hex.
constexpr ValueRange COLOR_SPACES[] = {{1, 1}, {0xFFFF, 0xFFFF}};  // sRGB, uncalibrated
// 6 is left out, so this is not simply 1 to 8; it reads "1-5 or 7-8".
constexpr ValueRange SENSING_METHODS[] = {{1, 5}, {7, 8}};
// 3 is excluded, which a single range of 1 to 4 would let in. YCbCrSubSampling holds two numbers,
// horizontal and vertical, and one list serves them both.
constexpr ValueRange SUBSAMPLING[] = {{1, 2}, {4, 4}};  // per axis
// TIFF/EP: hours from UTC; the zones of the world lie within these.
constexpr ValueRange ZONE_HOURS[] = {{-12, 14}};
// Degrees from north of a bearing (EXIF: 0.00 to 359.99).
constexpr ValueRange BEARING[] = {{0, 359.99}};
// Letters are stored as their character codes widened to double, so 'N' is held as 78. Only the
// row's TT_ASCII type tells tag_values_text to turn them back into letters; the same list on a
// SHORT row would print as numbers. The rows using these lists have count 2, the letter and its
// NUL.
constexpr ValueRange NORTH_SOUTH[] = {{'N', 'N'}, {'S', 'S'}}, EAST_WEST[] = {{'E', 'E'}, {'W', 'W'}},
                     TRUE_MAGNETIC[] = {{'M', 'M'}, {'T', 'T'}},
                     SPEED_UNITS[] = {{'K', 'K'}, {'M', 'M'}, {'N', 'N'}},  // km, miles, knots
                     GPS_STATUS[] = {{'A', 'A'}, {'V', 'V'}},                // measuring, interrupted
                     MEASURE_MODES[] = {{'2', '3'}};                         // 2-D, 3-D

using F = ValueForm;
constexpr TagDir IFD0 = TagDir::ifd0, EXIF = TagDir::exif, GPS = TagDir::gps;

}  // namespace

// Type, count, directory and values are those TIFF 6 and EXIF 3.0 define
// (TIFF/EP, DNG and GeoTIFF for the few of theirs), for the tags
// ravelin_set writes from text (a tag either may hold as SHORT or LONG is
// written as LONG); the rest (offsets, pointers, UNDEFINED blocks, vendor
// and most DNG tags) have none and are not set.
constexpr TagRow EXIF_TAGS[] = {
    {0x0001, "InteropIndex"},
    {0x00FE, "SubfileType", TT_LONG, 1, IFD0},
    {0x00FF, "OldSubfileType"},
    {0x0100, "ImageWidth", TT_LONG, 1, IFD0},
    {0x0101, "ImageHeight", TT_LONG, 1, IFD0},
    {0x0102, "BitsPerSample", TT_SHORT, 0, IFD0},
    {0x0103, "Compression", TT_SHORT, 1, IFD0},
    {0x0106, "PhotometricInterpretation", TT_SHORT, 1, IFD0},
    {0x0107, "Thresholding", TT_SHORT, 1, IFD0, V1_3},
    {0x0108, "CellWidth", TT_SHORT, 1, IFD0},
    {0x0109, "CellLength", TT_SHORT, 1, IFD0},
    {0x010A, "FillOrder", TT_SHORT, 1, IFD0, V1_2},
    {0x010D, "DocumentName", TT_ASCII, 0, IFD0},
    {TAG_IMAGE_DESCRIPTION, "ImageDescription", TT_ASCII, 0, IFD0},
    {TAG_MAKE, "Make", TT_ASCII, 0, IFD0},
    {TAG_MODEL, "Model", TT_ASCII, 0, IFD0},
    {0x0111, "StripOffsets"},
    {0x0112, "Orientation", TT_SHORT, 1, IFD0, V1_8},
    {0x0115, "SamplesPerPixel", TT_SHORT, 1, IFD0},
    {0x0116, "RowsPerStrip", TT_LONG, 1, IFD0},
    {0x0117, "StripByteCounts"},
    {0x0118, "MinSampleValue", TT_SHORT, 0, IFD0},
    {0x0119, "MaxSampleValue", TT_SHORT, 0, IFD0},
    {TAG_X_RESOLUTION, "XResolution", TT_RATIONAL, 1, IFD0},
    {TAG_Y_RESOLUTION, "YResolution", TT_RATIONAL, 1, IFD0},
    {0x011C, "PlanarConfiguration", TT_SHORT, 1, IFD0, V1_2},
    {0x011D, "PageName", TT_ASCII, 0, IFD0},
    {0x011E, "XPosition", TT_RATIONAL, 1, IFD0},
    {0x011F, "YPosition", TT_RATIONAL, 1, IFD0},
    {0x0120, "FreeOffsets"},
    {0x0121, "FreeByteCounts"},
    {0x0122, "GrayResponseUnit", TT_SHORT, 1, IFD0, V1_5},
    {0x0123, "GrayResponseCurve"},
    {0x0124, "T4Options"},
    {0x0125, "T6Options"},
    {TAG_RESOLUTION_UNIT, "ResolutionUnit", TT_SHORT, 1, IFD0, V1_3},
    {0x0129, "PageNumber", TT_SHORT, 2, IFD0},
    {0x012D, "TransferFunction", TT_SHORT, 768, IFD0},
    {TAG_SOFTWARE, "Software", TT_ASCII, 0, IFD0},
    {TAG_DATE_TIME, "ModifyDate", TT_ASCII, 20, IFD0, {}, F::date_time},
    {TAG_ARTIST, "Artist", TT_ASCII, 0, IFD0},
    {0x013C, "HostComputer", TT_ASCII, 0, IFD0},
    {0x013D, "Predictor", TT_SHORT, 1, IFD0, V1_3},
    {0x013E, "WhitePoint", TT_RATIONAL, 2, IFD0},
    {0x013F, "PrimaryChromaticities", TT_RATIONAL, 6, IFD0},
    {0x0140, "ColorMap"},
    {0x0141, "HalftoneHints", TT_SHORT, 2, IFD0},
    {0x0142, "TileWidth", TT_LONG, 1, IFD0},
    {0x0143, "TileLength", TT_LONG, 1, IFD0},
    {0x0144, "TileOffsets"},
    {0x0145, "TileByteCounts"},
    {0x014C, "InkSet", TT_SHORT, 1, IFD0, V1_2},
    {0x0151, "TargetPrinter", TT_ASCII, 0, IFD0},
    {0x0152, "ExtraSamples"},
    {0x0153, "SampleFormat"},
    {0x015B, "JPEGTables"},
    {0x0200, "JPEGProc"},
    {0x0201, "ThumbnailOffset"},
    {0x0202, "ThumbnailLength"},
    {0x0207, "JPEGQTables"},
    {0x0208, "JPEGDCTables"},
    {0x0209, "JPEGACTables"},
    {0x0211, "YCbCrCoefficients", TT_RATIONAL, 3, IFD0},
    {0x0212, "YCbCrSubSampling", TT_SHORT, 2, IFD0, SUBSAMPLING},
    {TAG_YCBCR_POSITIONING, "YCbCrPositioning", TT_SHORT, 1, IFD0, V1_2},
    {0x0214, "ReferenceBlackWhite", TT_RATIONAL, 6, IFD0},
    {0x02BC, "ApplicationNotes"},
    {0x4748, "StitchInfo"},
    {0x7031, "VignettingCorrection"},
    {0x7032, "VignettingCorrParams"},
    {0x7034, "ChromaticAberrationCorrection"},
    {0x7035, "ChromaticAberrationCorrParams"},
    {0x7036, "DistortionCorrection"},
    {0x7037, "DistortionCorrParams"},
    {0x828E, "CFAPattern2"},
    {0x8290, "KodakIFD"},
    {TAG_COPYRIGHT, "Copyright", TT_ASCII, 0, IFD0},
    {0x829A, "ExposureTime", TT_RATIONAL, 1, EXIF},
    {0x829D, "FNumber", TT_RATIONAL, 1, EXIF},
    {0x830E, "PixelScale", TT_DOUBLE, 3, IFD0},  // GeoTIFF
    {0x8482, "ModelTiePoint", TT_DOUBLE, 0, IFD0},  // GeoTIFF: 6 per tie point
    {0x8568, "AFCP_IPTC"},
    {0x85D8, "ModelTransform", TT_DOUBLE, 16, IFD0},
    {0x8606, "LeafData"},
    {0x8769, "ExifOffset"},
    {0x8773, "ICC_Profile"},
    {0x8822, "ExposureProgram", TT_SHORT, 1, EXIF, V0_8},
    {0x8824, "SpectralSensitivity", TT_ASCII, 0, EXIF},
    {0x8825, "GPSInfo"},
    {0x8827, "ISO", TT_SHORT, 0, EXIF},
    {0x8828, "Opto-ElectricConvFactor"},
    {0x882A, "TimeZoneOffset", TT_SSHORT, 1, EXIF, ZONE_HOURS, F::plain, 2},  // TIFF/EP
    {0x8830, "SensitivityType", TT_SHORT, 1, EXIF, V0_7},
    {0x8831, "StandardOutputSensitivity", TT_LONG, 1, EXIF},
    {0x8832, "RecommendedExposureIndex", TT_LONG, 1, EXIF},
    {0x8833, "ISOSpeed", TT_LONG, 1, EXIF},
    {0x8834, "ISOSpeedLatitudeyyy", TT_LONG, 1, EXIF},
    {0x8835, "ISOSpeedLatitudezzz", TT_LONG, 1, EXIF},
    {0x9000, "ExifVersion"},
    {0x9003, "DateTimeOriginal", TT_ASCII, 20, EXIF, {}, F::date_time},
    {0x9004, "CreateDate", TT_ASCII, 20, EXIF, {}, F::date_time},
    {0x9010, "OffsetTime", TT_ASCII, 7, EXIF, {}, F::offset_time},
    {0x9011, "OffsetTimeOriginal", TT_ASCII, 7, EXIF, {}, F::offset_time},
    {0x9012, "OffsetTimeDigitized", TT_ASCII, 7, EXIF, {}, F::offset_time},
    {0x9101, "ComponentsConfiguration"},
    {0x9102, "CompressedBitsPerPixel", TT_RATIONAL, 1, EXIF},
    {0x9201, "ShutterSpeedValue", TT_SRATIONAL, 1, EXIF},
    {0x9202, "ApertureValue", TT_RATIONAL, 1, EXIF},
    {0x9203, "BrightnessValue", TT_SRATIONAL, 1, EXIF},
    {0x9204, "ExposureCompensation", TT_SRATIONAL, 1, EXIF},
    {0x9205, "MaxApertureValue", TT_RATIONAL, 1, EXIF},
    {0x9206, "SubjectDistance", TT_RATIONAL, 1, EXIF},
    {0x9207, "MeteringMode", TT_SHORT, 1, EXIF, METERING_MODES},
    {0x9208, "LightSource", TT_SHORT, 1, EXIF, LIGHT_SOURCES},
    {0x9209, "Flash", TT_SHORT, 1, EXIF, FLASH_BITS},
    {0x920A, "FocalLength", TT_RATIONAL, 1, EXIF},
    {0x9214, "SubjectArea", TT_SHORT, 2, EXIF, {}, F::plain, 4},
    {0x927C, "MakerNote"},
    {TAG_USER_COMMENT, "UserComment", TT_UNDEFINED, 0, EXIF, {}, F::comment},
    {0x9290, "SubSecTime", TT_ASCII, 0, EXIF, {}, F::digits},
    {0x9291, "SubSecTimeOriginal", TT_ASCII, 0, EXIF, {}, F::digits},
    {0x9292, "SubSecTimeDigitized", TT_ASCII, 0, EXIF, {}, F::digits},
    {0x9330, "MSPropertySetStorage"},
    {0x9331, "MSDocumentTextPosition"},
    {0x9400, "AmbientTemperature", TT_SRATIONAL, 1, EXIF},
    {0x9401, "Humidity", TT_RATIONAL, 1, EXIF},
    {0x9402, "Pressure", TT_RATIONAL, 1, EXIF},
    {0x9403, "WaterDepth", TT_SRATIONAL, 1, EXIF},
    {0x9404, "Acceleration", TT_RATIONAL, 1, EXIF},
    {0x9405, "CameraElevationAngle", TT_SRATIONAL, 1, EXIF},
    {0x9A00, "XiaomiModel"},
    {TAG_XP_TITLE, "XPTitle", TT_BYTE, 0, IFD0, {}, F::ucs2},
    {0x9C9C, "XPComment", TT_BYTE, 0, IFD0, {}, F::ucs2},
    {0x9C9D, "XPAuthor", TT_BYTE, 0, IFD0, {}, F::ucs2},
    {0x9C9E, "XPKeywords", TT_BYTE, 0, IFD0, {}, F::ucs2},
    {TAG_XP_SUBJECT, "XPSubject", TT_BYTE, 0, IFD0, {}, F::ucs2},
    {0xA000, "FlashpixVersion"},
    {0xA001, "ColorSpace", TT_SHORT, 1, EXIF, COLOR_SPACES},
    {0xA002, "ExifImageWidth", TT_LONG, 1, EXIF},
    {0xA003, "ExifImageHeight", TT_LONG, 1, EXIF},
    {0xA004, "RelatedSoundFile", TT_ASCII, 0, EXIF},
    {0xA005, "InteropOffset"},
    {0xA010, "SamsungRawPointersOffset"},
    {0xA011, "SamsungRawPointersLength"},
    {0xA101, "SamsungRawByteOrder"},
    {0xA102, "SamsungRawUnknown"},
    {0xA20B, "FlashEnergy", TT_RATIONAL, 1, EXIF},
    {0xA20C, "SpatialFrequencyResponse"},
    {0xA20E, "FocalPlaneXResolution", TT_RATIONAL, 1, EXIF},
    {0xA20F, "FocalPlaneYResolution", TT_RATIONAL, 1, EXIF},
    {0xA210, "FocalPlaneResolutionUnit", TT_SHORT, 1, EXIF, V1_3},
    {0xA214, "SubjectLocation", TT_SHORT, 2, EXIF},
    {0xA215, "ExposureIndex", TT_RATIONAL, 1, EXIF},
    {0xA217, "SensingMethod", TT_SHORT, 1, EXIF, SENSING_METHODS},
    {0xA300, "FileSource"},
    {0xA301, "SceneType"},
    {0xA302, "CFAPattern"},
    {0xA401, "CustomRendered", TT_SHORT, 1, EXIF, V0_1},
    {0xA402, "ExposureMode", TT_SHORT, 1, EXIF, V0_2},
    {0xA403, "WhiteBalance", TT_SHORT, 1, EXIF, V0_1},
    {0xA404, "DigitalZoomRatio", TT_RATIONAL, 1, EXIF},
    {0xA405, "FocalLengthIn35mmFormat", TT_SHORT, 1, EXIF},
    {0xA406, "SceneCaptureType", TT_SHORT, 1, EXIF, V0_3},
    {0xA407, "GainControl", TT_SHORT, 1, EXIF, V0_4},
    {0xA408, "Contrast", TT_SHORT, 1, EXIF, V0_2},
    {0xA409, "Saturation", TT_SHORT, 1, EXIF, V0_2},
    {0xA40A, "Sharpness", TT_SHORT, 1, EXIF, V0_2},
    {0xA40B, "DeviceSettingDescription"},
    {0xA40C, "SubjectDistanceRange", TT_SHORT, 1, EXIF, V0_3},
    {0xA420, "ImageUniqueID", TT_ASCII, 0, EXIF},
    {0xA430, "OwnerName", TT_ASCII, 0, EXIF},
    {0xA431, "SerialNumber", TT_ASCII, 0, EXIF},
    {0xA432, "LensInfo", TT_RATIONAL, 4, EXIF},
    {0xA433, "LensMake", TT_ASCII, 0, EXIF},
    {0xA434, "LensModel", TT_ASCII, 0, EXIF},
    {0xA435, "LensSerialNumber", TT_ASCII, 0, EXIF},
    {0xA436, "ImageTitle", TT_ASCII, 0, EXIF},
    {0xA437, "Photographer", TT_ASCII, 0, EXIF},
    {0xA438, "ImageEditor", TT_ASCII, 0, EXIF},
    {0xA439, "CameraFirmware", TT_ASCII, 0, EXIF},
    {0xA43A, "RAWDevelopingSoftware", TT_ASCII, 0, EXIF},
    {0xA43B, "ImageEditingSoftware", TT_ASCII, 0, EXIF},
    {0xA43C, "MetadataEditingSoftware", TT_ASCII, 0, EXIF},
    {0xA460, "CompositeImage", TT_SHORT, 1, EXIF, V0_3},
    {0xA461, "CompositeImageCount", TT_SHORT, 2, EXIF},
    {0xA462, "CompositeImageExposureTimes"},
    {0xA500, "Gamma", TT_RATIONAL, 1, EXIF},
    {0xC4A5, "PrintIM"},
    {0xC612, "DNGVersion"},
    {0xC613, "DNGBackwardVersion"},
    {0xC614, "UniqueCameraModel"},
    {0xC615, "LocalizedCameraModel"},
    {0xC616, "CFAPlaneColor"},
    {0xC617, "CFALayout"},
    {0xC618, "LinearizationTable"},
    {0xC619, "BlackLevelRepeatDim"},
    {0xC61A, "BlackLevel"},
    {0xC61B, "BlackLevelDeltaH"},
    {0xC61C, "BlackLevelDeltaV"},
    {0xC61D, "WhiteLevel"},
    {0xC61E, "DefaultScale"},
    {0xC61F, "DefaultCropOrigin"},
    {0xC620, "DefaultCropSize"},
    {0xC621, "ColorMatrix1"},
    {0xC622, "ColorMatrix2"},
    {0xC623, "CameraCalibration1"},
    {0xC624, "CameraCalibration2"},
    {0xC625, "ReductionMatrix1"},
    {0xC626, "ReductionMatrix2"},
    {0xC627, "AnalogBalance"},
    {0xC628, "AsShotNeutral"},
    {0xC629, "AsShotWhiteXY"},
    {0xC62A, "BaselineExposure"},
    {0xC62B, "BaselineNoise"},
    {0xC62C, "BaselineSharpness"},
    {0xC62D, "BayerGreenSplit"},
    {0xC62E, "LinearResponseLimit"},
    {0xC62F, "CameraSerialNumber"},
    {0xC630, "DNGLensInfo"},
    {0xC631, "ChromaBlurRadius"},
    {0xC632, "AntiAliasStrength"},
    {0xC633, "ShadowScale"},
    {0xC635, "MakerNoteSafety"},
    {0xC65A, "CalibrationIlluminant1"},
    {0xC65B, "CalibrationIlluminant2"},
    {0xC65C, "BestQualityScale"},
    {0xC65D, "RawDataUniqueID"},
    {0xC68B, "OriginalRawFileName"},
    {0xC68C, "OriginalRawFileData"},
    {0xC68D, "ActiveArea"},
    {0xC68E, "MaskedAreas"},
    {0xC68F, "AsShotICCProfile"},
    {0xC690, "AsShotPreProfileMatrix"},
    {0xC691, "CurrentICCProfile"},
    {0xC692, "CurrentPreProfileMatrix"},
    {0xC6BF, "ColorimetricReference"},
    {0xC6F3, "CameraCalibrationSig"},
    {0xC6F4, "ProfileCalibrationSig"},
    {0xC6F5, "ProfileIFD"},
    {0xC6F6, "AsShotProfileName"},
    {0xC6F7, "NoiseReductionApplied"},
    {0xC6F8, "ProfileName"},
    {0xC6F9, "ProfileHueSatMapDims"},
    {0xC6FA, "ProfileHueSatMapData1", TT_FLOAT, 0, IFD0},
    {0xC6FB, "ProfileHueSatMapData2", TT_FLOAT, 0, IFD0},
    {0xC6FC, "ProfileToneCurve", TT_FLOAT, 0, IFD0},
    {0xC6FD, "ProfileEmbedPolicy"},
    {0xC6FE, "ProfileCopyright"},
    {0xC714, "ForwardMatrix1"},
    {0xC715, "ForwardMatrix2"},
    {0xC716, "PreviewApplicationName"},
    {0xC717, "PreviewApplicationVersion"},
    {0xC718, "PreviewSettingsName"},
    {0xC719, "PreviewSettingsDigest"},
    {0xC71A, "PreviewColorSpace"},
    {0xC71B, "PreviewDateTime"},
    {0xC71C, "RawImageDigest"},
    {0xC71D, "OriginalRawFileDigest"},
    {0xC725, "ProfileLookTableDims"},
    {0xC726, "ProfileLookTableData", TT_FLOAT, 0, IFD0},
    {0xCD41, "JUMBF"},
    {0xCEA1, "SEAL"},
    {0xEA1D, "OffsetSchema", TT_SLONG, 1, EXIF},
    {0xFDE8, "OwnerName"},
    {0xFDE9, "SerialNumber"},
    {0xFDEA, "Lens"},
    {0xFE00, "KDC_IFD"},
    {0xFE4C, "RawFile"},
    {0xFE4D, "Converter"},
    {0xFE4E, "WhiteBalance"},
    {0xFE51, "Exposure"},
    {0xFE52, "Shadows"},
    {0xFE53, "Brightness"},
    {0xFE54, "Contrast"},
    {0xFE55, "Saturation"},
    {0xFE56, "Sharpness"},
    {0xFE57, "Smoothness"},
    {0xFE58, "MoireFilter"},
};

// Tags of the GPS directory, 0x0000 to 0x001F, each with the type, count
// and values EXIF gives it.
constexpr TagRow GPS_TAGS[] = {
    {TAG_GPS_VERSION_ID, "GPSVersionID", TT_BYTE, 4, GPS, {}, F::version},
    {TAG_GPS_LATITUDE_REF, "GPSLatitudeRef", TT_ASCII, 2, GPS, NORTH_SOUTH},
    {TAG_GPS_LATITUDE, "GPSLatitude", TT_RATIONAL, 3, GPS, {}, F::latitude},
    {TAG_GPS_LONGITUDE_REF, "GPSLongitudeRef", TT_ASCII, 2, GPS, EAST_WEST},
    {TAG_GPS_LONGITUDE, "GPSLongitude", TT_RATIONAL, 3, GPS, {}, F::longitude},
    {TAG_GPS_ALTITUDE_REF, "GPSAltitudeRef", TT_BYTE, 1, GPS, V0_1},
    {TAG_GPS_ALTITUDE, "GPSAltitude", TT_RATIONAL, 1, GPS},
    {0x0007, "GPSTimeStamp", TT_RATIONAL, 3, GPS, {}, F::time_of_day},
    {0x0008, "GPSSatellites", TT_ASCII, 0, GPS},
    {0x0009, "GPSStatus", TT_ASCII, 2, GPS, GPS_STATUS},
    {0x000A, "GPSMeasureMode", TT_ASCII, 2, GPS, MEASURE_MODES},
    {0x000B, "GPSDOP", TT_RATIONAL, 1, GPS},
    {0x000C, "GPSSpeedRef", TT_ASCII, 2, GPS, SPEED_UNITS},
    {0x000D, "GPSSpeed", TT_RATIONAL, 1, GPS},
    {0x000E, "GPSTrackRef", TT_ASCII, 2, GPS, TRUE_MAGNETIC},
    {0x000F, "GPSTrack", TT_RATIONAL, 1, GPS, BEARING},
    {0x0010, "GPSImgDirectionRef", TT_ASCII, 2, GPS, TRUE_MAGNETIC},
    {0x0011, "GPSImgDirection", TT_RATIONAL, 1, GPS, BEARING},
    {0x0012, "GPSMapDatum", TT_ASCII, 0, GPS},
    {0x0013, "GPSDestLatitudeRef", TT_ASCII, 2, GPS, NORTH_SOUTH},
    {0x0014, "GPSDestLatitude", TT_RATIONAL, 3, GPS, {}, F::latitude},
    {0x0015, "GPSDestLongitudeRef", TT_ASCII, 2, GPS, EAST_WEST},
    {0x0016, "GPSDestLongitude", TT_RATIONAL, 3, GPS, {}, F::longitude},
    {0x0017, "GPSDestBearingRef", TT_ASCII, 2, GPS, TRUE_MAGNETIC},
    {0x0018, "GPSDestBearing", TT_RATIONAL, 1, GPS, BEARING},
    {0x0019, "GPSDestDistanceRef", TT_ASCII, 2, GPS, SPEED_UNITS},
    {0x001A, "GPSDestDistance", TT_RATIONAL, 1, GPS},
    {0x001B, "GPSProcessingMethod", TT_UNDEFINED, 0, GPS, {}, F::coded_ascii},
    {0x001C, "GPSAreaInformation", TT_UNDEFINED, 0, GPS, {}, F::coded_ascii},
    {0x001D, "GPSDateStamp", TT_ASCII, 11, GPS, {}, F::date},
    {0x001E, "GPSDifferential", TT_SHORT, 1, GPS, V0_1},
    {0x001F, "GPSHPositioningError", TT_RATIONAL, 1, GPS},
};

// Degrees of latitude and longitude by their definition; the altitude is
// our own bound, far beyond any photograph taken on or above the ground.
// The reference takes only its value's sign.
constexpr GpsKeyRow GPS_KEYS[GPS_KEY_COUNT] = {
    {"GPS:latitude", 90, "decimal degrees, negative south: GPSLatitudeRef and GPSLatitude"},
    {"GPS:longitude", 180, "decimal degrees, negative west: GPSLongitudeRef and GPSLongitude"},
    {"GPS:altitude", 40000, "metres, negative below sea level: GPSAltitudeRef and GPSAltitude"},
    {"GPS:altitude_ref", std::numeric_limits<double>::max(),
     "GPSAltitudeRef alone: below sea level when negative"},
};

// IIM datasets of the application record (2) and the pre-object
// descriptor record (3); the envelope record (1) is not named. Repeatable
// are the datasets IIM marks so (R): lists such as keywords and bylines.
constexpr IptcRow IPTC_TAGS[] = {
    {2, 0, "ApplicationRecordVersion"},
    {2, 3, "ObjectTypeReference"},
    {2, 4, "ObjectAttributeReference", true},
    {2, 5, "ObjectName"},
    {2, 7, "EditStatus"},
    {2, 8, "EditorialUpdate"},
    {2, 10, "Urgency"},
    {2, 12, "SubjectReference", true},
    {2, 15, "Category"},
    {2, 20, "SupplementalCategories", true},
    {2, 22, "FixtureIdentifier"},
    {2, 25, "Keywords", true},
    {2, 26, "ContentLocationCode", true},
    {2, 27, "ContentLocationName", true},
    {2, 30, "ReleaseDate"},
    {2, 35, "ReleaseTime"},
    {2, 37, "ExpirationDate"},
    {2, 38, "ExpirationTime"},
    {2, 40, "SpecialInstructions"},
    {2, 42, "ActionAdvised"},
    {2, 45, "ReferenceService", true},
    {2, 47, "ReferenceDate", true},
    {2, 50, "ReferenceNumber", true},
    {2, 55, "DateCreated"},
    {2, 60, "TimeCreated"},
    {2, 62, "DigitalCreationDate"},
    {2, 63, "DigitalCreationTime"},
    {2, 65, "OriginatingProgram"},
    {2, 70, "ProgramVersion"},
    {2, 75, "ObjectCycle"},
    {2, 80, "By-line", true},
    {2, 85, "By-lineTitle", true},
    {2, 90, "City"},
    {2, 92, "Sub-location"},
    {2, 95, "Province-State"},
    {2, 100, "Country-PrimaryLocationCode"},
    {2, 101, "Country-PrimaryLocationName"},
    {2, 103, "OriginalTransmissionReference"},
    {2, 105, "Headline"},
    {2, 110, "Credit"},
    {2, 115, "Source"},
    {2, 116, "CopyrightNotice"},
    {2, 118, "Contact", true},
    {2, 120, "Caption-Abstract"},
    {2, 121, "LocalCaption"},
    {2, 122, "Writer-Editor", true},
    {2, 125, "RasterizedCaption"},
    {2, 130, "ImageType"},
    {2, 131, "ImageOrientation"},
    {2, 135, "LanguageIdentifier"},
    {2, 150, "AudioType"},
    {2, 151, "AudioSamplingRate"},
    {2, 152, "AudioSamplingResolution"},
    {2, 153, "AudioDuration"},
    {2, 154, "AudioOutcue"},
    {2, 184, "JobID"},
    {2, 185, "MasterDocumentID"},
    {2, 186, "ShortDocumentID"},
    {2, 187, "UniqueDocumentID"},
    {2, 188, "OwnerID"},
    {2, 200, "ObjectPreviewFileFormat"},
    {2, 201, "ObjectPreviewFileVersion"},
    {2, 202, "ObjectPreviewData"},
    {2, 221, "Prefs"},
    {2, 225, "ClassifyState"},
    {2, 228, "SimilarityIndex"},
    {2, 230, "DocumentNotes"},
    {2, 231, "DocumentHistory"},
    {2, 232, "ExifCameraInfo"},
    {3, 0, "NewsPhotoVersion"},
    {3, 10, "IPTCPictureNumber"},
    {3, 20, "IPTCImageWidth"},
    {3, 30, "IPTCImageHeight"},
    {3, 40, "IPTCPixelWidth"},
    {3, 50, "IPTCPixelHeight"},
    {3, 55, "SupplementalType"},
    {3, 60, "ColorRepresentation"},
    {3, 64, "InterchangeColorSpace"},
    {3, 65, "ColorSequence"},
    {3, 66, "ICC_Profile"},
    {3, 70, "ColorCalibrationMatrix"},
    {3, 80, "LookupTable"},
    {3, 84, "NumIndexEntries"},
    {3, 85, "ColorPalette"},
    {3, 86, "IPTCBitsPerSample"},
    {3, 90, "SampleStructure"},
    {3, 100, "ScanningDirection"},
    {3, 102, "IPTCImageRotation"},
    {3, 110, "DataCompressionMethod"},
    {3, 120, "QuantizationMethod"},
    {3, 125, "EndPoints"},
    {3, 130, "ExcursionTolerance"},
    {3, 135, "BitsPerComponent"},
    {3, 140, "MaximumDensityRange"},
    {3, 145, "GammaCompensatedValue"},
};

// A redeclared bound that disagrees with the declaration fails to compile;
// these also catch an edit that drops a row.
static_assert(sizeof EXIF_TAGS / sizeof *EXIF_TAGS == EXIF_TAG_COUNT);
// The GPS ids run from 0x0000 to 0x001F without a gap, so 32 rows cover them and each row number
// equals its id.
static_assert(sizeof GPS_TAGS / sizeof *GPS_TAGS == GPS_TAG_COUNT);
// IPTC_TAG_COUNT is also the "not found" result that iptc_tag_name tests for, so the count and the
// table have to change together.
static_assert(sizeof IPTC_TAGS / sizeof *IPTC_TAGS == IPTC_TAG_COUNT);

namespace {

// Tag names go into reports as they are, unescaped.
template <class Row, std::size_t N>
constexpr bool names_plain(const Row (&rows)[N]) {
    // The two range tests together refuse bytes above 0x7E whether char is signed or not: where it
    // is signed, 0xE9 is negative and falls under 0x20; where it is unsigned, it is above 0x7E. An
    // empty name passes, as the inner loop then has nothing to test.
    for (const Row &row : rows)
        for (const char *c = row.name; *c; c++)
            if (*c < 0x20 || *c > 0x7E || *c == '"' || *c == '\\') return false;
    // Reached only when no byte of any name was refused.
    return true;
}
// Checked by the compiler, so a new row whose name holds a quote, a backslash or a non-ASCII
// letter stops the build instead of producing broken JSON in a report.
static_assert(names_plain(EXIF_TAGS) && names_plain(GPS_TAGS) && names_plain(IPTC_TAGS));

// The keys of a table's rows in table order: the tag id, or for IPTC
// record << 8 | dataset. A report looks up every entry it renders.
template <class Row, std::size_t N, class Key>
constexpr std::array<uint16_t, N> keys_of(const Row (&rows)[N], Key key) {
    // The keys are copied into an array of their own so that a search steps over 2-byte numbers
    // and not whole rows: a full run of 16 keys takes 32 bytes, less than two rows of TagRow on a
    // 64-bit platform.
    std::array<uint16_t, N> keys{};
    // Position i in the result stands for row i of the table. Every lookup depends on this, since
    // the position of a key is used directly as the row number.
    for (std::size_t i = 0; i < N; i++) keys[i] = key(rows[i]);
    return keys;
}
// Used for both the EXIF and the GPS table, whose rows share one type.
constexpr auto tag_key = [](const TagRow &row) { return row.id; };
// Keywords, record 2 and dataset 25, becomes 2 << 8 | 25 = 537 (0x0219). The cast keeps 16 bits
// and loses nothing as long as both numbers fit a byte, which iptc_numbers_are_bytes proves for
// the table.
constexpr auto iptc_key = [](const IptcRow &row) { return static_cast<uint16_t>(row.record << 8 | row.dataset); };
// Built from the table itself, so a row added to EXIF_TAGS appears here, in the run index and in
// the name order without further edits; only EXIF_TAG_COUNT has to follow.
constexpr auto EXIF_IDS = keys_of(EXIF_TAGS, tag_key);
constexpr auto GPS_IDS = keys_of(GPS_TAGS, tag_key);
constexpr auto IPTC_KEYS = keys_of(IPTC_TAGS, iptc_key);

// The test is strict: two equal neighbours fail as well as a step down, so passing it also proves
// that no id has two rows. A duplicate would otherwise go unnoticed, because find stops at the
// first match and the second row could never be reached by id.
template <std::size_t N>
constexpr bool ascending(const std::array<uint16_t, N> &keys) {
    // Starts at 1 because each key is compared with the one before it; a table of one row passes
    // without a comparison.
    for (std::size_t i = 1; i < N; i++)
        if (keys[i - 1] >= keys[i]) return false;
    return true;
}
// Without this rule two datasets could share one key: record 2 with dataset 256 gives 0x200 |
// 0x100 = 0x300, which is also record 3, dataset 0. The ascending test alone would not show that
// the key was ambiguous.
constexpr bool iptc_numbers_are_bytes() {
    for (const IptcRow &row : IPTC_TAGS)
        if (row.record > 0xFF || row.dataset > 0xFF) return false;
    return true;
}
// The tables are in key order, which the lookups rely on.
static_assert(ascending(EXIF_IDS) && ascending(GPS_IDS) && iptc_numbers_are_bytes() && ascending(IPTC_KEYS));

// Keys fall into runs of 16 (key >> 4); for each run, the first row whose
// key lies in it or beyond. A lookup then compares at most the keys of one
// run, where a binary search over the rows takes nine steps.
constexpr std::size_t RUN_BITS = 4;
// 0xFFFF >> 4 is 4095, so there are 4096 runs, enough for every 16-bit key. Any id read from a
// file therefore has a run, and find needs no range check of its own.
constexpr std::size_t RUNS = (0xFFFF >> RUN_BITS) + 1;

// Lookup of a 16-bit key in a sorted table. The constructor records where each run of keys starts,
// and find scans from there to the start of the next run. Its size hardly depends on the table:
// first takes 4097 entries of 2 bytes, about 8 KB for each of the three indexes, traded for a
// short scan per lookup.
template <std::size_t N>
struct KeyIndex {
    // A copy of the keys, in table order and strictly ascending. The constructor does not check
    // the order; the static_assert on ascending above does.
    std::array<uint16_t, N> keys;
    // One entry more than there are runs: find reads first[run + 1] to learn where a run ends, and
    // for the last run, 4095, that is first[4096].
    std::array<uint16_t, RUNS + 1> first;
    constexpr explicit KeyIndex(const std::array<uint16_t, N> &k) : keys(k), first{} {
        // The entries of first go up to N itself, the position after the last row, so N has to fit
        // in 16 bits.
        static_assert(N < UINT16_MAX);
        // r only moves forward over the whole construction, since keys and runs both ascend. The
        // work is one step per run plus one per key, which keeps it cheap for the compiler.
        std::size_t r = 0;
        // Goes up to and including RUNS to fill the closing entry. No key has a run of 4096 or
        // more, so at that step r has passed every key and the entry becomes N.
        for (std::size_t run = 0; run <= RUNS; run++) {
            while (r < N && (keys[r] >> RUN_BITS) < run) r++;
            // For the EXIF table, which starts with 0x0001, 0x00FE, 0x00FF and 0x0100, first[0] is
            // 0, first[1] to first[15] are 1, and first[16] is 3. A run without keys gets the same
            // start as the run after it, and so comes out empty.
            first[run] = static_cast<uint16_t>(r);
        }
    }
    // The row whose key is `key`, or N.
    std::size_t find(uint16_t key) const {
        // The key's upper 12 bits, 0 to 4095, so both first[run] and first[run + 1] lie inside the
        // array.
        std::size_t run = key >> RUN_BITS;
        // For GPS tag 0x0012 the run is 1, first[1] is 16 and first[2] is 32, so the scan covers
        // rows 16 to 31 and returns 18. For 0x0500 both ends are 32 and the loop does not run at
        // all.
        for (std::size_t i = first[run]; i < first[run + 1]; i++)
            if (keys[i] == key) return i;
        // N is no valid row, so a caller has to compare the result with the table's size before it
        // indexes with it, as row_by_id and iptc_tag_name do.
        return N;
    }
};
// These indexes are constants computed by the compiler. Nothing is built at start-up and nothing
// is written later, so lookups work during static initialisation and from several threads without
// a lock.
constexpr KeyIndex EXIF_INDEX{EXIF_IDS};
constexpr KeyIndex GPS_INDEX{GPS_IDS};
constexpr KeyIndex IPTC_INDEX{IPTC_KEYS};

// The index has to be the one built from the same rows, since its result is used as a row number.
// Sharing N between both parameters makes the compiler refuse a mix-up of the EXIF table with the
// GPS index, as 278 and 32 differ.
template <std::size_t N>
const TagRow *row_by_id(const TagRow (&rows)[N], const KeyIndex<N> &index, uint16_t id) {
    std::size_t i = index.find(id);
    // The pointer goes into a constant table: it stays valid for the whole run of the program, and
    // the caller does not free it.
    return i < N ? &rows[i] : nullptr;
}

}  // namespace

// Ids are unique in the table, so there is at most one match. Tags of the GPS directory have to go
// through gps_tag_row instead, because the two number ranges overlap.
const TagRow *exif_tag_row(uint16_t id) { return row_by_id(EXIF_TAGS, EXIF_INDEX, id); }
// A name does not identify the id it came from: 0xA430 and 0xFDE8 both give "OwnerName". Code that
// needs the exact tag has to keep the number.
const char *exif_tag_name(uint16_t id) {
    const TagRow *row = exif_tag_row(id);
    // Null marks an id without a row, which is normal for private or newer tags, so callers need
    // an answer of their own for it.
    return row ? row->name : nullptr;
}
// Separate from the EXIF lookup because the same number means different things in the two
// directories: 0x0001 is GPSLatitudeRef here and InteropIndex in EXIF_TAGS.
const TagRow *gps_tag_row(uint16_t id) { return row_by_id(GPS_TAGS, GPS_INDEX, id); }
const char *gps_tag_name(uint16_t id) {
    const TagRow *row = gps_tag_row(id);
    return row ? row->name : nullptr;
}

// Takes 32-bit numbers and answers null for a pair that is not in the table, such as any dataset
// of the envelope record 1.
const char *iptc_tag_name(uint32_t record, uint32_t dataset) {
    // Has to come before the cast below. Record 258 with dataset 0 would give 0x10200, be cut to
    // 0x0200, and wrongly return the name of record 2, dataset 0.
    if (record > 0xFF || dataset > 0xFF) return nullptr;
    std::size_t i = IPTC_INDEX.find(static_cast<uint16_t>(record << 8 | dataset));
    // find returns the table's size for an unknown key, which this test turns into null.
    return i < IPTC_TAG_COUNT ? IPTC_TAGS[i].name : nullptr;
}

namespace {

// The row numbers of a table in name order (name_cmp), rows of one name in
// table order. An insertion sort: stable, and run by the compiler.
template <class Row, std::size_t N>
constexpr std::array<uint16_t, N> name_order(const Row (&rows)[N]) {
    // The array holds row numbers, the largest being N - 1, so they fit in 16 bits.
    static_assert(N <= UINT16_MAX);
    std::array<uint16_t, N> order{};
    // Before each step the first i entries are already the rows 0 to i - 1 in name order; the step
    // inserts row i among them.
    for (std::size_t i = 0; i < N; i++) {
        std::size_t j = i;
        // Shifts every larger name up by one place. The test is strictly greater, so a row stops
        // behind an earlier row of the same name; with >= the vendor's WhiteBalance at 0xFE4E
        // would come before the standard one at 0xA403, and queries by name would prefer the wrong
        // tag.
        for (; j > 0 && name_cmp(rows[order[j - 1]].name, rows[i].name) > 0; j--) order[j] = order[j - 1];
        // With the first three EXIF rows, InteropIndex, SubfileType and OldSubfileType, the order
        // goes from {0} to {0, 1}, and then row 2 moves in front of row 1, giving {0, 2, 1}.
        order[j] = static_cast<uint16_t>(i);
    }
    return order;
}

// The sort needs at most 278 * 277 / 2 = 38503 comparisons, all made while compiling. Compilers
// limit the steps of a constant evaluation, so a much larger table could run into that limit.
constexpr auto EXIF_BY_NAME = name_order(EXIF_TAGS);
constexpr auto IPTC_BY_NAME = name_order(IPTC_TAGS);

// Finds all rows of a name through the table's name order. Here, too, order has to belong to rows.
// The result lists row numbers, not tag ids, and is a view into order, so order has to outlive it;
// the callers pass arrays of static duration.
template <class Row, std::size_t N>
std::span<const uint16_t> rows_named(const Row (&rows)[N], const std::array<uint16_t, N> &order,
                                     const char *name) {
    // lower_bound needs the order sorted by the very comparison used here, so this has to stay
    // name_cmp, as in name_order. A different comparison could miss names that are present.
    auto below = [&](uint16_t row, const char *n) { return name_cmp(rows[row].name, n) < 0; };
    // The first row whose name is not below the one asked for. It may be the end, or a row with a
    // larger name when there is no match.
    auto first = std::lower_bound(order.begin(), order.end(), name, below);
    // Walks on over equal names, at most two in the EXIF table. When the first row does not match,
    // last stays equal to first and the span is empty. name_eq has to agree with a name_cmp of 0,
    // or the walk would stop early.
    auto last = first;
    while (last != order.end() && name_eq(rows[*last].name, name)) last++;
    // For "WhiteBalance" the span holds two row numbers, that of 0xA403 and then that of 0xFE4E.
    return {first, last};
}

}  // namespace

// An empty span means that no row has the name; exif_alias_row is a separate lookup that this one
// does not fall back to. Each number is to be used as EXIF_TAGS[number].
std::span<const uint16_t> exif_rows_named(const char *name) { return rows_named(EXIF_TAGS, EXIF_BY_NAME, name); }

namespace {

// Appends to a NUL-terminated text of cap bytes, cutting what does not fit.
struct Text {
    // The buffer belongs to the caller and has to outlive this object, which only writes into it.
    char *out;
    // len counts the characters kept, without the NUL, and stays below cap. A text that was cut
    // therefore reports its cut length, not the length it would have needed.
    std::size_t cap, len = 0;
    void put(const char *s) {
        // The + 1 keeps a byte free for the NUL. With cap 4, "any" just fits, as three characters
        // and the NUL; of "10-20" only "10-" is kept. Later calls on a full buffer add nothing.
        for (; *s && len + 1 < cap; s++) out[len++] = *s;
        out[len] = 0;
    }
    // Goes through a buffer of its own and then put, so a number that does not fit is cut like any
    // other text.
    void number(double v) {
        char n[32];
        // Nine digits, as for a FLOAT value, are enough for the bounds and counts in the tables
        // and hide the rounding of their binary form: 359.99 is printed as that and not with a
        // tail of further digits.
        format_double(n, sizeof n, v, false, 9);
        put(n);
    }
};

// What help and error messages say about a value's form. The switch has no default, so a compiler
// that warns of unhandled enumerators points here when a form is added.
const char *form_text(ValueForm form) {
    switch (form) {
        // Empty, so that a plain row's text consists of its allowed ranges alone, or of nothing
        // when it has none.
        case ValueForm::plain: return "";
        case ValueForm::date_time: return "YYYY:MM:DD HH:MM:SS";
        case ValueForm::date: return "YYYY:MM:DD";
        case ValueForm::offset_time: return "+HH:MM or -HH:MM";
        case ValueForm::digits: return "decimal digits";
        case ValueForm::ucs2: return "UTF-8 text, stored as UCS-2";
        case ValueForm::comment: return "text, stored as ASCII or UNICODE";
        case ValueForm::coded_ascii: return "ASCII text";
        case ValueForm::time_of_day: return "HH:MM:SS, UTC";
        case ValueForm::version: return "0-255 each (2.3.0.0)";
        case ValueForm::latitude: return "degrees minutes seconds, at most 90 degrees";
        case ValueForm::longitude: return "degrees minutes seconds, at most 180 degrees";
    }
    // Reached only by a number that is none of the enumerators; it keeps the function from ending
    // without a value.
    return "";
}

}  // namespace

// The text is the row's form followed by its ranges. No separator stands between the two because
// no row in the tables has both: each row with a form other than plain has an empty allowed list.
// A row with both would need one added here.
std::size_t tag_values_text(const TagRow &row, char *out, std::size_t cap) {
    Text t{out, cap};
    if (cap) out[0] = 0;
    t.put(form_text(row.form));
    std::size_t n = row.allowed.size();
    for (std::size_t i = 0; i < n; i++) {
        const ValueRange &r = row.allowed[i];
        // A comma before each range but the last, and "or" before the last. Three ranges give "K,
        // M or N", two give "N or S", and a single range gets no separator.
        if (i) t.put(i + 1 == n ? " or " : ", ");
        if (row.type == TT_ASCII) {  // letters
            // Spells a range of codes out letter by letter, so GPSMeasureMode, a single range from
            // '2' to '3', reads "2 or 3" and not "2-3". Counting in a double is exact for such
            // small whole numbers.
            for (double c = r.lo; c <= r.hi; c++) {
                const char letter[2] = {static_cast<char>(c), 0};
                // The same joining as for whole ranges, but inside one of them; for a range of one
                // letter c equals r.lo and nothing is put.
                if (c > r.lo) t.put(c == r.hi ? " or " : ", ");
                t.put(letter);
            }
            continue;
        }
        t.number(r.lo);
        // A range of one number is printed once: {255, 255} gives "255", not "255-255".
        if (r.hi == r.lo) continue;
        // A negative lower bound would read badly with a dash, "-12-14" for the time zone hours,
        // so that row reads "-12 to 14".
        t.put(r.lo < 0 ? " to " : "-");
        t.number(r.hi);
    }
    return t.len;
}

// For ASCII rows the number includes the closing NUL, so ModifyDate gives "20" for its 19
// characters and GPSLatitudeRef gives "2" for its one letter.
std::size_t tag_count_text(const TagRow &row, char *out, std::size_t cap) {
    Text t{out, cap};
    if (cap) out[0] = 0;
    // Count 0 in a row means any number of values, so it is written as a word; printed as a number
    // it would read as none.
    if (!row.count) {
        t.put("any");
        return t.len;
    }
    t.number(row.count);
    // count_max is 0 in rows with one fixed count, so those skip this part. SubjectArea, with 2
    // and 4, gives "2-4", and TimeZoneOffset gives "1-2".
    if (row.count_max > row.count) {
        t.put("-");
        t.number(row.count_max);
    }
    return t.len;
}

// Other names of IFD0 tags, known to every caller: the TIFF name of
// ModifyDate, and the Windows title that Explorer shows as Title.
constexpr TagAlias EXIF_ALIASES[EXIF_ALIAS_COUNT] = {{"DateTime", TAG_DATE_TIME}, {"Title", TAG_XP_TITLE}};

// The row returned is the tag's own, so its name is "ModifyDate" when "DateTime" was asked for; a
// caller that reports the name back to the user has to keep the one it was given.
const TagRow *exif_alias_row(const char *name) {
    // With two aliases a plain walk is enough. Both tags have a row in EXIF_TAGS, so null means
    // only that the name is no alias.
    for (const TagAlias &a : EXIF_ALIASES)
        if (name_eq(name, a.name)) return exif_tag_row(a.tag);
    return nullptr;
}

const IptcRow *iptc_find(const char *name) {
    // Checked here because rows_named passes the name straight on to name_cmp.
    if (!name) return nullptr;
    std::span<const uint16_t> rows = rows_named(IPTC_TAGS, IPTC_BY_NAME, name);
    // front() on an empty span is undefined, hence the test first. Should two rows ever share a
    // name, the one with the lower record and dataset is returned, as name_order keeps equal names
    // in table order.
    return rows.empty() ? nullptr : &IPTC_TAGS[rows.front()];
}

}  // namespace ravelin
