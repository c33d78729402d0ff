// Keys pressed on the page are the keyboard. The Worker's script queues them
// as they arrive (between rests), and the emulated PC's buffer takes them in.
#include <emscripten.h>

#include "host_services.h"
#include "timeline.h"
#include "web_host.h"

EM_JS(int, web_keys_waiting, (), { return Module.rezuKeys.length; });
EM_JS(int, web_key_take, (), { return Module.rezuKeys.shift(); });
EM_JS(void, web_bind_clock, (const void* now_ps), { Module.rezuClock = now_ps; });

namespace host_services {

int keys_in(unsigned char* to, int most) {
    int n = 0;
    while (n < most && web_keys_waiting() > 0) to[n++] = static_cast<unsigned char>(web_key_take());
    return n;
}

int16_t wait_key() {
    // Keys come in only while the Worker is given back to its event loop.
    for (;;) {
        web_host::before_sleep();
        emscripten_sleep(10);
        if (web_keys_waiting() > 0) return static_cast<unsigned char>(web_key_take());
    }
}

}  // namespace host_services

namespace web_host {

// The script reads the timeline to log when each key reached the PC.
void keyboard_start() { web_bind_clock(&timeline::now_ps); }

}  // namespace web_host
