// Which files a command works on, and where their outputs go.
#include <dirent.h>
#include <fcntl.h>
#include <ravelin.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "cli.h"
#include "frame/format.h"

namespace cli {
namespace {

using DirId = std::pair<dev_t, ino_t>;

// One entry of a directory: its name in the listing's `names`, DT_DIR or
// DT_REG, and its first eight bytes as a number that orders as they do
// (zeros after a shorter name), which settles most comparisons of a sort.
struct Entry {
    std::size_t off, len;
    unsigned char type;
    uint64_t lead;
};

uint64_t name_lead(const char *name, std::size_t len) {
    uint64_t lead = 0;
    for (std::size_t i = 0; i < 8; i++) lead = lead << 8 | (i < len ? static_cast<unsigned char>(name[i]) : 0);
    return lead;
}

// A directory being walked: its entries, sorted, and how far the walk is.
// The names share one block: a directory of many files costs no
// allocation for each.
struct Listing {
    std::string prefix;  // its path and a '/'
    std::string names;
    std::vector<Entry> entries;
    std::size_t at = 0;
    std::string_view name(const Entry &e) const { return {names.data() + e.off, e.len}; }
};

}  // namespace

struct Walk::State {
    std::vector<std::string> args;
    WalkOptions opt;
    std::size_t arg = 0;           // the next argument to start on
    std::vector<Listing> stack;    // the directories open on the way down
    std::set<DirId> seen;          // directories walked, against link loops
    std::size_t root = 0;          // the length of the argument's path and its '/'

    bool wanted(const std::string &path) const {
        if (opt.exts.empty()) return true;
        std::string ext = extension(path);
        return std::find(opt.exts.begin(), opt.exts.end(), ext) != opt.exts.end();
    }

    // Lists a directory onto the stack. The listing's file types spare a
    // stat per entry; an entry is looked at (relative to the directory, not
    // by its whole path) only where the type is unknown or a link is to be
    // followed. False, with `error` set, when it cannot be listed.
    bool list(const std::string &path, std::string &error) {
        DIR *d = opendir(path.c_str());
        struct stat st;
        if (!d || fstat(dirfd(d), &st) != 0) {
            int err = errno;
            if (d) closedir(d);
            error = "cannot open directory " + path + ": " + std::strerror(err);
            return false;
        }
        if (!seen.insert({st.st_dev, st.st_ino}).second) {
            closedir(d);
            return true;
        }
        Listing l{path.ends_with('/') ? path : path + "/", {}, {}, 0};
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN || (type == DT_LNK && opt.follow_links)) {
                struct stat cs;
                int flags = type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW;
                if (fstatat(dirfd(d), e->d_name, &cs, flags) != 0) continue;  // gone, or a dangling link
                type = S_ISDIR(cs.st_mode) ? DT_DIR : S_ISREG(cs.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR || type == DT_REG) {
                std::size_t len = std::strlen(e->d_name);
                l.entries.push_back({l.names.size(), len, type, name_lead(e->d_name, len)});
                l.names.append(e->d_name, len);
            }
        }
        closedir(d);
        // Names are unique within a directory: their order is the order.
        std::sort(l.entries.begin(), l.entries.end(), [&l](const Entry &a, const Entry &b) {
            return a.lead != b.lead ? a.lead < b.lead : l.name(a) < l.name(b);
        });
        stack.push_back(std::move(l));
        return true;
    }
};

Walk::Walk(const std::vector<std::string> &args, const WalkOptions &opt)
    : s_(std::make_unique<State>()) {
    s_->args = args;
    s_->opt = opt;
}

Walk::~Walk() = default;

bool Walk::next(Input &in) {
    State &s = *s_;
    for (;;) {
        if (!s.stack.empty()) {
            Listing &l = s.stack.back();
            if (l.at == l.entries.size()) {
                s.stack.pop_back();
                continue;
            }
            const Entry e = l.entries[l.at++];
            // Built in the caller's Input, whose text a walk reuses file
            // after file.
            std::string &child = in.path;
            child.assign(l.prefix);
            child += l.name(e);
            in.named = false;
            in.error.clear();
            if (e.type == DT_DIR) {
                if (s.opt.recursive && !s.list(child, in.error)) {
                    in.rel = 0;
                    return true;
                }
            } else if (s.wanted(child) && ravelin_walk_takes(child.c_str())) {
                in.rel = s.root;
                return true;
            }
            continue;
        }
        if (s.arg == s.args.size()) return false;
        const std::string &a = s.args[s.arg++];
        struct stat st;
        // A name given on the command line is followed even when it is a
        // link; whatever is not a directory goes to the library, which says
        // what is wrong with it.
        if (stat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            s.root = a.ends_with('/') ? a.size() : a.size() + 1;
            std::string error;
            if (!s.list(a, error)) {
                in = {a, true, error, 0};
                return true;
            }
        } else {
            std::size_t slash = a.rfind('/');
            in = {a, true, "", slash == std::string::npos ? 0 : slash + 1};
            return true;
        }
    }
}

