// The emulated PC's keyboard buffer: the host's keys are taken in as a PC's
// keyboard fills its buffer, at most 15 waiting, so a loop that reads keys
// until none waits ends after what is waiting, even when the host has an
// endless supply.
#include "host_services.h"
#include "pc.h"
#include "timeline.h"

namespace {

constexpr int buffer_keys = 15;

unsigned char keys[buffer_keys];
int first = 0;
int waiting = 0;
uint64_t taken_at_ps = UINT64_MAX;

// The keyboard interrupt, once for each instant of the timeline: what the
// host has waiting moves into the free places of the buffer.
void take_in() {
    if (timeline::now_ps == taken_at_ps) return;
    taken_at_ps = timeline::now_ps;
    if (waiting == buffer_keys) return;
    unsigned char in[buffer_keys];
    const int got = host_services::keys_in(in, buffer_keys - waiting);
    for (int i = 0; i < got; ++i) {
        keys[(first + waiting) % buffer_keys] = in[i];
        ++waiting;
    }
}

}  // namespace

namespace pc {

int16_t kbhit() {
    host_services::check_signals();
    take_in();
    return waiting > 0 ? 1 : 0;
}

int16_t getch() {
    host_services::check_signals();
    take_in();
    if (waiting == 0) return host_services::wait_key();
    const unsigned char c = keys[first];
    first = (first + 1) % buffer_keys;
    --waiting;
    return c;
}

}  // namespace pc
