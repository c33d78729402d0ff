// The per-byte work that the player and the silent trial share, so that the
// trial's two-tick byte count measures exactly what the player will do.
// Hence timing/ includes this header, as the player includes timing.h for its count.
#pragma once

#include <stdint.h>

#include "pc.h"
#include "shared.h"
#include "voice.h"

// The empty loop: a signed 16-bit counter stepped while below the count.
// Always in place: -Os would make it a call for every bit.
[[gnu::always_inline]] inline void hold(int16_t count) { pc::empty_loop(count); }

// One byte at the shared position: fetched once, its eight bits sent bit 0
// first, each written to port 61h and held; then the position is stepped in
// place, so a tick that moved it meanwhile is not undone. A position past the
// buffer (only the trial runs that far) wraps into it; the value read does not
// change what the trial writes.
inline void send_byte(volatile uint32_t& position, uint8_t on, uint8_t off, int16_t count) {
    uint32_t at = get(position);
    if (at >= static_cast<uint32_t>(mem_avail)) at %= static_cast<uint32_t>(mem_avail);
    const uint8_t b = pc::peekb(v, at);
    pc::outportb(pc::speaker_port, (b & 0x01) ? on : off);
    hold(count);
    pc::outportb(pc::speaker_port, (b & 0x02) ? on : off);
    hold(count);
    pc::outportb(pc::speaker_port, (b & 0x04) ? on : off);
    hold(count);
    pc::outportb(pc::speaker_port, (b & 0x08) ? on : off);
    hold(count);
    pc::outportb(pc::speaker_port, (b & 0x10) ? on : off);
    hold(count);
    pc::outportb(pc::speaker_port, (b & 0x20) ? on : off);
    hold(count);
    pc::outportb(pc::speaker_port, (b & 0x40) ? on : off);
    hold(count);
    pc::outportb(pc::speaker_port, (b & 0x80) ? on : off);
    hold(count);
    step_up(position);
}
