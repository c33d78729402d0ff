// MS-DOS: the speaker's port 61h, and the interval timer that times delay.
#include "pc.h"
#include "real_mode.h"

using namespace dos;

namespace {

// The interval timer (8253/8254): channel 0's counter and the mode port; a
// mode byte of 0 latches channel 0's count.
constexpr uint16_t timer_channel_0 = 0x40;
constexpr uint16_t timer_mode = 0x43;
constexpr uint8_t latch_channel_0 = 0x00;
// Its clock: the PC's 14.31818 MHz crystal over 12.
constexpr uint32_t timer_hz = 1193182;
// The BIOS tick: 65536 clocks, in whole microseconds.
constexpr uint32_t tick_us = static_cast<uint32_t>(65536ull * 1000000u / timer_hz);
static_assert(tick_us == 54925);

// Channel 0's counter, latched; interrupts are held off between the latch
// and the two reads of its bytes.
uint16_t timer_counter() {
    uint16_t value;
    asm volatile(
        "pushfl\n\t"
        "cli\n\t"
        "movb %[latch], %%al\n\t"
        "outb %%al, %[mode]\n\t"
        "inb %[counter], %%al\n\t"
        "movb %%al, %%ah\n\t"
        "inb %[counter], %%al\n\t"
        "xchgb %%al, %%ah\n\t"
        "popfl"
        : "=a"(value)
        : [latch] "i"(latch_channel_0), [mode] "N"(timer_mode), [counter] "N"(timer_channel_0)
        : "cc", "memory");
    return value;
}

}  // namespace

namespace pc {

void nosound() { outportb(speaker_port, static_cast<uint8_t>(inportb(speaker_port) & speaker_off_mask)); }

// Timed by the interval timer's channel 0, which the BIOS runs as a square
// wave over 65536 clocks: its counter steps down by two a clock and sweeps its
// range twice a tick. The steps are summed between polls (a poll comes far
// more often than a sweep lasts); the BIOS tick count bounds the wait should
// the channel run in another mode.
void delay(uint16_t ms) {
    if (ms == 0) return;
    // Two steps a clock, in whole steps a millisecond and the thousandths left over.
    constexpr uint32_t steps_per_s = 2u * timer_hz;
    const uint32_t steps = static_cast<uint32_t>(ms) * (steps_per_s / 1000u) +
                           static_cast<uint32_t>(ms) * (steps_per_s % 1000u) / 1000u;
    // The whole ticks the wait lasts, and two for the parts of ticks at its ends.
    const uint32_t tick_limit = static_cast<uint32_t>(ms) * 1000u / tick_us + 2u;
    uint32_t tick = bios_ticks();
    uint32_t ticks_seen = 0;
    uint16_t previous = timer_counter();
    uint32_t elapsed = 0;
    while (elapsed < steps && ticks_seen < tick_limit) {
        const uint16_t now = timer_counter();
        elapsed += static_cast<uint16_t>(previous - now);
        previous = now;
        // Changes are counted, not differences: the count goes back to 0 at midnight.
        const uint32_t t = bios_ticks();
        if (t != tick) {
            tick = t;
            ++ticks_seen;
        }
    }
}

}  // namespace pc
