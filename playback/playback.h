// The speaker bit-stream player and the keyboard stop handler.
#pragma once

#include <stdint.h>

// Where every repetition starts (100, the first sample byte); a stop request
// moves it to the play position.
extern volatile uint32_t last_i;
// The play position: the sample byte being sent.
extern volatile uint32_t i_of_v;
// The pause in force, in ms: a copy of delay_msec_l taken when the player
// starts; a stop request clears it.
extern volatile int32_t delay_msec_ll;
// The repetition bound the counter is tested against.
extern volatile int16_t rep_no_ii;
// The repetition counter; a stop request sets it to the count, which ends
// the repetitions.
extern volatile int16_t j_of_rep_no;
// Ticks left until the stop handler next looks at the keyboard (every 15th).
extern volatile int16_t do_kbhit;

void play_v();
// Tick routine during playback: every 15th tick, a waiting key stops it.
void our_handler();
