// The loop count: how many empty passes hold one sample bit, measured against
// the timer tick on the processor at hand.
#pragma once

#include <stdint.h>

#include "pc.h"

// Probe-loop passes counted during one tick.
extern volatile uint32_t i_speed;
// Set by the main flow, cleared by handler_2 at the next tick.
extern volatile int16_t flag_speed;
// The first loop count before it is made whole.
extern float factor_f;
// The calibrated loop count: empty passes per sample bit.
extern int16_t factor;
// The loop count for playback: factor over the speed ratio, bounded.
extern int16_t factor_var;

// Passes of the running silent trial, and the buffer position it reads next.
extern volatile uint32_t i_1k;
// i_1k as it stood at the end of a trial's second tick.
extern volatile uint32_t bytes_tested;
// 0 while a trial runs; our_handler_1k sets it to end the trial.
extern volatile uint32_t terminate_1k;
// Ticks still to come in the running trial (2 at its start).
extern volatile int16_t public_counter;

// The quotient of factor by the speed ratio that adjust_factor leaves for the
// run sequence to bound; whole, but not yet narrowed to 16 bits.
extern long double factor_quotient;

// The routine that was on the user timer hook before the program's own.
extern pc::routine old_handler;

// Puts r on the user timer hook with maskable interrupts held off, so that no
// tick comes between the halves of the vector. Whoever puts the program's
// own routine there first saves old_handler with getvect. By reference, so
// that old_handler too is read with the tick held off.
[[gnu::always_inline]] inline void set_tick_hook(const pc::routine& r) {
    pc::disable();
    pc::setvect(pc::user_tick_vector, r);
    pc::enable();
}

// Tick routine: clears flag_speed, so the main flow can wait for a tick.
void handler_2();
float get_speed();
// The sample rate from the header, the probe, and the first loop count.
void get_para();

uint32_t expected_bytes();
void play_1k();
// Tick routine: counts a trial's two ticks down, notes bytes_tested, ends it.
void our_handler_1k();
void adjust_factor();
// Bounds the quotient into factor_var: at most one and a half factor, at least 1.
void bound_factor();

// A floating-point loop count made whole: truncated toward zero and held to
// what 16 bits can hold (NaN and negatives give 0).
int16_t whole_loop_count(long double x);
