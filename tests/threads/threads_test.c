/* Threads on contexts of their own: every sample read, queried and located
 * by N threads at once, each on a context of its own, gives the answers
 * one thread gives alone through the default context, and the same errors. Written in C against the public header only.
 *   threads_test THREADS ROUNDS DIR... */
#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
};

static char *paths[MAX_FILES];
static struct answers want[MAX_FILES];
static int nfiles;
static int rounds = 3;

static char *dup_text(const char *s) {
    size_t n = strlen(s) + 1;
    char *d = malloc(n);
    if (d) memcpy(d, s, n);
    return d;
}

/* One pass over file i on ctx, every text copied; with ctx NULL, through
 * the functions of the default context. */
static void ask(ravelin_ctx *ctx, int i, struct answers *a) {
    const char *values[NTAGS];
    a->report = dup_text(ctx ? ravelin_ctx_read(ctx, paths[i]) : ravelin_read(paths[i]));
    a->error = dup_text(ctx ? ravelin_ctx_last_error(ctx) : ravelin_last_error());
    a->error_code = ctx ? ravelin_ctx_last_error_code(ctx) : ravelin_last_error_code();
    int ok = ctx ? ravelin_ctx_get_many(ctx, paths[i], TAGS, NTAGS, values)
                 : ravelin_get_many(paths[i], TAGS, NTAGS, values);
    for (int k = 0; k < NTAGS; k++)
        a->values[k] = dup_text(ok ? values[k] : ctx ? ravelin_ctx_last_error(ctx) : ravelin_last_error());
    a->gps = dup_text(ctx ? ravelin_ctx_gps(ctx, paths[i]) : ravelin_gps(paths[i]));
}

static void forget(struct answers *a) {
    free(a->report);
    free(a->gps);
    free(a->error);
    for (int k = 0; k < NTAGS; k++) free(a->values[k]);
}

static int same(const struct answers *a, const struct answers *b) {
    if (strcmp(a->report, b->report) || strcmp(a->gps, b->gps) || strcmp(a->error, b->error) ||
        a->error_code != b->error_code)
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
            ask(ctx, i, &have);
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

    for (int i = 0; i < nfiles; i++) ask(NULL, i, &want[i]);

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
    for (int i = 0; i < nfiles; i++) {
        forget(&want[i]);
        free(paths[i]);
    }
    return wrong ? 1 : 0;
}
