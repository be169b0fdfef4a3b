// Help texts of the ravelin tool. The README quotes them, so they describe
// what the library does, not how the tool is built.
#include "cli.h"

namespace cli {

const char HELP_INTRO[] =
    "Reads and writes the metadata of JPEG, PNG and BMP files: EXIF (the IFD0,\n"
    "Exif and GPS directories), IPTC IIM datasets, XMP packets and PNG text\n"
    "items. The commands that write never change their input: they decode its\n"
    "pixels, encode them anew (JPEG at quality 95, PNG or BMP) together with\n"
    "the metadata, and write a new file.\n";

const char HELP_READ[] =
    "  Prints the metadata report of each file as one line of JSON, in\n"
    "  argument order (JSON Lines). Its members: file_size, width, height,\n"
    "  format (\"jpeg\", \"png\" or \"bmp\"), one member per metadata block in\n"
    "  file order (\"exif\" an object, \"xmp\" a string, \"iptc\" an object),\n"
    "  then count, the number of blocks. Blocks are never merged: a file with\n"
    "  two EXIF segments has two \"exif\" members. A file that cannot be read is\n"
    "  reported on standard error and the other files are still printed; the\n"
    "  exit status is then 1.\n"
    "    --pretty   print each report indented over several lines, members in\n"
    "               the same order and repeated keys kept\n"
    "  Examples:\n"
    "    $ ravelin read rgb24.bmp\n"
    "    {\"file_size\":374,\"width\":10,\"height\":10,\"format\":\"bmp\",\"count\":0}\n"
    "    $ ravelin read --pretty exif-chunk.png photo.jpg\n";

const char HELP_GET[] =
    "  Prints the value of one metadata item of a JPEG or PNG file, then a\n"
    "  newline. TAG is tried in these forms, in this order; the first that\n"
    "  finds a value answers:\n"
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
    "    Woodworking\n";

const char HELP_GPS[] =
    "  Prints the GPS position of a file as one JSON object: \"lat\" and \"lng\"\n"
    "  in decimal degrees (south and west negative, six decimals) and\n"
    "  \"altitude\" in metres (below sea level negative, two decimals), each\n"
    "  only when the file holds a usable value for it. When it holds none, the\n"
    "  exit status is 1.\n"
    "  Example:\n"
    "    $ ravelin gps nikon-coolpix-gps.jpg\n"
    "    {\"lat\":43.467448,\"lng\":11.885127}\n";

const char HELP_SET[] =
    "  Writes OUT: the pixels of IN with all of IN's metadata, the item KEY\n"
    "  set to VALUE (every earlier value of it removed). IN must be a JPEG or\n"
    "  PNG file. OUT's format follows its extension (.jpg, .jpeg, .png, .bmp),\n"
    "  else IN's format; a BMP carries no metadata. OUT may be IN itself.\n"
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
    "    any other key     a PNG text item (keyword of 1 to 79 bytes, matched\n"
    "                      whole): PNG input only, and kept only when OUT is a\n"
    "                      PNG; ASCII goes to tEXt, anything else to UTF-8 iTXt\n"
    "  Examples:\n"
    "    $ ravelin set photo.jpg out.jpg Artist \"Jane Doe\"\n"
    "    $ ravelin set photo.jpg out.jpg GPS:latitude -33.8688\n"
    "    $ ravelin set photo.png out.png Comment \"taken at dawn\"\n";

const char HELP_COPY[] =
    "  Writes OUT: the pixels of TARGET with all metadata of SOURCE (EXIF,\n"
    "  IPTC and XMP, and its PNG text items when OUT is a PNG); nothing of\n"
    "  TARGET's own metadata is kept. OUT's format follows its extension, else\n"
    "  TARGET's format.\n"
    "  Example:\n"
    "    $ ravelin copy original.jpg edited.png edited-tagged.png\n";

const char HELP_STRIP[] =
    "  Writes OUT: the pixels of IN without any metadata. OUT's format follows\n"
    "  its extension, else IN's format.\n"
    "  Example:\n"
    "    $ ravelin strip photo.jpg clean.jpg\n";

const char HELP_HELP[] =
    "  Prints this help, or the help of one command.\n"
    "  Example:\n"
    "    $ ravelin help get\n";

const char HELP_EXIT[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  a file could not be read, decoded or written (the reason follows\n"
    "     \"ravelin: \" on standard error), or get or gps found no value\n"
    "  2  usage error: unknown command or option, wrong number of arguments\n";

}  // namespace cli
