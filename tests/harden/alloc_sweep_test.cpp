// Allocation-failure sweeps: every operation is run with its n-th
// allocation failing, for n = 1, 2, ... until it completes without one.
// At every n it must give its answer, a degraded answer or a clean failure;
// a writer that reports success must have written exactly what it writes
// without any failure, and a writer that fails must leave the output alone.
// Leaks at any n fail the sanitizer build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "fixtures.h"
#include "ravelin.h"
#include "rich.h"

namespace {

constexpr long MAX_SWEEP = 20000;  // far above what any operation allocates

struct Inputs {
    std::string jpeg, png;
};

const Inputs &inputs() {
    static Inputs in = [] {
        Inputs i{fx::temp_path("sweep-in.jpg"), fx::temp_path("sweep-in.png")};
        fx::write_file(i.jpeg, rich::jpeg());
        fx::write_file(i.png, rich::png());
        return i;
    }();
    return in;
}

// Runs call() with the n-th allocation failing for every n until a run sees
// no failure, and hands each outcome to check (allocations work again
// there), which returns false to end the sweep at a fault. Returns how many
// runs it took.
template <typename Call, typename Check>
long sweep(Call call, Check check) {
    for (long n = 1; n <= MAX_SWEEP; n++) {
        fx::fail_alloc_at(n);
        auto outcome = call();
        bool hit = fx::alloc_failed();
        fx::fail_alloc_at(0);
        if (!check(n, outcome, hit) || !hit) return n;
    }
    ADD_FAILURE() << "operation still allocating after " << MAX_SWEEP << " allocations";
    return MAX_SWEEP;
}

// Members of a JSON object text, or nothing when it is not one.
std::map<std::string, std::string> members(const std::string &text) {
    std::map<std::string, std::string> out;
    yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    yyjson_obj_iter it = yyjson_obj_iter_with(root);
    for (yyjson_val *k; yyjson_is_obj(root) && (k = yyjson_obj_iter_next(&it));) {
        char *v = yyjson_val_write(yyjson_obj_iter_get_val(k), 0, nullptr);
        out[yyjson_get_str(k)] = v ? v : "";
        std::free(v);
    }
    yyjson_doc_free(doc);
    return out;
}

// The answer of a query whose model lost entries to a failed allocation:
// the report with fewer items, the GPS object with fewer members, no value.
enum class Kind { value, gps, report };

bool degraded_ok(Kind kind, const std::string &have, const std::string &want) {
    if (have == want || have.empty()) return true;
    if (kind == Kind::report) {
        long count = rich::report_count(have);
        return count >= 0 && count <= rich::report_count(want);
    }
    if (kind == Kind::gps) {
        auto h = members(have), w = members(want);
        if (h.empty()) return false;
        for (const auto &[k, v] : h)
            if (!w.count(k) || w[k] != v) return false;
        return true;
    }
    return false;
}

// ---- queries ----

using Query = std::function<const char *()>;

void sweep_query(const char *what, const Query &q, Kind kind) {
    std::string want = q();
    ASSERT_FALSE(want.empty()) << what;
    long runs = sweep([&] { return q(); },
                      [&](long n, const char *t, bool) {
                          std::string have = t;
                          EXPECT_LT(std::string(ravelin_last_error()).size(), 512u);
                          EXPECT_TRUE(degraded_ok(kind, have, want))
                              << what << " at n=" << n << ": have " << have << ", want " << want;
                          return degraded_ok(kind, have, want);
                      });
    EXPECT_GT(runs, 1) << what << " allocates nothing: the sweep proves nothing";
}

TEST(AllocSweep, QueriesAnswerOrFailCleanly) {
    for (const std::string &path : {inputs().jpeg, inputs().png}) {
        const char *p = path.c_str();
        SCOPED_TRACE(path);
        sweep_query("read", [p] { return ravelin_read(p); }, Kind::report);
        sweep_query("gps", [p] { return ravelin_gps(p); }, Kind::gps);
        for (const char *q : rich::QUERIES) {
            if (std::string(q) == "Comment" && path == inputs().jpeg) continue;
            sweep_query(q, [p, q] { return ravelin_get(p, q); }, Kind::value);
        }
    }
}

// ---- writers ----

using Writer = std::function<int32_t(const char *out)>;

const fx::Bytes SENTINEL = fx::bytes("an output file that was there before");

void sweep_writer(const char *what, const Writer &w, const std::string &ext) {
    std::string ref_path = fx::temp_path(std::string("sweep-ref") + ext);
    std::string out = fx::temp_path(std::string("sweep-out") + ext);
    ASSERT_EQ(w(ref_path.c_str()), 1) << what << ": " << ravelin_last_error();
    fx::Bytes want = fx::read_file(ref_path);
    ASSERT_FALSE(want.empty());
    fx::write_file(out, SENTINEL);
    long runs = sweep([&] { return w(out.c_str()); },
                      [&](long n, int32_t r, bool hit) {
                          fx::Bytes have = fx::read_file(out);
                          fx::write_file(out, SENTINEL);  // for the next run
                          if (r == 1) {
                              EXPECT_EQ(have, want) << what << " at n=" << n
                                                    << ": reported written, but differs from a clean run";
                              EXPECT_STREQ(ravelin_last_error(), "") << what << " at n=" << n;
                              return have == want;
                          }
                          EXPECT_EQ(r, 0) << what << " at n=" << n;
                          EXPECT_EQ(have, SENTINEL) << what << " at n=" << n << ": failed, but touched the output";
                          EXPECT_TRUE(hit) << what << ": fails without an allocation failure";
                          return r == 0 && have == SENTINEL && hit;
                      });
    EXPECT_GT(runs, 1) << what << " allocates nothing: the sweep proves nothing";
}

TEST(AllocSweep, SetWritesWholeFileOrNothing) {
    struct Case {
        const char *key, *value;
    };
    const Case cases[] = {{"Artist", "harden"}, {"GPS:latitude", "-33.8688"}, {"Keywords", "storm"},
                          {"LensInfo", "24 70 2.8 4"}, {"UserComment", "Gr\xC3\xBC\xC3\x9F" "e"},
                          {"Comment", "replaced"}, {"dc:title", "harden"}, {"XMP-dc:subject", "storm"}};
    for (const Case &c : cases) {
        for (const std::string &in : {inputs().jpeg, inputs().png}) {
            bool png = in == inputs().png;
            if (!png && std::string(c.key) == "Comment") continue;  // a PNG text key
            SCOPED_TRACE(in + " " + c.key);
            sweep_writer(c.key,
                         [&](const char *out) { return ravelin_set(in.c_str(), out, c.key, c.value); },
                         png ? ".png" : ".jpg");
        }
    }
    // A JPEG's colour profile compressed into a PNG's iCCP.
    const std::string &j = inputs().jpeg;
    sweep_writer("jpeg into png", [&](const char *out) { return ravelin_set(j.c_str(), out, "Artist", "x"); }, ".png");
    // The copies kept in step: the packet parsed and written again.
    ravelin_set_option(RAVELIN_OPT_SYNC, 1);
    sweep_writer("synced", [&](const char *out) { return ravelin_set(j.c_str(), out, "dc:creator", "x"); }, ".jpg");
    ravelin_set_option(RAVELIN_OPT_SYNC, 0);
}

TEST(AllocSweep, RemoveWritesWholeFileOrNothing) {
    for (const char *key : {"GPS", "Make", "Keywords", "EXIF", "Comment"}) {
        for (const std::string &in : {inputs().jpeg, inputs().png}) {
            bool png = in == inputs().png;
            if (!png && std::string(key) == "Comment") continue;  // a PNG text key
            SCOPED_TRACE(in + " " + key);
            sweep_writer(key, [&](const char *out) { return ravelin_remove(in.c_str(), out, key); },
                         png ? ".png" : ".jpg");
        }
    }
}

TEST(AllocSweep, StripAndCopyWriteWholeFileOrNothing) {
    const std::string &j = inputs().jpeg, &p = inputs().png;
    sweep_writer("strip jpeg", [&](const char *out) { return ravelin_strip(j.c_str(), out); }, ".jpg");
    sweep_writer("strip png", [&](const char *out) { return ravelin_strip(p.c_str(), out); }, ".png");
    sweep_writer("copy jpeg onto png",
                 [&](const char *out) { return ravelin_copy(j.c_str(), p.c_str(), out); }, ".png");
    sweep_writer("copy png onto jpeg",
                 [&](const char *out) { return ravelin_copy(p.c_str(), j.c_str(), out); }, ".jpg");
}

// The splicing writer allocates along other paths: its output buffer, the
// Photoshop payloads, the model of the file's own IPTC.
TEST(AllocSweep, KeptImageDataWritesWholeFileOrNothing) {
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 1);
    const std::string &j = inputs().jpeg, &p = inputs().png;
    sweep_writer("set keywords", [&](const char *out) { return ravelin_set(j.c_str(), out, "Keywords", "storm"); },
                 ".jpg");
    sweep_writer("set png", [&](const char *out) { return ravelin_set(p.c_str(), out, "Artist", "harden"); }, ".png");
    sweep_writer("strip jpeg", [&](const char *out) { return ravelin_strip(j.c_str(), out); }, ".jpg");
    sweep_writer("copy png onto jpeg", [&](const char *out) { return ravelin_copy(p.c_str(), j.c_str(), out); },
                 ".jpg");
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
}

}  // namespace
