// ravelin: the command-line face of libravelin. Each command calls the
// public API once per file (a chained set a few times); the tool adds the
// arguments, the walk over directories, the record formats, the worker
// processes and the exit statuses.
#include <ravelin.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace cli {
namespace {

// Messages go to standard error after whatever standard output holds, so
// that a terminal shows them in order.
void vsay(const char *fmt, va_list ap) {
    std::fflush(stdout);
    std::fputs("ravelin: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
}

// Files a worker is started for. Starting one (fork, pipes, the parent's
// reordering) costs about 0.3 ms. A query or a report without decoding
// reads only a file's metadata, some 10 us of work, so a worker pays for
// itself only over about a thousand of them; a decode or a write takes
// milliseconds, so a handful of files is enough.
constexpr std::size_t FILES_PER_WORKER_METADATA = 1000;
constexpr std::size_t FILES_PER_WORKER_PIXELS = 8;
// The largest chunk of files a worker is handed at once. For metadata,
// each chunk costs the parent and the worker a wake-up of the other (a few
// microseconds on a virtual machine, where waking another CPU is dear),
// so chunks are large; a decode is long beside it, and smaller chunks keep
// the records flowing in order.
constexpr std::size_t FILES_PER_CHUNK_METADATA = 128;
constexpr std::size_t FILES_PER_CHUNK_PIXELS = 32;

}  // namespace

void say(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
}

// An empty answer without a reason means "nothing found", which is no
// success for a script either.
int lib_failed(const char *fallback, ...) {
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

void put_text(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string lib_error(const std::string &fallback) {
    const char *err = ravelin_last_error();
    return *err ? err : fallback;
}

int wrong_count(const Opts &o) {
    say("%s: wrong number of arguments", o.command);
    return -1;
}

Jobs jobs_for(const Opts &o) {
    bool metadata_only = std::strcmp(o.command, "get") == 0 || std::strcmp(o.command, "gps") == 0 ||
                         (std::strcmp(o.command, "read") == 0 && o.no_decode);
    // A metadata run keeps the parent and the walk busy too, and workers
    // that crowd them out of the CPUs slow the whole run down.
    if (metadata_only) return {o.jobs, FILES_PER_WORKER_METADATA, 2, FILES_PER_CHUNK_METADATA};
    return {o.jobs, FILES_PER_WORKER_PIXELS, 0, FILES_PER_CHUNK_PIXELS};
}

bool progress_wanted(const Opts &o) { return !o.quiet && isatty(STDERR_FILENO); }

}  // namespace cli

namespace {

using namespace cli;

// -j above this gains nothing on any machine we know and only runs into
// the process limit.
constexpr int MAX_JOBS = 256;

// Which options a command takes.
enum : unsigned {
    O_WALK = 1,       // -r -L --ext -j -q
    O_READ = 2,       // --pretty --no-decode
    O_JSON = 4,       // --json
    O_TABLE = 8,      // --csv --tsv
    O_TAGS = 16,      // -t --tags --raw --mwg
    O_WRITE = 32,     // -o -i -f -n -P --reencode --quality --no-sync
    O_EDIT = 64,      // -e
    O_KEY = 128,      // -k
    O_FROM = 256,     // --from
    O_GEO = 512,      // --gpx --tz --max-gap
};

struct Command {
    const char *name;
    const char *args;  // usage after the name
    const char *summary;
    const char *help;
    unsigned options;
    int (*run)(Opts &o);
};

// ---- arguments ----

bool parse_int(const char *s, int lo, int hi, int *out) {
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

void split_list(const char *s, std::vector<std::string> &out, bool lower) {
    std::string item;
    for (const char *p = s;; p++) {
        if (*p == ',' || *p == 0) {
            if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end())
                out.push_back(item);
            item.clear();
            if (*p == 0) break;
        } else {
            item += lower && *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
        }
    }
}

// Options may come anywhere among the paths of a query, up to "--"; for
// the writers they end at the first argument that is not one, since the
// values of set may start with "-". A negative number is never an option.
// False after saying what is wrong (a usage error).
bool parse(const Command &c, char **args, int n, Opts &o) {
    bool options = true;
    for (int i = 0; i < n; i++) {
        const char *a = args[i];
        bool number = a[0] == '-' && ((a[1] >= '0' && a[1] <= '9') || a[1] == '.');
        if (!options || a[0] != '-' || a[1] == 0 || number) {
            o.args.emplace_back(a);
            if (c.options & O_WRITE) options = false;
            continue;
        }
        auto is = [&](const char *s, const char *l, unsigned mask) {
            return (c.options & mask) && ((s && std::strcmp(a, s) == 0) || (l && std::strcmp(a, l) == 0));
        };
        // The value after an option; false when there is none.
        auto value = [&](const char *&v) {
            if (i + 1 >= n) {
                say("%s: option '%s' needs a value", c.name, a);
                return false;
            }
            v = args[++i];
            return true;
        };
        const char *v = nullptr;
        if (std::strcmp(a, "--") == 0) {
            options = false;
        } else if (is("-r", "--recursive", O_WALK)) {
            o.walk.recursive = o.records = true;
        } else if (is("-L", "--follow-links", O_WALK)) {
            o.walk.follow_links = true;
        } else if (is(nullptr, "--ext", O_WALK)) {
            if (!value(v)) return false;
            split_list(v, o.walk.exts, true);
            for (std::string &e : o.walk.exts)
                if (e.starts_with('.')) e.erase(0, 1);
        } else if (is("-j", "--jobs", O_WALK)) {
            if (!value(v)) return false;
            if (!parse_int(v, 1, MAX_JOBS, &o.jobs)) {
                say("%s: -j takes a number of processes from 1 to %d, not '%s'", c.name, MAX_JOBS, v);
                return false;
            }
        } else if (is("-q", "--quiet", O_WALK)) {
            o.quiet = true;
        } else if (is(nullptr, "--pretty", O_READ)) {
            o.pretty = true;
        } else if (is(nullptr, "--no-decode", O_READ)) {
            o.no_decode = true;
        } else if (is(nullptr, "--json", O_JSON)) {
            o.json = o.records = true;
        } else if (is(nullptr, "--csv", O_TABLE) || is(nullptr, "--tsv", O_TABLE)) {
            o.table = a[2] == 'c' ? ',' : '\t';
            o.records = true;
        } else if (is("-t", "--tag", O_TAGS)) {
            if (!value(v)) return false;
            split_list(v, o.tags, false);
        } else if (is(nullptr, "--tags", O_TAGS)) {
            if (!value(v)) return false;
            split_list(v, o.tags, false);
        } else if (is(nullptr, "--mwg", O_TAGS)) {
            ravelin_set_option(RAVELIN_OPT_MWG_READ, 1);
        } else if (is(nullptr, "--raw", O_TAGS)) {
            o.raw = true;
        } else if (is("-o", "--output-dir", O_WRITE)) {
            if (!value(v)) return false;
            o.out_dir = v;
        } else if (is(nullptr, "--from", O_FROM)) {
            if (!value(v)) return false;
            o.from = v;
        } else if (is(nullptr, "--gpx", O_GEO)) {
            if (!value(v)) return false;
            o.gpx.emplace_back(v);
        } else if (is(nullptr, "--tz", O_GEO)) {
            if (!value(v)) return false;
            if (!parse_utc_offset(v, &o.tz)) {
                say("%s: --tz takes an offset from UTC such as +02:00 or -05:00, not '%s'", c.name, v);
                return false;
            }
            o.has_tz = true;
        } else if (is(nullptr, "--max-gap", O_GEO)) {
            if (!value(v)) return false;
            if (!parse_int(v, 0, INT_MAX, &o.max_gap)) {
                say("%s: --max-gap takes a number of seconds, 0 or more, not '%s'", c.name, v);
                return false;
            }
        } else if (is("-i", "--in-place", O_WRITE)) {
            o.in_place = true;
        } else if (is("-f", "--force", O_WRITE)) {
            o.force = true;
        } else if (is("-P", "--preserve-time", O_WRITE)) {
            o.preserve_time = true;
        } else if (is("-n", "--dry-run", O_WRITE)) {
            o.dry_run = true;
        } else if (is(nullptr, "--reencode", O_WRITE)) {
            o.reencode = true;
        } else if (is(nullptr, "--no-sync", O_WRITE)) {
            o.no_sync = true;
        } else if (is(nullptr, "--quality", O_WRITE)) {
            int q;
            if (!value(v)) return false;
            if (!parse_int(v, INT_MIN, INT_MAX, &q) || !ravelin_set_option(RAVELIN_OPT_JPEG_QUALITY, q)) {
                say("%s: --quality '%s': %s", c.name, v, *ravelin_last_error() ? ravelin_last_error() : "not a number");
                return false;
            }
        } else if (is("-e", "--edit", O_EDIT)) {
            if (i + 2 >= n) {
                say("%s: option '%s' needs a KEY and a VALUE", c.name, a);
                return false;
            }
            o.edits.emplace_back(args[i + 1], args[i + 2]);
            i += 2;
        } else if (is("-k", "--key", O_KEY)) {
            if (!value(v)) return false;
            o.keys.emplace_back(v);
        } else {
            say("%s: unknown option '%s'", c.name, a);
            return false;
        }
    }
    if (o.table && o.json) {
        say("%s: --json and --%s exclude each other", c.name, o.table == ',' ? "csv" : "tsv");
        return false;
    }
    return true;
}

int run_help(Opts &o);

constexpr Command COMMANDS[] = {
    {"read", "[OPTIONS] PATH...", "print the metadata report of each file", cli::HELP_READ,
     O_WALK | O_READ | O_JSON, run_read},
    {"get", "[OPTIONS] PATH... TAG", "print the value of a tag, or a table of tags",
     cli::HELP_GET, O_WALK | O_JSON | O_TABLE | O_TAGS, run_get},
    {"gps", "[OPTIONS] PATH...", "print the GPS position as JSON", cli::HELP_GPS,
     O_WALK | O_JSON | O_TABLE, run_gps},
    {"set", "[OPTIONS] IN OUT KEY VALUE [KEY VALUE]...", "write OUT: IN with metadata items set",
     cli::HELP_SET, O_WALK | O_WRITE | O_EDIT, run_set},
    {"add", "[OPTIONS] IN OUT KEY VALUE [KEY VALUE]...", "write OUT: IN with list items added",
     cli::HELP_ADD, O_WALK | O_WRITE | O_EDIT, run_add},
    {"remove", "[OPTIONS] IN OUT KEY...", "write OUT: IN without the metadata items named",
     cli::HELP_REMOVE, O_WALK | O_WRITE | O_KEY, run_remove},
    {"copy", "[OPTIONS] SOURCE TARGET OUT", "write OUT: TARGET's pixels, SOURCE's metadata",
     cli::HELP_COPY, O_WALK | O_WRITE | O_FROM, run_copy},
    {"strip", "[OPTIONS] IN OUT", "write OUT: IN's pixels without metadata", cli::HELP_STRIP,
     O_WALK | O_WRITE, run_strip},
    {"geotag", "--gpx TRACK [OPTIONS] IN OUT", "write OUT: IN placed where a GPS track was when it was taken",
     cli::HELP_GEOTAG, O_WALK | O_WRITE | O_GEO, run_geotag},
    {"help", "[COMMAND | tags [GROUP]]", "print this help, the help of one command, or the tag names",
     cli::HELP_HELP, 0,
     run_help},
};

const Command *find_command(const std::string &name) {
    for (const Command &c : COMMANDS)
        if (name == c.name) return &c;
    return nullptr;
}

void print_command_help(const Command &c) {
    std::printf("ravelin %s %s\n%s", c.name, c.args, c.help);
}

void print_help() {
    std::printf("usage: ravelin COMMAND [ARGS]...\n"
                "       ravelin --help | --version\n\n%s\nCommands:\n",
                cli::HELP_INTRO);
    for (const Command &c : COMMANDS) std::printf("  %-7s %s\n", c.name, c.summary);
    for (const Command &c : COMMANDS) {
        std::putchar('\n');
        print_command_help(c);
    }
    std::printf("\n%s\n%s", cli::HELP_OPTIONS, cli::HELP_EXIT);
}

int run_help(Opts &o) {
    if (o.args.empty()) {
        print_help();
        return EXIT_OK;
    }
    if (o.args[0] == "tags" && o.args.size() <= 2) return cli::print_tags(o.args.size() == 2 ? o.args[1].c_str() : nullptr);
    if (o.args.size() > 1) return wrong_count(o);
    const Command *k = find_command(o.args[0]);
    if (!k) {
        say("help: unknown command '%s'", o.args[0].c_str());
        std::fputs("Commands:", stderr);
        for (const Command &x : COMMANDS) std::fprintf(stderr, " %s", x.name);
        std::fputc('\n', stderr);
        return EXIT_USAGE;
    }
    print_command_help(*k);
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
    Opts o;
    o.command = c->name;
    if (n == 0 && c->run != run_help) return wrong_count(o), usage_error(c);
    if (!parse(*c, args, n, o)) return usage_error(c);
    int status = c->run(o);
    return status < 0 ? usage_error(c) : status;
}

}  // namespace

int main(int argc, char **argv) {
    // Records going to a file or a pipe are written in large blocks: a walk
    // of many small files otherwise spends a system call on every few.
    static char out_buffer[64 * 1024];
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    int status = dispatch(argc, argv);
    // Output that never arrived (a full disk, a closed pipe) is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("ravelin: cannot write to standard output\n", stderr);
        return EXIT_FAILED;
    }
    return status;
}
