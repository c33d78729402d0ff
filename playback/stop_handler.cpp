// The tick routine of playback: every 15th tick it looks for a key and, when
// one waits, moves the player's variables so that it ends after the byte it
// is sending. The key stays waiting; the run sequence discards it.
#include "pc.h"
#include "playback.h"
#include "shared.h"
#include "voice.h"

volatile int16_t do_kbhit;

void our_handler() {
    do_kbhit = static_cast<int16_t>(do_kbhit - 1);
    if (do_kbhit != 0) return;
    do_kbhit = 15;
    if (!pc::kbhit()) return;
    put(delay_msec_ll, static_cast<int32_t>(0));
    put(rep_no_ii, static_cast<int16_t>(1));
    put(j_of_rep_no, rep_no_i);
    put(last_i, get(i_of_v));
    put(i_of_v, static_cast<uint32_t>(last_element));
}
