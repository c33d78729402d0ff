// Sends every sample bit of the record to port 61h, each held for the loop
// count, for as many repetitions as asked, with the pause after each.
#include "bit_stream.h"
#include "pc.h"
#include "playback.h"
#include "shared.h"
#include "timing.h"
#include "voice.h"

volatile uint32_t last_i;
volatile uint32_t i_of_v;
volatile int32_t delay_msec_ll;
volatile int16_t rep_no_ii;
volatile int16_t j_of_rep_no;

namespace {
// Positions are compared as numbers: an end at or below the start, negative
// ones included, plays nothing.
bool before_end(uint32_t position) {
    return last_element > 0 && position < static_cast<uint32_t>(last_element);
}
}  // namespace

void play_v() {
    const uint8_t port = pc::inportb(pc::speaker_port);
    const uint8_t on = static_cast<uint8_t>(port | pc::speaker_data);
    const uint8_t off = static_cast<uint8_t>(port & pc::speaker_off_mask);

    // From a round's count step to the next round's start position the tick
    // is held off: a stop request there would be undone, by the start
    // position read before it or, in endless mode, by a count that it sets
    // back to where the step left it.
    pc::disable();
    put(delay_msec_ll, static_cast<int32_t>(delay_msec_l));
    put(rep_no_ii, static_cast<int16_t>(rep_no_i == 0 ? 1 : rep_no_i));
    put(j_of_rep_no, static_cast<int16_t>(0));
    // Endless mode over a record with nothing to play would wait pause after
    // pause for ever in silence; it plays one round instead.
    const bool endless = rep_no_i == 0 && before_end(get(last_i));

    while (get(j_of_rep_no) < get(rep_no_ii)) {
        if (endless) step_down(j_of_rep_no);
        const int16_t count = factor_var > 0 ? factor_var : 1;
        put(i_of_v, get(last_i));
        pc::enable();
        while (before_end(get(i_of_v))) send_byte(i_of_v, on, off, count);
        pc::delay(static_cast<uint16_t>(get(delay_msec_ll) & 0xffff));
        pc::disable();
        step_up(j_of_rep_no);
    }
    pc::enable();
    pc::nosound();
}
