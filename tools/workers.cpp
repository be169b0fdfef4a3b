// Running a command over many files in worker processes. The library keeps
// its state per process, so parallel work means processes: each worker is
// a fork of the tool that takes file indexes from the parent over a socket
// and answers with the file's result; the parent prints the results in
// input order. Sockets rather than pipes so that a worker that is gone
// gives an error on send (MSG_NOSIGNAL), not SIGPIPE.
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "cli.h"

namespace cli {
namespace {

// Indexes handed to one worker ahead of its answers: enough to keep it busy
// while the parent reads, few enough that a slow file holds back little.
constexpr int AHEAD = 4;
// A run shows progress once it has taken this long (seconds) and redraws it
// at most this often.
constexpr double PROGRESS_AFTER = 1.0;
constexpr double PROGRESS_EVERY = 0.2;

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool send_all(int fd, const void *data, std::size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t k = send(fd, p, len, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        len -= static_cast<std::size_t>(k);
    }
    return true;
}

bool recv_all(int fd, void *data, std::size_t len) {
    char *p = static_cast<char *>(data);
    while (len > 0) {
        ssize_t k = recv(fd, p, len, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        len -= static_cast<std::size_t>(k);
    }
    return true;
}

// One result on the wire: index, outcome, the two text lengths, the texts.
struct Frame {
    std::uint64_t index;
    std::uint64_t out_len, err_len;
    unsigned char outcome;
};

bool send_result(int fd, std::size_t i, const Result &r) {
    Frame f{i, r.out.size(), r.err.size(), static_cast<unsigned char>(r.outcome)};
    return send_all(fd, &f, sizeof f) && send_all(fd, r.out.data(), r.out.size()) &&
           send_all(fd, r.err.data(), r.err.size());
}

bool recv_result(int fd, std::size_t &i, Result &r) {
    Frame f;
    if (!recv_all(fd, &f, sizeof f)) return false;
    i = f.index;
    r.outcome = static_cast<Outcome>(f.outcome);
    r.out.resize(f.out_len);
    r.err.resize(f.err_len);
    return recv_all(fd, r.out.data(), r.out.size()) && recv_all(fd, r.err.data(), r.err.size());
}

[[noreturn]] void worker_main(int fd, const std::function<Result(std::size_t)> &task) {
    std::uint64_t i;
    while (recv_all(fd, &i, sizeof i)) {
        if (!send_result(fd, i, task(i))) break;
    }
    _exit(0);  // not exit(): the parent's stdio buffers are not ours to flush
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::vector<std::size_t> pending;  // indexes sent, not yet answered
};

class Progress {
  public:
    Progress(bool on, std::size_t total) : on_(on), total_(total), start_(now()) {}
    void update(std::size_t done) {
        if (!on_) return;
        double t = now(), elapsed = t - start_;
        if (elapsed < PROGRESS_AFTER || t - last_ < PROGRESS_EVERY) return;
        last_ = t;
        double rate = static_cast<double>(done) / elapsed;
        long left = rate > 0 ? static_cast<long>(static_cast<double>(total_ - done) / rate) : 0;
        std::fprintf(stderr, "\r\033[Kravelin: %zu/%zu files, %.0f/s, %ld:%02ld left", done, total_,
                     rate, left / 60, left % 60);
        std::fflush(stderr);
        shown_ = true;
    }
    // Takes the line away before anything else is printed.
    void clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

  private:
    bool on_;
    std::size_t total_;
    double start_, last_ = 0;
    bool shown_ = false;
};

}  // namespace

int cpu_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

void run_all(std::size_t n, int jobs, bool progress_on,
             const std::function<Result(std::size_t)> &task,
             const std::function<void(std::size_t, const Result &)> &sink) {
    Progress progress(progress_on, n);
    auto emit = [&](std::size_t i, const Result &r) {
        progress.clear();
        sink(i, r);
        progress.update(i + 1);
    };
    if (jobs <= 1 || n <= 1) {
        for (std::size_t i = 0; i < n; i++) emit(i, task(i));
        progress.clear();
        return;
    }

    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<Worker> workers;
    for (int k = 0; k < jobs && static_cast<std::size_t>(k) < n; k++) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) break;
        pid_t pid = fork();
        if (pid == 0) {
            close(sv[0]);
            for (Worker &w : workers) close(w.fd);
            worker_main(sv[1], task);
        }
        close(sv[1]);
        if (pid < 0) {
            close(sv[0]);
            break;
        }
        workers.push_back({pid, sv[0], {}});
    }
    if (workers.empty()) {  // no process to be had: do the work here
        for (std::size_t i = 0; i < n; i++) emit(i, task(i));
        progress.clear();
        return;
    }

    std::size_t next_send = 0, next_emit = 0;
    std::map<std::size_t, Result> ready;  // answered, waiting for earlier ones
    auto lost = [&](Worker &w) {
        int ws = 0;
        waitpid(w.pid, &ws, 0);
        std::string why = WIFSIGNALED(ws) ? "worker process killed by signal " +
                                                std::to_string(WTERMSIG(ws))
                                          : "worker process ended unexpectedly";
        for (std::size_t i : w.pending) ready[i] = {Outcome::failed, "", why};
        w.pending.clear();
        close(w.fd);
        w.fd = -1;
        w.pid = -1;
    };
    // Hands out indexes; a slow file holds back at most a window of others.
    auto feed = [&]() {
        std::size_t window = workers.size() * AHEAD * 4;
        for (Worker &w : workers) {
            while (w.fd >= 0 && w.pending.size() < static_cast<std::size_t>(AHEAD) &&
                   next_send < n && next_send < next_emit + window) {
                std::uint64_t i = next_send;
                if (!send_all(w.fd, &i, sizeof i)) {
                    lost(w);
                    break;
                }
                w.pending.push_back(next_send++);
            }
        }
    };

    std::vector<pollfd> fds;
    std::vector<Worker *> owners;
    while (next_emit < n) {
        feed();
        fds.clear();
        owners.clear();
        for (Worker &w : workers) {
            if (w.fd >= 0 && !w.pending.empty()) {
                fds.push_back({w.fd, POLLIN, 0});
                owners.push_back(&w);
            }
        }
        if (fds.empty() && ready.find(next_emit) == ready.end()) {
            // Every worker is gone: what is left fails.
            for (std::size_t i = next_emit; i < n; i++)
                if (!ready.count(i)) ready[i] = {Outcome::failed, "", "no worker process left"};
        } else if (!fds.empty()) {
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            for (std::size_t k = 0; k < fds.size(); k++) {
                if (!fds[k].revents) continue;
                Worker &w = *owners[k];
                std::size_t i;
                Result r;
                if (!recv_result(w.fd, i, r)) {
                    lost(w);
                    continue;
                }
                std::erase(w.pending, i);
                ready[i] = std::move(r);
            }
        }
        for (auto it = ready.find(next_emit); it != ready.end(); it = ready.find(next_emit)) {
            emit(next_emit++, it->second);
            ready.erase(it);
        }
    }
    progress.clear();
    for (Worker &w : workers) {
        if (w.fd < 0) continue;
        close(w.fd);  // the worker reads end-of-file and leaves
        waitpid(w.pid, nullptr, 0);
    }
}

}  // namespace cli
