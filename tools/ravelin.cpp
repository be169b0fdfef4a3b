// ravelin: the command-line face of libravelin. Each command calls the
// public API once per file (a chained set a few times); the tool adds the
// arguments, the walk over directories, the record formats, the worker
// processes and the exit statuses.
#include <ravelin.h>
#include <stdlib.h>
#include <unistd.h>
#include <yyjson.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace {

using cli::Input;
using cli::Outcome;
using cli::Result;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // the library reported a failure, or no answer
constexpr int EXIT_USAGE = 2;

// Up to this many files a run stays in one process unless -j says
// otherwise: forking costs more than a handful of files take.
constexpr std::size_t FEW_FILES = 32;
// -j above this gains nothing on any machine we know and only runs into
// the process limit.
constexpr int MAX_JOBS = 256;

// Which options a command takes.
enum : unsigned {
    O_WALK = 1,       // -r -L --ext -j -q
    O_READ = 2,       // --pretty --no-decode
    O_JSON = 4,       // --json
    O_TABLE = 8,      // --csv --tsv
    O_TAGS = 16,      // -t --tags
    O_WRITE = 32,     // -o -f -n --reencode --quality
    O_EDIT = 64,      // -e
};

struct Opts {
    cli::WalkOptions walk;
    int jobs = 0;  // 0: chosen from the number of files
    bool quiet = false, json = false, pretty = false, no_decode = false;
    char table = 0;  // ',' for --csv, '\t' for --tsv
    std::vector<std::string> tags;
    std::string out_dir;
    bool force = false, dry_run = false, reencode = false;
    std::vector<std::pair<std::string, std::string>> edits;  // -e KEY VALUE
    std::vector<std::string> args;                           // the rest, in order
    bool records = false;  // an option that asks for records was given
};

