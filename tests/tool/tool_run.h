// Runs the built ravelin tool as a child process and collects what it did.
#pragma once

#include <string>
#include <vector>

namespace tool {

struct Run {
    int status = -1;      // exit status; -1 when the tool did not exit normally
    int signal = 0;       // the signal that ended it, if any
    std::string out, err;  // standard output and standard error
};

// Runs the tool with these arguments (argv[0] is added). Standard output
// goes to `stdout_path` when it is given (e.g. /dev/full).
Run run(const std::vector<std::string> &args, const std::string &stdout_path = "");

// Runs the tool with its standard output and error on a terminal (a pseudo
// terminal); `out` gets both, as the terminal shows them (no "\r" added).
Run run_on_terminal(const std::vector<std::string> &args);

}  // namespace tool
