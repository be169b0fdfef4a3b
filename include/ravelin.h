/*
 * ravelin: read and write the metadata of still images (EXIF, IPTC IIM, XMP
 * and PNG text in JPEG, PNG, BMP, WebP, TIFF and DNG files; HEIF and AVIF
 * files are read only).
 *
 * Conventions shared by every function:
 *
 * - Contexts. Every function comes in two forms: ravelin_NAME, which works
 *   on the library's one default context, and ravelin_ctx_NAME, which works
 *   on a context the caller made with ravelin_ctx_new(). A context holds
 *   the file being worked on, the result and error texts and the options.
 *   Calls on different contexts may run at the same time on different
 *   threads; one context (the default one included) takes one call at a
 *   time: guard it with your own lock if several threads share it.
 *   Memory follows the work: a context's file buffer grows to the largest
 *   file it has held (up to RAVELIN_ARENA_BYTES, mapped only as far as the
 *   file is read) and stays until ravelin_cleanup / ravelin_ctx_cleanup /
 *   ravelin_ctx_free; loading the library reserves no large memory.
 * - Paths are NUL-terminated and handed to the system as they are.
 * - Input files are read by the loader, which takes regular files only: a
 *   directory, FIFO or device is refused at once, without waiting for data.
 *   Its message when a file cannot be read is "cannot read <path>[: <reason>]":
 *   the system's reason follows the colon when there is one ("cannot read
 *   a.jpg: No such file or directory", "...: Is a directory"); an empty
 *   file, a file that shrank while it was read, or an input that is not a
 *   regular file gives the text without a reason.
 * - Text results are owned by the context. Functions that return text
 *   never return NULL; the text stays valid until the next call on the same
 *   context (or its ravelin_ctx_free). The default context's result text
 *   is always the same static buffer, valid for the life of the loaded
 *   library, its contents changed by the next text-returning call. Copy
 *   what you need before calling again. Never free it.
 * - Failure: text-returning functions return the empty text, writing
 *   functions return 0, ravelin_last_error() says why and
 *   ravelin_last_error_code() gives its RAVELIN_E_* code (see "errors"
 *   below). An empty text with an empty error text (code 0) means
 *   "nothing found", not a failure.
 * - Nothing is printed, nothing aborts, no exception leaves the library.
 */
#ifndef RAVELIN_H
#define RAVELIN_H

#include <stddef.h>
#include <stdint.h>

#include "ravelin_version.h"

#if defined(RAVELIN_BUILDING)
#define RAVELIN_API __attribute__((visibility("default")))
#else
#define RAVELIN_API
#endif

/* ---- limits: the sizes the conventions above describe ---- */

/* Largest input file, in bytes. */
#define RAVELIN_ARENA_BYTES (256u * 1024u * 1024u)
/* The result text, its NUL included: no report is longer. */
#define RAVELIN_RESULT_BYTES (1024u * 1024u)
/* The error text, its NUL included. */
#define RAVELIN_ERROR_BYTES 512u
/* A ravelin_get answer, its NUL included. */
#define RAVELIN_VALUE_BYTES 4096u
/* Queries one ravelin_get_many call answers: the result text holds that many
 * answers of the largest size. */
#define RAVELIN_GET_MANY_MAX (RAVELIN_RESULT_BYTES / RAVELIN_VALUE_BYTES)
/* A JPEG marker segment's length field counts itself and its payload, so an
 * EXIF block, IPTC data or XMP packet must fit in this many bytes less the
 * field and its signature. */
#define RAVELIN_JPEG_SEGMENT_BYTES 65535u
/* The writers' temporary beside an output NAME is "." NAME (cut to fit a
 * file name) RAVELIN_TEMP_MARK and RAVELIN_TEMP_SUFFIX_LEN letters and
 * digits: ".photo.jpg.ravelin-a8Zq0c". One that a killed process left
 * behind is no photo of the collection; walks over files pass it by. */
#define RAVELIN_TEMP_MARK ".ravelin-"
#define RAVELIN_TEMP_SUFFIX_LEN 6u

