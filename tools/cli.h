// The tool's internal interface: the commands (ravelin.cpp: arguments and
// dispatch; query.cpp: read, get, gps; write.cpp: set, add, remove, copy,
// strip), help
// texts (help.cpp), the files a command works on (walk.cpp), record text
// (records.cpp) and the worker processes that run a command over many
// files (workers.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// ---- help.cpp ----

// What the tool is, ahead of the command list of `ravelin --help`.
extern const char HELP_INTRO[];
// One section per command, printed after its usage line; every line is
// indented by two spaces and ends with a newline.
extern const char HELP_READ[];
extern const char HELP_GET[];
extern const char HELP_GPS[];
extern const char HELP_SET[];
extern const char HELP_ADD[];
extern const char HELP_REMOVE[];
extern const char HELP_COPY[];
extern const char HELP_STRIP[];
extern const char HELP_GEOTAG[];
extern const char HELP_HELP[];
// What the columns of `ravelin help tags` say, ahead of them.
extern const char HELP_TAGS_HEAD[];
// The options shared by several commands and the exit statuses, closing
// `ravelin --help`.
extern const char HELP_OPTIONS[];
extern const char HELP_EXIT[];

// ---- tags.cpp ----

// `ravelin help tags [GROUP]`: every name of the library's tag table with
// its group, type, count, whether set writes it and the values it takes;
// GROUP (IFD0, ExifIFD, EXIF, GPS, IPTC, XMP; letter case ignored) keeps
// one group, EXIF every group of EXIF tags. The exit status, or -1 for a
// usage error (an unknown group, said).
int print_tags(const char *group);

// ---- walk.cpp ----

struct WalkOptions {
    bool recursive = false;     // -r: into subdirectories too
    bool follow_links = false;  // -L: follow symbolic links met in a walk
    std::vector<std::string> exts;  // --ext: walked files must end in one of these
};

struct Input {
    std::string path;
    bool named = false;  // given on the command line, not found by a walk
    std::string error;   // set when a directory could not be listed
    // Where the path below its argument starts: after the directory a walk
    // found it in, or after the last '/' of a named file.
    std::size_t rel = 0;
};

// The files of `args` in order: a file as it is, a directory's files sorted
// by name (its subdirectories too with -r). Symbolic links met in a walk
// are left alone unless follow_links; a directory reached twice through
// links is walked once; the library's temporaries are passed by.
std::vector<Input> collect(const std::vector<std::string> &args, const WalkOptions &opt);

// The same files one at a time, each directory listed as the walk reaches
// it; next(in) is false after the last. A directory that cannot be listed
// comes as an Input with its error.
class Walk {
  public:
    Walk(const std::vector<std::string> &args, const WalkOptions &opt);
    ~Walk();
    bool next(Input &in);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// Opens files by their name in their directory, which it holds open: the
// system then walks each directory's path once, not once for every file in
// it. Files come in walk order, so one directory serves a run of them.
class InDir {
  public:
    InDir() = default;
    InDir(const InDir &) = delete;
    InDir &operator=(const InDir &) = delete;
    ~InDir();
    // The directory to hand the library's *_at calls for `path`, with its
    // name there in *name (pointing into path); AT_FDCWD and path itself for
    // a path without a directory, or one whose directory cannot be opened.
    int at(const std::string &path, const char **name);
    // A library message about the file the call named `name` (from at()),
    // naming it by `path` instead: the library names its file at the start
    // ("cannot read NAME: ...") or at the end ("corrupt JPEG: NAME").
    static std::string renamed(const char *msg, const char *name, const std::string &path);

