// System control port 61h. Every access is stamped on the timeline and goes
// to the speaker's outputs; bit 1 drives the speaker.
#include <stdlib.h>

#include "host.h"
#include "pc.h"
#include "playback.h"
#include "speaker/speaker.h"
#include "timeline.h"

namespace {
// What a PC's port 61h reads after start-up.
uint8_t port61 = 0x30;
bool outputs_open = false;
bool playing = false;

// The outputs open with the first access of the port, so that a run that
// ends before it (a refused command line, no memory, no voice file) makes no
// file and opens no device.
void stamp(char kind, uint8_t value) {
    if (!outputs_open) {
        outputs_open = true;
        speaker::open_outputs(getenv("REZU_SPEAKER"));
    }
    speaker::access(timeline::now_ns(), kind, value);
}
}  // namespace

namespace host {
uint8_t port61_value() { return port61; }
}  // namespace host

namespace pc {

uint8_t inportb(uint16_t port) {
    if (port != 0x61) return 0xff;
    stamp('R', port61);
    return port61;
}

void outportb(uint16_t port, uint8_t value) {
    if (port != 0x61) return;
    port61 = value;
    stamp('W', value);
    // The player writes with the keyboard stop handler on the hook. The
    // trials before it are silent, so they run at once; from the player's
    // first write on, whatever its value, the timeline keeps real time, and
    // a record that begins in silence is heard taking its time.
    if (!playing && timeline::get_vector(0x1c) == our_handler) {
        playing = true;
        timeline::anchor();
        speaker::begin_playback(timeline::now_ns());
    }
}

// As on a PC: read the port, clear the gate and data bits, write it back.
void nosound() { outportb(0x61, static_cast<uint8_t>(inportb(0x61) & 0xfc)); }

void delay(uint16_t ms) {
    // Even a zero delay costs a pass, as the call would on a PC.
    timeline::wait(static_cast<uint64_t>(ms) * 1000000000u + timeline::loop_pass_ps);
}

}  // namespace pc
