// ravelin: the command-line face of libravelin. Each command is one call of
// the public API; the tool adds argument checking, exit statuses and, for
// read --pretty, re-formatting through the yyjson linked with the library.
#include <ravelin.h>
#include <yyjson.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // the library reported a failure, or no answer
constexpr int EXIT_USAGE = 2;

struct Command {
    const char *name;
    const char *args;  // usage after the name
    const char *summary;
    const char *help;
    int min_args, max_args;  // max_args -1: any number
    int (*run)(char **args, int n);
};

// Messages go to standard error after whatever standard output holds, so
// that a terminal shows them in order.
void vsay(const char *fmt, va_list ap) {
    std::fflush(stdout);
    std::fputs("ravelin: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
}

__attribute__((format(printf, 1, 2))) void say(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
}

// A failed or empty answer: the library's reason when it gave one, else the
// tool's own message (an empty answer without a reason means "nothing
// found", which is no success for a script either).
__attribute__((format(printf, 1, 2))) int lib_failed(const char *fallback, ...) {
    const char *err = ravelin_last_error();
    if (*err) {
        say("%s", err);
    } else {
        va_list ap;
        va_start(ap, fallback);
        vsay(fallback, ap);
        va_end(ap);
    }
    return EXIT_FAILED;
}

void put_line(const char *text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

// Re-indents one report. Numbers stay as written (raw), strings may hold
// bytes that are not UTF-8 (the library copies metadata bytes as they are),
// and the document keeps repeated keys in their order.
bool put_pretty(const char *report, const char *path) {
    yyjson_read_err rerr;
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(report), std::strlen(report),
                                       YYJSON_READ_ALLOW_INVALID_UNICODE | YYJSON_READ_NUMBER_AS_RAW,
                                       nullptr, &rerr);
    if (!doc) {
        say("cannot re-format the report of %s: %s at byte %zu", path, rerr.msg, rerr.pos);
        return false;
    }
    yyjson_write_err werr;
    char *out = yyjson_write_opts(doc, YYJSON_WRITE_PRETTY | YYJSON_WRITE_ALLOW_INVALID_UNICODE,
                                  nullptr, nullptr, &werr);
    yyjson_doc_free(doc);
    if (!out) {
        say("cannot re-format the report of %s: %s", path, werr.msg);
        return false;
    }
    put_line(out);
    std::free(out);
    return true;
}

int run_read(char **args, int n) {
    bool pretty = false, options = true;
    int files = 0;
    for (int i = 0; i < n; i++) {
        if (options && std::strcmp(args[i], "--") == 0) {
            options = false;
        } else if (options && std::strcmp(args[i], "--pretty") == 0) {
            pretty = true;
        } else if (options && args[i][0] == '-' && args[i][1] != 0) {
            say("read: unknown option '%s'", args[i]);
            return -1;
        } else {
            files++;
        }
    }
    if (files == 0) {
        say("read: no FILE given");
        return -1;
    }

    int status = EXIT_OK;
    options = true;
    for (int i = 0; i < n; i++) {
        if (options && std::strcmp(args[i], "--") == 0) {
            options = false;
            continue;
        }
        if (options && std::strcmp(args[i], "--pretty") == 0) continue;
        const char *report = ravelin_read(args[i]);
        if (!*report) {
            status = lib_failed("cannot read %s", args[i]);
        } else if (pretty) {
            if (!put_pretty(report, args[i])) status = EXIT_FAILED;
        } else {
            put_line(report);
        }
    }
    return status;
}

int run_get(char **args, int) {
    const char *value = ravelin_get(args[0], args[1]);
    if (*value) {
        put_line(value);
        return EXIT_OK;
    }
    return lib_failed("no value for %s in %s", args[1], args[0]);
}

int run_gps(char **args, int) {
    const char *pos = ravelin_gps(args[0]);
    if (*pos) {
        put_line(pos);
        return EXIT_OK;
    }
    return lib_failed("no GPS position in %s", args[0]);
}

int run_set(char **args, int) {
    if (ravelin_set(args[0], args[1], args[2], args[3])) return EXIT_OK;
    return lib_failed("set: %s was not written", args[1]);
}

int run_copy(char **args, int) {
    if (ravelin_copy(args[0], args[1], args[2])) return EXIT_OK;
    return lib_failed("copy: %s was not written", args[2]);
}

int run_strip(char **args, int) {
    if (ravelin_strip(args[0], args[1])) return EXIT_OK;
    return lib_failed("strip: %s was not written", args[1]);
}

int run_help(char **args, int n);

constexpr Command COMMANDS[] = {
    {"read", "[--pretty] FILE...", "print the metadata report of each file",
     cli::HELP_READ, 1, -1, run_read},
    {"get", "FILE TAG", "print the value of one tag", cli::HELP_GET, 2, 2, run_get},
    {"gps", "FILE", "print the GPS position as JSON", cli::HELP_GPS, 1, 1, run_gps},
    {"set", "IN OUT KEY VALUE", "write OUT: IN with one metadata item set",
     cli::HELP_SET, 4, 4, run_set},
    {"copy", "SOURCE TARGET OUT", "write OUT: TARGET's pixels, SOURCE's metadata",
     cli::HELP_COPY, 3, 3, run_copy},
    {"strip", "IN OUT", "write OUT: IN's pixels without metadata", cli::HELP_STRIP, 2, 2,
     run_strip},
    {"help", "[COMMAND]", "print this help, or the help of one command", cli::HELP_HELP, 0,
     1, run_help},
};

const Command *find_command(const char *name) {
    for (const Command &c : COMMANDS)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

void print_command_help(const Command &c) {
    std::printf("ravelin %s %s\n%s", c.name, c.args, c.help);
}

void print_help() {
    std::printf("usage: ravelin COMMAND [ARGS]...\n"
                "       ravelin --help | --version\n\n%s\nCommands:\n",
                cli::HELP_INTRO);
    for (const Command &c : COMMANDS) {
        int width = static_cast<int>(std::strlen(c.name) + 1 + std::strlen(c.args));
        std::printf("  %s %s%*s%s\n", c.name, c.args, width < 26 ? 26 - width : 1, "", c.summary);
    }
    for (const Command &c : COMMANDS) {
        std::putchar('\n');
        print_command_help(c);
    }
    std::printf("\n%s", cli::HELP_EXIT);
}

int run_help(char **args, int n) {
    if (n == 0) {
        print_help();
        return EXIT_OK;
    }
    const Command *c = find_command(args[0]);
    if (!c) {
        say("help: unknown command '%s'", args[0]);
        std::fputs("Commands:", stderr);
        for (const Command &k : COMMANDS) std::fprintf(stderr, " %s", k.name);
        std::fputc('\n', stderr);
        return EXIT_USAGE;
    }
    print_command_help(*c);
    return EXIT_OK;
}

int usage_error(const Command *c) {
    if (c)
        std::fprintf(stderr, "usage: ravelin %s %s\nTry 'ravelin help %s' for more information.\n",
                     c->name, c->args, c->name);
    else
        std::fputs("usage: ravelin COMMAND [ARGS]...\nTry 'ravelin --help' for more information.\n",
                   stderr);
    return EXIT_USAGE;
}

bool is_help_flag(const char *s) { return std::strcmp(s, "--help") == 0 || std::strcmp(s, "-h") == 0; }

int dispatch(int argc, char **argv) {
    if (argc < 2) return usage_error(nullptr);
    const char *first = argv[1];
    if (std::strcmp(first, "--version") == 0 || std::strcmp(first, "-V") == 0) {
        std::printf("ravelin %s\n", RAVELIN_VERSION);
        return EXIT_OK;
    }
    // --help is the help command under another name.
    const Command *c = find_command(is_help_flag(first) ? "help" : first);
    if (!c) {
        if (first[0] == '-')
            say("unknown option '%s'", first);
        else
            say("unknown command '%s'", first);
        return usage_error(nullptr);
    }
    char **args = argv + 2;
    int n = argc - 2;
    // "ravelin CMD --help" asks for help; a file really named so can be
    // given as ./--help.
    if (n == 1 && is_help_flag(args[0])) {
        print_command_help(*c);
        return EXIT_OK;
    }
    if (n < c->min_args || (c->max_args >= 0 && n > c->max_args)) {
        say("%s: wrong number of arguments", c->name);
        return usage_error(c);
    }
    int status = c->run(args, n);
    return status < 0 ? usage_error(c) : status;
}

}  // namespace

int main(int argc, char **argv) {
    int status = dispatch(argc, argv);
    // Output that never arrived (a full disk, a closed pipe) is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("ravelin: cannot write to standard output\n", stderr);
        return EXIT_FAILED;
    }
    return status;
}
