// Counts passes of a small counting loop during one timer tick and turns the
// count into a first loop count for the header's sample rate.
#include "extended.h"
#include "pc.h"
#include "timing.h"
#include "voice.h"

volatile uint32_t i_speed;
volatile int16_t flag_speed;
float factor_f;
int16_t factor;
pc::routine old_handler;

int16_t whole_loop_count(long double x) {
    if (!(x > 0)) return 0;
    if (x >= 32767.0L) return 32767;
    return static_cast<int16_t>(x);
}

void handler_2() { flag_speed = 0; }

float get_speed() {
    old_handler = pc::getvect(pc::user_tick_vector);
    flag_speed = 1;
    i_speed = 0;
    set_tick_hook(handler_2);

    while (flag_speed != 0) pc::wait_pass();
    flag_speed = 1;
    // One pass: one increment of the counter in memory, one test of the flag.
    while (flag_speed != 0) {
        i_speed = i_speed + 1;
        pc::probe_pass();
    }

    set_tick_hook(old_handler);
    return to_float(static_cast<long double>(i_speed) * 50.0L / 10910.0L);
}

void get_para() {
    get_samp_rate();
    const float speed = get_speed();
    factor_f = to_float(static_cast<long double>(speed) * 8000.0L / static_cast<long double>(samp_rate_f));
    factor = whole_loop_count(factor_f);
}
