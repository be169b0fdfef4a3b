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

#ifdef __cplusplus
}
#endif

#endif /* RAVELIN_H */
