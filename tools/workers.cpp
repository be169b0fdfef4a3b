// Running a command over many files in worker processes. The library keeps
// its state per process, so parallel work means processes: each worker is
// a fork of the tool that takes chunks of files from the parent over a
// socket and answers with each file's result; the parent prints the results
// in input order. A walk over directories runs in a process of its own
// that streams the files it finds to the parent, so that the first files
// are at work while the walk goes on and the parent's own cost per file
// stays a fraction of a worker's. Sockets rather than pipes so that a
// process that is gone gives an error on send (MSG_NOSIGNAL), not SIGPIPE.
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>

#include "cli.h"

namespace cli {
namespace {

// Work goes out in chunks of consecutive files (Jobs::chunk_max at most),
// so that the parent's cost per file (a few system calls) stays far below
// a query's (about 10 us). While the walk goes on every chunk is whole;
// once it is over, chunks shrink (guided self-scheduling): each is the
// files left divided by SHARE times the workers, so that the last ones are
// single files that even out a slow one.
constexpr std::size_t SHARE = 8;
// Chunks handed to one worker ahead of its answers: one to work on, one
// queued, so that it never waits for the parent.
constexpr std::size_t AHEAD = 2;
// A worker (or the walk) sends once this much has gathered, or at the end
// of a chunk (of the walk).
constexpr std::size_t SEND_AT = 64 * 1024;
// A run shows progress once it has taken this long (seconds) and redraws it
// at most this often.
constexpr double PROGRESS_AFTER = 1.0;
constexpr double PROGRESS_EVERY = 0.2;
// Up to this many files a run stays in this process unless -j says
// otherwise: forking costs more than a handful of files take.
constexpr std::size_t FEW_FILES = 32;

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

// Appends what one recv brings; false at the end of the stream or on an
// error (EINTR excepted).
bool recv_some(int fd, std::string &into) {
    char buf[64 * 1024];
    ssize_t k;
    do k = recv(fd, buf, sizeof buf, 0);
    while (k < 0 && errno == EINTR);
    if (k <= 0) return false;
    into.append(buf, static_cast<std::size_t>(k));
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

// Takes the first whole frame off `buf` at `pos`; false when it holds none yet.
bool take_result(const std::string &buf, std::size_t &pos, std::size_t &i, Result &r) {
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

// An item on the wire (from the walk, and in a chunk): its length, then its text.
void append_item(std::string &buf, const std::string &item) {
    std::uint64_t len = item.size();
    buf.append(reinterpret_cast<const char *>(&len), sizeof len);
    buf += item;
}

bool take_item(const std::string &buf, std::size_t &pos, std::string &item) {
    std::uint64_t len;
    if (buf.size() - pos < sizeof len) return false;
    std::memcpy(&len, buf.data() + pos, sizeof len);
    if (buf.size() - pos - sizeof len < len) return false;
    item.assign(buf, pos + sizeof len, len);
    pos += sizeof len + len;
    return true;
}

// A chunk of work on the wire: `count` files from index `first`, then
// `bytes` bytes holding their items.
struct Chunk {
    std::uint64_t first, count, bytes;
};

[[noreturn]] void worker_main(int fd, const Task &task) {
    Chunk c;
    std::string items, buf, item;
    while (recv_all(fd, &c, sizeof c)) {
        items.resize(c.bytes);
        if (!recv_all(fd, items.data(), items.size())) break;
        std::size_t pos = 0;
        for (std::uint64_t i = c.first; i < c.first + c.count; i++) {
            if (!take_item(items, pos, item)) _exit(1);
            append_result(buf, i, task(i, item));
            if (buf.size() >= SEND_AT || i + 1 == c.first + c.count) {
                if (!send_all(fd, buf.data(), buf.size())) _exit(0);
                buf.clear();
            }
        }
    }
    _exit(0);  // not exit(): the parent's stdio buffers are not ours to flush
}

// The walk's process: every item of `next`, in order, then the end of the stream.
[[noreturn]] void walker_main(int fd, const Next &next) {
    std::string buf, item;
    for (bool more = true; more;) {
        more = next(item);
        if (more) append_item(buf, item);
        if (buf.size() >= SEND_AT || (!more && !buf.empty())) {
            if (!send_all(fd, buf.data(), buf.size())) _exit(1);
            buf.clear();
        }
    }
    _exit(0);
}

// A child process and the parent's end of its socket.
struct Child {
    pid_t pid = -1;
    int fd = -1;
};

// Forks a child that runs `body` on its end of a new socket, after closing
// the parent's ends of `others`; pid -1 when no process or socket is to be had.
template <typename Body>
Child spawn(const std::vector<int> &others, Body body) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        for (int fd : others)
            if (fd >= 0) close(fd);
        body(sv[1]);
    }
    close(sv[1]);
    if (pid < 0) {
        close(sv[0]);
        return {};
    }
    return {pid, sv[0]};
}

// Why a child ended, when it did not end well; empty when it did.
std::string ended(pid_t pid, const char *what) {
    int ws = 0;
    if (waitpid(pid, &ws, 0) < 0) return "";
    if (WIFSIGNALED(ws)) return std::string(what) + " killed by signal " + std::to_string(WTERMSIG(ws));
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) return "";
    return std::string(what) + " ended unexpectedly";
}

struct Worker {
    Child child;
    std::deque<Chunk> pending;   // sent, not yet answered in full
    std::size_t unanswered = 0;  // files of `pending` still to come
    std::string in;              // bytes received, not yet taken apart
};

class Progress {
  public:
    explicit Progress(bool on) : on_(on), start_(now()) {}
    // `found` files so far, all of them once `complete`.
    void update(std::size_t done, std::size_t found, bool complete) {
        if (!on_) return;
        double t = now(), elapsed = t - start_;
        if (elapsed < PROGRESS_AFTER || t - last_ < PROGRESS_EVERY) return;
        last_ = t;
        double rate = static_cast<double>(done) / elapsed;
        if (complete) {
            long left = rate > 0 ? static_cast<long>(static_cast<double>(found - done) / rate) : 0;
            std::fprintf(stderr, "\r\033[Kravelin: %zu/%zu files, %.0f/s, %ld:%02ld left", done, found, rate,
                         left / 60, left % 60);
        } else {
            // Still walking: how much is left is not known yet.
            std::fprintf(stderr, "\r\033[Kravelin: %zu/%zu files found so far, %.0f/s", done, found, rate);
        }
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
    double start_, last_ = 0;
    bool shown_ = false;
};

// The files of a run from the first not yet printed to the last found:
// their items, and the results that came back ahead of their turn.
class Files {
  public:
    std::size_t found() const { return base_ + items_.size(); }
    std::size_t emitted() const { return base_; }
    std::size_t sent() const { return sent_; }  // files [emitted, sent) went to workers
    std::size_t waiting() const { return found() - sent_; }
    void add(std::string item) {
        items_.push_back(std::move(item));
        results_.emplace_back();
    }
    const std::string &item(std::size_t i) const { return items_[i - base_]; }
    std::size_t send_next() { return sent_++; }
    void mark_sent_all() { sent_ = found(); }
    // A result for file i, unless it has one (a lost worker's files).
    void answer(std::size_t i, Result r) {
        if (i < base_ || i >= found()) return;
        std::optional<Result> &slot = results_[i - base_];
        if (!slot) slot = std::move(r);
    }
    // Hands the results that are next in order to `sink`.
    void emit(const Sink &sink) {
        while (!results_.empty() && results_.front()) {
            sink(base_, items_.front(), *results_.front());
            items_.pop_front();
            results_.pop_front();
            base_++;
        }
    }

