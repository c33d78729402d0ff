// How far the encoder has come, counted from any thread: the tool's
// progress line and the page's Worker read it.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <atomic>

namespace tool {

class progress {
public:
    void plan(uint64_t units) { total_.fetch_add(units, std::memory_order_relaxed); }
    void advance(uint64_t units) {
        done_.fetch_add(units, std::memory_order_relaxed);
        if (on_advance) on_advance(*this);
    }
    // 0 to 1; 0 while nothing is planned.
    double fraction() const {
        const uint64_t total = total_.load(std::memory_order_relaxed);
        if (total == 0) return 0;
        return std::min(1.0, static_cast<double>(done_.load(std::memory_order_relaxed)) / static_cast<double>(total));
    }

    // Told of every advance, on the thread that made it: a job that runs in
    // one call on one thread (the page's encode) reports from inside it.
    void (*on_advance)(const progress&) = nullptr;

private:
    std::atomic<uint64_t> total_{0}, done_{0};
};

}  // namespace tool
