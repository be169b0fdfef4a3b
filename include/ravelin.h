/*
 * ravelin: read and write the metadata of still images (EXIF, IPTC IIM, XMP
 * and PNG text in JPEG, PNG and BMP files).
 *
 * Conventions shared by every function:
 *
 * - One call at a time. All state lives in static storage (a 256 MiB arena
 *   holding the file being worked on, a 1 MiB result text and a 512-byte
 *   error text). Calls must not overlap, from one thread or several; guard
 *   the library with your own lock if several threads use it.
 * - Paths are NUL-terminated and handed to fopen() as they are.
 * - Text results are owned by the library. Functions that return text always
 *   return the same static buffer, never NULL; it stays valid for the life of
 *   the loaded library, but its contents change with the next text-returning
 *   call. Copy what you need before calling again. Never free it.
 * - Failure: text-returning functions return the empty text, writing
 *   functions return 0, and ravelin_last_error() says why. An empty text
 *   with an empty error text means "nothing found", not a failure.
 * - Nothing is printed, nothing aborts, no exception leaves the library.
 */
#ifndef RAVELIN_H
#define RAVELIN_H

#include <stdint.h>

#if defined(RAVELIN_BUILDING)
#define RAVELIN_API __attribute__((visibility("default")))
#else
#define RAVELIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- library state ---- */

/* Empties the result and error texts. Returns 1, always. Optional: the
 * static storage is ready when the library is loaded. Allocates nothing. */
RAVELIN_API int32_t ravelin_init(void);

/* Forgets the loaded file and empties the result and error texts. Frees
 * nothing: no heap memory lives between calls. */
RAVELIN_API void ravelin_cleanup(void);

/* The text of the most recent failure that no later successful step has
 * cleared, at most 511 characters; empty when there is none. Never NULL;
 * owned by the library and overwritten by the next failure. */
RAVELIN_API const char *ravelin_last_error(void);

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
 *           4. an IPTC dataset as record:dataset with record 0 to 3 ("2:25"),
 *              or by name ("Keywords"); a repeated dataset answers with its
 *              first occurrence;
 *           5. "xmp": the XMP packet's body, without its xpacket wrapper;
 *           6. a PNG text keyword (PNG files only).
 *           Names ignore letter case, and a name followed by a space and
 *           more text matches the name alone ("Creation" finds the keyword
 *           "Creation Time").
 *
 * Result: the value text, at most 4095 characters: ASCII values up to
 * their first NUL; single numbers and rationals in decimal ("6", "0.005",
 * "2.8"); lists of rationals as "n/d,n/d,..." (at most 16); other arrays and
 * byte blocks as lowercase hex digits of their first 256 bytes, multi-byte
 * numbers in little-endian order. Never NULL: the library's result text,
 * valid until the next call that returns text; do not free it.
 *
 * The error text is emptied once the file has been read, so afterwards an
 * empty result with an empty error text means that nothing was found (or
 * that the value is empty; BMP files have no metadata and always answer
 * so). The error text is set only when an argument is NULL
 * ("input/tag_name is NULL"), the file cannot be loaded (the loader's
 * message, e.g. "cannot read <path>") or memory runs out ("out of memory").
 */
RAVELIN_API const char *ravelin_get(const char *input, const char *tag_name);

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
 * NULL ("input is NULL"), the file cannot be loaded or memory runs out;
 * otherwise an empty result means the file records no usable position.
 */
RAVELIN_API const char *ravelin_gps(const char *input);

#ifdef __cplusplus
}
#endif

#endif /* RAVELIN_H */
