// set, remove, copy and strip: one output, or many under an output directory.
#include <ravelin.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {
namespace {

// One output to write: from `input` (the target of a copy) to `output`.
struct Job {
    Input input;
    std::string output;
    std::string error;  // the job cannot be done (an output that cannot be placed)
};

enum class Write { set, remove, copy, strip };

// The extensions from which the library chooses the output format; any
// other output gets the format of the image the pixels come from.
constexpr const char *WRITTEN_EXTS[] = {"jpg", "jpeg", "png", "bmp"};
constexpr std::string_view WRITTEN_FORMATS[] = {"JPEG", "PNG", "BMP"};
constexpr const char WRITTEN_LIST[] = ".jpg, .jpeg, .png and .bmp choose the output format";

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
            // By reference to the pair: clang 14 cannot capture structured bindings.
            for (const auto &edit : o.edits)
                steps.push_back([&edit](const char *in, const char *out) {
                    return ravelin_set(in, out, edit.first.c_str(), edit.second.c_str());
                });
            break;
        case Write::remove:
            for (const std::string &key : o.keys)
                steps.push_back([&key](const char *in, const char *out) {
                    return ravelin_remove(in, out, key.c_str());
                });
            break;
        case Write::copy:
            steps.push_back([&](const char *in, const char *out) { return ravelin_copy(source.c_str(), in, out); });
            break;
        case Write::strip: steps.push_back(ravelin_strip); break;
    }
    return chain(j.input.path, j.output, steps, o, why);
}

// The library's verdict on `path` as an input, read metadata-only: empty
// when it loads, and then *format is its format ("JPEG").
std::string probe(const std::string &path, std::string *format = nullptr) {
    ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 0);
    std::string report = ravelin_read(path.c_str());
    std::string err = report.empty() ? lib_error("cannot read " + path) : "";
    ravelin_set_option(RAVELIN_OPT_REPORT_DECODE, 1);
    if (!err.empty()) return err;
    // The format comes before any metadata member, so the first match is it.
    constexpr std::string_view KEY = "\"format\":\"";
    std::size_t at = report.find(KEY);
    if (!format) return "";
    if (at == std::string::npos) return "cannot read the format of " + path;
    format->clear();
    for (std::size_t k = at + KEY.size(); k < report.size() && report[k] != '"'; k++)
        *format += static_cast<char>(report[k] >= 'a' && report[k] <= 'z' ? report[k] - 'a' + 'A' : report[k]);
    return "";
}

bool chosen_by_library(const std::string &ext) {
    return std::find(std::begin(WRITTEN_EXTS), std::end(WRITTEN_EXTS), ext) != std::end(WRITTEN_EXTS);
}

// Whether the output's name needs the input's format to be judged: an
// extension the library does not choose a format from.
bool needs_input_format(const Job &j) {
    std::string ext = cli::extension(j.output);
    return !ext.empty() && !chosen_by_library(ext);
}

// What the output's extension means for a write whose pixels come from an
// input of `format` (see probe): an error when the name says a format this
// write does not give, a warning when it says no image format at all.
void check_extension(const Job &j, const std::string &format, std::string &error, std::string &warn) {
    if (!needs_input_format(j)) return;
    std::string ext = cli::extension(j.output);
    const char *named = format_named(ext);
    if (!named) {
        warn = "ravelin: warning: " + j.output + ": ." + ext + " is no format ravelin writes; it gets the format of " +
               j.input.path + "\n";
    } else if (std::find(std::begin(WRITTEN_FORMATS), std::end(WRITTEN_FORMATS), std::string_view(named)) ==
               std::end(WRITTEN_FORMATS)) {
        error = j.output + ": ravelin does not write " + named + " (" + WRITTEN_LIST + ")";
    } else if (format != named) {
        error = j.output + ": ." + ext + " says " + named + ", but this write gives " + format + ", the format of " +
                j.input.path + " (" + WRITTEN_LIST + ")";
    }
}

