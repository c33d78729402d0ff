// The timeline's clock and rest in the browser: the page's clock, and a rest
// that gives the Worker back to its event loop (keys from the page come in
// then). A wake-up of the Worker (a timer, and Asyncify unwinding and
// rewinding the stack) costs more than the 20 ms of timeline it runs, so the
// Worker sleeps a batch past the rest's due time and then runs through the
// rests that have come due at once: it wakes about 12 times a second, and the
// queue swings between the lead and the lead less about 80 ms.
#include <emscripten.h>

#include "host_services.h"
#include "web_host.h"

namespace {

constexpr unsigned batch_ms = 60;
// A Worker that is behind yields at least this often, for the keys.
constexpr int64_t most_between_yields_ns = 100000000;
int64_t last_yield_ns = 0;

}  // namespace

namespace host_services {

int64_t clock_ns() { return static_cast<int64_t>(emscripten_get_now() * 1e6); }

void rest_until(int64_t due_ns, int64_t now_ns) {
    if (due_ns <= now_ns && now_ns - last_yield_ns < most_between_yields_ns) return;
    web_host::before_sleep();
    emscripten_sleep(due_ns > now_ns ? static_cast<unsigned>((due_ns - now_ns) / 1000000) + batch_ms : 0);
    last_yield_ns = clock_ns();
}

}  // namespace host_services