struct Command {
    const char *name;
    const char *args;  // usage after the name
    const char *summary;
    const char *help;
    unsigned options;
    int (*run)(const Command &c, Opts &o);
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

void put_text(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool starts_with(const char *s, const char *prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The library's reason for a failed call, or `fallback` when it gave none.
std::string lib_error(const std::string &fallback) {
    const char *err = ravelin_last_error();
    return *err ? err : fallback;
}

// A file met in a walk that the library does not take for an image is
// no business of the command.
bool not_an_image(const Input &in, const std::string &err) {
    return !in.named && starts_with(err.c_str(), "unsupported image format");
}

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
        } else if (is("-o", "--output-dir", O_WRITE)) {
            if (!value(v)) return false;
            o.out_dir = v;
        } else if (is("-f", "--force", O_WRITE)) {
            o.force = true;
        } else if (is("-n", "--dry-run", O_WRITE)) {
            o.dry_run = true;
        } else if (is(nullptr, "--reencode", O_WRITE)) {
            o.reencode = true;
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

int wrong_count(const Command &c) {
    say("%s: wrong number of arguments", c.name);
    return -1;
}

int jobs_for(const Opts &o, std::size_t files) {
    if (o.jobs > 0) return o.jobs;
    return files > FEW_FILES ? cli::cpu_count() : 1;
}

bool progress_wanted(const Opts &o) { return !o.quiet && isatty(STDERR_FILENO); }

// ---- records: read, get and gps over many files ----

// Prints the results of a query in one of the record forms and counts the
// failures.
class Printer {
  public:
    Printer(const Opts &o, std::string header) : o_(o), header_(std::move(header)) {
        if (o_.table) put_text(header_);
    }
    void put(const Result &r) {
        if (r.outcome == Outcome::skipped) return;
        total_++;
        if (r.outcome == Outcome::failed) failed_++;
        if (!r.err.empty()) {
            std::fflush(stdout);
            std::fputs(r.err.c_str(), stderr);
        }
        if (o_.json) put_text(total_ == 1 ? "[\n" : ",\n");
        put_text(r.out);
        if (!o_.json) put_text("\n");
    }
    int finish() {
        if (o_.json) put_text(total_ ? "\n]\n" : "[]\n");
        if (failed_ && !o_.quiet) say("%zu of %zu files failed", failed_, total_);
        return failed_ ? EXIT_FAILED : EXIT_OK;
    }

  private:
    const Opts &o_;
    std::string header_;
    std::size_t total_ = 0, failed_ = 0;
};

// Runs `record` over the files of o.args and prints its results.
int run_records(const Opts &o, const std::string &header,
                const std::function<Result(const Input &)> &record,
                const std::function<std::string(const Input &, const std::string &)> &failure) {
    std::vector<Input> inputs = cli::collect(o.args, o.walk);
    Printer printer(o, header);
    auto task = [&](std::size_t i) -> Result {
        const Input &in = inputs[i];
        if (!in.error.empty()) return {Outcome::failed, failure(in, in.error), ""};
        return record(in);
    };
    cli::run_all(inputs.size(), jobs_for(o, inputs.size()), progress_wanted(o), task,
                 [&](std::size_t i, const Result &r) {
                     // A worker that died leaves only its reason.
                     if (r.outcome == Outcome::failed && r.out.empty()) {
                         printer.put({Outcome::failed, failure(inputs[i], r.err), ""});
                     } else {
                         printer.put(r);
                     }
                 });
    return printer.finish();
}

// Re-indents one record. Numbers stay as written (raw), strings may hold
// bytes that are not UTF-8, and the document keeps repeated keys in their
// order. Empty when the text does not parse.
std::string pretty(const std::string &record, std::string &why) {
    yyjson_read_err rerr;
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(record.data()), record.size(),
                                       YYJSON_READ_ALLOW_INVALID_UNICODE | YYJSON_READ_NUMBER_AS_RAW,
                                       nullptr, &rerr);
    if (!doc) {
        why = std::string("cannot re-format the report: ") + rerr.msg + " at byte " +
              std::to_string(rerr.pos);
        return "";
    }
    yyjson_write_err werr;
    char *out = yyjson_write_opts(doc, YYJSON_WRITE_PRETTY | YYJSON_WRITE_ALLOW_INVALID_UNICODE,
                                  nullptr, nullptr, &werr);
    yyjson_doc_free(doc);
    if (!out) {
        why = std::string("cannot re-format the report: ") + werr.msg;
        return "";
    }
    std::string text = out;
    std::free(out);
    return text;
}

int run_read(const Command &, Opts &o) {
    if (o.args.empty()) {
        say("read: no FILE given");
        return -1;
    }
    if (o.no_decode) ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 0);
    auto failure = [&](const Input &in, const std::string &why) {
        std::string rec = cli::error_record(in.path, why);
        std::string ignored;
        return o.pretty ? pretty(rec, ignored) : rec;
    };
    auto record = [&](const Input &in) -> Result {
        const char *report = ravelin_read(in.path.c_str());
        if (!*report) {
            std::string err = lib_error("cannot read " + in.path);
            if (not_an_image(in, err)) return {Outcome::skipped, "", ""};
            return {Outcome::failed, failure(in, err), ""};
        }
        // A report whose pixels would not decode comes with the reason.
        std::string rest;
        if (const char *warn = ravelin_last_error(); *warn) {
            rest = "\"warning\":";
            cli::put_json_string(rest, warn);
            rest += ',';
        }
        rest += report + 1;
        std::string rec = cli::file_record(in.path, rest);
        if (!o.pretty) return {Outcome::ok, rec, ""};
        std::string why, text = pretty(rec, why);
        if (text.empty()) return {Outcome::failed, failure(in, why), ""};
        return {Outcome::ok, text, ""};
    };
    return run_records(o, "", record, failure);
}

// The table row or JSON record of one file's answers (values[k] for
// o.tags[k]; nullptr: absent), or of its failure when `error` is set.
std::string query_record(const Opts &o, const Input &in, const std::vector<std::string> &names,
                         const std::vector<const std::string *> &values, const std::string *error) {
    std::string out;
    if (o.table) {
        cli::put_field(out, in.path, o.table);
        for (std::size_t k = 0; k < names.size(); k++) {
            out += o.table;
            if (k < values.size() && values[k]) cli::put_field(out, *values[k], o.table);
        }
        out += o.table;
        if (error) cli::put_field(out, *error, o.table);
        return out;
    }
    if (error) return cli::error_record(in.path, *error);
    std::string rest;
    for (std::size_t k = 0; k < names.size(); k++) {
        if (!values[k]) continue;
        if (!rest.empty()) rest += ',';
        cli::put_json_string(rest, names[k]);
        rest += ':';
        rest += *values[k];  // already JSON
    }
    rest += '}';
    return cli::file_record(in.path, rest);
}

std::string table_header(const Opts &o, const std::vector<std::string> &names) {
    std::string out;
    cli::put_field(out, "file", o.table);
    for (const std::string &n : names) {
        out += o.table;
        cli::put_field(out, n, o.table);
    }
    out += o.table;
    out += "error\n";
    return out;
}

// `get FILE TAG`: the value alone, as scripts have always read it. Control
// characters from the file are not let loose on a terminal.
int get_plain(const std::string &file, const std::string &tag) {
    const char *value = ravelin_get(file.c_str(), tag.c_str());
    if (!*value) return lib_failed("no value for %s in %s", tag.c_str(), file.c_str());
    put_text(isatty(STDOUT_FILENO) ? cli::terminal_safe(value) : std::string(value));
    put_text("\n");
    return EXIT_OK;
}

int run_get(const Command &c, Opts &o) {
    if (o.tags.empty()) {
        if (o.args.size() < 2) return wrong_count(c);
        bool plain = o.args.size() == 2 && !o.records && !cli::is_directory(o.args[0]);
        if (plain) return get_plain(o.args[0], o.args[1]);
        o.tags.push_back(o.args.back());
        o.args.pop_back();
    } else if (o.args.empty()) {
        return wrong_count(c);
    }
    auto failure = [&](const Input &in, const std::string &why) {
        return query_record(o, in, o.tags, {}, &why);
    };
    auto record = [&](const Input &in) -> Result {
        std::vector<std::string> texts(o.tags.size());
        std::vector<const std::string *> values(o.tags.size(), nullptr);
        for (std::size_t k = 0; k < o.tags.size(); k++) {
            const char *v = ravelin_get(in.path.c_str(), o.tags[k].c_str());
            if (*v) {
                if (o.table) {
                    texts[k] = v;
                } else {
                    cli::put_json_string(texts[k], v);
                }
                values[k] = &texts[k];
            } else if (const char *err = ravelin_last_error(); *err) {
                std::string why = err;
                if (not_an_image(in, why)) return {Outcome::skipped, "", ""};
                return {Outcome::failed, failure(in, why), ""};
            }
        }
        return {Outcome::ok, query_record(o, in, o.tags, values, nullptr), ""};
    };
    return run_records(o, o.table ? table_header(o, o.tags) : "", record, failure);
}

// The raw text of member `name` of the library's flat GPS object, or "".
std::string gps_member(const char *json, const char *name) {
    std::string key = std::string("\"") + name + "\":";
    const char *p = std::strstr(json, key.c_str());
    if (!p) return "";
    p += key.size();
    return std::string(p, std::strcspn(p, ",}"));
}

int run_gps(const Command &c, Opts &o) {
    if (o.args.empty()) return wrong_count(c);
    if (o.args.size() == 1 && !o.records && !cli::is_directory(o.args[0])) {
        const char *pos = ravelin_gps(o.args[0].c_str());
        if (!*pos) return lib_failed("no GPS position in %s", o.args[0].c_str());
        put_text(std::string(pos) + "\n");
        return EXIT_OK;
    }
    static const std::vector<std::string> names{"lat", "lng", "altitude"};
    auto failure = [&](const Input &in, const std::string &why) {
        return query_record(o, in, names, {}, &why);
    };
    auto record = [&](const Input &in) -> Result {
        const char *pos = ravelin_gps(in.path.c_str());
        if (!*pos) {
            if (const char *err = ravelin_last_error(); *err) {
                std::string why = err;
                if (not_an_image(in, why)) return {Outcome::skipped, "", ""};
                return {Outcome::failed, failure(in, why), ""};
            }
        }
        if (!o.table) return {Outcome::ok, cli::file_record(in.path, *pos ? pos + 1 : ""), ""};
        std::vector<std::string> texts;
        std::vector<const std::string *> values;
        texts.reserve(names.size());
        for (const std::string &n : names) {
            texts.push_back(gps_member(pos, n.c_str()));
            values.push_back(texts.back().empty() ? nullptr : &texts.back());
        }
        return {Outcome::ok, query_record(o, in, names, values, nullptr), ""};
    };
    return run_records(o, o.table ? table_header(o, names) : "", record, failure);
}

// ---- writes ----

// One output to write: from `input` (the target of a copy) to `output`.
struct Job {
    Input input;
    std::string output;
    std::string error;  // the job cannot be done (an output that cannot be placed)
};

enum class Write { set, copy, strip };

constexpr const char *WRITTEN_EXTS[] = {"jpg", "jpeg", "png", "bmp"};

// The extension of `path` as written (".JPG"), or "" when it has none.
std::string raw_extension(const std::string &path) {
    std::string ext = cli::extension(path);
    return ext.empty() ? "" : path.substr(path.size() - ext.size() - 1);
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t p = text.find(from); !from.empty() && p != std::string::npos;
         p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

// One edit of a file: a library writer from `in` to `out`, 1 when written.
using Step = std::function<int(const char *in, const char *out)>;

// Applies the steps in turn through one temporary file beside `out`, which
// replaces `out` only when all succeeded; a single step writes `out` at
// once (the library replaces it atomically). With --reencode only the first
// step re-encodes; the others keep what it wrote.
bool chain(const std::string &in, const std::string &out, const std::vector<Step> &steps,
           const Opts &o, std::string &why) {
    if (steps.size() == 1) {
        if (steps[0](in.c_str(), out.c_str())) return true;
        why = lib_error("cannot write " + out);
        return false;
    }
    std::string ext = raw_extension(out);
    std::size_t slash = out.rfind('/');
    std::string tmp = (slash == std::string::npos ? std::string() : out.substr(0, slash + 1)) +
                      ".ravelin-XXXXXX" + ext;
    int fd = mkstemps(tmp.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
        why = "cannot write " + out + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    bool ok = true;
    for (std::size_t k = 0; ok && k < steps.size(); k++) {
        ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, o.reencode && k == 0 ? 0 : 1);
        ok = steps[k](k == 0 ? in.c_str() : tmp.c_str(), tmp.c_str());
        if (!ok) why = replace_all(lib_error("cannot write " + out), tmp, out);
    }
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, o.reencode ? 0 : 1);
    if (ok && std::rename(tmp.c_str(), out.c_str()) != 0) {
        why = "cannot write " + out + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) unlink(tmp.c_str());
    return ok;
}

// Writes one job; false with the reason.
bool write_one(Write kind, const Opts &o, const std::string &source, const Job &j, std::string &why) {
    std::vector<Step> steps;
    switch (kind) {
        case Write::set:
            for (const auto &[key, value] : o.edits)
                steps.push_back([&key, &value](const char *in, const char *out) {
                    return ravelin_set(in, out, key.c_str(), value.c_str());
                });
            break;
        case Write::copy:
            steps.push_back([&](const char *in, const char *out) { return ravelin_copy(source.c_str(), in, out); });
            break;
        case Write::strip: steps.push_back(ravelin_strip); break;
    }
    return chain(j.input.path, j.output, steps, o, why);
}

// The library's verdict on `path` as an input, read metadata-only; empty
// when it loads.
std::string probe(const std::string &path) {
    ravelin_get(path.c_str(), "Make");
    return ravelin_last_error();
}

int run_write(Write kind, const Command &c, Opts &o) {
    // Positional arguments: set IN OUT [KEY VALUE]...; copy SOURCE TARGET
    // OUT; strip IN OUT. With -o DIR the outputs are made from the inputs:
    // set and strip take IN..., copy SOURCE TARGET...
    bool many = !o.out_dir.empty();
    std::string source;
    std::vector<std::string> inputs;
    std::string single_out;
    if (kind == Write::copy) {
        if (o.args.size() < 2 || (!many && o.args.size() != 3)) return wrong_count(c);
        source = o.args[0];
        inputs.assign(o.args.begin() + 1, o.args.end() - (many ? 0 : 1));
    } else if (many) {
        if (o.args.empty()) return wrong_count(c);
        inputs = o.args;
    } else {
        std::size_t fixed = 2;
        if (o.args.size() < fixed || (kind == Write::strip && o.args.size() != fixed)) return wrong_count(c);
        if ((o.args.size() - fixed) % 2 != 0) return wrong_count(c);
        inputs = {o.args[0]};
        for (std::size_t k = fixed; k < o.args.size(); k += 2) o.edits.emplace_back(o.args[k], o.args[k + 1]);
    }
    if (!many) single_out = o.args[kind == Write::copy ? 2 : 1];
    if (kind == Write::set && o.edits.empty()) {
        say("set: no KEY VALUE given");
        return -1;
    }
    if (!many && o.walk.recursive) {
        say("%s: -r needs -o DIR", c.name);
        return -1;
    }
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, o.reencode ? 0 : 1);

