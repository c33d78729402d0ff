// The emulated PC's one timeline, the same on every host that emulates it. Every pass of a program loop advances it by
// a fixed length; the 18.2 Hz tick is counted on it, and every port access is
// stamped with it. Sound and rate come from those stamps alone, so the host
// is free in how it waits: a pass only adds its length and compares it with
// the next event, and the timeline rests (sleeps) when it has run a bounded
// lead ahead of the real clock.
#pragma once

#include <stdint.h>

#include <atomic>

namespace timeline {

// Pass lengths in picoseconds. One probe pass is tick x 8000 x 50 / 10910
// empty passes long: the ratio that the probe's constants assume.
constexpr uint64_t loop_pass_ps = 25000;
constexpr uint64_t probe_pass_ps = 50344;

// How far the timeline may run ahead of the real clock, and how often it
// looks at the clock. The lead is the audio queue: sound made at timeline T
// is heard about a lead later, so a host stall shorter than it is not heard.
constexpr uint64_t lead_ns = 150000000;
constexpr uint64_t rest_step_ps = 20000000000ull;

extern uint64_t now_ps;                 // the timeline, since start
extern std::atomic<uint64_t> event_ps;  // when the slow path must run next

void slow();

inline void pass(uint64_t length_ps) {
    now_ps += length_ps;
    if (now_ps >= event_ps.load(std::memory_order_relaxed)) slow();
}

void hold_across(int16_t count);

// count passes of the empty loop. Between events a pass only adds its length,
// so whole runs of passes are added at once; the pass that reaches an event
// is still the one that runs it, so every tick falls where it did.
inline void hold(int16_t count) {
    if (count <= 0) return;
    const uint64_t end = now_ps + static_cast<uint64_t>(count) * loop_pass_ps;
    if (end < event_ps.load(std::memory_order_relaxed)) {
        now_ps = end;
        return;
    }
    hold_across(count);
}

// One pass of a loop that waits for a tick: nothing but the event can end
// such a loop, so the passes before it are skipped in one step.
inline void wait_pass() {
    const uint64_t ev = event_ps.load(std::memory_order_relaxed);
    if (ev > now_ps + loop_pass_ps) now_ps += (ev - now_ps - 1) / loop_pass_ps * loop_pass_ps;
    pass(loop_pass_ps);
}

// Starts the timeline. Until it is anchored it runs as fast as the host can:
// the calibration before playback cannot be heard.
void start();
// Ties the timeline to the real clock from now on (the player's first port
// write, or a pause); later calls change nothing.
void anchor();
bool anchored();
uint64_t now_ns();
// Lets time pass inside a platform call (a delay): sleeps, ticks go on.
void wait(uint64_t length_ps);
// Makes the next pass or platform call run the slow path (a signal came).
void interrupt_soon();
// A signal came that the main flow has not acted on yet.
bool signal_came();

// Interrupt flag and the vector of the user timer hook.
void disable();
void enable();
void (*get_vector(uint8_t number))();
void set_vector(uint8_t number, void (*r)());

// Ticks delivered since start, and the time of tick k.
uint64_t ticks();
uint64_t tick_time_ps(uint64_t k);

// Called at every tick in the main flow, before the tick routine, and at
// every rest point: the host's housekeeping (speaker output, trace flush).
void set_housekeeping(void (*fn)(uint64_t now_ns));
// Asked at rest points for how far the sound's consumer is off its aim, in
// ns (positive: too much sound waits); the timeline's pace follows it.
void set_pace_error(int64_t (*fn)());
// Called from the slow path when a signal came: the main flow acts on it.
void set_signal_hook(void (*fn)());
// Real time the timeline was moved on by, over stalls of the host (ns).
uint64_t stalled_ns();

}  // namespace timeline
