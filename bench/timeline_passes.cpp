// The timeline's pace against the monotonic clock: the real length of every
// 100 ms of timeline over 10 s, passed as the player passes it (holds of a
// bit's loop count), and the processor time that costs. Prints one line.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "pc_hardware.h"
#include "timeline.h"

namespace {

uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

double cpu_s() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void idle_tick() {}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    constexpr uint64_t block_ps = 100000000000ull;  // 100 ms
    constexpr int16_t bit = 4000;                    // 100 us: a bit at 10000/s
    const uint64_t blocks = static_cast<uint64_t>(seconds * 1e12 / static_cast<double>(block_ps));

    std::vector<uint64_t> len(blocks);
    timeline::start();
    timeline::set_vector(pc::user_tick_vector, idle_tick);
    timeline::anchor();
    // The first lead goes at once; the pace is measured from there.
    while (timeline::now_ps < 2 * block_ps) timeline::hold(bit);
    const uint64_t v0 = timeline::now_ps;
    uint64_t m_prev = mono_ns();
    const uint64_t m0 = m_prev;
    const double c0 = cpu_s();
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t end = v0 + (b + 1) * block_ps;
        while (timeline::now_ps < end) timeline::hold(bit);
        const uint64_t m = mono_ns();
        len[b] = m - m_prev;
        m_prev = m;
    }
    const double cpu = cpu_s() - c0;
    const double real_s = static_cast<double>(m_prev - m0) / 1e9;
    const double virt_s = static_cast<double>(timeline::now_ps - v0) / 1e12;

    std::vector<uint64_t> sorted = len;
    std::sort(sorted.begin(), sorted.end());
    const double nominal_ns = static_cast<double>(block_ps) / 1000.0;
    const double median = static_cast<double>(sorted[sorted.size() / 2]);
    const double p99 = static_cast<double>(sorted[sorted.size() * 99 / 100]);
    const double worst = static_cast<double>(sorted.back());
    size_t near = 0;
    for (uint64_t l : len)
        near += (static_cast<double>(l) > nominal_ns * 0.99 && static_cast<double>(l) < nominal_ns * 1.01);
    printf("blocks=%llu nominal_ms=%.3f median_ms=%.4f p99_ms=%.3f max_ms=%.3f median_error_pct=%+.4f "
           "within_1pct=%.1f%% real_s=%.4f timeline_s=%.4f cpu_per_s=%.5f stalled_ms=%.1f ticks=%llu\n",
           static_cast<unsigned long long>(blocks), nominal_ns / 1e6, median / 1e6, p99 / 1e6, worst / 1e6,
           (median / nominal_ns - 1) * 100, 100.0 * static_cast<double>(near) / static_cast<double>(blocks), real_s,
           virt_s, cpu / real_s, static_cast<double>(timeline::stalled_ns()) / 1e6,
           static_cast<unsigned long long>(timeline::ticks()));
    return 0;
}
