// System control port 61h. Every access is stamped on the timeline and goes
// to the speaker's outputs; bit 1 drives the speaker.
#include "host.h"
#include "pc.h"
#include "speaker/speaker.h"
#include "timeline.h"

namespace {
// What a PC's port 61h reads after start-up.
uint8_t port61 = 0x30;
}  // namespace

namespace host {
uint8_t port61_value() { return port61; }
}  // namespace host

namespace pc {

uint8_t inportb(uint16_t port) {
    if (port != 0x61) return 0xff;
    speaker::access(timeline::now_ns(), 'R', port61);
    return port61;
}

void outportb(uint16_t port, uint8_t value) {
    if (port != 0x61) return;
    port61 = value;
    speaker::access(timeline::now_ns(), 'W', value);
}

// As on a PC: read the port, clear the gate and data bits, write it back.
void nosound() { outportb(0x61, static_cast<uint8_t>(inportb(0x61) & 0xfc)); }

void delay(uint16_t ms) {
    // Even a zero delay costs a pass, as the call would on a PC.
    timeline::wait(static_cast<uint64_t>(ms) * 1000000000u + timeline::loop_pass_ps);
}

}  // namespace pc
