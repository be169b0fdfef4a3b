// The tool's own surface: help, version, usage errors and exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

using tool::run;

namespace {
// A plain substring search that knows nothing of lines. A caller that cares where a line ends puts
// the newline into the part, as the usage check below does.
bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}
}  // namespace

// Each case is a command line refused for its arguments alone; the test creates none of the files
// it names. For example, set with --quality 101 must exit with 2, leave stdout empty, give the
// range 1 to 100 in the first line of stderr and show the usage line of set after it. Status 2
// keeps such errors apart from the status 1 that a failed write gives in the last test.
TEST(Usage, ErrorsExitTwoWithTheUsageLineAndPrintNothingOnStdout) {
    struct Case {
        // What follows the program name: run() adds argv[0] itself, so the empty list of the first
        // case starts the tool with no arguments at all.
        std::vector<std::string> args;
        // first_line is compared whole, while usage need only occur somewhere in the error text.
        // Without arguments one line serves as both. For "help frob" the second text is the list
        // of commands, spelled out in full and in order, so a new command has to be added there
        // too.
        std::string first_line, usage;
    } cases[] = {
        {{}, "usage: ravelin COMMAND [ARGS]...", "usage: ravelin COMMAND [ARGS]..."},
        {{"frob"}, "ravelin: unknown command 'frob'", "usage: ravelin COMMAND [ARGS]..."},
        {{"--frob"}, "ravelin: unknown option '--frob'", "usage: ravelin COMMAND [ARGS]..."},
        {{"get", "a.jpg"}, "ravelin: get: wrong number of arguments",
         "usage: ravelin get [OPTIONS] PATH... TAG"},
        {{"get", "a.jpg", "-t"}, "ravelin: get: option '-t' needs a value",
         "usage: ravelin get [OPTIONS] PATH... TAG"},
        {{"get", "--json", "--csv", "-t", "Make", "a"}, "ravelin: get: --json and --csv exclude each other",
         "usage: ravelin get [OPTIONS] PATH... TAG"},
        {{"gps"}, "ravelin: gps: wrong number of arguments", "usage: ravelin gps [OPTIONS] PATH..."},
        {{"gps", "-t", "Make", "a"}, "ravelin: gps: unknown option '-t'", "usage: ravelin gps [OPTIONS] PATH..."},
        {{"set", "a", "b", "c"}, "ravelin: set: wrong number of arguments",
         "usage: ravelin set [OPTIONS] IN OUT KEY VALUE [KEY VALUE]..."},
        {{"set", "-o", "dir", "a"}, "ravelin: set: no KEY VALUE given",
         "usage: ravelin set [OPTIONS] IN OUT KEY VALUE [KEY VALUE]..."},
        {{"set", "--quality", "101", "a", "b", "k", "v"},
         "ravelin: set: --quality '101': value 101 out of range for option 2 (1 to 100)",
         "usage: ravelin set [OPTIONS] IN OUT KEY VALUE [KEY VALUE]..."},
        {{"add", "-o", "dir", "a"}, "ravelin: add: no KEY VALUE given",
         "usage: ravelin add [OPTIONS] IN OUT KEY VALUE [KEY VALUE]..."},
        {{"remove", "a"}, "ravelin: remove: wrong number of arguments", "usage: ravelin remove [OPTIONS] IN OUT KEY..."},
        {{"remove", "a", "b"}, "ravelin: remove: no KEY given", "usage: ravelin remove [OPTIONS] IN OUT KEY..."},
        {{"remove", "-o", "dir", "a"}, "ravelin: remove: no KEY given",
         "usage: ravelin remove [OPTIONS] IN OUT KEY..."},
        {{"remove", "-e", "k", "v", "a", "b", "k"}, "ravelin: remove: unknown option '-e'",
         "usage: ravelin remove [OPTIONS] IN OUT KEY..."},
        {{"set", "-k", "Artist", "a", "b"}, "ravelin: set: unknown option '-k'",
         "usage: ravelin set [OPTIONS] IN OUT KEY VALUE [KEY VALUE]..."},
        {{"copy", "a", "b"}, "ravelin: copy: wrong number of arguments",
         "usage: ravelin copy [OPTIONS] SOURCE TARGET OUT"},
        {{"copy", "--from", "orig", "a.png", "b.png"}, "ravelin: copy: --from needs -o DIR or -i",
         "usage: ravelin copy [OPTIONS] SOURCE TARGET OUT"},
        {{"copy", "--from", "orig", "-o", "out"}, "ravelin: copy: wrong number of arguments",
         "usage: ravelin copy [OPTIONS] SOURCE TARGET OUT"},
        {{"set", "--from", "orig", "-o", "out", "a.jpg"}, "ravelin: set: unknown option '--from'",
         "usage: ravelin set [OPTIONS] IN OUT KEY VALUE [KEY VALUE]..."},
        {{"strip", "a", "b", "c"}, "ravelin: strip: wrong number of arguments",
         "usage: ravelin strip [OPTIONS] IN OUT"},
        // Without -o, a second path is an output: options for many files are refused.
        {{"strip", "-r", "a", "b"}, "ravelin: strip: -r needs -o DIR or -i", "usage: ravelin strip [OPTIONS] IN OUT"},
        {{"set", "-e", "Artist", "Jane", "a.jpg", "b.jpg"}, "ravelin: set: -e needs -o DIR or -i",
         "usage: ravelin set [OPTIONS] IN OUT KEY VALUE [KEY VALUE]..."},
        {{"remove", "-k", "GPS", "a.jpg", "b.jpg"}, "ravelin: remove: -k needs -o DIR or -i",
         "usage: ravelin remove [OPTIONS] IN OUT KEY..."},
        {{"strip", "-i", "-o", "dir", "a.jpg"}, "ravelin: strip: -i and -o exclude each other",
         "usage: ravelin strip [OPTIONS] IN OUT"},
        {{"geotag", "a.jpg", "b.jpg"}, "ravelin: geotag: no --gpx TRACK given", "usage: ravelin geotag --gpx TRACK [OPTIONS] IN OUT"},
        {{"geotag", "--gpx", "t.gpx", "a.jpg"}, "ravelin: geotag: wrong number of arguments", "usage: ravelin geotag --gpx TRACK [OPTIONS] IN OUT"},
        {{"geotag", "--gpx", "t.gpx", "--tz", "2", "a.jpg", "b.jpg"},
         "ravelin: geotag: --tz takes an offset from UTC such as +02:00 or -05:00, not '2'", "usage: ravelin geotag --gpx TRACK [OPTIONS] IN OUT"},
        {{"geotag", "--gpx", "t.gpx", "--max-gap", "-1", "a.jpg", "b.jpg"},
         "ravelin: geotag: --max-gap takes a number of seconds, 0 or more, not '-1'", "usage: ravelin geotag --gpx TRACK [OPTIONS] IN OUT"},
        {{"geotag", "--gpx", "t.gpx", "-e", "Artist", "x", "-o", "d", "a.jpg"}, "ravelin: geotag: unknown option '-e'",
         "usage: ravelin geotag --gpx TRACK [OPTIONS] IN OUT"},
        {{"set", "--gpx", "t.gpx", "a.jpg", "b.jpg", "Artist", "x"}, "ravelin: set: unknown option '--gpx'",
         "usage: ravelin set [OPTIONS] IN OUT KEY VALUE [KEY VALUE]..."},
        {{"read"}, "ravelin: read: wrong number of arguments", "usage: ravelin read [OPTIONS] PATH..."},
        {{"read", "--pretty"}, "ravelin: read: no FILE given", "usage: ravelin read [OPTIONS] PATH..."},
        {{"read", "-x", "a.jpg"}, "ravelin: read: unknown option '-x'", "usage: ravelin read [OPTIONS] PATH..."},
        {{"read", "--csv", "a.jpg"}, "ravelin: read: unknown option '--csv'",
         "usage: ravelin read [OPTIONS] PATH..."},
        {{"read", "-j", "0", "a.jpg"}, "ravelin: read: -j takes a number of processes from 1 to 256, not '0'",
         "usage: ravelin read [OPTIONS] PATH..."},
        {{"help", "a", "b"}, "ravelin: help: wrong number of arguments", "usage: ravelin help [COMMAND | tags [GROUP]]"},
        {{"help", "tags", "frob"}, "ravelin: help: unknown tag group 'frob' (groups: IFD0 ExifIFD EXIF GPS IPTC XMP)",
         "usage: ravelin help [COMMAND | tags [GROUP]]"},
        {{"help", "frob"}, "ravelin: help: unknown command 'frob'",
         "Commands: read get gps set add remove copy strip geotag help"},
    };
    for (const Case &c : cases) {
        // Labels a failure. The empty list has no c.args[0], so it needs a text of its own. Cases
        // of one command share a label such as "set ...", and the expected first line tells them
        // apart.
        std::string shown = c.args.empty() ? "(none)" : c.args[0] + " ...";
        tool::Run r = run(c.args);
        // A tool that was ended by a signal or could not be started has status -1, so it fails
        // here as well.
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        // Without a newline in the text, find gives npos and substr takes everything, so this line
        // alone does not prove that the message ends its line. Empty error output gives an empty
        // first line, which no case expects.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << shown;
        // The added newline pins the end of the usage line: "ravelin strip [OPTIONS] IN OUT"
        // followed by more words would not match.
        EXPECT_TRUE(has(r.err, c.usage + "\n")) << shown << ": have " << r.err;
    }
}