std::vector<Input> collect(const std::vector<std::string> &args, const WalkOptions &opt) {
    std::vector<Input> out;
    Walk w(args, opt);
    for (Input in; w.next(in);) out.push_back(std::move(in));
    return out;
}

// The fields in a fixed order, each text ended by a NUL (a path holds none).
std::string pack(const Input &in) {
    char rel[24];
    auto [end, ec] = std::to_chars(rel, rel + sizeof rel, in.rel);
    std::string item;
    item.reserve(in.path.size() + in.error.size() + static_cast<std::size_t>(end - rel) + 3);
    item += in.path;
    item += '\0';
    item += in.error;
    item += '\0';
    item.append(rel, end);
    item += in.named ? 'n' : 'w';
    return item;
}

void unpack(const std::string &item, Input &in) {
    // Assigned field by field: the texts keep their room from the last file.
    in.path.clear();
    in.error.clear();
    in.named = false;
    in.rel = 0;
    std::string_view s(item);
    std::size_t a = s.find('\0'), b = a == s.npos ? a : s.find('\0', a + 1);
    if (b == s.npos) return;
    in.path.assign(s.substr(0, a));
    in.error.assign(s.substr(a + 1, b - a - 1));
    std::from_chars(s.data() + b + 1, s.data() + s.size(), in.rel);
    in.named = s.back() == 'n';
}

Input unpack(const std::string &item) {
    Input in;
    unpack(item, in);
    return in;
}

std::string mirror(const std::string &dir, const std::string &input) {
    std::string rel;
    std::size_t i = 0;
    while (i < input.size()) {
        std::size_t j = input.find('/', i);
        if (j == std::string::npos) j = input.size();
        std::string_view part(input.data() + i, j - i);
        if (part == "..") return "";
        if (!part.empty() && part != ".") {
            if (!rel.empty()) rel += '/';
            rel += part;
        }
        i = j + 1;
    }
    if (rel.empty()) return "";
    return (dir.ends_with('/') ? dir : dir + "/") + rel;
}

namespace {

// `path` with its links resolved as far as it exists, the components below
// the deepest existing one added as they are. Empty when it cannot be
// resolved (a dangling link, no permission).
std::string resolve_existing(std::string path) {
    std::string tail;
    for (;;) {
        if (char *r = realpath(path.c_str(), nullptr)) {
            std::string head(r);
            std::free(r);
            if (tail.empty()) return head;
            return (head == "/" ? "" : head) + "/" + tail;
        }
        struct stat st;
        if (errno != ENOENT || lstat(path.c_str(), &st) == 0) return "";
        std::size_t slash = path.find_last_of('/');
        std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        if (!last.empty() && last != ".") tail = tail.empty() ? last : last + "/" + tail;
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
}

}  // namespace

bool stays_under(const std::string &dir, const std::string &path) {
    std::size_t slash = path.find_last_of('/');
    std::string root = resolve_existing(dir);
    std::string parent = resolve_existing(slash == std::string::npos ? "." : path.substr(0, slash));
    if (root.empty() || parent.empty()) return false;
    return parent == root || root == "/" || parent.starts_with(root + "/");
}

std::string original_of(const std::string &from, const Input &in, std::string &error) {
    std::string rel = in.path.substr(in.rel);
    std::size_t slash = rel.rfind('/');
    std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    std::string dir = from.ends_with('/') ? from : from + "/";
    if (slash != std::string::npos) dir += rel.substr(0, slash + 1);
    std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    DIR *d = opendir(dir.c_str());
    if (!d) {
        error = "no original of " + rel + ": cannot open directory " + dir + ": " + std::strerror(errno);
        return "";
    }
    std::vector<std::string> found;
    while (dirent *e = readdir(d)) {
        std::string_view cand = e->d_name;
        // The stem, then the one dot of an image extension.
        if (cand.size() <= stem.size() + 1 || !cand.starts_with(stem) || cand.rfind('.') != stem.size()) continue;
        std::string path = dir + e->d_name;
        if (format_named(extension(path)) && is_regular_file(path) && !same_file(path, in.path)) found.push_back(path);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    if (found.size() == 1) return found[0];
    if (found.empty()) {
        error = "no original of " + rel + " in " + dir + " (" + stem + " with an image extension)";
    } else {
        error = "several originals of " + rel + " in " + dir + ":";
        for (const std::string &f : found) {
            error += ' ';
            error.append(f, dir.size());
        }
    }
    return "";
}

bool make_parents(const std::string &path) {
    for (std::size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1)) {
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool path_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string extension(const std::string &path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 == path.size())
        return "";
    std::string ext = path.substr(dot + 1);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

const char *format_named(const std::string &ext) { return ravelin::format_named_by_ext(ext.c_str()); }

}  // namespace cli
