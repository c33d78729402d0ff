// The timeline: passes of fixed length, the PC's tick counted on the same
// grid, and rests that keep it a bounded lead ahead of the real clock. The
// host gives the clock and the rest (host_services.h); the grid, and so every
// stamp, is the same on every host.
#include "timeline.h"

#include "host_services.h"
#include "pc_hardware.h"

namespace timeline {

uint64_t now_ps = 0;
std::atomic<uint64_t> event_ps{UINT64_MAX};

namespace {

// The PC's tick: 65536 periods of the 1193182 Hz timer clock. The PC has been
// running before the program starts, so the first tick falls half a period in.
constexpr uint64_t pit_hz = 1193182;
constexpr uint64_t pit_per_tick = 65536;

// The pace follows the sound's consumer slowly: a 64th of its error at each
// rest, and never more than 2% of the rest step, so a device whose clock runs
// off ours (SDL's own drivers run up to 0.6% fast) is followed without a jump.
constexpr int64_t pace_gain = 64;
constexpr int64_t pace_limit_ns = static_cast<int64_t>(rest_step_ps / 1000 / 50);

uint64_t tick_count = 0;
uint64_t next_tick_ps = 0;
uint64_t next_rest_ps = UINT64_MAX;
bool interrupts_on = true;
bool tick_held = false;
void bios_user_tick() {}
void (*vectors[256])();
void (*housekeeping)(uint64_t) = nullptr;
int64_t (*pace_error)() = nullptr;
void (*signal_hook)() = nullptr;
std::atomic<bool> signal_pending{false};

// Real time (CLOCK_MONOTONIC) at which timeline 0 is due, once anchored. The
// timeline at T may run until anchor + T - lead; it rests when it gets there.
bool is_anchored = false;
int64_t anchor_ns = 0;
uint64_t stall_total_ns = 0;

void deliver_tick() {
    if (housekeeping) housekeeping(now_ps / 1000);
    if (!interrupts_on) {
        tick_held = true;  // the interrupt controller keeps one request
        return;
    }
    vectors[pc::user_tick_vector]();
}

void arm() {
    event_ps.store(next_tick_ps < next_rest_ps ? next_tick_ps : next_rest_ps, std::memory_order_relaxed);
    // A signal that came while the event was being chosen is not lost.
    if (signal_pending.load()) event_ps.store(0, std::memory_order_relaxed);
}

void rest() {
    next_rest_ps = (now_ps / rest_step_ps + 1) * rest_step_ps;
    if (housekeeping) housekeeping(now_ps / 1000);
    if (!is_anchored) return;
    if (pace_error) {
        int64_t e = pace_error() / pace_gain;
        if (e > pace_limit_ns) e = pace_limit_ns;
        if (e < -pace_limit_ns) e = -pace_limit_ns;
        anchor_ns += e;
    }
    const int64_t t = static_cast<int64_t>(now_ps / 1000);
    const int64_t m = host_services::clock_ns();
    const int64_t due = anchor_ns + t - static_cast<int64_t>(lead_ns);
    if (m > anchor_ns + t) {
        // The host stalled for longer than the lead (stopped, starved, a
        // throttled tab): racing through the lost time would only queue it
        // up. The sound goes on from here instead, as at the first anchor.
        stall_total_ns += static_cast<uint64_t>(m - t - anchor_ns);
        anchor_ns = m - t;
        host_services::rest_until(m, m);
        return;
    }
    host_services::rest_until(due, m);
}

}  // namespace

uint64_t tick_time_ps(uint64_t k) {
    const unsigned __int128 t = static_cast<unsigned __int128>(2 * k + 1) * pit_per_tick * 1000000000000ull;
    return static_cast<uint64_t>(t / (2 * pit_hz));
}

uint64_t ticks() { return tick_count; }
uint64_t now_ns() { return now_ps / 1000; }
uint64_t stalled_ns() { return stall_total_ns; }
bool anchored() { return is_anchored; }

void start() {
    for (auto& v : vectors) v = bios_user_tick;
    now_ps = 0;
    tick_count = 0;
    next_tick_ps = tick_time_ps(0);
    next_rest_ps = UINT64_MAX;
    is_anchored = false;
    stall_total_ns = 0;
    signal_pending.store(false);
    arm();
}

void anchor() {
    if (is_anchored) return;
    is_anchored = true;
    anchor_ns = host_services::clock_ns() - static_cast<int64_t>(now_ps / 1000);
    next_rest_ps = (now_ps / rest_step_ps + 1) * rest_step_ps;
    arm();
}

void slow() {
    if (signal_pending.exchange(false) && signal_hook) signal_hook();
    while (now_ps >= next_tick_ps) {
        ++tick_count;
        next_tick_ps = tick_time_ps(tick_count);
        deliver_tick();
    }
    if (now_ps >= next_rest_ps) rest();
    arm();
}

// A hold that an event falls into: the passes up to the one that reaches it,
// the event, then the rest of the hold, which may reach the next.
void hold_across(int16_t count) {
    uint64_t left = static_cast<uint64_t>(count);
    while (left > 0) {
        const uint64_t ev = event_ps.load(std::memory_order_relaxed);
        const uint64_t k = ev > now_ps ? (ev - now_ps + loop_pass_ps - 1) / loop_pass_ps : 1;
        if (k > left) {
            now_ps += left * loop_pass_ps;
            return;
        }
        now_ps += k * loop_pass_ps;
        left -= k;
        if (now_ps >= event_ps.load(std::memory_order_relaxed)) slow();
    }
}

// The pause's time passes in steps from event to event; the rests on the way
// do the sleeping, so a pause keeps real time like everything once playback
// has begun.
void wait(uint64_t length_ps) {
    anchor();
    const uint64_t end = now_ps + length_ps;
    while (now_ps < end) {
        const uint64_t ev = event_ps.load(std::memory_order_relaxed);
        if (ev > now_ps) now_ps = ev < end ? ev : end;
        if (now_ps >= event_ps.load(std::memory_order_relaxed)) slow();
    }
}

bool signal_came() { return signal_pending.load(); }

void interrupt_soon() {
    signal_pending.store(true);
    event_ps.store(0, std::memory_order_relaxed);
}

void disable() { interrupts_on = false; }

void enable() {
    interrupts_on = true;
    if (tick_held) {
        tick_held = false;
        vectors[pc::user_tick_vector]();
    }
}

void (*get_vector(uint8_t number))() { return vectors[number]; }
void set_vector(uint8_t number, void (*r)()) { vectors[number] = r; }
void set_housekeeping(void (*fn)(uint64_t)) { housekeeping = fn; }
void set_pace_error(int64_t (*fn)()) { pace_error = fn; }
void set_signal_hook(void (*fn)()) { signal_hook = fn; }

}  // namespace timeline