  private:
    std::string dir_;
    int fd_ = -1;
};

// An Input as one text, for a worker process, and back (into `in`, or a
// new one).
std::string pack(const Input &in);
void unpack(const std::string &item, Input &in);
Input unpack(const std::string &item);

// Where `input` goes under the output directory `dir`: its path as given,
// without a leading "/" or "." components. Empty when the path climbs out
// with "..", which cannot be mirrored.
std::string mirror(const std::string &dir, const std::string &input);

// Creates the directories above `path` as needed; false with errno set.
bool make_parents(const std::string &path);
// Whether the directory of `path` (a path mirror made under `dir`) lies
// in `dir` or under it once symbolic links are resolved: a link in dir's
// subtree must not carry an output, or the directories made for it, out of
// dir. Directories that do not exist yet count as what they will be, plain
// ones; a dangling link on the way does not stay.
bool stays_under(const std::string &dir, const std::string &path);

// The original of an edited file `in` under `from`: the one image file at
// in's path below its argument (Input::rel) with in's stem and any image
// extension (format_named), in itself excepted. Empty, with `error` set,
// when there is none or more than one.
std::string original_of(const std::string &from, const Input &in, std::string &error);

bool path_exists(const std::string &path);
bool is_directory(const std::string &path);
bool is_regular_file(const std::string &path);  // links followed
// Whether both paths name one file (the same device and inode).
bool same_file(const std::string &a, const std::string &b);

// The lower-cased extension of a path's last component, without the dot;
// empty when it has none.
std::string extension(const std::string &path);

// The image format a lower-cased extension names, as "JPEG", "PNG", "BMP"
// or the name of a format the library neither reads nor writes ("TIFF");
// nullptr when it names no image format.
const char *format_named(const std::string &ext);

// ---- records.cpp ----

// Text as UTF-8: valid UTF-8 sequences unchanged, every other byte the
// character of the same number (Latin-1), as the library's report maps
// metadata text.
std::string to_utf8(std::string_view bytes);

// Appends `bytes` as a JSON string, quoted and escaped, mapped as to_utf8.
void put_json_string(std::string &out, std::string_view bytes);

// Appends one CSV (sep ',') or TSV (sep '\t') field: mapped as to_utf8 and
// quoted as RFC 4180 asks when it holds the separator, a quote or a line
// break.
void put_field(std::string &out, std::string_view bytes, char sep);

// Text fit for a terminal: control characters (C0, DEL, C1) and bytes that
// are not UTF-8 written as \n, \t, \r or \xHH.
std::string terminal_safe(std::string_view text);

// Appends {"file":"PATH, the start of every record, to out.
void put_record_start(std::string &out, std::string_view path);

// A record that starts with {"file":"PATH" followed by `rest`, which is
// either empty or the members of a JSON object after its "{", such as
// `"width":10}` (the library's report is spliced in that way, never
// re-parsed, so repeated keys survive).
std::string file_record(std::string_view path, std::string_view rest);

// {"file":"PATH","error":"MESSAGE"}
std::string error_record(std::string_view path, std::string_view message);

// ---- track.cpp ----

struct TrackPoint {
    double time = 0;  // seconds since 1970-01-01 00:00:00 UTC
    double lat = 0, lon = 0;  // decimal degrees, south and west negative
    double ele = 0;   // metres, when has_ele
    bool has_ele = false;
};

// The timed points of each track segment of a GPX file, each segment in
// time order; points are never joined across segments.
struct Track {
    std::vector<std::vector<TrackPoint>> segments;
};

// Adds the segments of the GPX file at `path` to `track`; false with a
// message naming the file (and the line) when it cannot be read, is no
// well-formed GPX, or holds no point with a time. Document type
// declarations are refused, so no entity is ever expanded or fetched.
bool load_gpx(const std::string &path, Track &track, std::string &error);

// "Z", "+HH:MM" or "-HH:MM" as seconds east of UTC.
bool parse_utc_offset(std::string_view text, int *seconds);
// EXIF's "YYYY:MM:DD HH:MM:SS" as seconds since 1970-01-01 00:00:00 of the
// same clock.
bool parse_exif_time(std::string_view text, double *seconds);
// "YYYY-MM-DD HH:MM:SS UTC"
std::string utc_text(double seconds);

// The position at `time`: a point of that time, or the linear
// interpolation between the two points of a segment around it when they
// lie at most max_gap seconds apart (altitude only when both have one).
// Empty, or why the track gives none ("is outside the track (...)").
std::string position_at(const Track &track, double time, double max_gap, TrackPoint &fix);

// ---- geotag.cpp ----

// One edit of a file, as ravelin_edit takes it (kind RAVELIN_EDIT_SET,
// RAVELIN_EDIT_ADD or RAVELIN_EDIT_REMOVE; value unused for a remove).
struct Edit {
    int kind;
    std::string key, value;
};

struct Geotag {
    Track track;
    double max_gap = 1800;  // seconds, --max-gap
    bool has_tz = false;    // --tz given: the cameras' offset from UTC when a photo names none
    int tz = 0;             // seconds east of UTC
};

// The edits that put the photo `path` where the track was at its capture
// time (DateTimeOriginal, in the zone of OffsetTimeOriginal, else of
// --tz). Empty, with `error` set, when it cannot be placed; `error` is the
// library's own when the file cannot be read.
std::vector<Edit> geotag_edits(const Geotag &g, const std::string &path, std::string &error);

// ---- workers.cpp ----

enum class Outcome : unsigned char {
    ok,       // out holds the file's record (or nothing)
    failed,   // the file failed; out holds its error record, err a message
    misnamed,  // failed as a usage error would (get of a tag that names nothing)
};

struct Result {
    Outcome outcome = Outcome::ok;
    std::string out;  // for standard output
    std::string err;  // for standard error (warnings, messages)
};

// Where a run's files come from: next(item) fills `item` with what a worker
// needs to do the next file besides its index (a packed Input, or nothing
// when the index says enough); false when there is none left. The parent
// calls it as the run goes on, so that the first files are at work while a
// walk is still finding the rest.
using Next = std::function<bool(std::string &item)>;
using Task = std::function<Result(std::size_t index, const std::string &item)>;
using Sink = std::function<void(std::size_t index, const std::string &item, const Result &)>;

// How many worker processes a run uses: `fixed` (-j N), or with fixed 0 one
// for every `per_worker` files found so far, started as the walk finds
// them, at most the CPUs less `spare_cpus`; none for a run of a few files.
// With `listed`, next() only counts off a list made beforehand, and runs in
// the parent; else it walks, in a process of its own.
struct Jobs {
    int fixed = 0;
    std::size_t per_worker = 1;
    std::size_t spare_cpus = 0;
    std::size_t chunk_max = 32;  // files handed to a worker at once, at most
    bool listed = false;
};

// Runs task(i, item) for every file `next` gives, in worker processes (in
// this process with one job or a few files), and hands every result to
// sink(i, item, result) in index order. Each worker process calls the
// library on its own, one file at a time; a walking `next` runs in a
// process of its own beside them. With `progress`, a line on standard error tells how far
// the run is once it has taken a while. Returns why the walk's process
// ended before its last file when it did (every file it gave is done), else
// an empty text.
std::string run_all(const Next &next, const Jobs &jobs, bool progress, const Task &task, const Sink &sink);

// The number of CPUs this process may run on.
int cpu_count();

// ---- the commands (ravelin.cpp, query.cpp, write.cpp) ----

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // the library reported a failure, or no answer
constexpr int EXIT_USAGE = 2;

// A command's arguments, options taken apart.
struct Opts {
    const char *command = "";  // its name, for messages
    WalkOptions walk;
    int jobs = 0;  // 0: chosen from the number of files
    bool quiet = false, json = false, pretty = false, no_decode = false;
    char table = 0;  // ',' for --csv, '\t' for --tsv
    bool raw = false;  // --raw: record values as stored, trailing padding kept
    std::vector<std::string> tags;
    std::string out_dir;
    std::string from;  // --from DIR of copy: each target's source found there
    bool force = false, dry_run = false, reencode = false, no_sync = false;
    bool in_place = false;  // -i: every input is its own output
    bool preserve_time = false;  // -P: outputs get their input's access and modification times
    std::vector<std::pair<std::string, std::string>> edits;  // -e KEY VALUE, of set and add
    std::vector<std::string> keys;                           // -k KEY, of remove
    std::vector<std::string> args;                           // the rest, in order
    bool records = false;  // an option that asks for records was given
    // geotag
    std::vector<std::string> gpx;  // --gpx FILE (repeatable)
    bool has_tz = false;
    int tz = 0;                    // --tz, seconds east of UTC
    int max_gap = 1800;            // --max-gap SECONDS
};

// Each returns an exit status, or -1 for a usage error (after saying what
// is wrong), which the caller follows with the usage line.
int run_read(Opts &o);
int run_get(Opts &o);
int run_gps(Opts &o);
int run_set(Opts &o);
int run_add(Opts &o);
int run_remove(Opts &o);
int run_copy(Opts &o);
int run_strip(Opts &o);
int run_geotag(Opts &o);

// "ravelin: " and the message on standard error, after standard output is
// flushed so that a terminal shows both in order.
__attribute__((format(printf, 1, 2))) void say(const char *fmt, ...);
// Says the library's reason for a failed or empty answer, else `fallback`;
// returns EXIT_FAILED.
__attribute__((format(printf, 1, 2))) int lib_failed(const char *fallback, ...);
// The library's reason for a failed call, or `fallback` when it gave none.
std::string lib_error(const std::string &fallback);
void put_text(const std::string &text);
// Says "CMD: wrong number of arguments"; returns -1.
int wrong_count(const Opts &o);
// The worker processes of a run of this command.
Jobs jobs_for(const Opts &o);
// A progress line on standard error: only on a terminal, and not with -q.
bool progress_wanted(const Opts &o);

}  // namespace cli
