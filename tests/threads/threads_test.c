/* Threads on contexts of their own: every sample read, queried and located
 * by N threads at once, each on a context of its own, gives the answers
 * one thread gives alone through the default context, the same errors and
 * the same bytes written. Written in C against the public header only.
 *   threads_test THREADS ROUNDS DIR... */
#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ravelin.h"

#define MAX_FILES 256
#define NTAGS 6

static const char *const TAGS[NTAGS] = {"Make", "Model", "DateTimeOriginal", "GPSLatitude", "Keywords", "xmp"};

struct answers {
    char *report;
    char *values[NTAGS];
    char *gps;
    char *error;
    int error_code;
    /* A re-encoding write (the codecs' allocation tracker on every thread):
     * its result, message and output bytes. */
    int written;
    char *write_error;
    unsigned char *output;
    long output_len;
};

static char *paths[MAX_FILES];
static struct answers want[MAX_FILES];
static int nfiles;
static int rounds = 3;

static unsigned char *slurp(const char *path, long *len) {
    FILE *f = fopen(path, "rb");
    *len = -1;
    if (!f) return NULL;
    unsigned char *b = NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*len = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        b = malloc((size_t)*len + 1);
        if (b && fread(b, 1, (size_t)*len, f) != (size_t)*len) *len = -1;
    }
    fclose(f);
    return b;
}

static const char *out_dir;

static char *dup_text(const char *s) {
    size_t n = strlen(s) + 1;
    char *d = malloc(n);
    if (d) memcpy(d, s, n);
    return d;
}

/* One pass over file i on ctx, every text copied; with ctx NULL, through
 * the functions of the default context. */
static void ask(ravelin_ctx *ctx, int i, struct answers *a, long who) {
    const char *values[NTAGS];
    a->report = dup_text(ctx ? ravelin_ctx_read(ctx, paths[i]) : ravelin_read(paths[i]));
    a->error = dup_text(ctx ? ravelin_ctx_last_error(ctx) : ravelin_last_error());
    a->error_code = ctx ? ravelin_ctx_last_error_code(ctx) : ravelin_last_error_code();
    int ok = ctx ? ravelin_ctx_get_many(ctx, paths[i], TAGS, NTAGS, values)
                 : ravelin_get_many(paths[i], TAGS, NTAGS, values);
    for (int k = 0; k < NTAGS; k++)
        a->values[k] = dup_text(ok ? values[k] : ctx ? ravelin_ctx_last_error(ctx) : ravelin_last_error());
    a->gps = dup_text(ctx ? ravelin_ctx_gps(ctx, paths[i]) : ravelin_gps(paths[i]));
    char out[4096];
    const char *ext = strrchr(paths[i], '.');
    snprintf(out, sizeof out, "%s/thread-%ld%s", out_dir, who, ext && strlen(ext) < 6 ? ext : ".jpg");
    remove(out);
    a->written = ctx ? ravelin_ctx_set(ctx, paths[i], out, "Artist", "threads")
                     : ravelin_set(paths[i], out, "Artist", "threads");
    a->write_error = dup_text(ctx ? ravelin_ctx_last_error(ctx) : ravelin_last_error());
    /* Messages name the output, which differs between threads. */
    char *named = strstr(a->write_error, out);
    if (named) memmove(named, named + strlen(out), strlen(named + strlen(out)) + 1);
    a->output = slurp(out, &a->output_len);
    remove(out);
}

static void forget(struct answers *a) {
    free(a->report);
    free(a->gps);
    free(a->error);
    free(a->write_error);
    free(a->output);
    for (int k = 0; k < NTAGS; k++) free(a->values[k]);
}

static int same(const struct answers *a, const struct answers *b) {
    if (strcmp(a->report, b->report) || strcmp(a->gps, b->gps) || strcmp(a->error, b->error) ||
        a->error_code != b->error_code || a->written != b->written || strcmp(a->write_error, b->write_error) ||
        a->output_len != b->output_len || (a->output_len > 0 && memcmp(a->output, b->output, (size_t)a->output_len)))
        return 0;
    for (int k = 0; k < NTAGS; k++)
        if (strcmp(a->values[k], b->values[k])) return 0;
    return 1;
}

static void *worker(void *arg) {
    long seed = (long)arg;
    long wrong = 0;
    ravelin_ctx *ctx = ravelin_ctx_new();
    if (!ctx) return (void *)-1L;
    /* Each thread walks the files from another start, so that different
     * files meet at the same time. */
    for (int r = 0; r < rounds; r++) {
        for (int n = 0; n < nfiles; n++) {
            int i = (int)((n + seed * 7) % nfiles);
            struct answers have;
            ask(ctx, i, &have, seed + 1);
            if (!same(&have, &want[i])) {
                fprintf(stderr, "thread %ld: %s answered otherwise\n", seed, paths[i]);
                wrong++;
            }
            forget(&have);
        }
    }
    ravelin_ctx_free(ctx);
    return (void *)wrong;
}

static int by_name(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s THREADS ROUNDS DIR...\n", argv[0]);
        return 2;
    }
    int nthreads = atoi(argv[1]);
    rounds = atoi(argv[2]);
    for (int a = 3; a < argc; a++) {
        DIR *d = opendir(argv[a]);
        if (!d) {
            perror(argv[a]);
            return 2;
        }
        struct dirent *e;
        while ((e = readdir(d)) && nfiles < MAX_FILES - 1) {
            if (e->d_name[0] == '.' || strcmp(e->d_name, "README.md") == 0) continue;
            size_t n = strlen(argv[a]) + strlen(e->d_name) + 2;
            paths[nfiles] = malloc(n);
            snprintf(paths[nfiles], n, "%s/%s", argv[a], e->d_name);
            nfiles++;
        }
        closedir(d);
    }
    qsort(paths, (size_t)nfiles, sizeof paths[0], by_name);
    /* A missing file gives the same error on every thread too. */
    paths[nfiles++] = strdup("/nonexistent/missing.jpg");

    char dir[] = "/tmp/ravelin-threads-XXXXXX";
    out_dir = mkdtemp(dir);
    if (!out_dir) {
        perror("mkdtemp");
        return 2;
    }
    for (int i = 0; i < nfiles; i++) ask(NULL, i, &want[i], 0);

    pthread_t threads[64];
    if (nthreads < 1 || nthreads > 64) nthreads = 8;
    for (long t = 0; t < nthreads; t++) pthread_create(&threads[t], NULL, worker, (void *)t);
    long wrong = 0;
    for (int t = 0; t < nthreads; t++) {
        void *r;
        pthread_join(threads[t], &r);
        wrong += (long)r;
    }
    printf("%d threads x %d rounds x %d files: %ld answers differ\n", nthreads, rounds, nfiles, wrong);
    rmdir(out_dir);
    for (int i = 0; i < nfiles; i++) {
        forget(&want[i]);
        free(paths[i]);
    }
    return wrong ? 1 : 0;
}
