// The PC's fixed numbers that the run module and every platform agree on.
// Alone, with nothing else included, so that the emulated PC's timeline and
// the hosts can name them without the rest of the platform interface.
#pragma once

#include <stdint.h>

namespace pc {

// System control port 61h: bit 0 gates the interval timer's channel 2 onto
// the speaker, bit 1 drives the speaker's cone.
constexpr uint16_t speaker_port = 0x61;
constexpr uint8_t speaker_gate = 0x01;
constexpr uint8_t speaker_data = 0x02;
// What the port keeps of its value with the speaker off: all but those two bits.
constexpr uint8_t speaker_off_mask = static_cast<uint8_t>(~(speaker_gate | speaker_data));
static_assert(speaker_off_mask == 0xfc);

// The user timer hook: the BIOS timer interrupt calls it at every tick.
constexpr uint8_t user_tick_vector = 0x1c;

}  // namespace pc
