// read, get and gps over many files: one record per file, as JSON Lines,
// a JSON array or a CSV/TSV table.
#include <ravelin.h>
#include <unistd.h>
#include <yyjson.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"
#include "frame/frame.h"

namespace cli {
namespace {

// Prints the results of a query in one of the record forms and counts the
// failures.
class Printer {
  public:
    Printer(const Opts &o, std::string header) : o_(o), header_(std::move(header)) {
        if (o_.table) put_text(header_);
    }
    void put(const Result &r) {
        total_++;
        if (r.outcome == Outcome::failed || r.outcome == Outcome::misnamed) failed_++;
        if (r.outcome == Outcome::misnamed) misnamed_ = true;
        if (!r.err.empty()) {
            std::fflush(stdout);
            std::fputs(r.err.c_str(), stderr);
        }
        if (o_.json) put_text(total_ == 1 ? "[\n" : ",\n");
        put_text(r.out);
        if (!o_.json) std::fputc('\n', stdout);
    }
    // A failure of the run that belongs to no file.
    void fail(const std::string &why) {
        say("%s", why.c_str());
        failed_++;
    }
    int finish() {
        if (o_.json) put_text(total_ ? "\n]\n" : "[]\n");
        if (failed_ && !o_.quiet) say("%zu of %zu files failed", failed_, total_);
        return misnamed_ ? EXIT_USAGE : failed_ ? EXIT_FAILED : EXIT_OK;
    }

