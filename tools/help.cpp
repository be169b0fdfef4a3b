// Help texts of the ravelin tool. The README quotes them, so they describe
// what the library does, not how the tool is built.
#include "cli.h"

namespace cli {

// Holds the command-line help as one string constant per topic, which ravelin.cpp prints. The
// COMMANDS table pairs each command's text with its handler, and print_command_help puts a
// "ravelin NAME ARGS" line before it; the introduction, shared options and exit statuses appear in
// print_help. The texts go through "%s", so a percent sign needs no doubling. Each must end in a
// newline, because the printing code counts on it for the blank lines between sections. A
// namespace-scope const is private to its file unless an extern declaration is visible, so the
// include of cli.h must stay for ravelin.cpp to link.
const char HELP_INTRO[] =
    "Reads and writes the metadata of JPEG, PNG and BMP files: EXIF (the IFD0,\n"
    "Exif and GPS directories), IPTC IIM datasets, XMP packets and PNG text\n"
    "items. read, get and gps take files and directories and print one record\n"
    "per file; set, copy and strip never change their input and write a new\n"
    "file, by default keeping the input's image data as it is (see set).\n";

// The member order promised here comes from run_read: it writes "file", then "warning" if the
// library left a reason, then the report without its opening brace. An empty report becomes the
// error record and counts as a failure in Printer. --no-decode also makes jobs_for plan 1000 files
// per worker instead of 8. In the BMP example, a row of 10 pixels takes 30 bytes, padded to 32;
// ten rows and 54 header bytes make 374.
const char HELP_READ[] =
    "  Prints the metadata report of each file as one line of JSON (JSON\n"
    "  Lines), in argument order: {\"file\":PATH, then the report's members:\n"
    "  file_size, width, height, format (\"jpeg\", \"png\" or \"bmp\"), one member\n"
    "  per metadata block in file order (\"exif\" an object, \"xmp\" a string,\n"
    "  \"iptc\" an object), then count, the number of blocks. Blocks are never\n"
    "  merged: a file with two EXIF blocks has two \"exif\" members. A report\n"
    "  whose pixels could not be decoded (width and height 0) carries\n"
    "  \"warning\":\"cannot decode image (...)\" after \"file\". A file that cannot\n"
    "  be read gives {\"file\":PATH,\"error\":MESSAGE} in its place, the other\n"
    "  files are still printed, and the exit status is then 1.\n"
    "    --json       one JSON array of the records instead of JSON Lines\n"
    "    --pretty     each record indented over several lines, members in the\n"
    "                 same order and repeated keys kept\n"
    "    --no-decode  width and height from the image header, the pixels not\n"
    "                 decoded: as fast as get, but a truncated image's pixels\n"
    "                 are not checked\n"
    "  Examples:\n"
    "    $ ravelin read rgb24.bmp\n"
    "    {\"file\":\"rgb24.bmp\",\"file_size\":374,\"width\":10,\"height\":10,\"format\":\"bmp\",\"count\":0}\n"
    "    $ ravelin read -r --no-decode photos/ > photos.jsonl\n";

// Without -t, run_get takes the last argument as the tag; exactly two arguments, no record option
// and a first one that is no directory select the plain form. A name the library does not know and
// that no PNG keyword answers ends in EXIT_USAGE, unlike a known tag the file lacks. Records drop
// trailing spaces from values unless --raw is given, while the plain form prints them untouched.
// split_list drops a tag already listed, so "Make,Model,Make" gives two columns.
const char HELP_GET[] =
    "  With one FILE and one TAG, prints the value of that metadata item, then\n"
    "  a newline (control characters escaped when standard output is a\n"
    "  terminal); when nothing answers, or the value is empty, the exit status\n"
    "  is 1. With several paths, a directory, -r, -t or a table format, prints\n"
    "  one record per file: {\"file\":PATH,\"TAG\":\"value\",...} (JSON Lines;\n"
    "  every value a string, absent tags left out) or a CSV/TSV table with a\n"
    "  header row \"file,TAG...,error\" (absent tags and the error of a file\n"
    "  that loads empty). A file that cannot be read gives an error record,\n"
    "  and the exit status is then 1; a tag without a value is no failure.\n"
    "    -t TAG, --tags A,B  the tags to print (repeatable); then every\n"
    "                 argument is a path\n"
    "    --json       one JSON array of the records\n"
    "    --csv, --tsv a table, fields quoted as RFC 4180 asks (TSV alike, with\n"
    "                 tabs); text that is not UTF-8 read as Latin-1\n"
    "  TAG is tried in these forms, in this order; the first that finds a value\n"
    "  answers:\n"
    "    0xNNNN       a TIFF tag number in hexadecimal (0x010F), looked up in\n"
    "                 IFD0, then in the Exif directory, then in the GPS one\n"
    "    EXIF name    a tag of IFD0 or of the Exif directory (Make,\n"
    "                 DateTimeOriginal, ExposureTime)\n"
    "    GPS name     a tag of the GPS directory, with or without the prefix\n"
    "                 \"GPS:\" and with or without the leading GPS of its name:\n"
    "                 GPSLatitude, Latitude, GPS:Latitude, GPS:GPSLatitude\n"
    "    IPTC         record:dataset in decimal, record 0 to 3 (2:25), or a\n"
    "                 dataset name (Keywords, By-line, Caption-Abstract); a\n"
    "                 repeated dataset answers with its first occurrence\n"
    "    xmp          the XMP packet, without its xpacket wrapper\n"
    "    PNG keyword  the text of a PNG tEXt or iTXt item (Comment); PNG only\n"
    "  Names are compared without regard to letter case; the prefix \"GPS:\" is\n"
    "  recognised only in capitals. Texts are printed as they are, integers in\n"
    "  decimal, a single rational as a decimal number, a list of rationals as\n"
    "  fractions (40/1,26/1,4612/100) and other values as hexadecimal bytes.\n"
    "  When nothing answers, or the value is empty, the exit status is 1.\n"
    "  Examples:\n"
    "    $ ravelin get nikon-coolpix-gps.jpg Model\n"
    "    COOLPIX P6000\n"
    "    $ ravelin get nikon-coolpix-gps.jpg 0x0132\n"
    "    2008:11:01 21:15:07\n"
    "    $ ravelin get nikon-coolpix-gps.jpg GPS:Latitude\n"
    "    43/1,28/1,281400000/100000000\n"
    "    $ ravelin get nikon-d1x-iptc.jpg 2:25\n"
    "    Woodworking\n"
    "    $ ravelin get -r photos/ --tags Make,Model,DateTimeOriginal --csv\n";

// The example agrees with GPS:Latitude under get: 43 + 28/60 + 2.814/3600 = 43.467448. For tables,
// gps_member cuts each number out of the library's JSON up to the next comma or brace, so a
// missing member leaves its column empty: this file's row ends "43.467448,11.885127,,", with
// neither altitude nor error. An empty answer fails a record only when the library also gives a
// reason.
const char HELP_GPS[] =
    "  Prints the GPS position of a file as one JSON object: \"lat\" and \"lng\"\n"
    "  in decimal degrees (south and west negative, six decimals) and\n"
    "  \"altitude\" in metres (below sea level negative, two decimals), each\n"
    "  only when the file holds a usable value for it. When it holds none, the\n"
    "  exit status is 1. With several paths, a directory, -r or a table format,\n"
    "  prints one record per file, {\"file\":PATH,\"lat\":...} (a file without a\n"
    "  position gives {\"file\":PATH}), or with --csv/--tsv a table\n"
    "  \"file,lat,lng,altitude,error\"; --json gives one JSON array. Only a file\n"
    "  that cannot be read makes the exit status 1 then.\n"
    "  Example:\n"
    "    $ ravelin gps nikon-coolpix-gps.jpg\n"
    "    {\"lat\":43.467448,\"lng\":11.885127}\n"
    "    $ ravelin gps -r --csv photos/ > positions.csv\n";

// VALUE may start with "-" because parse stops looking for options at the first path of a writing
// command. After -e it takes the next two arguments unexamined, so "-e GPS:latitude -33.8688"
// works too. --quality is handed to the library during parsing, so a refused number ends the run
// before any file is opened.
const char HELP_SET[] =
    "  Writes OUT: IN with all of its metadata, each KEY set to its VALUE\n"
    "  (every earlier value of it removed). IN must be a JPEG or PNG file.\n"
    "  OUT's format follows its extension (.jpg, .jpeg, .png, .bmp), else IN's\n"
    "  format (an extension naming another format gets a warning); a BMP\n"
    "  carries no metadata. OUT may be IN itself; it is replaced once, when\n"
    "  every edit has succeeded.\n"
    "  By default the image data is kept as it is whenever OUT has IN's format:\n"
    "  a metadata edit then costs no generation of JPEG loss, no change of bit\n"
    "  depth or animation frames, and little time. --reencode decodes the\n"
    "  pixels and encodes them anew (JPEG at quality 95, or --quality N), once\n"
    "  for all edits. With -o DIR, every PATH (files, directories, -r) is\n"
    "  written under DIR at its own relative path, the edits given with -e.\n"
    "  KEY, compared without regard to letter case, is one of:\n"
    "    Make, Model, Software, Artist, Copyright, ImageDescription,\n"
    "    DateTime, Title\n"
    "                      an IFD0 text tag (reported as ModifyDate for\n"
    "                      DateTime and XPTitle for Title)\n"
    "    GPS:latitude, GPS:longitude\n"
    "                      decimal degrees, negative for south or west\n"
    "    GPS:altitude      metres, negative below sea level (sets the\n"
    "                      altitude reference as well)\n"
    "    GPS:altitude_ref  the altitude reference alone: below sea level when\n"
    "                      VALUE is negative, above it otherwise\n"
    "    an IPTC dataset name (Keywords, By-line, Caption-Abstract, ...)\n"
    "                      the dataset, VALUE stored as it is\n"
    "    any other key     a PNG text item: PNG input only, and kept only when\n"
    "                      OUT is a PNG\n"
    "  Examples:\n"
    "    $ ravelin set photo.jpg out.jpg Artist \"Jane Doe\"\n"
    "    $ ravelin set photo.jpg out.jpg GPS:latitude -33.8688\n"
    "    $ ravelin set photo.png out.png Comment \"taken at dawn\"\n"
    "    $ ravelin set photo.jpg out.jpg GPS:latitude 43.4674 GPS:longitude 11.8851\n"
    "    $ ravelin set -o tagged -r -e Artist \"Jane Doe\" photos/\n";

// In the second example "out" is the value of -o, and original.jpg, the first plain argument, ends
// the options. An option written after it would be taken as one more path.
const char HELP_COPY[] =
    "  Writes OUT: the pixels of TARGET with all metadata of SOURCE (EXIF,\n"
    "  IPTC and XMP, and its PNG text items when OUT is a PNG); nothing of\n"
    "  TARGET's own metadata is kept. OUT's format follows its extension, else\n"
    "  TARGET's format. With -o DIR, SOURCE's metadata goes onto every TARGET\n"
    "  (files, directories, -r), each written under DIR at its relative path.\n"
    "  Examples:\n"
    "    $ ravelin copy original.jpg edited.png edited-tagged.png\n"
    "    $ ravelin copy -o out original.jpg crops/\n";

// The example puts -r before photos/ for a reason: after the first path, parse would store "-r" as
// a path instead of turning on recursion.
const char HELP_STRIP[] =
    "  Writes OUT: IN without any metadata. OUT's format follows its\n"
    "  extension, else IN's format. With -o DIR, every PATH (files,\n"
    "  directories, -r) is written under DIR at its relative path.\n"
    "  Examples:\n"
    "    $ ravelin strip photo.jpg clean.jpg\n"
    "    $ ravelin strip -o publish -r photos/\n";

// Help is the one command dispatch lets run without arguments, and a leading --help or -h is
// mapped to it. "help tags" is handled before the command lookup, so a command named "tags" could
// not get its help this way.
const char HELP_HELP[] =
    "  Prints this help, or the help of one command.\n"
    "  Example:\n"
    "    $ ravelin help get\n";

// print_help shows this once, after all the commands; the help of a single command does not
// include it. parse accepts -j from 1 to MAX_JOBS (256) and rejects trailing characters, so "4x"
// is an error. Extensions are lowercased and lose one leading dot: ".JPG,png" becomes jpg and png.
// Query commands accept options between paths, up to "--"; the rule about the first path binds the
// writers alone.
const char HELP_OPTIONS[] =
    "Paths and processes (read, get, gps, set, copy, strip):\n"
    "  A directory stands for the files in it, sorted by name; the library\n"
    "  decides by their content which are images, and the others are skipped\n"
    "  (a file named on the command line is always reported).\n"
    "    -r, --recursive     walk subdirectories too\n"
    "    -L, --follow-links  follow symbolic links met in a walk\n"
    "    --ext jpg,png       walk only files with these extensions\n"
    "    -j N, --jobs N      N worker processes (default: the number of CPUs\n"
    "                        for more than 32 files, else one); the output\n"
    "                        keeps the order of the inputs\n"
    "    -q, --quiet         no progress line (shown on a terminal during long\n"
    "                        runs) and no closing count of failed files\n"
    "Writing (set, copy, strip; options come before the first path, since a\n"
    "VALUE may start with \"-\"):\n"
    "    -o DIR              write under DIR, mirroring the inputs' paths\n"
    "    -f, --force         replace outputs under DIR that exist\n"
    "    -n, --dry-run       print \"IN -> OUT\" for each file, write nothing\n"
    "    --reencode          decode and encode the pixels (the library default)\n"
    "    --quality N         JPEG quality 1 to 100 of re-encoded output\n"
    "    -e KEY VALUE        an edit of set (repeatable), for use with -o\n";

// A handler reports a usage error by returning a negative number, which dispatch turns into the
// usage lines and EXIT_USAGE. Over many files, Printer::finish ranks an unknown tag name above
// failed files, and those above success. main has the last word: if standard output cannot be
// flushed, the status is EXIT_FAILED whatever the command returned.
const char HELP_EXIT[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  a file could not be read, decoded or written (the reason is its\n"
    "     record's \"error\", or follows \"ravelin: \" on standard error), or\n"
    "     get FILE TAG or gps FILE found no value\n"
    "  2  usage error: unknown command or option, wrong number of arguments\n";

}  // namespace cli
