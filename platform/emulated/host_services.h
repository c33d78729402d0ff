// What the emulated PC asks of the host it runs on (each host's folder gives
// these), and the little it tells the host back.
#pragma once

#include <stdint.h>

namespace host_services {

// The timeline's real clock: steady, in nanoseconds.
int64_t clock_ns();
// Rests until the clock reaches due (now_ns: its reading a moment ago). A
// signal cuts the rest short; a host whose events come in only while it
// rests (a browser's Worker) yields even when due has passed.
void rest_until(int64_t due_ns, int64_t now_ns);

// Acts on the signals that came to the host, before a service reads input.
void check_signals();

// The keyboard: moves up to `most` of the keys the host has waiting into to,
// without waiting; how many it moved.
int keys_in(unsigned char* to, int most);
// Waits for a key, as the BIOS does when none is in its buffer; -1 when the
// host will give none.
int16_t wait_key();

// Every access of port 61h, in order, stamped on the timeline.
void port_access(uint64_t t_ns, char kind, uint8_t value);
// The player's first write: from t_ns on the sound is heard, silence
// included; the calibration before it is not.
void playback_begins(uint64_t t_ns);

}  // namespace host_services

namespace emulated_pc {

// Port 61h as it stands; bit 1 drives the speaker.
uint8_t port61_value();

}  // namespace emulated_pc
