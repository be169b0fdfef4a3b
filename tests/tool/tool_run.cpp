#include "tool_run.h"

#include <fcntl.h>
#include <spawn.h>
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
    if (stdout_path.empty()) r.out = fx::str(fx::read_file(out));
    r.err = fx::str(fx::read_file(err));
    return r;
}

}  // namespace tool