    std::vector<Job> jobs;
    if (many) {
        std::vector<std::string> outputs;
        for (Input &in : cli::collect(inputs, o.walk)) {
            Job j{in, cli::mirror(o.out_dir, in.path), ""};
            if (j.output.empty())
                j.error = "cannot place " + in.path + " under " + o.out_dir +
                          " (give it without \"..\")";
            else if (std::find(outputs.begin(), outputs.end(), j.output) != outputs.end())
                j.error = "another input already goes to " + j.output;
            outputs.push_back(j.output);
            jobs.push_back(std::move(j));
        }
    } else {
        jobs.push_back({{inputs[0], true, ""}, single_out, ""});
    }

    auto task = [&](std::size_t i) -> Result {
        const Job &j = jobs[i];
        std::string prefix = many ? j.input.path + ": " : "";
        auto fail = [&](const std::string &why) {
            return Result{Outcome::failed, "", "ravelin: " + prefix + why + "\n"};
        };
        if (!j.input.error.empty()) return fail(j.input.error);
        if (!j.error.empty()) return fail(j.error);
        std::string warn;
        std::string ext = cli::extension(j.output);
        if (!ext.empty() && std::find(std::begin(WRITTEN_EXTS), std::end(WRITTEN_EXTS), ext) ==
                                std::end(WRITTEN_EXTS))
            warn = "ravelin: warning: " + j.output + ": ." + ext +
                   " is no format ravelin writes; it gets the format of " + j.input.path + "\n";
        bool exists = many && !o.force && cli::path_exists(j.output);
        if (o.dry_run || exists) {
            std::string err = probe(j.input.path);
            if (not_an_image(j.input, err)) return {Outcome::skipped, "", ""};
            if (exists) return fail(j.output + " exists (-f replaces it)");
            if (!err.empty()) return fail(err);
            return {Outcome::ok, j.input.path + " -> " + j.output + "\n", warn};
        }
        if (many && !cli::make_parents(j.output))
            return fail("cannot create the directory of " + j.output + ": " + std::strerror(errno));
        std::string why;
        if (!write_one(kind, o, source, j, why)) {
            // copy names its target in its own words; ask the loader.
            if (not_an_image(j.input, why) || (!j.input.named && not_an_image(j.input, probe(j.input.path))))
                return {Outcome::skipped, "", ""};
            return fail(why);
        }
        return {Outcome::ok, "", warn};
    };
    std::size_t failed = 0;
    cli::run_all(jobs.size(), jobs_for(o, jobs.size()), progress_wanted(o), task,
                 [&](std::size_t, const Result &r) {
                     if (r.outcome == Outcome::failed) failed++;
                     put_text(r.out);
                     if (!r.err.empty()) {
                         std::fflush(stdout);
                         std::fputs(r.err.c_str(), stderr);
                     }
                 });
    return failed ? EXIT_FAILED : EXIT_OK;
}

