// Every failure sets its code and its text together, on the default
// context and on one of the caller's alike; the code is 0 exactly when the
// text is empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "fixtures.h"
#include "frame/frame.h"
#include "ravelin.h"

using namespace ravelin;

namespace {

// One action and the error state it has to leave behind. The action takes its context as a
// parameter, so the same table can run on several contexts. What the called function returns is
// ignored; only the code and text are looked at afterwards.
struct ErrorCase {
    const char *what;
    std::function<void(ravelin_ctx *)> call;
    int32_t code;
    std::string text;
};

// Writes the head and then lets truncate extend the file to the given size. The added range reads
// as zeros without being written, so a file beyond the size limit is made quickly. The check is a
// non-fatal one because a fatal gtest assertion cannot be used in a function that returns a value.
std::string sparse_file(const std::string &name, const fx::Bytes &head, off_t size) {
    std::string p = fx::temp_path(name);
    fx::write_file(p, head);
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
}

}  // namespace

TEST(ErrorCodes, EachFailureSetsItsCodeWithItsText) {
    const std::string dir = fx::temp_dir();
    const std::string missing = dir + "/no-such-file.jpg";
    const std::string empty = fx::temp_path("empty.jpg");
    fx::write_file(empty, {});
    const std::string text = fx::temp_path("text.jpg");
    fx::write_file(text, fx::bytes("not an image"));
    // The name is removed before mkfifo below, which fails if a path of that name already exists,
    // for example after a run that was broken off.
    const std::string fifo = fx::temp_path("fifo.jpg");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One byte above the limit, the smallest size that has to be refused. The cast makes the sum
    // an off_t, the type truncate takes. The expected message shows the resulting 268435457 bytes.
    const std::string huge = sparse_file("huge.jpg", {0xFF, 0xD8}, off_t{RAVELIN_ARENA_BYTES} + 1);
    const std::string jpg = fx::sample("canon-a20.jpg"), bmp = fx::sample("rgb24.bmp");
    const std::string out = fx::temp_path("codes-out.jpg");
    // A JPEG start marker and an APP1 segment whose length field says 0x1000, or 4096 bytes,
    // although the data ends two bytes after that field. The signature is enough to be taken for a
    // JPEG, so the error is about corruption, not about an unsupported format.
    const fx::Bytes corrupt = {0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0x00, 'E', 'x'};
    const fx::Bytes png = fx::tiny_png();
    // One element more than the limit, so the count passed below matches a real array. Its entries
    // are all null, and the expected message shows that the count is reported rather than the null
    // names.
    const char *many[RAVELIN_GET_MANY_MAX + 1] = {};
    const char *values[RAVELIN_GET_MANY_MAX + 1];

    // The lambdas capture the paths and buffers above by reference, so those have to stay alive
    // until the loop below is done. Cases run in order on one context, so a case that changes an
    // option must undo it. The copy case shows code and text coming from different places: the
    // text is the copy's own, while the code is still the loader's RAVELIN_E_NOT_FOUND. A lookup
    // that finds nothing is expected to leave code 0 and an empty text, just like a success.
    const ErrorCase cases[] = {
        {"missing file", [&](ravelin_ctx *c) { ravelin_ctx_read(c, missing.c_str()); }, RAVELIN_E_NOT_FOUND,
         "cannot read " + missing + ": No such file or directory"},
        // Run as root, a read is never refused for its permission bits: the
        // loader's reason is handed over as the system would give it.
        {"permission denied", [&](ravelin_ctx *c) { set_err_sys(*c, "read", "locked.jpg", EACCES); },
         RAVELIN_E_PERMISSION, "cannot read locked.jpg: Permission denied"},
        {"directory", [&](ravelin_ctx *c) { ravelin_ctx_get(c, dir.c_str(), "Make"); }, RAVELIN_E_NOT_REGULAR,
         "cannot read " + dir + ": Is a directory"},
        {"fifo", [&](ravelin_ctx *c) { ravelin_ctx_gps(c, fifo.c_str()); }, RAVELIN_E_NOT_REGULAR,
         "cannot read " + fifo},
        {"empty file", [&](ravelin_ctx *c) { ravelin_ctx_read(c, empty.c_str()); }, RAVELIN_E_READ,
         "cannot read " + empty},
        {"empty memory", [&](ravelin_ctx *c) { ravelin_ctx_read_mem(c, "", 0); }, RAVELIN_E_READ,
         "cannot read <memory>"},
        {"not an image", [&](ravelin_ctx *c) { ravelin_ctx_read(c, text.c_str()); }, RAVELIN_E_UNSUPPORTED,
         "unsupported image format: " + text},
        {"corrupt JPEG", [&](ravelin_ctx *c) { ravelin_ctx_get_mem(c, corrupt.data(), corrupt.size(), "Make"); },
         RAVELIN_E_CORRUPT, "corrupt JPEG: <memory>"},
        {"file above the limit", [&](ravelin_ctx *c) { ravelin_ctx_read(c, huge.c_str()); }, RAVELIN_E_LIMIT,
         "image too large (268435457 bytes): " + huge},
        {"pixels above the limit",
         [&](ravelin_ctx *c) {
             // With the limit at 1, the 4 x 3 image has 12 pixels and is refused.
             ravelin_ctx_set_option(c, RAVELIN_OPT_MAX_PIXELS, 1);
             ravelin_ctx_read_mem(c, png.data(), png.size());
             // Copied into a string, together with the code, because the call that resets the
             // option works on the same context and may replace its error.
             const std::string kept = ravelin_ctx_last_error(c);
             int32_t code = ravelin_ctx_last_error_code(c);
             // Raises the limit again, or the later cases on this context would still run with a
             // limit of one pixel.
             ravelin_ctx_set_option(c, RAVELIN_OPT_MAX_PIXELS, 178956970);
             // Puts the saved error back for the checks in the loop. The text goes through "%s" so
             // that a percent sign in it is not taken as a format.
             set_err(*c, code, "%s", kept.c_str());
         },
         RAVELIN_E_DECODE, "cannot decode image (4 x 3 pixels, above the limit of 1)"},
        {"NULL input", [&](ravelin_ctx *c) { ravelin_ctx_get(c, nullptr, "Make"); }, RAVELIN_E_INVALID_ARGUMENT,
         "input/tag_name is NULL"},
        {"too many tags",
         [&](ravelin_ctx *c) { ravelin_ctx_get_many(c, jpg.c_str(), many, RAVELIN_GET_MANY_MAX + 1, values); },
         RAVELIN_E_INVALID_ARGUMENT, "too many tags (257; at most 256)"},
        {"no ops", [&](ravelin_ctx *c) { ravelin_ctx_edit(c, jpg.c_str(), out.c_str(), nullptr, 0); },
         RAVELIN_E_INVALID_ARGUMENT, "edit: no ops (n is 0)"},
        {"unknown option", [&](ravelin_ctx *c) { ravelin_ctx_get_option(c, 99); }, RAVELIN_E_INVALID_ARGUMENT,
         "unknown option 99"},
        {"option out of range", [&](ravelin_ctx *c) { ravelin_ctx_set_option(c, RAVELIN_OPT_JPEG_QUALITY, 0); },
         RAVELIN_E_INVALID_VALUE, "value 0 out of range for option 2 (1 to 100)"},
        {"malformed query", [&](ravelin_ctx *c) { ravelin_ctx_get(c, jpg.c_str(), "0x1G"); },
         RAVELIN_E_MALFORMED_QUERY, "malformed query: '0x1G'"},
        {"unknown key to set",
         [&](ravelin_ctx *c) { ravelin_ctx_set(c, jpg.c_str(), out.c_str(), "NoSuchTag", "x"); },
         RAVELIN_E_INVALID_KEY, "set: unknown key 'NoSuchTag' for JPEG"},
        {"unknown key to remove", [&](ravelin_ctx *c) { ravelin_ctx_remove(c, jpg.c_str(), out.c_str(), "Mkae"); },
         RAVELIN_E_INVALID_KEY, "remove: unknown key 'Mkae'"},
        {"add of a key that does not repeat",
         [&](ravelin_ctx *c) { ravelin_ctx_add(c, jpg.c_str(), out.c_str(), "Artist", "x"); }, RAVELIN_E_INVALID_KEY,
         "add: Artist is not repeatable"},
        {"value out of range",
         [&](ravelin_ctx *c) { ravelin_ctx_set(c, jpg.c_str(), out.c_str(), "GPS:latitude", "91"); },
         RAVELIN_E_INVALID_VALUE, "set: invalid value for GPS:latitude: '91' (out of range -90 to 90)"},
        {"BMP", [&](ravelin_ctx *c) { ravelin_ctx_set(c, bmp.c_str(), out.c_str(), "Artist", "x"); },
         RAVELIN_E_UNSUPPORTED, "set: BMP has no metadata support"},
        {"unwritable output",
         [&](ravelin_ctx *c) { ravelin_ctx_strip(c, jpg.c_str(), (dir + "/no-such-dir/out.jpg").c_str()); },
         RAVELIN_E_WRITE, "cannot write " + dir + "/no-such-dir/out.jpg: No such file or directory"},
        {"copy keeps the loader's code",
         [&](ravelin_ctx *c) { ravelin_ctx_copy(c, missing.c_str(), jpg.c_str(), out.c_str()); },
         RAVELIN_E_NOT_FOUND, "copy: cannot load source " + missing},
        {"nothing found is no failure", [&](ravelin_ctx *c) { ravelin_ctx_get(c, jpg.c_str(), "Keywords"); }, 0, ""},
        {"success", [&](ravelin_ctx *c) { ravelin_ctx_set(c, jpg.c_str(), out.c_str(), "Artist", "x"); }, 0, ""},
    };
    ravelin_ctx *own = ravelin_ctx_new();
    ASSERT_NE(own, nullptr);
    // The table runs in full on the caller's context first and then on the default one.
    for (ravelin_ctx *c : {own, &default_ctx()}) {
        const char *which = c == own ? " (own context)" : " (default context)";
        for (const ErrorCase &e : cases) {
            // Plants an error first, so that leftovers show. A failure that sets only its code
            // would still have the text "junk", and the cases that expect 0 and an empty text pass
            // only if the call clears both.
            set_err(*c, RAVELIN_E_LIMIT, "junk");
            e.call(c);
            EXPECT_EQ(ravelin_ctx_last_error_code(c), e.code) << e.what << which;
            EXPECT_EQ(ravelin_ctx_last_error(c), e.text) << e.what << which;
        }
    }
    // The functions without a context read the default one.
    ravelin_get(jpg.c_str(), "0x");
    // The query "0x" has a prefix but no digits. The error is read back through the functions
    // without a context, which shows that they share the default one.
    EXPECT_EQ(ravelin_last_error_code(), RAVELIN_E_MALFORMED_QUERY);
    EXPECT_STREQ(ravelin_last_error(), "malformed query: '0x'");
    // The last case run on this context was a success, which left code 0. The default context has
    // since gone through the whole table and the failed query above.
    EXPECT_EQ(ravelin_ctx_last_error_code(own), 0);  // untouched by calls on another context
    ravelin_ctx_free(own);
    // With no context there is nowhere to store an error, so both functions answer a null pointer
    // with a fixed code and text instead of reading through it.
    EXPECT_EQ(ravelin_ctx_last_error_code(nullptr), RAVELIN_E_INVALID_ARGUMENT);
    EXPECT_STREQ(ravelin_ctx_last_error(nullptr), "context is NULL");
    ::unlink(huge.c_str());
    ::unlink(fifo.c_str());
}
