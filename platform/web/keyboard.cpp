// Keys pressed on the page are the keyboard. The Worker's script queues them
// as they arrive (between rests); they are taken in as a PC's keyboard fills
// its buffer, at most 15 waiting.
#include <emscripten.h>

#include "host.h"
#include "pc.h"
#include "timeline.h"

EM_JS(int, web_keys_waiting, (), { return Module.rezuKeys.length; });
EM_JS(int, web_key_take, (), { return Module.rezuKeys.shift(); });
EM_JS(void, web_bind_clock, (const void* now_ps), { Module.rezuClock = now_ps; });

namespace host {
namespace {

constexpr int buffer_keys = 15;
unsigned char keys[buffer_keys];
int first = 0;
int waiting = 0;
uint64_t taken_at_ps = UINT64_MAX;

void take_in() {
    if (timeline::now_ps == taken_at_ps) return;
    taken_at_ps = timeline::now_ps;
    while (waiting < buffer_keys && web_keys_waiting() > 0) {
        keys[(first + waiting) % buffer_keys] = static_cast<unsigned char>(web_key_take());
        ++waiting;
    }
}

}  // namespace

void keyboard_start() { web_bind_clock(&timeline::now_ps); }

}  // namespace host

namespace pc {

int16_t kbhit() {
    host::take_in();
    return host::waiting > 0 ? 1 : 0;
}

int16_t getch() {
    for (;;) {
        host::take_in();
        if (host::waiting > 0) {
            const unsigned char c = host::keys[host::first];
            host::first = (host::first + 1) % host::buffer_keys;
            --host::waiting;
            return c;
        }
        // Nothing waits: wait for a key, as the BIOS does.
        emscripten_sleep(10);
        host::taken_at_ps = UINT64_MAX;
    }
}

}  // namespace pc