  private:
    std::deque<std::string> items_;
    std::deque<std::optional<Result>> results_;
    std::size_t base_ = 0, sent_ = 0;
};

}  // namespace

int cpu_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

std::string run_all(const Next &next, const Jobs &jobs, bool progress_on, const Task &task, const Sink &sink) {
    Progress progress(progress_on);
    Files files;
    bool walk_done = false;
    Sink shown = [&](std::size_t i, const std::string &item, const Result &r) {
        progress.clear();
        sink(i, item, r);
        progress.update(i + 1, files.found(), walk_done);
    };
    auto emit = [&]() { files.emit(shown); };
    // The files found so far, done in this process.
    auto here = [&]() {
        // Each record goes out as soon as it is made, not held with the
        // rest of the files found so far.
        for (std::size_t i = files.emitted(); i < files.found(); i++) {
            files.answer(i, task(i, files.item(i)));
            emit();
        }
        files.mark_sent_all();
    };
    if (jobs.fixed == 1) {
        // One job: the walk and the work take turns in this process.
        for (std::string item; next(item);) {
            files.add(std::move(item));
            here();
        }
        progress.clear();
        return "";
    }

    // Up to a few files (one with -j; without, fewer than two workers' worth),
    // forking costs more than it saves: the walk's first files are taken
    // here, and a walk that ends within them is done here too.
    std::size_t few = jobs.fixed > 0 ? 1 : std::max(FEW_FILES, 2 * jobs.per_worker - 1);
    for (std::string item; files.found() <= few;) {
        if (!next(item)) {
            here();
            progress.clear();
            return "";
        }
        files.add(std::move(item));
    }

    std::fflush(stdout);
    std::fflush(stderr);
    Child walk;
    if (jobs.listed) {
        // A list made beforehand is only counted off: no process for that.
        for (std::string item; next(item);) files.add(std::move(item));
        walk_done = true;
    } else {
        // The walk goes on in its own process from where it stands.
        walk = spawn({}, [&](int fd) { walker_main(fd, next); });
        if (walk.pid < 0) {
            // No process to be had: do the work here.
            for (std::string item; next(item);) files.add(std::move(item));
            here();
            progress.clear();
            return "";
        }
    }
    std::string from_walk;
    std::string walk_error;
    // Takes what the walk has sent; at its end, whether it ended well.
    auto read_walk = [&]() {
        if (!recv_some(walk.fd, from_walk)) {
            walk_done = true;
            close(walk.fd);
            walk_error = ended(walk.pid, "directory walk process");
            return;
        }
        std::size_t pos = 0;
        for (std::string item; take_item(from_walk, pos, item);) files.add(std::move(item));
        from_walk.erase(0, pos);
    };

    std::size_t cpus = static_cast<std::size_t>(cpu_count());
    cpus = cpus > jobs.spare_cpus ? cpus - jobs.spare_cpus : 1;
    // Workers as the files found so far call for; with -j all of them at once.
    auto wanted = [&]() -> std::size_t {
        if (jobs.fixed > 0) return std::min(static_cast<std::size_t>(jobs.fixed), files.found());
        return std::clamp<std::size_t>(files.found() / jobs.per_worker, 1, cpus);
    };
    std::vector<Worker> workers;
    bool fork_failed = false;
    auto grow = [&]() {
        while (!fork_failed && workers.size() < wanted()) {
            std::vector<int> others{walk_done ? -1 : walk.fd};
            for (const Worker &w : workers) others.push_back(w.child.fd);
            Child c = spawn(others, [&](int fd) { worker_main(fd, task); });
            if (c.pid < 0) {
                fork_failed = true;
                break;
            }
            workers.push_back({c, {}, 0, {}});
        }
    };
    auto lost = [&](Worker &w) {
        close(w.child.fd);
        std::string why = ended(w.child.pid, "worker process");
        if (why.empty()) why = "worker process ended unexpectedly";
        for (const Chunk &c : w.pending)
            for (std::size_t i = c.first; i < c.first + c.count; i++) files.answer(i, {Outcome::failed, "", why});
        w.pending.clear();
        w.unanswered = 0;
        w.child = {};
    };
    // Hands out chunks; a slow file holds back at most a window of others.
    std::string wire;
    auto feed = [&]() {
        std::size_t window = workers.size() * AHEAD * jobs.chunk_max * 4;
        for (Worker &w : workers) {
            while (w.child.fd >= 0 && w.pending.size() < AHEAD && files.waiting() > 0 &&
                   files.sent() < files.emitted() + window) {
                std::size_t size = walk_done ? files.waiting() / (workers.size() * SHARE) : jobs.chunk_max;
                Chunk c{files.sent(), std::clamp<std::size_t>(size, 1, jobs.chunk_max), 0};
                c.count = std::min<std::uint64_t>(c.count, files.waiting());
                wire.assign(sizeof c, '\0');
                for (std::uint64_t k = 0; k < c.count; k++) append_item(wire, files.item(files.send_next()));
                c.bytes = wire.size() - sizeof c;
                std::memcpy(wire.data(), &c, sizeof c);
                w.pending.push_back(c);
                w.unanswered += c.count;
                if (!send_all(w.child.fd, wire.data(), wire.size())) {
                    lost(w);
                    break;
                }
            }
        }
    };
    // Takes apart what a worker sent; false when it is gone.
    auto receive = [&](Worker &w) {
        if (!recv_some(w.child.fd, w.in)) return false;
        std::size_t pos = 0, i;
        Result r;
        while (take_result(w.in, pos, i, r)) {
            files.answer(i, std::move(r));
            w.unanswered--;
            const Chunk &c = w.pending.front();
            if (i + 1 == c.first + c.count) w.pending.pop_front();
        }
        w.in.erase(0, pos);
        return true;
    };

    // Every file found and not answered yet fails with `why`.
    auto fail_rest = [&](const std::string &why) {
        for (std::size_t i = files.emitted(); i < files.found(); i++) files.answer(i, {Outcome::failed, "", why});
        files.mark_sent_all();
    };
    std::vector<pollfd> fds;
    std::vector<Worker *> owners;
    while (!walk_done || files.emitted() < files.found()) {
        grow();
        // No worker could be started: the files are done here as they come.
        if (workers.empty()) here();
        feed();
        fds.clear();
        owners.clear();
        if (!walk_done) {
            fds.push_back({walk.fd, POLLIN, 0});
            owners.push_back(nullptr);
        }
        for (Worker &w : workers) {
            if (w.child.fd >= 0 && w.unanswered > 0) {
                fds.push_back({w.child.fd, POLLIN, 0});
                owners.push_back(&w);
            }
        }
        if (fds.empty()) {
            // The walk is over and no worker is left to ask: what is left fails.
            fail_rest("no worker process left");
        } else if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            // Nothing more can be heard from the processes: the files in
            // hand fail, and so does the run when the walk had more to give.
            std::string why = std::string("cannot wait for the worker processes: ") + std::strerror(errno);
            fail_rest(why);
            emit();
            if (!walk_done) walk_error = "directory walk stopped: " + why;
            break;
        } else {
            for (std::size_t k = 0; k < fds.size(); k++) {
                if (!fds[k].revents) continue;
                if (!owners[k])
                    read_walk();
                else if (!receive(*owners[k]))
                    lost(*owners[k]);
            }
        }
        emit();
    }
    progress.clear();
    for (Worker &w : workers) {
        if (w.child.fd < 0) continue;
        close(w.child.fd);  // the worker reads end-of-file and leaves
        waitpid(w.child.pid, nullptr, 0);
    }
    if (!walk_done) {
        close(walk.fd);
        ended(walk.pid, "directory walk process");
    }
    return walk_error;
}

}  // namespace cli
