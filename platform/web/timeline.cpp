// The timeline, after the Linux design: the same grid of passes and ticks, so
// the same stamps; the rests sleep through the Worker's event loop.
#include "timeline.h"

#include <emscripten.h>

namespace timeline {

uint64_t now_ps = 0;
uint64_t event_ps = UINT64_MAX;

namespace {

constexpr uint64_t pit_hz = 1193182;
constexpr uint64_t pit_per_tick = 65536;

uint64_t tick_count = 0;
uint64_t next_tick_ps = 0;
uint64_t next_rest_ps = UINT64_MAX;
bool interrupts_on = true;
bool tick_held = false;
void bios_user_tick() {}
void (*vectors[256])();
void (*housekeeping)(uint64_t) = nullptr;

bool is_anchored = false;
double anchor_ms = 0;
uint64_t stall_total_ns = 0;

void deliver_tick() {
    if (housekeeping) housekeeping(now_ps / 1000);
    if (!interrupts_on) {
        tick_held = true;
        return;
    }
    vectors[0x1c]();
}

void arm() { event_ps = next_tick_ps < next_rest_ps ? next_tick_ps : next_rest_ps; }

void rest() {
    next_rest_ps = (now_ps / rest_step_ps + 1) * rest_step_ps;
    if (housekeeping) housekeeping(now_ps / 1000);
    if (!is_anchored) return;
    const double t = static_cast<double>(now_ps / 1000) / 1e6;
    const double m = emscripten_get_now();
    const double due = anchor_ms + t - static_cast<double>(lead_ns) / 1e6;
    if (m > anchor_ms + t) {
        // A stall longer than the lead (a background tab's throttled timers):
        // go on from here rather than race through the lost time.
        stall_total_ns += static_cast<uint64_t>((m - t - anchor_ms) * 1e6);
        anchor_ms = m - t;
        // Still yield, so that keys are seen even when the host is late.
        emscripten_sleep(0);
        return;
    }
    // Always yield once a rest: the keys come in through the event loop.
    emscripten_sleep(m < due ? static_cast<unsigned>(due - m) : 0);
}

}  // namespace

uint64_t tick_time_ps(uint64_t k) {
    const unsigned __int128 t = static_cast<unsigned __int128>(2 * k + 1) * pit_per_tick * 1000000000000ull;
    return static_cast<uint64_t>(t / (2 * pit_hz));
}

uint64_t ticks() { return tick_count; }
uint64_t now_ns() { return now_ps / 1000; }
uint64_t stalled_ns() { return stall_total_ns; }

void start() {
    for (auto& v : vectors) v = bios_user_tick;
    now_ps = 0;
    tick_count = 0;
    next_tick_ps = tick_time_ps(0);
    next_rest_ps = UINT64_MAX;
    is_anchored = false;
    arm();
}

void anchor() {
    if (is_anchored) return;
    is_anchored = true;
    anchor_ms = emscripten_get_now() - static_cast<double>(now_ps / 1000) / 1e6;
    next_rest_ps = (now_ps / rest_step_ps + 1) * rest_step_ps;
    arm();
}

void slow() {
    while (now_ps >= next_tick_ps) {
        ++tick_count;
        next_tick_ps = tick_time_ps(tick_count);
        deliver_tick();
    }
    if (now_ps >= next_rest_ps) rest();
    arm();
}

void hold_across(int16_t count) {
    uint64_t left = static_cast<uint64_t>(count);
    while (left > 0) {
        const uint64_t ev = event_ps;
        const uint64_t k = ev > now_ps ? (ev - now_ps + loop_pass_ps - 1) / loop_pass_ps : 1;
        if (k > left) {
            now_ps += left * loop_pass_ps;
            return;
        }
        now_ps += k * loop_pass_ps;
        left -= k;
        if (now_ps >= event_ps) slow();
    }
}

void wait(uint64_t length_ps) {
    anchor();
    const uint64_t end = now_ps + length_ps;
    while (now_ps < end) {
        const uint64_t ev = event_ps;
        if (ev > now_ps) now_ps = ev < end ? ev : end;
        if (now_ps >= event_ps) slow();
    }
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

}  // namespace timeline
