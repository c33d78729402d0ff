// Loop passes against the monotonic clock: the real length of every block of
// 1000 passes over 10 s of timeline. Prints one line of figures.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "timeline.h"

namespace {

uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void idle_tick() {}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    constexpr int block = 1000;
    const uint64_t blocks = static_cast<uint64_t>(seconds * 1e12 / (block * timeline::loop_pass_ps));

    std::vector<uint64_t> len(blocks);
    timeline::start();
    timeline::set_vector(0x1c, idle_tick);
    // Half a second first: the clock-rate estimate settles over the first ticks.
    while (timeline::now_ps < 500000000000ull) timeline::pass(timeline::loop_pass_ps);
    const uint64_t v0 = timeline::now_ps;
    uint64_t m_prev = mono_ns();
    const uint64_t m0 = m_prev;
    for (uint64_t b = 0; b < blocks; ++b) {
        for (int i = 0; i < block; ++i) timeline::pass(timeline::loop_pass_ps);
        const uint64_t m = mono_ns();
        len[b] = m - m_prev;
        m_prev = m;
    }
    const double real_s = static_cast<double>(m_prev - m0) / 1e9;
    const double virt_s = static_cast<double>(timeline::now_ps - v0) / 1e12;

    std::vector<uint64_t> sorted = len;
    std::sort(sorted.begin(), sorted.end());
    const double nominal_ns = block * timeline::loop_pass_ps / 1000.0;
    const double median = static_cast<double>(sorted[sorted.size() / 2]);
    const double p99 = static_cast<double>(sorted[sorted.size() * 99 / 100]);
    const double worst = static_cast<double>(sorted.back());
    size_t near = 0;
    for (uint64_t l : len) near += (static_cast<double>(l) > nominal_ns * 0.999 && static_cast<double>(l) < nominal_ns * 1.001);
    printf("blocks=%llu nominal_us=%.3f median_us=%.3f p99_us=%.3f max_us=%.1f median_error_pct=%+.4f "
           "within_0.1pct=%.1f%% real_s=%.4f timeline_s=%.4f ticks=%llu\n",
           static_cast<unsigned long long>(blocks), nominal_ns / 1000, median / 1000, p99 / 1000, worst / 1000,
           (median / nominal_ns - 1) * 100, 100.0 * static_cast<double>(near) / static_cast<double>(blocks), real_s, virt_s, static_cast<unsigned long long>(timeline::ticks()));
    return 0;
}
