// The tool's help texts (help.cpp), shared with the command table in
// ravelin.cpp, which prints them.
#pragma once

namespace cli {

// What the tool is, ahead of the command list of `ravelin --help`.
extern const char HELP_INTRO[];
// One section per command, printed after its usage line; every line is
// indented by two spaces and ends with a newline.
extern const char HELP_READ[];
extern const char HELP_GET[];
extern const char HELP_GPS[];
extern const char HELP_SET[];
extern const char HELP_COPY[];
extern const char HELP_STRIP[];
extern const char HELP_HELP[];
// The exit statuses, closing `ravelin --help`.
extern const char HELP_EXIT[];

}  // namespace cli
