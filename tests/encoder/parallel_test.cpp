// The encoder's loop over threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel.h"
#include "progress_count.h"

namespace {

TEST(Parallel, RunsEveryItemOnceOnTheThreadsAllowed) {
    struct row {
        unsigned jobs;
        size_t count, grain;
    };
    // No items at all, one item under a grain of 8, a count the grain does not divide (1000 is 142
    // sevens and 6 over), more threads than items, and one grain that holds everything.
    for (const row& r : {row{1, 0, 1}, row{4, 1, 8}, row{4, 1000, 7}, row{16, 5, 1}, row{3, 64, 64}}) {
        SCOPED_TRACE(std::to_string(r.jobs) + " " + std::to_string(r.count) + " " + std::to_string(r.grain));
        std::vector<std::atomic<int>> seen(r.count);
        std::atomic<unsigned> top{0};
        tool::parallel_for(r.jobs, r.count, r.grain, [&](unsigned t, size_t first, size_t last) {
            EXPECT_LE(last - first, r.grain);
            for (size_t i = first; i < last; ++i) ++seen[i];
            // Keeps the highest thread number: a failed exchange reloads `was`, so the loop ends
            // once t is stored or another thread has stored one as high.
            for (unsigned was = top; t > was && !top.compare_exchange_weak(was, t);) {
            }
        });
        for (size_t i = 0; i < r.count; ++i) ASSERT_EQ(seen[i], 1) << i;
        EXPECT_LT(top, std::max(1u, r.jobs));
    }
    // With a grain of 1 each item begins its own piece, so `first` does reach 37.
    EXPECT_THROW(tool::parallel_for(4, 100, 1,
                                    [](unsigned, size_t first, size_t) {
                                        if (first == 37) throw std::range_error("item 37");
                                    }),
                 std::range_error);
}

}  // namespace
