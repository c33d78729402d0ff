// The emulated PC's system control port 61h. Every access is stamped on the
// timeline and handed to the host, whose speaker follows bit 1.
#include "host_services.h"
#include "pc.h"
#include "playback.h"
#include "timeline.h"

namespace {

// What a PC's port 61h reads after start-up.
uint8_t port61 = 0x30;
bool playing = false;

}  // namespace

namespace emulated_pc {
uint8_t port61_value() { return port61; }
}  // namespace emulated_pc

namespace pc {

uint8_t inportb(uint16_t port) {
    if (port != speaker_port) return 0xff;
    host_services::port_access(timeline::now_ns(), 'R', port61);
    return port61;
}

void outportb(uint16_t port, uint8_t value) {
    if (port != speaker_port) return;
    port61 = value;
    host_services::port_access(timeline::now_ns(), 'W', value);
    // The player writes with the keyboard stop handler on the hook. The
    // trials before it are silent, so they run at once; from the player's
    // first write on, whatever its value, the timeline keeps real time, and
    // a record that begins in silence is heard taking its time.
    if (!playing && timeline::get_vector(user_tick_vector) == our_handler) {
        playing = true;
        timeline::anchor();
        host_services::playback_begins(timeline::now_ns());
    }
}

// As on a PC: read the port, clear the gate and data bits, write it back.
void nosound() { outportb(speaker_port, static_cast<uint8_t>(inportb(speaker_port) & speaker_off_mask)); }

void delay(uint16_t ms) {
    // Even a zero delay costs a pass, as the call would on a PC.
    timeline::wait(static_cast<uint64_t>(ms) * 1000000000u + timeline::loop_pass_ps);
}

}  // namespace pc
