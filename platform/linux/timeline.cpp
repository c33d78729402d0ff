// The timeline: passes of fixed length, paced against the real clock, and the
// PC's tick counted on the same time grid.
#include "timeline.h"

#include <errno.h>
#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define REZU_HAVE_TSC 1
#endif

namespace timeline {

uint64_t now_ps = 0;
std::atomic<uint64_t> event_ps{UINT64_MAX};
double cycles_per_ps = 0.001;
double real_seen = 0;

namespace {

// The PC's tick: 65536 periods of the 1193182 Hz timer clock. The PC has been
// running before the program starts, so the first tick falls half a period in.
constexpr uint64_t pit_hz = 1193182;
constexpr uint64_t pit_per_tick = 65536;

uint64_t tick_count = 0;
uint64_t next_tick_ps = 0;
bool interrupts_on = true;
bool tick_held = false;
void bios_user_tick() {}
void (*vectors[256])();
void (*housekeeping)(uint64_t) = nullptr;
void (*signal_exit)() = nullptr;
std::atomic<bool> exit_requested{false};

uint64_t cycles0 = 0;
uint64_t mono0_ns = 0;

uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t raw_cycles() {
#ifdef REZU_HAVE_TSC
    return __rdtsc();
#else
    return mono_ns();
#endif
}

// The real clock's rate from the longest baseline so far; called at ticks.
void recalibrate() {
    const uint64_t a = mono_ns();
    const uint64_t c = raw_cycles();
    const uint64_t b = mono_ns();
    const uint64_t mid = a + (b - a) / 2;
    if (mid > mono0_ns + 1000000)
        cycles_per_ps = static_cast<double>(c - cycles0) / (static_cast<double>(mid - mono0_ns) * 1000.0);
}

void deliver_tick() {
    if (housekeeping) housekeeping(now_ps / 1000);
    if (!interrupts_on) {
        tick_held = true;  // the interrupt controller keeps one request
        return;
    }
    vectors[0x1c]();
}

void arm() {
    event_ps.store(exit_requested.load() ? 0 : next_tick_ps, std::memory_order_relaxed);
}

}  // namespace

uint64_t real_cycles() { return raw_cycles() - cycles0; }

uint64_t tick_time_ps(uint64_t k) {
    const unsigned __int128 t = static_cast<unsigned __int128>(2 * k + 1) * pit_per_tick * 1000000000000ull;
    return static_cast<uint64_t>(t / (2 * pit_hz));
}

uint64_t ticks() { return tick_count; }
uint64_t now_ns() { return now_ps / 1000; }

void start() {
    for (auto& v : vectors) v = bios_user_tick;
    cycles0 = raw_cycles();
    mono0_ns = mono_ns();
#ifdef REZU_HAVE_TSC
    // A first rate over about a millisecond; ticks refine it.
    uint64_t m;
    do m = mono_ns();
    while (m - mono0_ns < 1000000);
    cycles_per_ps = static_cast<double>(raw_cycles() - cycles0) / (static_cast<double>(m - mono0_ns) * 1000.0);
#endif
    // On the pass grid, so that stamps do not depend on the start instant.
    now_ps = (mono_ns() - mono0_ns) * 1000 / loop_pass_ps * loop_pass_ps;
    real_seen = 0;
    tick_count = 0;
    exit_requested.store(false);
    next_tick_ps = tick_time_ps(0);
    while (next_tick_ps <= now_ps) next_tick_ps = tick_time_ps(++tick_count);
    arm();
}

void slow() {
    if (exit_requested.load() && signal_exit) signal_exit();
    while (now_ps >= next_tick_ps) {
        ++tick_count;
        next_tick_ps = tick_time_ps(tick_count);
        recalibrate();
        deliver_tick();
    }
    arm();
}

void wait(uint64_t length_ps) {
    const uint64_t end = now_ps + length_ps;
    while (now_ps < end) {
        const uint64_t step = end < next_tick_ps ? end : next_tick_ps;
        const uint64_t due = mono0_ns + step / 1000;
        timespec ts{static_cast<time_t>(due / 1000000000u), static_cast<long>(due % 1000000000u)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            if (exit_requested.load()) break;
        }
        now_ps = step;
        if (now_ps >= event_ps.load(std::memory_order_relaxed)) slow();
    }
}

void interrupt_soon() {
    exit_requested.store(true);
    event_ps.store(0, std::memory_order_relaxed);
}

void disable() { interrupts_on = false; }

void enable() {
    interrupts_on = true;
    if (tick_held) {
        tick_held = false;
        vectors[0x1c]();
    }
}

void (*get_vector(uint8_t number))() { return vectors[number]; }
void set_vector(uint8_t number, void (*r)()) { vectors[number] = r; }
void set_housekeeping(void (*fn)(uint64_t)) { housekeeping = fn; }
void set_signal_exit(void (*fn)()) { signal_exit = fn; }

}  // namespace timeline
