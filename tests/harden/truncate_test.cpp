// Every truncated prefix of a valid file returns cleanly from the queries,
// and a prefix never yields more metadata than the whole file, nor values
// the whole file does not hold.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"
#include "rich.h"

namespace {

struct Answers {
    long count = -1;  // report items, -1 when there is no report
    std::string gps;
    std::vector<std::string> values;  // one per rich::QUERIES entry
};

Answers ask(const std::string &path) {
    Answers a;
    std::string report = ravelin_read(path.c_str());
    EXPECT_LT(std::string(ravelin_last_error()).size(), 512u);
    if (!report.empty()) {
        a.count = rich::report_count(report);
        EXPECT_GE(a.count, 0) << "report is not JSON: " << report;
    }
    a.gps = ravelin_gps(path.c_str());
    for (const char *q : rich::QUERIES) a.values.push_back(ravelin_get(path.c_str(), q));
    return a;
}

// Offsets where a JPEG's marker segments or a PNG's chunks begin.
std::vector<size_t> boundaries(const fx::Bytes &f) {
    std::vector<size_t> out;
    if (f.size() > 8 && f[0] == 0x89) {
        for (size_t off = 8; off + 8 <= f.size();) {
            out.push_back(off);
            size_t len = (size_t{f[off]} << 24) | (size_t{f[off + 1]} << 16) | (size_t{f[off + 2]} << 8) | f[off + 3];
            off += 12 + len;
        }
    } else {
        for (size_t i = 2; i + 4 <= f.size() && f[i] == 0xFF;) {
            out.push_back(i);
            if (f[i + 1] == 0xDA) break;
            i += 2 + ((size_t{f[i + 2]} << 8) | f[i + 3]);
        }
    }
    out.push_back(f.size());
    return out;
}

// Prefix lengths: all of them for small files; for larger ones every length
// within 16 bytes of a structure boundary and a sparse grid in between.
std::set<size_t> prefix_lengths(const fx::Bytes &f) {
    std::set<size_t> lens;
    if (f.size() <= 4096) {
        for (size_t n = 0; n < f.size(); n++) lens.insert(n);
        return lens;
    }
    for (size_t b : boundaries(f))
        for (size_t d = 0; d <= 32; d++)
            if (b + d >= 16 && b + d - 16 < f.size()) lens.insert(b + d - 16);
    for (size_t n = 0; n < f.size(); n += 257) lens.insert(n);
    return lens;
}

void check_prefixes(const std::string &name, const fx::Bytes &whole) {
    SCOPED_TRACE(name);
    std::string path = fx::temp_path("prefix-" + name);
    fx::write_file(path, whole);
    Answers full = ask(path);
    ASSERT_GE(full.count, 0);
    for (size_t n : prefix_lengths(whole)) {
        fx::write_file(path, fx::Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
        Answers a = ask(path);
        EXPECT_LE(a.count, full.count) << "prefix " << n;
        EXPECT_TRUE(a.gps.empty() || a.gps == full.gps) << "prefix " << n << ": " << a.gps;
        for (size_t q = 0; q < a.values.size(); q++)
            EXPECT_TRUE(a.values[q].empty() || a.values[q] == full.values[q])
                << "prefix " << n << ", " << rich::QUERIES[q] << ": " << a.values[q];
        if (::testing::Test::HasFailure()) return;  // one broken prefix says enough
    }
}

TEST(Truncation, EveryPrefixOfFixturesReturnsCleanly) {
    check_prefixes("rich.jpg", rich::jpeg());
    check_prefixes("rich.png", rich::png());
}

TEST(Truncation, PrefixesOfSamplesNearStructureBoundaries) {
    for (const char *name : {"photoshop-iptc-xmp.jpg", "iptc-be.jpg", "exif-chunk.png",
                             "photoshop-xmp.png"})
        check_prefixes(name, fx::read_file(fx::sample(name)));
}

}  // namespace
