// Running a command over many files in worker processes. The library keeps
// its state per process, so parallel work means processes: each worker is
// a fork of the tool that takes chunks of file indexes from the parent over
// a socket and answers with each file's result; the parent prints the
// results in input order. Sockets rather than pipes so that a worker that is gone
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
#include <algorithm>
#include <cstring>
#include <map>

#include "cli.h"

namespace cli {
namespace {

// Work goes out in chunks of consecutive indexes, so that the parent's
// cost per file (a few system calls) stays far below a query's (about
// 10 us). Chunks shrink as the run goes (guided self-scheduling): each is
// the files left divided by SHARE times the workers, at most CHUNK_MAX, so
// that the last ones are single files that even out a slow one.
constexpr std::size_t CHUNK_MAX = 16;
constexpr std::size_t SHARE = 8;
// Chunks handed to one worker ahead of its answers: one to work on, one
// queued, so that it never waits for the parent.
constexpr std::size_t AHEAD = 2;
// A worker sends its answers once this much has gathered, or at the end of
// a chunk.
constexpr std::size_t SEND_AT = 64 * 1024;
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

// One result on the wire: this header, then the two texts.
struct Frame {
    std::uint64_t index;
    std::uint64_t out_len, err_len;
    unsigned char outcome;
};

void append_result(std::string &buf, std::size_t i, const Result &r) {
    Frame f{i, r.out.size(), r.err.size(), static_cast<unsigned char>(r.outcome)};
    buf.append(reinterpret_cast<const char *>(&f), sizeof f);
    buf += r.out;
    buf += r.err;
}

// Takes the first whole frame off `buf`; false when it holds none yet.
bool take_result(std::string &buf, std::size_t &pos, std::size_t &i, Result &r) {
    Frame f;
    if (buf.size() - pos < sizeof f) return false;
    std::memcpy(&f, buf.data() + pos, sizeof f);
    if (buf.size() - pos - sizeof f < f.out_len + f.err_len) return false;
    const char *p = buf.data() + pos + sizeof f;
    i = f.index;
    r.outcome = static_cast<Outcome>(f.outcome);
    r.out.assign(p, f.out_len);
    r.err.assign(p + f.out_len, f.err_len);
    pos += sizeof f + f.out_len + f.err_len;
    return true;
}

// A chunk of work: `count` indexes from `first`.
struct Chunk {
    std::uint64_t first, count;
};

[[noreturn]] void worker_main(int fd, const std::function<Result(std::size_t)> &task) {
    Chunk c;
    std::string buf;
    while (recv_all(fd, &c, sizeof c)) {
        for (std::uint64_t i = c.first; i < c.first + c.count; i++) {
            append_result(buf, i, task(i));
            if (buf.size() >= SEND_AT || i + 1 == c.first + c.count) {
                if (!send_all(fd, buf.data(), buf.size())) _exit(0);
                buf.clear();
            }
        }
    }
    _exit(0);  // not exit(): the parent's stdio buffers are not ours to flush
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::vector<Chunk> pending;  // sent, not yet answered in full
    std::size_t unanswered = 0;  // indexes of `pending` still to come
    std::string in;              // bytes received, not yet taken apart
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
        workers.push_back({pid, sv[0], {}, 0, {}});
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
        for (const Chunk &c : w.pending)
            for (std::size_t i = c.first; i < c.first + c.count; i++)
                if (i >= next_emit && !ready.count(i)) ready[i] = {Outcome::failed, "", why};
        w.pending.clear();
        w.unanswered = 0;
        close(w.fd);
        w.fd = -1;
        w.pid = -1;
    };
    // Hands out chunks; a slow file holds back at most a window of others.
    std::size_t window = workers.size() * AHEAD * CHUNK_MAX * 4;
    auto feed = [&]() {
        for (Worker &w : workers) {
            while (w.fd >= 0 && w.pending.size() < AHEAD && next_send < n &&
                   next_send < next_emit + window) {
                std::size_t size = (n - next_send) / (workers.size() * SHARE);
                Chunk c{next_send, std::clamp<std::size_t>(size, 1, CHUNK_MAX)};
                if (!send_all(w.fd, &c, sizeof c)) {
                    lost(w);
                    break;
                }
                w.pending.push_back(c);
                w.unanswered += c.count;
                next_send += c.count;
            }
        }
    };
    // Takes apart what a worker sent; false when it is gone.
    auto receive = [&](Worker &w) {
        char buf[64 * 1024];
        ssize_t k = recv(w.fd, buf, sizeof buf, 0);
        if (k < 0 && errno == EINTR) return true;
        if (k <= 0) return false;
        w.in.append(buf, static_cast<std::size_t>(k));
        std::size_t pos = 0, i;
        Result r;
        while (take_result(w.in, pos, i, r)) {
            ready[i] = std::move(r);
            w.unanswered--;
            Chunk &c = w.pending.front();
            if (i + 1 == c.first + c.count) w.pending.erase(w.pending.begin());
        }
        w.in.erase(0, pos);
        return true;
    };

    std::vector<pollfd> fds;
    std::vector<Worker *> owners;
    while (next_emit < n) {
        feed();
        fds.clear();
        owners.clear();
        for (Worker &w : workers) {
            if (w.fd >= 0 && w.unanswered > 0) {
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
                if (fds[k].revents && !receive(*owners[k])) lost(*owners[k]);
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
