// The browser's emulated PC keeps time as the Linux one does: passes of fixed
// length on a timeline of its own, the 18.2 Hz tick counted on it, every port
// access stamped on it, and rests that keep it a bounded lead ahead of the
// real clock. A rest gives the Worker back to its event loop, which is also
// when keys from the page come in.
#pragma once

#include <stdint.h>

namespace timeline {

// The same pass lengths as on Linux: the stamps must be the same.
constexpr uint64_t loop_pass_ps = 25000;
constexpr uint64_t probe_pass_ps = 50344;

constexpr uint64_t lead_ns = 120000000;
constexpr uint64_t rest_step_ps = 20000000000ull;

extern uint64_t now_ps;
extern uint64_t event_ps;

void slow();

inline void pass(uint64_t length_ps) {
    now_ps += length_ps;
    if (now_ps >= event_ps) slow();
}

void hold_across(int16_t count);

inline void hold(int16_t count) {
    if (count <= 0) return;
    const uint64_t end = now_ps + static_cast<uint64_t>(count) * loop_pass_ps;
    if (end < event_ps) {
        now_ps = end;
        return;
    }
    hold_across(count);
}

inline void wait_pass() {
    const uint64_t ev = event_ps;
    if (ev > now_ps + loop_pass_ps) now_ps += (ev - now_ps - 1) / loop_pass_ps * loop_pass_ps;
    pass(loop_pass_ps);
}

void start();
// Ties the timeline to the real clock (the first sound, or a pause).
void anchor();
uint64_t now_ns();
void wait(uint64_t length_ps);

void disable();
void enable();
void (*get_vector(uint8_t number))();
void set_vector(uint8_t number, void (*r)());

uint64_t ticks();
uint64_t tick_time_ps(uint64_t k);

// At every tick and rest: the speaker's output.
void set_housekeeping(void (*fn)(uint64_t now_ns));
// Real time the timeline was moved on by, over stalls (a throttled tab).
uint64_t stalled_ns();

}  // namespace timeline
