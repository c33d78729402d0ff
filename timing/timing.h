// The loop count: how many empty passes hold one sample bit, measured against
// the timer tick on the processor at hand.
#pragma once

#include <stdint.h>

#include "pc.h"

extern volatile uint32_t i_speed;
extern volatile int16_t flag_speed;
extern float factor_f;
extern int16_t factor;
extern int16_t factor_var;

extern volatile uint32_t i_1k;
extern volatile uint32_t bytes_tested;
extern volatile uint32_t terminate_1k;
extern volatile int16_t public_counter;

// The quotient of factor by the speed ratio that adjust_factor leaves for the
// run sequence to bound; whole, but not yet narrowed to 16 bits.
extern long double factor_quotient;

// The routine that was on the user timer hook before the program's own.
extern pc::routine old_handler;

void handler_2();
float get_speed();
// The sample rate from the header, the probe, and the first loop count.
void get_para();

uint32_t expected_bytes();
void play_1k();
void our_handler_1k();
void adjust_factor();
// Bounds the quotient into factor_var: at most one and a half factor, at least 1.
void bound_factor();

// A floating-point loop count made whole: truncated toward zero and held to
// what 16 bits can hold (NaN and negatives give 0).
int16_t whole_loop_count(long double x);
