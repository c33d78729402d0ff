// What the platform tests share: one timeline per process, a counting tick
// routine, and passes run up to a point of the timeline.
#pragma once

#include <stdint.h>
#include <time.h>

#include <vector>

#include "timeline.h"

namespace tl_test {

// Started and tied to the real clock, as it is from a run's first sound on.
inline void start_once(bool anchored = true) {
    static bool started = false;
    if (!started) {
        timeline::start();
        started = true;
    }
    if (anchored) timeline::anchor();
}

inline uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Timeline times (ps) at which the counting routine ran.
inline std::vector<uint64_t>& calls() {
    static std::vector<uint64_t> c;
    return c;
}
inline void counting_routine() { calls().push_back(timeline::now_ps); }
inline void idle_routine() {}

inline void run_until(uint64_t end_ps) {
    while (timeline::now_ps < end_ps) timeline::pass(timeline::loop_pass_ps);
}

// Index of the first tick at or after t_ps.
inline uint64_t first_tick_at_or_after(uint64_t t_ps) {
    uint64_t k = t_ps / 54925401000ull;
    while (k > 0 && timeline::tick_time_ps(k - 1) >= t_ps) --k;
    while (timeline::tick_time_ps(k) < t_ps) ++k;
    return k;
}

constexpr uint64_t tick_ps = 54925401ull * 1000u;  // 65536 / 1193182 s, to the ns

}  // namespace tl_test
