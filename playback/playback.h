// The speaker bit-stream player and the keyboard stop handler.
#pragma once

#include <stdint.h>

extern volatile uint32_t last_i;
extern volatile uint32_t i_of_v;
extern volatile int32_t delay_msec_ll;
extern volatile int16_t rep_no_ii;
extern volatile int16_t j_of_rep_no;
extern volatile int16_t do_kbhit;

void play_v();
void our_handler();
