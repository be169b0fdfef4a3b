// set, add, remove, copy and strip: one output, or many under an output directory.
#include <ravelin.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli.h"
#include "frame/format.h"

namespace cli {
namespace {

// One output to write: from `input` (the target of a copy) to `output`.
struct Job {
    Input input;
    std::string output;
    std::string error;  // the job cannot be done (an output that cannot be placed)
};

enum class Write { set, add, remove, copy, strip, geotag };

// ".jpg, .jpeg, .png and .bmp choose the output format": the extensions
// from which the library chooses the output format, from its format table;
// any other output gets the format of the image the pixels come from.
std::string written_list() {
    std::vector<std::string> exts;
    for (const ravelin::FormatRow &r : ravelin::format_rows())
        for (std::size_t i = 0; i < r.chosen; i++) exts.push_back(std::string(".") + r.exts[i]);
    std::string list;
    for (std::size_t i = 0; i < exts.size(); i++)
        list += (i == 0 ? "" : i + 1 == exts.size() ? " and " : ", ") + exts[i];
    return list + " choose the output format";
}

// Whether the library writes the format of that name: encodes it, or edits
// it with its image data kept (WebP, TIFF: only from an input of its own).
bool written(std::string_view name) {
    for (const ravelin::FormatRow &r : ravelin::format_rows())
        if ((r.ops.encode || r.ops.metadata) && name == r.name) return true;
    return false;
}

// The edits of a set, add or remove, from the options.
std::vector<Edit> edits_of(Write kind, const Opts &o) {
    std::vector<Edit> edits;
    if (kind == Write::set || kind == Write::add)
        for (const auto &edit : o.edits)
            edits.push_back({kind == Write::set ? RAVELIN_EDIT_SET : RAVELIN_EDIT_ADD, edit.first, edit.second});
    if (kind == Write::remove)
        for (const std::string &key : o.keys) edits.push_back({RAVELIN_EDIT_REMOVE, key, ""});
    return edits;
}

// The edits as the library takes them; they borrow the texts of `edits`.
std::vector<ravelin_edit_op> ops_of(const std::vector<Edit> &edits) {
    std::vector<ravelin_edit_op> ops;
    for (const Edit &e : edits)
        ops.push_back({e.kind, e.key.c_str(), e.kind == RAVELIN_EDIT_REMOVE ? nullptr : e.value.c_str()});
    return ops;
}

// Writes one job, every edit of it in one library call; false with the reason.
bool write_one(Write kind, const std::string &source, const Job &j, const std::vector<Edit> &edits,
               std::string &why) {
    const char *in = j.input.path.c_str(), *out = j.output.c_str();
    int ok = 0;
    switch (kind) {
        case Write::set:
        case Write::add:
        case Write::remove:
        case Write::geotag: {
            std::vector<ravelin_edit_op> ops = ops_of(edits);
            ok = ravelin_edit(in, out, ops.data(), ops.size());
            break;
        }
        case Write::copy: ok = ravelin_copy(source.c_str(), in, out); break;
        case Write::strip: ok = ravelin_strip(in, out); break;
    }
    if (!ok) why = lib_error("cannot write " + j.output);
    return ok;
}

// The access and modification times of a write's input, taken before the
// write, which may replace the input itself.
struct Times {
    bool known = false;
    timespec at[2]{};
};

Times times_of(const std::string &path) {
    Times t;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return t;
    t.known = true;
    t.at[0] = st.st_atim;
    t.at[1] = st.st_mtim;
    return t;
}

// Gives a written file its input's times; a pipe or device written
// directly keeps its own. Empty, or why it could not.
std::string keep_times(const Times &t, const std::string &output) {
    if (!t.known || !cli::is_regular_file(output)) return "";
    if (utimensat(AT_FDCWD, output.c_str(), t.at, 0) == 0) return "";
    return "cannot set the times of " + output + ": " + std::strerror(errno);
}

std::string parent_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Why the real run could not write the job's output where it goes, in the
// words of the library (or, under -o, of make_parents); empty when it
// could. The library writes a pipe or device directly and replaces
// anything else through a temporary in the output's directory.
std::string output_problem(const Job &j, bool makes_parents) {
    const std::string &out = j.output;
    struct stat st;
    if (stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : access(out.c_str(), W_OK) == 0 ? 0 : errno;
        return err ? "cannot write " + out + ": " + std::strerror(err) : "";
    }
    // Directories make_parents would create: their nearest existing
    // ancestor must be a directory that takes them.
    std::string parent = parent_of(out), dir = parent;
    while (makes_parents && !path_exists(dir) && dir != "." && dir != "/") dir = parent_of(dir);
    bool creates = dir != parent;
    std::string head = (creates ? "cannot create the directory of " : "cannot write ") + out + ": ";
    if (stat(dir.c_str(), &st) != 0) return head + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return head + std::strerror(ENOTDIR);
    if (access(dir.c_str(), W_OK | X_OK) == 0) return "";
    std::string reason = std::strerror(errno);
    return head + (creates ? reason : "its directory is not writable (" + reason + ")");
}

// A dry run: every check of the real run short of writing. The library
// runs the edits without an output (in the input's format); the output's
// place is checked here.
std::string dry_run(const std::vector<Edit> &edits, const Job &j, bool makes_parents) {
    std::vector<ravelin_edit_op> ops = ops_of(edits);
    if (!ops.empty() && !ravelin_edit(j.input.path.c_str(), nullptr, ops.data(), ops.size()))
        return lib_error("cannot read " + j.input.path);
    return output_problem(j, makes_parents);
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

bool chosen_by_library(const std::string &ext) { return ravelin::format_chosen_by_ext(ext.c_str()) != ravelin::FMT_NONE; }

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
    } else if (!written(named)) {
        error = j.output + ": ravelin does not write " + named + " (" + written_list() + ")";
    } else if (strcasecmp(format.c_str(), named) != 0) {
        error = j.output + ": ." + ext + " says " + named + ", but this write gives " + format + ", the format of " +
                j.input.path + " (" + written_list() + ")";
    }
}

// What a job takes beyond the options: a geotag's edits, which depend on
// the photo, and a copy's source found under --from.
struct JobParts {
    std::vector<Edit> placed;
    std::string source;
};

// Fills `parts` for the job; empty, or why the job cannot be done.
std::string parts_of(Write kind, const Opts &o, const Geotag &geo, const Job &j, JobParts &parts) {
    std::string why;
    if (kind == Write::geotag) parts.placed = geotag_edits(geo, j.input.path, why);
    if (kind == Write::copy && !o.from.empty()) parts.source = cli::original_of(o.from, j.input, why);
    return why;
}

int run_write(Write kind, Opts &o) {
    // Positional arguments: set and add IN OUT [KEY VALUE]...; remove IN
    // OUT KEY...; copy SOURCE TARGET OUT; strip IN OUT. With -o DIR the
    // outputs are made from the inputs: set, add, remove and strip take IN..., copy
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
    if (kind == Write::copy && !o.from.empty()) {
        // Each target's source is its original under --from.
        if (!many) {
            say("copy: --from needs -o DIR or -i");
            return -1;
        }
        if (o.args.empty()) return wrong_count(o);
        inputs = o.args;
    } else if (kind == Write::copy) {
        if (o.args.size() < 2 || (!many && o.args.size() != 3)) return wrong_count(o);
        source = o.args[0];
        inputs.assign(o.args.begin() + 1, o.args.end() - (many ? 0 : 1));
    } else if (many) {
        if (o.args.empty()) return wrong_count(o);
        inputs = o.args;
    } else {
        std::size_t fixed = 2;
        bool two = kind == Write::strip || kind == Write::geotag;
        if (o.args.size() < fixed || (two && o.args.size() != fixed)) return wrong_count(o);
        inputs = {o.args[0]};
        if (kind == Write::remove) {
            o.keys.insert(o.keys.end(), o.args.begin() + fixed, o.args.end());
        } else if (kind == Write::set || kind == Write::add) {
            if ((o.args.size() - fixed) % 2 != 0) return wrong_count(o);
            for (std::size_t k = fixed; k < o.args.size(); k += 2) o.edits.emplace_back(o.args[k], o.args[k + 1]);
        }
    }
    if (!many) single_out = o.args[kind == Write::copy ? 2 : 1];
    if ((kind == Write::set || kind == Write::add) && o.edits.empty()) {
        say("%s: no KEY VALUE given", o.command);
        return -1;
    }
    if (kind == Write::remove && o.keys.empty()) {
        say("remove: no KEY given");
        return -1;
    }
    if (kind == Write::geotag && o.gpx.empty()) {
        say("geotag: no --gpx TRACK given");
        return -1;
    }
    Geotag geo{{}, static_cast<double>(o.max_gap), o.has_tz, o.tz};
    // Every track is read before any photo is written.
    for (const std::string &path : o.gpx) {
        std::string why;
        if (!load_gpx(path, geo.track, why)) {
            say("geotag: %s", why.c_str());
            return EXIT_FAILED;
        }
    }
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, o.reencode ? 0 : 1);
    // The tool keeps the copies of a value in EXIF, XMP and IPTC in step.
    ravelin_set_option(RAVELIN_OPT_SYNC, o.no_sync ? 0 : 1);
    const std::vector<Edit> edits = edits_of(kind, o);