  private:
    const Opts &o_;
    std::string header_;
    std::size_t total_ = 0, failed_ = 0;
    bool misnamed_ = false;
};

// Runs `record` over the files of o.args and prints its results.
int run_records(const Opts &o, const std::string &header,
                const std::function<Result(const Input &)> &record,
                const std::function<std::string(const Input &, const std::string &)> &failure) {
    cli::Walk walk(o.args, o.walk);
    Printer printer(o, header);
    // One Input for the walk and one for the work, reused file after file.
    Input found, in;
    auto next = [&](std::string &item) {
        if (!walk.next(found)) return false;
        item = cli::pack(found);
        return true;
    };
    auto task = [&](std::size_t, const std::string &item) -> Result {
        cli::unpack(item, in);
        if (!in.error.empty()) return {Outcome::failed, failure(in, in.error), ""};
        return record(in);
    };
    std::string walk_failed = cli::run_all(next, jobs_for(o), progress_wanted(o), task,
                                           [&](std::size_t, const std::string &item, const Result &r) {
                                               // A worker that died leaves only its reason.
                                               if (r.outcome == Outcome::failed && r.out.empty()) {
                                                   printer.put({Outcome::failed, failure(cli::unpack(item), r.err), ""});
                                               } else {
                                                   printer.put(r);
                                               }
                                           });
    if (!walk_failed.empty()) printer.fail(walk_failed);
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

}  // namespace

int run_read(Opts &o) {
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
    cli::InDir dirs;
    auto record = [&](const Input &in) -> Result {
        const char *name;
        int dir = dirs.at(in.path, &name);
        const char *report = ravelin_read_at(dir, name);
        if (!*report) {
            // Only the library's own words name the file as `name`.
            const char *why = ravelin_last_error();
            std::string err = *why ? cli::InDir::renamed(why, name, in.path) : "cannot read " + in.path;
            return {Outcome::failed, failure(in, err), ""};
        }
        // The record is the report with "file" (and, for a report whose
        // pixels would not decode, the reason) put first, built in place:
        // for a small file this costs about what the report itself does.
        std::size_t report_len = std::strlen(report);
        std::string rec;
        rec.reserve(report_len + ravelin::json_str_room(in.path.size()) + 16);
        cli::put_record_start(rec, in.path);
        if (const char *warn = ravelin_last_error(); *warn) {
            rec += ",\"warning\":";
            cli::put_json_string(rec, cli::InDir::renamed(warn, name, in.path));
        }
        rec += ',';
        rec.append(report + 1, report_len - 1);
        if (!o.pretty) return {Outcome::ok, rec, ""};
        std::string why, text = pretty(rec, why);
        if (text.empty()) return {Outcome::failed, failure(in, why), ""};
        return {Outcome::ok, text, ""};
    };
    return run_records(o, "", record, failure);
}

namespace {

// The table row or JSON record of one file's answers (values[k] for
// o.tags[k]; nullptr: absent) and of its failure when `error` is set (a
// record then holds the answers there are, then "error").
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
    if (error && values.empty()) return cli::error_record(in.path, *error);
    std::string rest;
    auto member = [&](std::string_view name, const std::string &json) {
        if (!rest.empty()) rest += ',';
        cli::put_json_string(rest, name);
        rest += ':';
        rest += json;
    };
    for (std::size_t k = 0; k < names.size(); k++)
        if (values[k]) member(names[k], *values[k]);  // already JSON
    if (error) {
        std::string text;
        cli::put_json_string(text, *error);
        member("error", text);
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

// Whether a query can only be a PNG text keyword: a misspelt tag name
// ("Mkae") answers nothing, as does a tag that a file lacks, and the two
// must not look alike. A malformed query is left to the query's own error.
bool names_nothing(const std::string &tag) {
    return !ravelin_query_known(tag.c_str()) && !*ravelin_last_error();
}

std::string unknown_tag(const std::string &tag) { return "unknown tag '" + tag + "'"; }

// A value as a record shows it: cameras pad fixed-size text fields with
// spaces or NULs ("PENTAX K10D        "), which would split one model into
// several groups of a spreadsheet. Text reaches us cut at its first NUL,
// so what may still pad it is spaces.
std::string_view unpadded(std::string_view value) {
    std::size_t end = value.find_last_not_of(' ');
    return value.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// `get FILE TAG`: the value alone, as scripts have always read it. Control
// characters from the file are not let loose on a terminal.
int get_plain(const std::string &file, const std::string &tag) {
    const char *value = ravelin_get(file.c_str(), tag.c_str());
    if (!*value && !*ravelin_last_error() && names_nothing(tag)) {
        say("get: %s", unknown_tag(tag).c_str());
        return -1;
    }
    if (!*value) return lib_failed("no value for %s in %s", tag.c_str(), file.c_str());
    put_text(isatty(STDOUT_FILENO) ? cli::terminal_safe(value) : std::string(value));
    put_text("\n");
    return EXIT_OK;
}

}  // namespace

int run_get(Opts &o) {
    if (o.tags.empty()) {
        if (o.args.size() < 2) return wrong_count(o);
        bool plain = o.args.size() == 2 && !o.records && !cli::is_directory(o.args[0]);
        if (plain) return get_plain(o.args[0], o.args[1]);
        o.tags.push_back(o.args.back());
        o.args.pop_back();
    } else if (o.args.empty()) {
        return wrong_count(o);
    }
    auto failure = [&](const Input &in, const std::string &why) {
        return query_record(o, in, o.tags, {}, &why);
    };
    std::vector<const char *> queries;
    std::vector<bool> unknown;
    for (const std::string &t : o.tags) {
        queries.push_back(t.c_str());
        unknown.push_back(names_nothing(t));
    }
    cli::InDir dirs;
    auto record = [&](const Input &in) -> Result {
        const char *name;
        int dir = dirs.at(in.path, &name);
        std::vector<std::string> texts(o.tags.size());
        std::vector<const std::string *> values(o.tags.size(), nullptr);
        const std::string *misnamed = nullptr;
        const char *answers[RAVELIN_GET_MANY_MAX];
        // One reading of the file answers up to RAVELIN_GET_MANY_MAX tags.
        for (std::size_t at = 0; at < queries.size(); at += RAVELIN_GET_MANY_MAX) {
            std::size_t n = std::min<std::size_t>(queries.size() - at, RAVELIN_GET_MANY_MAX);
            if (!ravelin_get_many_at(dir, name, queries.data() + at, n, answers)) {
                std::string why = cli::InDir::renamed(ravelin_last_error(), name, in.path);
                return {Outcome::failed, failure(in, why), ""};
            }
            for (std::size_t k = 0; k < n; k++) {
                // A PNG keyword may still answer a name that is no tag.
                if (!*answers[k] && unknown[at + k] && !misnamed) misnamed = &o.tags[at + k];
                if (!*answers[k]) continue;
                std::string_view value = o.raw ? std::string_view(answers[k]) : unpadded(answers[k]);
                if (o.table) {
                    texts[at + k] = value;
                } else {
                    cli::put_json_string(texts[at + k], value);
                }
                values[at + k] = &texts[at + k];
            }
        }
        if (misnamed) {
            std::string why = unknown_tag(*misnamed);
            return {Outcome::misnamed, query_record(o, in, o.tags, values, &why), ""};
        }
        return {Outcome::ok, query_record(o, in, o.tags, values, nullptr), ""};
    };
    return run_records(o, o.table ? table_header(o, o.tags) : "", record, failure);
}

namespace {

// The raw text of member `name` of the library's flat GPS object, or "".
std::string gps_member(const char *json, const char *name) {
    std::string key = std::string("\"") + name + "\":";
    const char *p = std::strstr(json, key.c_str());
    if (!p) return "";
    p += key.size();
    return std::string(p, std::strcspn(p, ",}"));
}

}  // namespace

int run_gps(Opts &o) {
    if (o.args.empty()) return wrong_count(o);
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
    cli::InDir dirs;
    auto record = [&](const Input &in) -> Result {
        const char *name;
        int dir = dirs.at(in.path, &name);
        const char *pos = ravelin_gps_at(dir, name);
        if (!*pos) {
            if (const char *err = ravelin_last_error(); *err) {
                std::string why = cli::InDir::renamed(err, name, in.path);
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


}  // namespace cli