int run_write(Write kind, Opts &o) {
    // Positional arguments: set IN OUT [KEY VALUE]...; remove IN OUT
    // KEY...; copy SOURCE TARGET OUT; strip IN OUT. With -o DIR the outputs
    // are made from the inputs: set, remove and strip take IN..., copy
    // SOURCE TARGET...; with -i each input is its own output.
    if (o.in_place && !o.out_dir.empty()) {
        say("%s: -i and -o exclude each other", o.command);
        return -1;
    }
    bool many = !o.out_dir.empty() || o.in_place;
    // Without -o the paths are IN OUT: these options would turn a second
    // input into an output.
    const char *needs_many = o.walk.recursive ? "-r" : !o.edits.empty() ? "-e" : !o.keys.empty() ? "-k" : nullptr;
    if (!many && needs_many) {
        say("%s: %s needs -o DIR or -i", o.command, needs_many);
        return -1;
    }
    std::string source;
    std::vector<std::string> inputs;
    std::string single_out;
    if (kind == Write::copy) {
        if (o.args.size() < 2 || (!many && o.args.size() != 3)) return wrong_count(o);
        source = o.args[0];
        inputs.assign(o.args.begin() + 1, o.args.end() - (many ? 0 : 1));
    } else if (many) {
        if (o.args.empty()) return wrong_count(o);
        inputs = o.args;
    } else {
        std::size_t fixed = 2;
        if (o.args.size() < fixed || (kind == Write::strip && o.args.size() != fixed)) return wrong_count(o);
        inputs = {o.args[0]};
        if (kind == Write::remove) {
            o.keys.insert(o.keys.end(), o.args.begin() + fixed, o.args.end());
        } else if (kind == Write::set) {
            if ((o.args.size() - fixed) % 2 != 0) return wrong_count(o);
            for (std::size_t k = fixed; k < o.args.size(); k += 2) o.edits.emplace_back(o.args[k], o.args[k + 1]);
        }
    }
    if (!many) single_out = o.args[kind == Write::copy ? 2 : 1];
    if (kind == Write::set && o.edits.empty()) {
        say("set: no KEY VALUE given");
        return -1;
    }
    if (kind == Write::remove && o.keys.empty()) {
        say("remove: no KEY given");
        return -1;
    }
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, o.reencode ? 0 : 1);

    std::vector<Job> jobs;
    if (many) {
        std::vector<std::string> outputs;
        for (Input &in : cli::collect(inputs, o.walk)) {
            Job j{in, o.in_place ? in.path : cli::mirror(o.out_dir, in.path), ""};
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
        if (many && !o.in_place && !cli::stays_under(o.out_dir, j.output)) {
            if (not_an_image(j.input, probe(j.input.path))) return {Outcome::skipped, "", ""};
            return fail(j.output + " would leave " + o.out_dir + " (a symbolic link on its way leads out of it)");
        }
        // Replacing a file other than the input takes -f: under -o any
        // output that exists; a positional OUT when it is a regular file
        // other than IN (editing in place, or writing to a device, needs none).
        bool exists = !o.force && !o.in_place &&
                      (many ? cli::path_exists(j.output)
                            : cli::is_regular_file(j.output) && !cli::same_file(j.input.path, j.output));
        std::string format, warn;
        if (o.dry_run || exists || needs_input_format(j)) {
            std::string err = probe(j.input.path, &format);
            if (not_an_image(j.input, err)) return {Outcome::skipped, "", ""};
            if (exists) return fail(j.output + " exists (-f replaces it)");
            if (!err.empty()) return fail(err);
            std::string wrong_name;
            check_extension(j, format, wrong_name, warn);
            if (!wrong_name.empty()) return fail(wrong_name);
            if (o.dry_run) return {Outcome::ok, j.input.path + " -> " + j.output + "\n", warn};
        }
        if (many && !o.in_place && !cli::make_parents(j.output))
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

}  // namespace

int run_set(Opts &o) { return run_write(Write::set, o); }
int run_remove(Opts &o) { return run_write(Write::remove, o); }
int run_copy(Opts &o) { return run_write(Write::copy, o); }
int run_strip(Opts &o) { return run_write(Write::strip, o); }

}  // namespace cli