    std::vector<Job> jobs;
    if (many) {
        std::unordered_set<std::string> outputs;
        for (Input &in : cli::collect(inputs, o.walk)) {
            Job j{in, o.in_place ? in.path : cli::mirror(o.out_dir, in.path), ""};
            if (j.output.empty())
                j.error = "cannot place " + in.path + " under " + o.out_dir +
                          " (give it without \"..\")";
            else if (!outputs.insert(j.output).second)
                j.error = "another input already goes to " + j.output;
            jobs.push_back(std::move(j));
        }
    } else {
        jobs.push_back({{inputs[0], true, ""}, single_out, ""});
    }

    auto task = [&](std::size_t i, const std::string &) -> Result {
        const Job &j = jobs[i];
        // Before anything reads the input, whose access time a read may move.
        Times times = o.preserve_time && !o.dry_run ? times_of(j.input.path) : Times{};
        std::string prefix = many ? j.input.path + ": " : "";
        auto fail = [&](const std::string &why) {
            return Result{Outcome::failed, "", "ravelin: " + prefix + why + "\n"};
        };
        if (!j.input.error.empty()) return fail(j.input.error);
        if (!j.error.empty()) return fail(j.error);
        JobParts parts;
        if (std::string why = parts_of(kind, o, geo, j, parts); !why.empty()) return fail(why);
        const std::vector<Edit> &job_edits = kind == Write::geotag ? parts.placed : edits;
        if (many && !o.in_place && !cli::stays_under(o.out_dir, j.output)) {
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
            if (exists) return fail(j.output + " exists (-f replaces it)");
            if (!err.empty()) return fail(err);
            std::string wrong_name;
            check_extension(j, format, wrong_name, warn);
            if (!wrong_name.empty()) return fail(wrong_name);
            if (o.dry_run) {
                std::string why = dry_run(job_edits, j, many && !o.in_place);
                if (!why.empty()) return fail(why);
                return {Outcome::ok, j.input.path + " -> " + j.output + "\n", warn};
            }
        }
        if (many && !o.in_place && !cli::make_parents(j.output))
            return fail("cannot create the directory of " + j.output + ": " + std::strerror(errno));
        std::string why;
        if (!write_one(kind, o.from.empty() ? source : parts.source, j, job_edits, why)) return fail(why);
        if (std::string why_times = keep_times(times, j.output); !why_times.empty()) return fail(why_times);
        return {Outcome::ok, "", warn};
    };
    std::size_t failed = 0;
    // The outputs are checked against each other before any is written, so
    // the jobs are all known before the first starts; a worker has them
    // from its fork and needs only the index.
    std::size_t listed = 0;
    auto next = [&](std::string &) { return listed < jobs.size() && ++listed; };
    Jobs run = jobs_for(o);
    run.listed = true;
    cli::run_all(next, run, progress_wanted(o), task,
                 [&](std::size_t, const std::string &, const Result &r) {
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
int run_add(Opts &o) { return run_write(Write::add, o); }
int run_remove(Opts &o) { return run_write(Write::remove, o); }
int run_copy(Opts &o) { return run_write(Write::copy, o); }
int run_strip(Opts &o) { return run_write(Write::strip, o); }

int run_geotag(Opts &o) { return run_write(Write::geotag, o); }

}  // namespace cli
