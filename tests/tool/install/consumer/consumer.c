/* A caller of an installed ravelin: the public header compiles as C, the
 * library's own functions link (a memory one among them), and so does
 * yyjson's API, which callers reach through the library's link alone. Given
 * an image path, it also parses that file's report. Prints "ok" and exits
 * 0. */
#include <ravelin.h>
#include <yyjson.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    static const char json[] = "{\"exif\":{\"Make\":\"A\"},\"exif\":{}}";
    yyjson_doc *doc;
    size_t members;

    if (ravelin_init() != 1 || ravelin_last_error()[0] != 0) {
        fputs("ravelin_init or ravelin_last_error misbehaves\n", stderr);
        return 1;
    }
    if (strcmp(ravelin_version(), RAVELIN_VERSION_STRING) != 0 || RAVELIN_VERSION_MAJOR < 0) {
        fprintf(stderr, "library %s, header %s\n", ravelin_version(), RAVELIN_VERSION_STRING);
        return 1;
    }
    doc = yyjson_read_opts((char *)json, strlen(json), 0, NULL, NULL);
    if (!doc) {
        fputs("yyjson_read_opts failed\n", stderr);
        return 1;
    }
    members = yyjson_obj_size(yyjson_doc_get_root(doc));
    yyjson_doc_free(doc);
    ravelin_cleanup();
    if (members != 2) {
        fprintf(stderr, "expected 2 members, have %zu\n", members);
        return 1;
    }
    /* A size_t length from the header's own <stddef.h>. */
    if (ravelin_gps_mem("BM", sizeof "BM" - 1)[0] != 0 || ravelin_last_error()[0] != 0) {
        fprintf(stderr, "ravelin_gps_mem on a bare BMP header: %s\n", ravelin_last_error());
        return 1;
    }
    if (argc > 1) {
        const char *report = ravelin_read(argv[1]);
        yyjson_val *format;
        doc = yyjson_read(report, strlen(report), 0);
        format = yyjson_obj_get(yyjson_doc_get_root(doc), "format");
        if (!yyjson_is_str(format)) {
            fprintf(stderr, "no report for %s: %s\n", argv[1], ravelin_last_error());
            yyjson_doc_free(doc);
            return 1;
        }
        yyjson_doc_free(doc);
    }
    puts("ok");
    return 0;
}
