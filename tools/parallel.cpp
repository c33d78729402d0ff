/*
 * Shares a loop out among threads: each draws its next piece from one common counter, so a slow
 * piece delays only the thread that has it.
 */
#include "parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tool {

unsigned available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

void parallel_for(unsigned jobs, size_t count, size_t grain,
                  const std::function<void(unsigned, size_t, size_t)>& body) {
    if (count == 0) return;
    grain = std::max<size_t>(1, grain);
    // 10 items at a grain of 4 make 3 pieces, the last [8, 10), so 8 jobs use only 3 threads.
    const size_t pieces = (count + grain - 1) / grain;
    const unsigned threads = static_cast<unsigned>(std::clamp<size_t>(pieces, 1, std::max(1u, jobs)));
    // One call gets the whole range here, so body must accept more than grain items.
    if (threads == 1) {
        body(0, 0, count);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&](unsigned t) {
        try {
            for (size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces;)
                body(t, p * grain, std::min(count, (p + 1) * grain));
        } catch (...) {
            // Ends the other threads' loops at their next draw; pieces already taken still run on.
            next.store(pieces, std::memory_order_relaxed);
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run, t);
    } catch (...) {
        // Fewer threads than asked for: the ones there are share the work.
    }
    run(0);
    // Joined before the rethrow, as the threads use this call's locals by reference.
    for (auto& th : pool) th.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tool