int run_set(const Command &c, Opts &o) { return run_write(Write::set, c, o); }
int run_copy(const Command &c, Opts &o) { return run_write(Write::copy, c, o); }
int run_strip(const Command &c, Opts &o) { return run_write(Write::strip, c, o); }

int run_help(const Command &c, Opts &o);

constexpr Command COMMANDS[] = {
    {"read", "[OPTIONS] PATH...", "print the metadata report of each file", cli::HELP_READ,
     O_WALK | O_READ | O_JSON, run_read},
    {"get", "[OPTIONS] PATH... TAG", "print the value of a tag, or a table of tags",
     cli::HELP_GET, O_WALK | O_JSON | O_TABLE | O_TAGS, run_get},
    {"gps", "[OPTIONS] PATH...", "print the GPS position as JSON", cli::HELP_GPS,
     O_WALK | O_JSON | O_TABLE, run_gps},
    {"set", "[OPTIONS] IN OUT KEY VALUE [KEY VALUE]...", "write OUT: IN with metadata items set",
     cli::HELP_SET, O_WALK | O_WRITE | O_EDIT, run_set},
    {"copy", "[OPTIONS] SOURCE TARGET OUT", "write OUT: TARGET's pixels, SOURCE's metadata",
     cli::HELP_COPY, O_WALK | O_WRITE, run_copy},
    {"strip", "[OPTIONS] IN OUT", "write OUT: IN's pixels without metadata", cli::HELP_STRIP,
     O_WALK | O_WRITE, run_strip},
    {"help", "[COMMAND]", "print this help, or the help of one command", cli::HELP_HELP, 0,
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

int run_help(const Command &c, Opts &o) {
    if (o.args.empty()) {
        print_help();
        return EXIT_OK;
    }
    if (o.args.size() > 1) return wrong_count(c);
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
    if (n == 0 && c->run != run_help) return wrong_count(*c), usage_error(c);
    Opts o;
    if (!parse(*c, args, n, o)) return usage_error(c);
    int status = c->run(*c, o);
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
