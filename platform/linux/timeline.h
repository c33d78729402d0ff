// The emulated PC's one timeline. Every pass of a program loop advances it by
// a fixed length and then waits until the real clock has caught up, so the
// timeline keeps real time while its passes stay equal. The 18.2 Hz tick is
// counted on it, and every port access is stamped with it.
#pragma once

#include <stdint.h>

#include <atomic>

namespace timeline {

// Pass lengths in picoseconds. One probe pass is tick x 8000 x 50 / 10910
// empty passes long: the ratio that the probe's constants assume.
constexpr uint64_t loop_pass_ps = 25000;
constexpr uint64_t probe_pass_ps = 50344;

extern uint64_t now_ps;                 // the timeline, since start
extern std::atomic<uint64_t> event_ps;  // when the slow path must run next
extern double cycles_per_ps;            // real clock rate
extern double real_seen;                // the latest real clock reading, in its cycles

uint64_t real_cycles();
void slow();

inline void pass(uint64_t length_ps) {
    now_ps += length_ps;
    if (now_ps >= event_ps.load(std::memory_order_relaxed)) slow();
    const double target = static_cast<double>(now_ps) * cycles_per_ps;
    // Behind the real clock (after a host stall) the passes catch up without
    // reading it again, so a stall costs as little catch-up time as it can.
    if (target <= real_seen) return;
    double c;
    do c = static_cast<double>(real_cycles());
    while (c < target);
    real_seen = c;
}

// Starts the timeline at the real clock's present time.
void start();
uint64_t now_ns();
// Lets time pass inside a platform call (a delay): sleeps, ticks go on.
void wait(uint64_t length_ps);
// Makes the next pass or platform call run the slow path (a signal came).
void interrupt_soon();

// Interrupt flag and the vector of the user timer hook.
void disable();
void enable();
void (*get_vector(uint8_t number))();
void set_vector(uint8_t number, void (*r)());

// Ticks delivered since start, and the time of tick k.
uint64_t ticks();
uint64_t tick_time_ps(uint64_t k);

// Called at every tick in the main flow, before the tick routine: the host's
// housekeeping (speaker output, trace flush).
void set_housekeeping(void (*fn)(uint64_t now_ns));
// Called from the slow path when a signal asked the program to end.
void set_signal_exit(void (*fn)());

}  // namespace timeline