#ifdef __cplusplus
extern "C" {
#endif

/* ---- library state: the default context ---- */

/* Empties the default context's result and error texts. Returns 1, always.
 * Optional: the default context is ready when the library is loaded.
 * Allocates nothing. */
RAVELIN_API int32_t ravelin_init(void);

/* Forgets the default context's file, returning its buffer to the system,
 * and empties its result and error texts. Its options stay; its result and
 * error texts stay where they are. */
RAVELIN_API void ravelin_cleanup(void);

/* The text of the most recent failure on the default context that no later
 * successful step has cleared, at most 511 characters; empty when there is
 * none. Never NULL; static storage of the library, overwritten by the next
 * failure. */
RAVELIN_API const char *ravelin_last_error(void);

/* The RAVELIN_E_* code of that failure: 0 exactly when the error text is
 * empty. */
RAVELIN_API int32_t ravelin_last_error_code(void);

/* ---- errors ----
 *
 * Each failure sets a code and its text together. The codes, and the
 * messages (described with each function) that carry them: */
/* "cannot read <path>: No such file or directory" (or "Not a directory"). */
#define RAVELIN_E_NOT_FOUND 1
/* "cannot read <path>: Permission denied" (or "Operation not permitted"). */
#define RAVELIN_E_PERMISSION 2
/* "cannot read <path>: Is a directory", and "cannot read <path>" for a
 * FIFO, device or other input that is not a regular file. */
#define RAVELIN_E_NOT_REGULAR 3
/* Any other "cannot read <path>[: <reason>]" (an empty file, one that
 * shrank, an I/O error, "cannot read <memory>" for a length of 0). */
#define RAVELIN_E_READ 4
/* "cannot write <path>: <reason>". */
#define RAVELIN_E_WRITE 5
/* "corrupt JPEG: <path>", "corrupt PNG: <path>", "tables among stray
 * bytes, cannot keep the image data: <path>", "the image data could not be
 * kept: <path>", "cannot remove GPS from the images after the primary one:
 * <path>". */
#define RAVELIN_E_CORRUPT 6
/* "unsupported image format: <path>", "unsupported format: <NAME>: <path>",
 * "unsupported output format: <path>", "<op>: <NAME> has no metadata
 * support". */
#define RAVELIN_E_UNSUPPORTED 7
/* "cannot decode image (<reason>)" (the pixel limit and the scan limit
 * included), "copy: cannot decode target <path>". */
#define RAVELIN_E_DECODE 8
/* "image too large (<n> bytes): <path>", "report too large (<n> bytes):
 * <path>", "metadata too large: <path>", "too many marker segments to read
 * the metadata: <path>", "too many marker segments to keep the image data:
 * <path>", "cannot build EXIF block for <path>", "EXIF block / IPTC data /
 * XMP packet / Photoshop resources too large for a JPEG segment: <path>",
 * "IPTC data too large for a PNG raw profile: <path>", "IPTC dataset longer
 * than 65535 bytes: <path>", "IPTC in Photoshop resources continued over
 * two JPEG segments cannot be rewritten: <path>". */
#define RAVELIN_E_LIMIT 9
/* A NULL or otherwise unusable argument: "input is NULL", "data is NULL",
 * "<names> is NULL", "tags[<i>] is NULL", "too many tags (...)", "<op>:
 * NULL argument (...)", "strip: NULL argument", "edit: no ops (n is 0)",
 * "edit: op <i> has ...", "unknown option <n>", "context is NULL" (what
 * ravelin_ctx_last_error and ravelin_ctx_last_error_code say of NULL). */
#define RAVELIN_E_INVALID_ARGUMENT 10
/* "set: unknown key '<key>' for JPEG", "remove: unknown key '<key>'",
 * "add: unknown key '<key>'", "add: <key> is not repeatable", "set: PNG
 * text keyword must be ...", "<op>: <key> cannot be set from text". */
#define RAVELIN_E_INVALID_KEY 11
/* "<op>: invalid value for <key>: '<value>'", "set: PNG text value is
 * neither UTF-8 nor Latin-1: <key>", "<op>: <key> cannot be written in the
 * file's IPTC character set", "value <v> out of range for option <n> (...)". */
#define RAVELIN_E_INVALID_VALUE 12
/* "malformed query: '<tag_name>'". */
#define RAVELIN_E_MALFORMED_QUERY 13
/* "out of memory". */
#define RAVELIN_E_NO_MEMORY 14
/* "JPEG encode failed for <path>", "PNG encode failed for <path>", "BMP
 * encode failed for <path>". */
#define RAVELIN_E_ENCODE 15
/* Wrapping messages keep the code of what they wrap: "copy: cannot load
 * source <path>" and "copy: cannot load target <path>" carry the loader's
 * code. */

/* ---- options ----
 *
 * Settings of a context (ravelin_set_option: of the default context): each
 * keeps its value until it is set again, and ravelin_init() and
 * ravelin_cleanup() leave them alone; a new context starts with the
 * defaults. Options come as RAVELIN_OPT_* numbers
 * with a range and a default that keeps the behaviour described for each
 * function below. */

/* 0 (default): writers decode the pixels and encode them anew, as described
 * under "writing" below. 1: keep the image data whenever the output has the
 * format of the image whose pixels are written; otherwise re-encode. */
#define RAVELIN_OPT_KEEP_PIXELS 1
/* 1 to 100, default 95: the quality of re-encoded JPEG output. */
#define RAVELIN_OPT_JPEG_QUALITY 2
/* 1 (default): ravelin_read decodes the pixels to report width and height.
 * 0: width and height come from the image header (a JPEG's frame header, a
 * PNG's IHDR, a BMP's header) and the file is read only as far as its
 * metadata, as ravelin_get reads it: no pixel decode, so a report costs
 * about what a query costs. The members and their order stay the same; a
 * header without dimensions gives 0 and 0, and a file whose pixels cannot
 * be decoded (truncated or damaged image data, an image above the decoding
 * limit) still reports its header's dimensions, since its pixels are not
 * looked at. */
#define RAVELIN_OPT_REPORT_DECODE 3
/* 1 to 268435456 (2^28), default 178956970 (2 x 89,478,485): the most
 * pixels (width x height) of an image that is decoded. A larger image is
 * refused before any decoding with "cannot decode image (<w> x <h> pixels,
 * above the limit of <n>)", so that a small file cannot make a call
 * allocate and fill gigabytes (a PNG of 32 KB can declare 2^28 pixels).
 * Only decoding is limited: ravelin_read with RAVELIN_OPT_REPORT_DECODE
 * at 0, the queries and the writes that keep the image data take such
 * files as any other. */
#define RAVELIN_OPT_MAX_PIXELS 4
/* 0 (default): the report holds each XMP packet as its text only. 1: each
 * "xmp" member is followed by "xmp_properties", the packet's properties as
 * a JSON object (not counted as an item): keys "prefix:Name" as queries
 * take them after "XMP-" (the well-known prefix of the namespace, as in
 * "dc:title", else the file's own), simple values as strings, Bag and Seq
 * as arrays, language alternatives as objects by language ("x-default",
 * "de"), structures as objects of their fields; null for a packet that
 * does not parse. */
#define RAVELIN_OPT_XMP_PROPERTIES 5
/* 0 (default): ravelin_get and ravelin_get_many answer each key from the
 * place it names. 1: the values the Metadata Working Group's guidance keeps
 * in EXIF, XMP and IPTC at once are read in its order, EXIF first, then
 * XMP, then IPTC, whatever the key's own place: Artist (XMP dc:creator,
 * IPTC By-line), Copyright (dc:rights, CopyrightNotice), ImageDescription
 * (dc:description, Caption-Abstract), DateTimeOriginal
 * (exif:DateTimeOriginal or else photoshop:DateCreated, IPTC DateCreated
 * with TimeCreated), Title (XPTitle; dc:title, ObjectName), Keywords
 * (dc:subject, then the IPTC Keywords) and Rating (xmp:Rating). Dates read
 * from XMP or IPTC are given in EXIF's form, "2021:06:01 10:00:00", with
 * their offset when they have one ("+02:00"). */
#define RAVELIN_OPT_MWG_READ 6
/* 0 (default): an edit changes the item its key names and nothing else.
 * 1: the values the guidance of RAVELIN_OPT_MWG_READ keeps in several
 * places are kept in step by ravelin_set, ravelin_remove and ravelin_edit:
 * when an edit sets or removes one copy (Artist, dc:creator or By-line;
 * Copyright, dc:rights or CopyrightNotice; ImageDescription, dc:description
 * or Caption-Abstract; Title, dc:title or ObjectName; DateTimeOriginal,
 * exif:DateTimeOriginal or photoshop:DateCreated, with IPTC DateCreated and
 * TimeCreated and EXIF OffsetTimeOriginal; GPS:latitude and GPS:longitude
 * with exif:GPSLatitude and exif:GPSLongitude; Keywords or dc:subject, a
 * set replacing the list and an add extending it), the other copies the
 * file already holds take the same value in their own form (XMP dates
 * with their offset, IIM dates as CCYYMMDD and times as HHMMSS+HHMM, XMP
 * positions as "DD,MM.mmmmmmN") or go with it. No copy is created where
 * the file had none. An IPTC copy longer than its dataset allows (By-line
 * 32 bytes, ObjectName and Keywords 64, CopyrightNotice 128,
 * Caption-Abstract 2000) is cut there, before a UTF-8 character that
 * would not fit whole. A date that is not in its copy's form (EXIF
 * "YYYY:MM:DD HH:MM:SS", XMP "YYYY-MM-DDThh:mm:ss" with an optional offset)
 * and an edit of IPTC DateCreated or of XMP GPS are not copied. */
#define RAVELIN_OPT_SYNC 7

/* Sets one option. Returns 1, or 0 with ravelin_last_error() set to
 * "unknown option <n>" or "value <v> out of range for option <n> (<min> to
 * <max>)"; a refused call changes nothing. */
RAVELIN_API int32_t ravelin_set_option(int32_t option, int32_t value);

/* The value of one option; -1 with "unknown option <n>" for an unknown one
 * (no option takes -1), the error text emptied otherwise. */
RAVELIN_API int32_t ravelin_get_option(int32_t option);

/* The loaded library's version as "MAJOR.MINOR.PATCH" (RAVELIN_VERSION_STRING
 * of the header it was built with). Never NULL; static text, valid for the
 * life of the loaded library. Does not touch the result or error texts. */
RAVELIN_API const char *ravelin_version(void);

/* ---- directory walks ---- */

/* Whether a walk over a directory takes the file at `path` (a tool's -r, a
 * binding's scan), for its caller to read and report it, an error included
 * when the library cannot read it: 1 when its name's extension names an
 * image format (.jpg, .png, .heic, .tif, .webp, .gif, camera raw files and
 * the like, any letter case; decided from the name alone), or when its
 * first bytes carry the signature of one, handled by the library or not.
 * 1 also when a file without such a name cannot be opened or read, so that
 * its reading error is reported. 0 for other files (text, sidecars), for
 * what is not a regular file (directories, pipes), for a writer's temporary
 * (RAVELIN_TEMP_MARK) and for NULL. Reads at most 32 bytes; touches neither
 * the result nor the error text, so it may be called at any time, from any
 * thread. */
RAVELIN_API int32_t ravelin_walk_takes(const char *path);

/* ---- the whole-file report ---- */

/* Describes the image file at `input` as one line of JSON, with
 * no whitespace between tokens. Members, in this order:
 *
 *   "file_size"  the file's size in bytes
 *   "width", "height"  the pixel dimensions; both 0 when the pixels cannot
 *                be decoded (the report is still returned, and
 *                ravelin_last_error() then says "cannot decode image (...)").
 *                Images of more pixels than RAVELIN_OPT_MAX_PIXELS, JPEG
 *                frames of more than 1000 scans, and images whose data is
 *                too short to hold their pixels, are not decoded. With
 *                RAVELIN_OPT_REPORT_DECODE set to 0 they come from the
 *                image header instead, without decoding (see there).
 *                TIFF, WebP, HEIF and AVIF files are never decoded: their
 *                size comes from the header (TIFF: ImageWidth and
 *                ImageLength of IFD0; WebP: the VP8X canvas, else the VP8
 *                or VP8L frame; HEIF: the primary item's ispe property).
 *   "format"     "jpeg", "png", "bmp", "tiff" (also for DNG), "webp",
 *                "heif" or "avif" (from the first bytes, not the name; a
 *                BigTIFF file is "unsupported image format (BigTIFF is not
 *                read): <path>")
 *   one member per metadata block, in file order:
 *     "exif"     an object: the IFD0 entries in directory order, with the
 *                Exif and GPS sub-directories as nested "Exif" and "GPS"
 *                objects (at most four levels; deeper pointers give {}).
 *                Keys are tag names, or "Unknown_0xHHHH". Values: numbers,
 *                arrays of numbers (at most 64 integers or 16 rationals),
 *                strings for ASCII text (its first 4096 bytes; a
 *                UserComment's first 1024), lowercase hex strings (at most
 *                256 bytes) for byte blocks, null for values the file does
 *                not hold in full or in a type this library does not read.
 *                Longer values are cut to these caps (the report itself is
 *                never cut; see the result below).
 *     "xmp"      a string: the XMP packet (JPEG, TIFF, WebP, HEIF: its
 *                body without the packet wrapper; PNG: the whole text item)
 *     "iptc"     an object: one string member per IIM dataset, keyed by its
 *                name, or "Record<r>_Dataset<d>" for unnamed ones
 *   A TIFF file gives its own TIFF block as "exif" (without tags 700 and
 *   33723), then the XMP of IFD0 tag 700 and the IPTC of tag 33723 (or,
 *   without it, of the Photoshop resources in tag 34377); a WebP file its
 *   EXIF and XMP chunks; a HEIF file its Exif item and its
 *   application/rdf+xml mime item.
 *   "count"      the number of metadata members (0 for every BMP)
 *
 * Keys can repeat: a file with two EXIF blocks gives two "exif" members, and
 * a repeated dataset or tag gives repeated keys inside its object; nothing
 * is merged. A parser that keeps only the last of equal keys loses data.
 * The report is always valid UTF-8. Text is passed through as it is, with
 * control characters, quotes and backslashes escaped; valid UTF-8 sequences
 * are kept, and every byte that is not part of one is written as the
 * character of the same number (Latin-1, the usual charset of older camera
 * text: 0xA9 becomes U+00A9). UserComment is given as its text, without
 * its 8-byte character code (UNICODE text converted from UTF-16), and the
 * BYTE-typed Windows XP tags XPTitle to XPSubject as their UCS-2 text in
 * UTF-8.
 *
 * Result: the report in the library's result buffer (see the conventions
 * above); the empty text on failure, with ravelin_last_error() set to
 * "input is NULL", the loader's "cannot read <path>[: <reason>]",
 * "unsupported image format: <path>", "image too large (<n> bytes): <path>"
 * or "corrupt JPEG: <path>", "report too large (<n> bytes): <path>" when
 * the report would not fit in the 1 MiB result buffer (a report is never
 * cut; rendering stops soon after the limit, so <n> is then a lower bound),
 * or "out of memory".
 * Malformed metadata is never a failure: an unusable block gives no member
 * or a partial one. */
RAVELIN_API const char *ravelin_read(const char *input);

/* ---- queries ---- */

/* The value of one metadata item of a JPEG or PNG file, as text.
 *
 * input:    path of the image file.
 * tag_name: what to look up. The forms are tried in this order and the
 *           first that finds an item answers:
 *           1. "0x" or "0X" and a hexadecimal TIFF tag number up to 0xFFFF
 *              ("0x010F"), looked up in IFD0, then the Exif directory, then
 *              the GPS directory;
 *           2. an EXIF tag name ("Make", "ExposureTime"), in IFD0, then the
 *              Exif directory;
 *           3. a GPS tag name, with or without the prefix "GPS:" (upper
 *              case only) and with or without the leading "GPS" of the name
 *              ("GPSLatitude", "Latitude", "GPS:Latitude");
 *           4. an IPTC dataset as record:dataset, each 0 to 255 ("2:25"),
 *              or by name ("Keywords"); a repeated dataset answers with its
 *              first occurrence;
 *           5. an XMP property: "XMP-GROUP:Name" ("XMP-dc:creator",
 *              "XMP-photoshop:City", "XMP-exif:DateTimeOriginal"), or
 *              "PREFIX:Name" for a well-known group other than exif and
 *              tiff, whose names are EXIF tags ("dc:title", "xmp:Rating",
 *              "MicrosoftPhoto:Rating"). GROUP is a well-known group (dc,
 *              xmp, xmpMM, xmpRights, photoshop, exif, tiff, aux, crs, lr,
 *              iptcCore or Iptc4xmpCore, iptcExt or Iptc4xmpExt,
 *              microsoft or MicrosoftPhoto, mwg-rs, plus, GPano, ...),
 *              matched by its namespace URI whatever prefix the file binds
 *              it to, or any prefix the file declares. Letter case is
 *              ignored in both parts. Bag and Seq answer with their items
 *              joined by "; ", a language alternative with its x-default
 *              item (or its first), "Name-LANG" with the item of that
 *              language ("dc:title-de"), a structure as
 *              "{Field=value,...}". A packet that does not parse answers
 *              nothing;
 *           6. "xmp": the XMP packet's body, without its xpacket wrapper;
 *           7. a PNG text keyword (PNG files only).
 *           The report's names for unnamed items are accepted too:
 *           "Unknown_0x010F" as form 1, "Record2_Dataset25" as form 4.
 *           In a PNG, the chunks before the image data answer first: a
 *           query that they answer is answered without reading further
 *           (an item's first occurrence there answers, also where a block
 *           after the image data would otherwise take precedence over it);
 *           only one they do not answer reads the chunks after the image
 *           data too.
 *           Names match whole, ignoring ASCII letter case ("Model Year" is
 *           not "Model"); only a PNG keyword also matches a query that is
 *           its first words ("Creation" finds the keyword "Creation Time").
 *           A numeric form that is not a whole number in range (a tag above
 *           0xFFFF, a record or dataset above 255, "0x", "0x1G", "2:", ":5",
 *           "2:25x") is malformed: the answer is empty and the error text
 *           is "malformed query: '<tag_name>'".
 *
 * Result: the value text, at most 4095 characters: ASCII values up to
 * their first NUL; UserComment as text whatever its type (the character
 * code skipped, UNICODE text converted to UTF-8, other text as its bytes);
 * BYTE-typed XP tags (XPTitle to XPSubject) as UTF-8 text; otherwise text is
 * given as its raw bytes (no conversion, unlike ravelin_read); single numbers and rationals in decimal ("6", "0.005",
 * "2.8"); lists of rationals as "n/d,n/d,..." (at most 16); other arrays and
 * byte blocks as lowercase hex digits of their first 256 bytes, multi-byte
 * numbers in little-endian order. Never NULL: the library's result text,
 * valid until the next call that returns text; do not free it.
 *
 * The error text is emptied once the file has been read, so afterwards an
 * empty result with an empty error text means that nothing was found (or
 * that the value is empty; BMP files have no metadata and always answer
 * so). The error text is set only when an argument is NULL
 * ("input/tag_name is NULL"), the query is malformed (above), the file
 * cannot be loaded (the loader's message, e.g. "cannot read <path>[:
 * <reason>]"), the file's EXIF directories hold more than 64 MiB of values,
 * a cap against hostile files ("metadata too large: <path>"), or memory
 * runs out ("out of memory").
 */
RAVELIN_API const char *ravelin_get(const char *input, const char *tag_name);

/* Several queries of one file from a single reading of it: where a loop of
 * ravelin_get reads and parses the file once per tag, this does it once.
 *
 * tags: count query texts, each as ravelin_get takes tag_name; count at
 * most RAVELIN_GET_MANY_MAX (256). values: an array of count pointers the
 * caller provides.
 *
 * Result: 1, the error text then empty, with values[i] set to the text
 * ravelin_get(input, tags[i]) would return (the same rules and the same
 * 4095-character cap; empty when nothing is found). The texts lie one after
 * another in the library's result text: valid until the next call that
 * returns text; do not free them. 0 on failure, with values[i] set to the
 * empty text (unless values or tags is NULL; only the first 256 when count
 * is above the maximum) and the error text set: "input/tags/values is
 * NULL", "tags[<i>] is NULL", "too many tags (<count>; at most 256)",
 * "malformed query: '<tag>'" for the first malformed query (before the file
 * is read), or any failure of ravelin_get to load the file. A count of 0
 * still reads the file, so its failures are reported. */
RAVELIN_API int32_t ravelin_get_many(const char *input, const char *const *tags, size_t count,
                                     const char **values);

/* The typed values of several queries of one file, from a single reading
 * of it: for each query the item ravelin_get answers with (the same rules,
 * the first item in the same order), described by its stored type and
 * bytes instead of as text, for callers that build numbers, fractions and
 * dates of their own.
 *
 * tags, count and values as for ravelin_get_many (at most 256 queries).
 *
 * Result: 1, the error text then empty, with values[i] the empty text when
 * nothing is found, else a JSON object on one line. An EXIF or GPS entry
 * gives
 *   {"type":5,"count":3,"order":"MM","place":"gps","tag":2,"hex":"..."}
 * with its TIFF field type (1 BYTE to 12 DOUBLE, or whatever code the file
 * declares), its count as declared, the byte order of its TIFF block
 * ("II" little-endian, "MM" big-endian), its directory ("ifd0", "exif",
 * "gps"), its tag number, and its value bytes as stored in the block, in
 * that order, as lowercase hex digits: all of them, with no conversion
 * (the bytes of an ASCII value include its NUL; a value whose bytes lay
 * outside its block has fewer bytes than its type and count call for, or
 * none). An IPTC dataset, the XMP packet's body or a PNG text gives
 *   {"type":2,"count":<bytes>,"place":"iptc"|"xmp"|"png","hex":"..."}
 * with its bytes as ravelin_get gives them before its cut at the first NUL.
 * The texts lie one after another in the library's result text (1 MiB):
 * valid until the next call that returns text; do not free them. When the
 * answers do not all fit, the value bytes of an answer are cut to what
 * leaves room for the answers after it, and the object ends with
 * "cut":true. 0 on failure, with the failures and error texts of
 * ravelin_get_many. */
RAVELIN_API int32_t ravelin_get_typed(const char *input, const char *const *tags, size_t count,
                                      const char **values);

/* Whether ravelin_get could answer tag_name from some file other than as a
 * PNG text keyword, that is whether it is one of the forms 1 to 5 above (a
 * tag number, an EXIF or GPS tag name, an IPTC dataset, "xmp"), matched by
 * the same rules. No file is read; a caller can tell a misspelt name
 * ("Mkae") from a known one that a file lacks.
 *
 * Result: 1, the error text then empty; 0 with the error text empty for a
 * name only a PNG keyword can match; 0 with the error text set for NULL
 * ("tag_name is NULL") or a malformed numeric form ("malformed query:
 * '<tag_name>'", as ravelin_get says). Does not touch the result text. */
RAVELIN_API int32_t ravelin_query_known(const char *tag_name);

/* The GPS position of a JPEG or PNG file as a JSON object on one line, such
 * as {"lat":40.446144,"lng":-79.982033,"altitude":287.30}.
 *
 * input: path of the image file.
 *
 * Result: members "lat" and "lng" in signed decimal degrees with six
 * decimals (south and west negative) and "altitude" in metres with two
 * decimals (negative when GPSAltitudeRef is 1 or 3, below sea level), in
 * that order, each present only when the file holds a usable value for it.
 * With none of them the result is the empty text, not an empty object.
 * Never NULL: the library's result text, valid until the next call that
 * returns text; do not free it.
 *
 * The error text follows the rule of ravelin_get: set only when input is
 * NULL ("input is NULL"), the file cannot be loaded, its metadata is too
 * large ("metadata too large: <path>", as for ravelin_get) or memory runs out;
 * otherwise an empty result means the file records no usable position.
 */
RAVELIN_API const char *ravelin_gps(const char *input);

/* ---- reading from memory ----
 *
 * The report and the queries for an image the caller already holds (an
 * upload, a file taken out of an archive or a database), without a
 * temporary file. Each gives exactly what its file function gives for a
 * file holding the same `len` bytes at `data`: the same result, the same
 * options (RAVELIN_OPT_REPORT_DECODE included), limits and error texts,
 * except that messages name the input "<memory>" where the file functions
 * name a path ("corrupt JPEG: <memory>", "image too large (<n> bytes):
 * <memory>" above 256 MiB). A length of 0 is an empty file ("cannot read
 * <memory>"); data NULL with a non-zero length fails with "data is NULL".
 * The bytes are only read, and only during the call: the caller keeps them
 * and may free or change them once it returns. Queries copy only what they
 * would read of a file (a JPEG's marker segments, a PNG's metadata chunks),
 * not the whole buffer. */

/* ravelin_read for the len bytes at data. */
RAVELIN_API const char *ravelin_read_mem(const void *data, size_t len);

/* ravelin_get for the len bytes at data. tag_name NULL fails with
 * "tag_name is NULL"; a malformed query is reported before the bytes are
 * looked at, as ravelin_get does. */
RAVELIN_API const char *ravelin_get_mem(const void *data, size_t len, const char *tag_name);

/* ravelin_get_many for the len bytes at data ("tags/values is NULL" for a
 * NULL tags or values). */
RAVELIN_API int32_t ravelin_get_many_mem(const void *data, size_t len, const char *const *tags, size_t count,
                                         const char **values);

/* ravelin_get_typed for the len bytes at data ("tags/values is NULL" for a
 * NULL tags or values). */
RAVELIN_API int32_t ravelin_get_typed_mem(const void *data, size_t len, const char *const *tags, size_t count,
                                          const char **values);

/* ravelin_gps for the len bytes at data. */
RAVELIN_API const char *ravelin_gps_mem(const void *data, size_t len);

/* ---- reading by directory and name ----
 *
 * The report and the queries for the file `name` in the directory open as
 * `dir_fd`, as openat(2) resolves them: a relative name from that
 * directory, an absolute one as it is, and with dir_fd AT_FDCWD (from
 * <fcntl.h>) from the current directory, which is what the file functions
 * do. A program that walks a tree opens each directory once and names its
 * files alone, so the system does not walk the whole path again for each
 * file. Each gives exactly what its file function gives for that file: the
 * same results, options, limits, error texts and codes, where messages
 * name the file as `name` ("cannot read <name>: Bad file descriptor" for a
 * dir_fd that is not open and a relative name). A NULL name is a NULL
 * input. The descriptor is only used during the call and stays the
 * caller's. */

/* ravelin_read for the file name in the directory dir_fd. */
RAVELIN_API const char *ravelin_read_at(int dir_fd, const char *name);

/* ravelin_get for the file name in the directory dir_fd. */
RAVELIN_API const char *ravelin_get_at(int dir_fd, const char *name, const char *tag_name);

/* ravelin_get_many for the file name in the directory dir_fd. */
RAVELIN_API int32_t ravelin_get_many_at(int dir_fd, const char *name, const char *const *tags, size_t count,
                                        const char **values);

/* ravelin_get_typed for the file name in the directory dir_fd. */
RAVELIN_API int32_t ravelin_get_typed_at(int dir_fd, const char *name, const char *const *tags, size_t count,
                                         const char **values);

/* ravelin_gps for the file name in the directory dir_fd. */
RAVELIN_API const char *ravelin_gps_at(int dir_fd, const char *name);

/* ---- writing ----
 *
 * By default (RAVELIN_OPT_KEEP_PIXELS 0; the other mode is described at the
 * end of this section) the writers never patch a file: they decode
 * the pixels, encode them anew and insert the metadata, then write the
 * output in one piece. The
 * output format follows the output path's extension (.jpg/.jpeg, .png or
 * .bmp, any letter case), else it is the format of the file the pixels come
 * from. JPEG is written at quality 95 (RAVELIN_OPT_JPEG_QUALITY); JPEG and BMP lose the alpha channel
 * by compositing over white. BMP output carries no metadata. JPEG output
 * carries EXIF, IPTC and XMP (in segments right after the start of image);
 * PNG output also carries PNG text items (chunks right after IHDR): every
 * tEXt, iTXt and zTXt item whole, in the chunk type it came in with all its
 * fields (a compressed one as its compressed bytes). Every input file is
 * read completely first, so an output path may name an input: editing in
 * place is safe.
 *
 * What describes the pixels comes along from the file they come from: an
 * ICC colour profile whose colour space is RGB, the space the encoders
 * write (JPEG: APP2 ICC_PROFILE segments, several for a profile above 65519
 * bytes; PNG: an iCCP chunk, as it stood in a PNG or compressed from a
 * JPEG's; a GRAY or CMYK profile is left out), and a PNG's gAMA, cHRM, sRGB
 * and pHYs chunks (into PNG output). A JPEG's COM comments and Extended XMP
 * segments travel with its metadata, verbatim, into JPEG output.
 *
 * The output is replaced atomically: the new file is written to a temporary
 * ".NAME.ravelin-XXXXXX" in the output's directory, synced, and renamed over
 * the output, so a failed or interrupted write (a full disk, a kill) leaves
 * the old output exactly as it was, and of two writers of one output the
 * last rename wins whole. The output's directory must therefore be
 * writable. A replaced file keeps its permission bits and, where the
 * process may set them, its owner and group; a new file gets 0666 less the
 * umask. A replacement is a new file: it does not carry hard links (other
 * names of the old file keep the old content), extended attributes or ACLs.
 * A symbolic link at the output is itself replaced, never written through.
 * An output that is not a regular file (a pipe, a device, /dev/stdout), or a
 * link to one, is written directly.
 *
 * Result of each: 1 when the output was written whole, the error text then
 * empty; 0 on failure with ravelin_last_error() set. A failed call leaves
 * the output as it was (no file when there was none; a killed process may
 * leave its temporary behind, which no later call trips over) and never
 * touches its inputs. Messages common to them:
 *   the loader's "cannot read <path>[: <reason>]", "unsupported image
 *   format: <path>", "image too large (<n> bytes): <path>", "corrupt JPEG:
 *   <path>";
 *   "cannot decode image (<reason>)" (also for an image of more pixels
 *   than RAVELIN_OPT_MAX_PIXELS, a JPEG frame of more than 1000 scans, or
 *   an image whose data is too short to hold its pixels);
 *   "unsupported output format: <path>" (no format known),
 *   "cannot write <path>: <reason>" (the system's reason, or "its directory
 *   is not writable (<reason>)"), "JPEG encode failed for <path>" (also for an
 *   image wider or taller than 65535 pixels, which JPEG cannot hold),
 *   "PNG encode failed for <path>", "BMP encode failed for <path>";
 *   "cannot build EXIF block for <path>" (a directory of more than 512
 *   entries), "EXIF block too large for a JPEG segment: <path>",
 *   "IPTC data too large for a JPEG segment: <path>", "XMP packet too large
 *   for a JPEG segment: <path>" (a JPEG segment holds at most 65535 bytes),
 *   "IPTC dataset longer than 65535 bytes: <path>"; "metadata too large:
 *   <path>" (an input whose EXIF directories hold more than 64 MiB of
 *   values, as for ravelin_get); "out of memory".
 * None of them touches the result text.
 *
 * With RAVELIN_OPT_KEEP_PIXELS at 1, a write whose output has the format of
 * the file that supplies the image data decodes and encodes nothing: the
 * output is that file with only its metadata replaced and every other byte
 * kept in order, so image data the decoder cannot read is no obstacle.
 *   JPEG: SOI, the file's APP0 JFIF/JFXX, its APP1 Exif blocks, APP1 XMP and
 *   APP13, then every other segment, the image data and all that follows
 *   EOI. Every Exif and XMP APP1 and every Photoshop APP13 of the file is
 *   replaced; the Photoshop resources other than the IPTC stay, and the IPTC
 *   digest goes when the IPTC changes; XMP extension segments stay while the
 *   XMP packet is unchanged (a copy brings the source's); MPF offsets and
 *   the primary image's size are rewritten so that they still lead to the
 *   secondary images.
 *   PNG: the new chunks follow IHDR; every chunk the metadata does not come
 *   from stays in its place (a text chunk that cannot be read too).
 *   BMP: copied as it is.
 * ravelin_remove of "GPS" also takes the position out of the EXIF of every
 * JPEG after the primary image's EOI (MPF secondary images and others),
 * each patched where it lies without changing its size; those images and
 * every other byte after EOI stay.
 * ravelin_strip then keeps only what the image needs, besides its EXIF block
 * with the Orientation (and the IFD0 tags EXIF requires): for JPEG, APP0
 * JFIF, APP2 ICC_PROFILE, APP14 Adobe, the tables, the frame and the scans
 * up to EOI; for PNG, IHDR, PLTE, tRNS, gAMA, cHRM, sRGB, iCCP, sBIT, bKGD,
 * pHYs, acTL, fcTL, fdAT, IDAT, IEND and Apple's CgBI. Messages of this
 * mode: "too many marker segments to keep the image data: <path>" (more than
 * 256 before the scan), "tables among stray bytes, cannot keep the image
 * data: <path>" (bytes between segments that a decoder may read as tables;
 * the pixels re-encoded, with the option at 0, do not depend on them),
 * "corrupt PNG: <path>" (no IHDR), "corrupt JPEG: <path>" (strip of a JPEG
 * without a scan), "Photoshop resources too large for a JPEG segment:
 * <path>". */

/* Writes `input` to `output` with one metadata item set to `value`: the
 * one-op form of ravelin_edit (below), output required.
 *
 * input, output: paths of a JPEG or PNG file and of the file to write.
 * key: what to set (the whole key, letter case ignored), tried in this
 * order:
 *   - an IFD0 text tag: "Make", "Model", "Software", "Artist", "Copyright",
 *     "ImageDescription", "DateTime" (read back as ModifyDate), written as
 *     ASCII, or "Title" (XPTitle), written as UCS-2 little-endian BYTEs from
 *     the UTF-8 value;
 *   - "GPS:latitude" (-90 to 90), "GPS:longitude" (-180 to 180): signed
 *     decimal degrees (south and west negative), stored as N/S or E/W and
 *     degrees, minutes, seconds (seconds to 1/10000);
 *   - "GPS:altitude" (-40000 to 40000): signed metres (negative below sea
 *     level), stored as GPSAltitudeRef 0 or 1 and the size to 1/10000 m;
 *     "GPS:altitude_ref": only the reference, from the value's sign;
 *     a GPS directory without GPSVersionID gains one (2.3.0.0);
 *   - an IPTC dataset name ("Keywords", "Caption-Abstract", ...), the value
 *     stored as its bytes, in the character set the IPTC block declares
 *     (dataset 1:90, CodedCharacterSet): a block that declares none takes
 *     any bytes (readers take them as UTF-8 when they are, else as
 *     Latin-1), and a value of UTF-8 beyond ASCII adds the declaration of
 *     UTF-8 (ESC % G), first in the block, so that other programs read it
 *     so (the block's text that is not UTF-8, read as Latin-1 until then,
 *     is converted to UTF-8 with it, so that it reads the same); a block
 *     declaring UTF-8 takes ASCII and UTF-8, one declaring any
 *     other set ASCII only. Within one ravelin_edit call, a set of a
 *     repeatable dataset (see ravelin_add) that an earlier set of the call
 *     wrote appends, so the call's sets of the key are its items, in order;
 *   - any other tag of IFD0, the Exif or the GPS directory that TIFF 6 or
 *     EXIF 3.0 (and for a few tags TIFF/EP, DNG or GeoTIFF) gives a type
 *     and count, named as ravelin_get names it: by name
 *     ("DateTimeOriginal", "LensModel", "Orientation", "ExposureTime",
 *     "GPSLatitude", "GPSDateStamp"; a name two tags share writes the
 *     standard EXIF one), by number ("0x9003") or as "Unknown_0x9003". It
 *     goes to its own directory (a GPS directory without GPSVersionID
 *     gains one), in its own type: ASCII from the text; BYTE, SHORT, LONG,
 *     SSHORT and SLONG from decimal integers in the type's range; RATIONAL
 *     and SRATIONAL from "n/d" (d not 0, but for LensInfo's "0/0",
 *     unknown; no negative part for RATIONAL) or a decimal number in the C
 *     locale (the closest fraction with a denominator up to 10^6: "0.004"
 *     is 1/250); FLOAT and DOUBLE from decimal numbers; a tag of a fixed
 *     count takes that many values separated by spaces or commas
 *     ("LensInfo" "24 70 2.8 2.8"; GPSTimeStamp also "12:30:15.5",
 *     GPSVersionID also "2.3.0.0"), SubjectArea 2 to 4, TimeZoneOffset 1
 *     or 2, others one or more; UserComment as ASCII text, or UNICODE
 *     (UTF-16LE) when the text is not ASCII, GPSProcessingMethod and
 *     GPSAreaInformation as ASCII text; the XP tags (XPTitle to XPSubject)
 *     as UCS-2 like "Title". The value must also be what the standard
 *     allows for the tag: dates and times as "YYYY:MM:DD HH:MM:SS" (a real
 *     date; GPSDateStamp "YYYY:MM:DD"), with blanks for unknown fields or
 *     all blank, as EXIF allows; OffsetTime* as "+HH:MM" or "-HH:MM" (or
 *     blank); SubSecTime* as digits; a tag of a closed list of values only
 *     those (Orientation 1 to 8, ResolutionUnit 1 to 3, MeteringMode 0 to 6
 *     or 255, GPSLatitudeRef "N" or "S", ...); GPSLatitude and the other
 *     degree triples minutes and seconds below 60 and at most 90 or 180
 *     degrees; bearings 0 to 359.99. Tags whose value is no text
 *     (MakerNote and other byte blocks, sub-directory pointers, strip and
 *     thumbnail offsets, vendor and most DNG tags, numbers without a tag
 *     name) are refused; the keys above keep their meaning: "Title",
 *     "DateTime", "Copyright" are the IFD0 keys, "ICC_Profile" is the IPTC
 *     dataset, "GPS:latitude" and the other three take decimal numbers
 *     where the GPS tags of the same names take their stored form;
 *   - an XMP property, named as ravelin_get names it ("dc:title",
 *     "XMP-photoshop:City"): the packet is parsed, changed and written anew
 *     as compact XML (one rdf:Description, simple values as attributes)
 *     with 2048 bytes of padding before its trailer, so that later edits
 *     can be made in place; the padding is left out when the packet would
 *     then not fit a JPEG segment. Nothing else of the packet changes but
 *     its layout and the xpacket processing instructions around it. An
 *     existing simple property takes the value; a Bag or Seq becomes that
 *     one item (ravelin_edit's RAVELIN_EDIT_ADD appends one); a language
 *     alternative gets it as its x-default item, its other languages kept.
 *     A new property takes its schema's form where this library knows it
 *     (dc:subject a Bag, dc:creator a Seq, dc:title, dc:description and
 *     dc:rights alternatives, ...), else it is simple. A file without XMP
 *     gains a packet. The value is UTF-8 text without control characters
 *     but tab, line feed and carriage return. The main packet names its
 *     Extended XMP segments (xmpNote:HasExtendedXMP): they are kept while
 *     the packet written still names them, and dropped otherwise;
 *   - for a PNG input, any other key is a PNG text keyword (as PNG
 *     defines keywords: 1 to 79 bytes of printable Latin-1, 0x20 to 0x7E
 *     and 0xA1 to 0xFF, without leading, trailing or double spaces). It
 *     replaces every item, zTXt included, whose keyword is the whole key
 *     ("Creation" leaves "Creation Time" alone); a plain ASCII value is
 *     written as tEXt, other UTF-8 as uncompressed iTXt; a value that is
 *     not UTF-8 is written as tEXt when it is Latin-1 text (printable
 *     Latin-1 and line feeds) and refused otherwise.
 *   GPS values are whole decimal numbers in the C locale ("48.8584",
 *   "-1e3"), white space around them allowed; anything else ("", "12abc",
 *   "nan", "48,8584") or a number out of its range is refused.
 * value: the new value's text.
 * Every earlier item of the key (or of the tags it writes) is removed and
 * the new one goes last; the rest of the input's metadata is kept. When the
 * edit creates an EXIF block in a file that had none, IFD0 also gets the
 * tags EXIF requires: XResolution and YResolution 72, ResolutionUnit 2
 * (inches) and, for JPEG output, YCbCrPositioning 1.
 *
 * Messages of its own: "set: NULL argument (input/output/key/value)",
 * "set: BMP has no metadata support" (for a BMP whose pixels decode; one
 * that does not gives "cannot decode image (<reason>)"), "set: HEIF files
 * are read-only" (HEIF and AVIF input, before anything is decoded or
 * written); TIFF and WebP files are written with RAVELIN_OPT_KEEP_PIXELS only
 * (a TIFF patched in place, XMP into tag 700 and IPTC into 33723; a TIFF
 * beyond 256 MiB gives "image too large (<size> bytes): <path>"), their
 * re-encoding fails with "cannot decode image (<reason>)";
 * "IPTC cannot be written to WebP: <output>", "corrupt WebP: <input>" (a
 * WebP whose chunks cannot be taken apart), "set: unknown key
 * '<key>' for JPEG" (a key none of the above names, on a JPEG; "for WebP"
 * and "for TIFF" likewise), "set: PNG
 * text keyword must be 1 to 79 bytes: '<key>'", "set: PNG text keyword
 * must be printable Latin-1 without leading, trailing or double spaces:
 * '<key>'", "set: PNG text value is neither UTF-8 nor Latin-1: <key>",
 * "set: <key> cannot be set from text" (a refused tag), "set: <key> cannot
 * be written in the file's IPTC character set", "set: invalid value for
 * <key>: '<value>' (<reason>)" (a GPS value that is no number or out of
 * range, a tag value that is not of its type, range, count or form or not
 * one the tag allows, a Title or other UCS-2 text that is not UTF-8), the
 * reason saying which: "must be 1-8", "not YYYY:MM:DD HH:MM:SS", "takes 4
 * values, not 3", "SHORT takes 0 to 65535", "negative; RATIONAL is
 * unsigned", "out of range -90 to 90", "not UTF-8" (an XMP value that is not XML text
 * gives "set: invalid value for <key>: '<value>'").
 * Of XMP properties: "XMP packet cannot be parsed: <input>" (nothing is
 * written, and the packet is never rewritten), "set: unknown XMP group in
 * '<key>'" (a group neither well-known nor declared by the file), "set:
 * <key> is a structure and cannot be set from text", "set: <key> cannot be
 * set from text" (a glob, or a name XML does not allow), "XMP packet too
 * large for a JPEG segment: <output>".
 */
RAVELIN_API int32_t ravelin_set(const char *input, const char *output, const char *key,
                                const char *value);

/* Writes `input` to `output` with one more dataset of a repeatable IPTC key,
 * `value`, after those the file holds: the one-op form of ravelin_edit with
 * RAVELIN_EDIT_ADD, output required.
 *
 * key: the name of an IPTC dataset that IIM lets a block hold several of
 * (letter case ignored): ObjectAttributeReference, SubjectReference,
 * SupplementalCategories, Keywords, ContentLocationCode,
 * ContentLocationName, ReferenceService, ReferenceDate, ReferenceNumber,
 * By-line, By-lineTitle, Contact, Writer-Editor. The value is written as
 * ravelin_set writes an IPTC value, in the block's character set, and the
 * rest of the input's metadata is kept, those datasets included. Or an XMP
 * property, named as ravelin_get names it, that is a Bag or Seq: the value
 * becomes its last item; a property the packet lacks is made in its
 * schema's form where this library knows it (dc:subject a Bag, dc:creator a
 * Seq), else as a Bag ("add: <key> is not a Bag or Seq" for any other).
 *
 * Messages of its own: "add: NULL argument (input/output/key/value)",
 * "add: <key> is not repeatable" (any other key ravelin_set names: an EXIF
 * or GPS tag, an IPTC dataset of one item), "add: unknown key '<key>'" (a
 * key that names no tag; PNG text items are not added to), "add: <key>
 * cannot be written in the file's IPTC character set", "add: BMP has no
 * metadata support"; then nothing is written.
 */
RAVELIN_API int32_t ravelin_add(const char *input, const char *output, const char *key,
                                const char *value);

/* Writes `input` to `output` without the metadata items `key` names; the
 * rest of the input's metadata is kept, as by ravelin_set. The one-op form
 * of ravelin_edit, output required.
 *
 * input, output: paths of a JPEG or PNG file and of the file to write.
 * key (letter case ignored), either a group:
 *   - "GPS": the position everywhere this library writes it: the GPS
 *     directory and its pointer, and every GPS property of the EXIF
 *     namespace in the XMP packet (exif:GPSLatitude="..." attributes and
 *     <exif:GPSLatitude> elements; the rest of the packet's text stays as it
 *     was, and a packet too broken to edit goes whole). Secondary images
 *     (those an MPF segment lists, and any JPEG after the primary image's
 *     end) hold EXIF blocks of their own: with the image data kept, their
 *     GPS directories go too and the images stay; re-encoded output holds
 *     the primary image alone;
 *   - "EXIF": the whole EXIF block; "IPTC": every IPTC dataset; "XMP": the
 *     XMP packet;
 * or anything ravelin_get names, every item it could answer with removed,
 * so that ravelin_get(output, key) then finds nothing:
 *   - a tag by number ("0x0112", "Unknown_0x0112") in IFD0, Exif and GPS;
 *     by EXIF name ("Orientation") in IFD0 and Exif, every row of a name two
 *     tags share; by GPS name ("GPSLatitude", "Latitude", "GPS:Latitude") in
 *     GPS; each with every entry of it. ExifOffset and GPSInfo remove the
 *     directory they point to;
 *   - an IPTC dataset by name or record:dataset ("Keywords", "2:25"): every
 *     dataset of that kind;
 *   - an XMP property ("dc:title", "XMP-exif:GPSLatitude"): it goes from
 *     the packet, which is written anew as ravelin_set writes it (a packet
 *     that does not parse fails with "XMP packet cannot be parsed:
 *     <input>"); a name ending in "*" removes every property of the group
 *     whose name begins with the rest ("XMP-exif:GPS*"). ravelin_edit's
 *     RAVELIN_EDIT_REMOVE with a value removes only the items of that
 *     value from the Bag or Seq ("dc:subject", "paris");
 *   - "xmp";
 *   - for a PNG input, a PNG text keyword, matched whole: every tEXt, iTXt
 *     and zTXt item with it.
 * Removing what the file does not hold succeeds: the output then carries
 * the same metadata as the input. The groups are tried first, so a PNG
 * keyword "GPS" cannot be removed by this function.
 *
 * Messages of its own: "remove: NULL argument (input/output/key)", "remove:
 * BMP has no metadata support" (for a BMP whose pixels decode), "remove:
 * HEIF files are read-only",
 * "remove: unknown key '<key>'" (a key that names nothing above, a numeric form that
 * is malformed for ravelin_get, or on a JPEG a key that could only be a PNG
 * keyword). */
RAVELIN_API int32_t ravelin_remove(const char *input, const char *output, const char *key);

/* Several edits of one file in one write: ravelin_set, ravelin_add and
 * ravelin_remove are its forms for one op.
 *
 * ops: n edits, applied in order to the metadata of `input` as one model
 * in memory, each as its single-edit function applies it (a later op sees
 * what the earlier ones did: a set and then a remove of one key leave no
 * item). An op that creates an EXIF block in a model without one adds the
 * IFD0 tags ravelin_set adds. The output is then written once, by the
 * rules of every writer above (atomic replacement, permission bits and
 * owner kept, links replaced, pipes and devices written directly), or not
 * at all: with a failing op the output stays as it was. Re-encoded image
 * data is encoded once, whatever n is.
 *
 * kind: RAVELIN_EDIT_SET (key and value as ravelin_set takes them),
 * RAVELIN_EDIT_ADD (as ravelin_add takes them) or RAVELIN_EDIT_REMOVE (key
 * as ravelin_remove takes it; value NULL, or for an XMP Bag or Seq the item
 * to remove). A set replaces every item of its key, but for a repeatable
 * IPTC dataset that an earlier set of the call wrote: then it appends
 * ("Keywords" "paris", "Keywords" "eiffel" leave both).
 *
 * output NULL: a dry run. Every step of the write but the last runs (the
 * input loaded and its pixels decoded where the write needs them, every op
 * applied, the output built in memory) as for an edit in place, output =
 * input: in its format, and messages that name the output name the input.
 * Nothing is written and no directory is looked at, as there is no output;
 * a caller that will write elsewhere checks that place itself.
 *
 * Messages are those of ravelin_set, ravelin_add and ravelin_remove, with
 * the failing op's kind as their prefix ("set: invalid value for
 * GPS:latitude: '91' (out of range -90 to 90)", "remove: unknown key
 * 'Mkae'"); "BMP has no metadata support" takes the first op's. Of its own,
 * each before the input is read: "edit: NULL argument (input/ops)", "edit:
 * no ops (n is 0)", "edit: op <i> has a NULL key" (or "a NULL value", for a
 * set or add), "edit: op <i> has unknown kind <k>" (i counted from 0). */
#define RAVELIN_EDIT_SET 1
#define RAVELIN_EDIT_REMOVE 2
#define RAVELIN_EDIT_ADD 3

typedef struct ravelin_edit_op {
    int32_t kind;      /* RAVELIN_EDIT_SET, RAVELIN_EDIT_ADD or RAVELIN_EDIT_REMOVE */
    const char *key;   /* never NULL */
    const char *value; /* the new value of a set or add; for a remove NULL, or an XMP item */
} ravelin_edit_op;

RAVELIN_API int32_t ravelin_edit(const char *input, const char *output, const ravelin_edit_op *ops,
                                 size_t n);

/* Writes the pixels of `target` with all metadata of `source` (EXIF, IPTC,
 * XMP, and PNG text into a PNG output) to `output`. The source's pixels are
 * not decoded; a source without metadata (a BMP, for one) gives the
 * target's pixels without any. Items describing the image (Orientation,
 * pixel dimensions) are copied unchanged. The comments and Extended XMP of
 * a JPEG source come with its metadata (never the target's); the colour
 * profile and PNG chunks are the target's, as they describe its pixels.
 *
 * Messages of its own: "copy: NULL argument (source/target/output)",
 * "copy: cannot load source <path>", "copy: cannot load target <path>",
 * "copy: cannot decode target <path>", "copy: HEIF files are read-only"
 * (a HEIF or AVIF target), "copy: metadata cannot be copied onto a TIFF
 * file" (with RAVELIN_OPT_KEEP_PIXELS; the tags of a TIFF source's own
 * image data are left out of the copy). Any
 * format that is read (TIFF, WebP, HEIF and AVIF too) may be the source. */
RAVELIN_API int32_t ravelin_copy(const char *source, const char *target, const char *output);

/* Writes the pixels of `input` to `output` without any metadata, but for
 * an Orientation other than 1: that stays, so that a photo taken with the
 * camera turned is still shown upright, in an EXIF block of IFD0 alone
 * with the tags EXIF requires there, as ravelin_set writes them when it
 * creates a block (XResolution and YResolution 72, ResolutionUnit 2 and,
 * for JPEG output, YCbCrPositioning 1). The colour profile and PNG chunks
 * that describe the pixels stay too; comments and Extended XMP go.
 *
 * A TIFF stripped with RAVELIN_OPT_KEEP_PIXELS keeps the IFD0 tags of its
 * image data (and a turning Orientation); its Exif and GPS directories, XMP
 * and IPTC go.
 *
 * Messages of its own: "strip: NULL argument", "strip: HEIF files are
 * read-only". */
RAVELIN_API int32_t ravelin_strip(const char *input, const char *output);

/* ---- contexts ----
 *
 * A context is an opaque handle owning what one call works on: the file's
 * buffer, the result and error texts and the options. Each function below
 * does exactly what the function of the same name without "ctx_" does
 * (same arguments after the context, same results, limits, messages and
 * codes), on the given context instead of the default one.
 *
 * Threads: calls on different contexts may run at once on different
 * threads; a context takes one call at a time (the library does not lock
 * it). A context may move between threads between calls.
 * Lifetime: texts a context returns stay valid until the next call on it
 * or its ravelin_ctx_free. A NULL context makes a text function return the
 * empty static text, a writing function return 0 and
 * ravelin_ctx_get_option return -1; nothing records it but the result. */
typedef struct ravelin_ctx ravelin_ctx;

/* A new context with default options; NULL when memory runs out. It holds
 * no file buffer until a call needs one. */
RAVELIN_API ravelin_ctx *ravelin_ctx_new(void);
/* Releases a context and everything it owns; its texts are then gone. NULL
 * is ignored. */
RAVELIN_API void ravelin_ctx_free(ravelin_ctx *ctx);
/* ravelin_cleanup for a context: its file buffer returned, its texts
 * emptied, its options kept. */
RAVELIN_API void ravelin_ctx_cleanup(ravelin_ctx *ctx);
/* The context's error text (never NULL) and code; for a NULL context
 * "context is NULL" and RAVELIN_E_INVALID_ARGUMENT. */
RAVELIN_API const char *ravelin_ctx_last_error(const ravelin_ctx *ctx);
RAVELIN_API int32_t ravelin_ctx_last_error_code(const ravelin_ctx *ctx);
RAVELIN_API int32_t ravelin_ctx_set_option(ravelin_ctx *ctx, int32_t option, int32_t value);
RAVELIN_API int32_t ravelin_ctx_get_option(ravelin_ctx *ctx, int32_t option);
RAVELIN_API const char *ravelin_ctx_read(ravelin_ctx *ctx, const char *input);
RAVELIN_API const char *ravelin_ctx_read_at(ravelin_ctx *ctx, int dir_fd, const char *name);
RAVELIN_API const char *ravelin_ctx_read_mem(ravelin_ctx *ctx, const void *data, size_t len);
RAVELIN_API const char *ravelin_ctx_get(ravelin_ctx *ctx, const char *input, const char *tag_name);
RAVELIN_API const char *ravelin_ctx_get_at(ravelin_ctx *ctx, int dir_fd, const char *name, const char *tag_name);
RAVELIN_API const char *ravelin_ctx_get_mem(ravelin_ctx *ctx, const void *data, size_t len, const char *tag_name);
RAVELIN_API int32_t ravelin_ctx_get_many(ravelin_ctx *ctx, const char *input, const char *const *tags, size_t count,
                                         const char **values);
RAVELIN_API int32_t ravelin_ctx_get_many_at(ravelin_ctx *ctx, int dir_fd, const char *name,
                                            const char *const *tags, size_t count, const char **values);
RAVELIN_API int32_t ravelin_ctx_get_many_mem(ravelin_ctx *ctx, const void *data, size_t len,
                                             const char *const *tags, size_t count, const char **values);
RAVELIN_API int32_t ravelin_ctx_get_typed(ravelin_ctx *ctx, const char *input, const char *const *tags,
                                          size_t count, const char **values);
RAVELIN_API int32_t ravelin_ctx_get_typed_at(ravelin_ctx *ctx, int dir_fd, const char *name,
                                             const char *const *tags, size_t count, const char **values);
RAVELIN_API int32_t ravelin_ctx_get_typed_mem(ravelin_ctx *ctx, const void *data, size_t len,
                                              const char *const *tags, size_t count, const char **values);
RAVELIN_API int32_t ravelin_ctx_query_known(ravelin_ctx *ctx, const char *tag_name);
RAVELIN_API const char *ravelin_ctx_gps(ravelin_ctx *ctx, const char *input);
RAVELIN_API const char *ravelin_ctx_gps_at(ravelin_ctx *ctx, int dir_fd, const char *name);
RAVELIN_API const char *ravelin_ctx_gps_mem(ravelin_ctx *ctx, const void *data, size_t len);
RAVELIN_API int32_t ravelin_ctx_set(ravelin_ctx *ctx, const char *input, const char *output, const char *key,
                                    const char *value);
RAVELIN_API int32_t ravelin_ctx_add(ravelin_ctx *ctx, const char *input, const char *output, const char *key,
                                    const char *value);
RAVELIN_API int32_t ravelin_ctx_remove(ravelin_ctx *ctx, const char *input, const char *output, const char *key);
RAVELIN_API int32_t ravelin_ctx_edit(ravelin_ctx *ctx, const char *input, const char *output,
                                     const ravelin_edit_op *ops, size_t n);
RAVELIN_API int32_t ravelin_ctx_copy(ravelin_ctx *ctx, const char *source, const char *target, const char *output);
RAVELIN_API int32_t ravelin_ctx_strip(ravelin_ctx *ctx, const char *input, const char *output);

#ifdef __cplusplus
}
#endif

#endif /* RAVELIN_H */
