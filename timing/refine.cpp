// Corrects the first loop count against the player's own per-byte work: silent
// trials of two ticks are scaled until their byte count matches the count the
// sample rate plays in two ticks.
#include "bit_stream.h"
#include "command_line.h"
#include "extended.h"
#include "pc.h"
#include "shared.h"
#include "timing.h"
#include "voice.h"

volatile uint32_t i_1k;
volatile uint32_t bytes_tested;
volatile uint32_t terminate_1k;
volatile int16_t public_counter;
int16_t factor_var;
long double factor_quotient;

namespace {
constexpr int16_t trial_ticks = 2;
}  // namespace

// Whole sample bytes in two ticks: eight samples a byte, 18.2 ticks a second.
// Below one byte (a rate under 73, or none) the trial still needs something to
// compare with, so the count is at least 1.
uint32_t expected_bytes() {
    const long double e = static_cast<long double>(trial_ticks) * samp_rate_f / static_cast<long double>(145.6);
    if (!(e >= 1.0L)) return 1;
    if (e >= 4294967295.0L) return 4294967295u;
    return static_cast<uint32_t>(e);
}

void our_handler_1k() {
    public_counter = static_cast<int16_t>(public_counter - 1);
    if (public_counter == 0) {
        put(bytes_tested, get(i_1k));
        put(terminate_1k, 1u);
    }
}

void play_1k() {
    const uint8_t silent = static_cast<uint8_t>(pc::inportb(pc::speaker_port) & pc::speaker_off_mask);
    const int16_t count = factor > 0 ? factor : 1;
    put(terminate_1k, 0u);
    put(i_1k, 0u);
    while (get(terminate_1k) == 0) send_byte(i_1k, silent, silent, count);
    pc::nosound();
}

void adjust_factor() {
    const uint32_t expected = expected_bytes();
    while (pc::kbhit()) pc::getch();
    if (factor <= 0) factor = 1;

    bool over = false;
    bool under = false;
    for (;;) {
        const int16_t previous = factor;
        put(bytes_tested, 0u);
        public_counter = trial_ticks;

        old_handler = pc::getvect(pc::user_tick_vector);
        flag_speed = 1;
        set_tick_hook(handler_2);
        while (flag_speed != 0) pc::wait_pass();

        set_tick_hook(our_handler_1k);
        play_1k();
        set_tick_hook(old_handler);

        const uint32_t counted = get(bytes_tested);
        if (counted == expected) break;

        factor_f = static_cast<float>(factor);
        factor_f = to_float(static_cast<long double>(counted) / static_cast<long double>(expected) *
                            static_cast<long double>(factor_f));
        factor = whole_loop_count(factor_f);
        const float remainder = to_float(static_cast<long double>(factor_f) - static_cast<long double>(factor));
        if (remainder >= 0.5f && factor < 32767) factor = static_cast<int16_t>(factor + 1);

        if (counted > expected) over = true;
        if (counted < expected) under = true;
        if (over == under) break;
        if (factor == previous) break;
        if (factor == 0) {
            factor = 1;
            break;
        }
    }
    // Truncated toward zero; a quotient too large for 32 bits is above any bound anyway.
    const long double q = static_cast<long double>(factor) / static_cast<long double>(factor_ratio);
    factor_quotient = q < 2147483647.0L ? static_cast<long double>(static_cast<int32_t>(q)) : q;
}

void bound_factor() {
    const int32_t upper = static_cast<int32_t>(factor) + static_cast<int32_t>(factor) / 2;
    long double bounded = factor_quotient;
    if (bounded > static_cast<long double>(upper)) bounded = upper;
    if (bounded <= 1.0L) bounded = 1;
    // Bounds above 16 bits (a factor above 21845) are held at the largest count.
    factor_var = bounded >= 32767.0L ? static_cast<int16_t>(32767) : static_cast<int16_t>(bounded);
}
