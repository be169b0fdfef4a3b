// The model and every other large buffer live on the heap or
// in static storage, so the operations run on a caller's small stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "fixtures.h"
#include "ravelin.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t STACK = 512 * 1024;  // ASan's redzones inflate every frame
#else
constexpr size_t STACK = 64 * 1024;
#endif

// Carries the paths to the thread and the result back. The strings are built by the test, so that
// work does not use the small stack.
struct Job {
    std::string jpg, png, out_jpg, out_png;
    int ok = 0;
};

// Adds one for each operation that succeeds: two reads, get, gps, get_many, two sets, copy and
// strip, nine in all. The test must expect the same number when an operation is added.
void *run_all(void *arg) {
    auto *j = static_cast<Job *>(arg);
    int ok = 0;
    ok += ravelin_read(j->jpg.c_str())[0] != 0;
    ok += ravelin_read(j->png.c_str())[0] != 0;
    ok += ravelin_get(j->jpg.c_str(), "Make")[0] != 0;
    ok += ravelin_gps(j->jpg.c_str())[0] != 0;
    const char *tags[] = {"Make", "Model", "GPSLatitude"}, *values[3];
    // The values are looked at only when the call succeeded, and the last one stands for the whole
    // array.
    ok += ravelin_get_many(j->jpg.c_str(), tags, 3, values) && values[2][0];
    ok += ravelin_set(j->jpg.c_str(), j->out_jpg.c_str(), "Artist", "me");
    ok += ravelin_set(j->png.c_str(), j->out_png.c_str(), "Comment", "hi");
    ok += ravelin_copy(j->jpg.c_str(), j->png.c_str(), j->out_png.c_str());
    ok += ravelin_strip(j->jpg.c_str(), j->out_jpg.c_str());
    j->ok = ok;
    return nullptr;
}

}  // namespace

TEST(SmallStack, EveryOperationRunsOnA64KiBStack) {
    Job job{fx::sample("nikon-coolpix-gps.jpg"), fx::sample("photoshop-xmp.png"),
            fx::temp_path("stack.jpg"), fx::temp_path("stack.png")};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The size has to be in the attributes before the thread is created.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, STACK), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, run_all, &job), 0);
    // Joining comes before job.ok is read and before job goes out of scope.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.ok, 9) << ravelin_last_error();
}
