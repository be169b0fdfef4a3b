/*
 * Starts the program named by RAVELIN_CLI as a child process and hands back its exit status,
 * ending signal and output. One way sends the child's output to files and reads them once it has
 * ended; the other gives it a pseudo terminal and drains that while it runs. If no process can be
 * created, both return a Run with its defaults.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>

#include "fixtures.h"

extern char **environ;

namespace tool {

Run run(const std::vector<std::string> &args, const std::string &stdout_path) {
    static std::atomic<int> serial{0};
    int n = serial++;
    std::string out = stdout_path.empty() ? fx::temp_path("tool-out-" + std::to_string(n))
                                          : stdout_path;
    std::string err = fx::temp_path("tool-err-" + std::to_string(n));

    std::vector<char *> argv;
    std::string self = RAVELIN_CLI;
    argv.push_back(self.data());
    // The argument pointers point into these strings, so the vector must not grow or go away
    // before the spawn.
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Run r;
    pid_t pid;
    int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    // A path chosen by the caller, such as /dev/full, is not read back, and out stays empty.
    if (stdout_path.empty()) r.out = fx::str(fx::read_file(out));
    r.err = fx::str(fx::read_file(err));
    return r;
}

Run run_on_terminal(const std::vector<std::string> &args) {
    std::vector<std::string> copy = args;
    std::string self = RAVELIN_CLI;
    std::vector<char *> argv{self.data()};
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    termios raw{};
    cfmakeraw(&raw);  // no "\r" before each "\n"
    Run r;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid < 0) return r;
    if (pid == 0) {
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    // Reading comes before the wait: a child with more output than the terminal holds would block
    // in its write, and waitpid would never return.
    char buf[4096];
    for (;;) {
        ssize_t k = read(master, buf, sizeof buf);
        if (k <= 0) break;  // EIO once the child has closed the terminal
        r.out.append(buf, static_cast<std::size_t>(k));
    }
    close(master);
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    return r;
}

}  // namespace tool