// The text of --help is the reference here: it is first searched for fragments, and the other ways
// of asking for help are then compared with it. The fragments fix neither their order nor their
// section.
TEST(Usage, HelpListsEveryCommandQueryFormAndKey) {
    tool::Run r = run({"--help"});
    // Stops the test at once, as the checks below would otherwise report every fragment missing
    // for this one reason.
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Each fragment is checked on its own, so one run names all that are missing. Blanks and
    // punctuation count: "GPS:altitude " with its trailing blank is not satisfied by
    // "GPS:altitude_ref", which is looked for separately.
    for (const char *part :
         {"ravelin read [OPTIONS] PATH...\n", "ravelin get [OPTIONS] PATH... TAG\n",
          "ravelin gps [OPTIONS] PATH...\n", "ravelin set [OPTIONS] IN OUT KEY VALUE [KEY VALUE]...\n",
          "ravelin add [OPTIONS] IN OUT KEY VALUE [KEY VALUE]...\n", "ravelin remove [OPTIONS] IN OUT KEY...\n",
          "ravelin copy [OPTIONS] SOURCE TARGET OUT\n", "ravelin strip [OPTIONS] IN OUT\n",
          "ravelin geotag --gpx TRACK [OPTIONS] IN OUT\n",
          "ravelin help [COMMAND | tags [GROUP]]\n", "help tags GROUP", "Exit status:",
          // options and the write mode
          "--recursive", "--follow-links", "--ext", "--jobs", "--quiet", "--json", "--csv", "--tsv",
          "--tags", "--no-decode", "--dry-run", "--force", "--reencode", "--quality", "-o DIR",
          "image data is kept", "editing in place is safe", "--preserve-time", "--raw", "--from DIR",
          "--tz +HH:MM", "--max-gap N", "-k KEY", "--in-place", "set -i -e Artist",
          "-e needs -o DIR or -i", "(-f replaces it)", "ravelin does not write GIF",
          // query forms of get
          "0xNNNN", "Unknown_0x010F", "GPS:Latitude", "GPSLatitude", "2:25", "Record2_Dataset25", "xmp",
          "PNG keyword", "malformed query: '0x1G'", "unknown tag 'Mkae'",
          // keys of set
          "Make,", "Model,", "Software,", "Artist,", "Copyright,", "ImageDescription,", "DateTime,",
          "Title", "GPS:latitude", "GPS:longitude", "GPS:altitude ", "GPS:altitude_ref",
          "IPTC dataset name", "named tag of IFD0, the Exif or the GPS directory", "ravelin help tags", "-40000 to 40000",
          "PNG text item", "unknown key 'X' for JPEG",
          // keys of remove
          "EXIF, IPTC, XMP", "anything get names",
          // keys of add
          "Keywords, SupplementalCategories", "add: KEY is not repeatable",
          // XMP properties, and the copies kept in step
          "XMP property", "XMP-GROUP:Name", "add: KEY is not a Bag or Seq", "XMP packet cannot be parsed",
          "XMP-exif:GPS*", "--mwg", "--no-sync"})
        EXPECT_TRUE(has(r.out, part)) << "missing " << part;
    EXPECT_EQ(run({"help"}).out, r.out);

    // Each command's section, whichever way it is asked for.
    for (const char *cmd : {"read", "get", "gps", "set", "add", "remove", "copy", "strip", "geotag"}) {
        // The section printed by "help get", for instance, is what "get --help" and "--help get"
        // must repeat byte for byte below.
        tool::Run h = run({"help", cmd});
        EXPECT_EQ(h.status, 0) << cmd;
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // or npos. The blank after the name makes it match as a whole word.
        EXPECT_EQ(h.out.rfind(std::string("ravelin ") + cmd + " ", 0), 0u) << cmd;
        EXPECT_TRUE(has(h.out, "  Example")) << cmd;
        // The section must stand in the full help in one unbroken piece, so a line printed only by
        // "help get" would fail here.
        EXPECT_TRUE(has(r.out, h.out)) << cmd << " section differs from --help";
        EXPECT_EQ(run({cmd, "--help"}).out, h.out) << cmd;
        EXPECT_EQ(run({"--help", cmd}).out, h.out) << cmd;
    }
}

// Nothing included here that belongs to the tool's runner defines RAVELIN_VERSION; it has to be a
// string for this concatenation to compile.
TEST(Usage, VersionIsTheProjectVersion) {
    for (const char *flag : {"--version", "-V"}) {
        tool::Run r = run({flag});
        EXPECT_EQ(r.status, 0);
        // The whole output is compared: the name, one blank, the version and a single newline,
        // with nothing before or after.
        EXPECT_EQ(r.out, std::string("ravelin ") + RAVELIN_VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// On Linux /dev/full can be opened, but writes to it fail with ENOSPC. A program that buffers its
// output may see that only when it flushes, so this also catches one that ends with status 0
// without checking the flush.
TEST(Usage, OutputThatCannotBeWrittenIsAFailure) {
    tool::Run r = run({"--help"}, "/dev/full");
    // The command line itself is correct, so the failure is reported with 1 and not with the 2 of
    // a usage error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ravelin: cannot write to standard output\n");
}
