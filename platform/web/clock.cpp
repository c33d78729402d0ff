// The timeline's clock and rest in the browser: the page's clock, and a rest
// that gives the Worker back to its event loop (keys from the page come in
// then), even when nothing is left to wait.
#include <emscripten.h>

#include "host_services.h"

namespace host_services {

int64_t clock_ns() { return static_cast<int64_t>(emscripten_get_now() * 1e6); }

void rest_until(int64_t due_ns, int64_t now_ns) {
    emscripten_sleep(due_ns > now_ns ? static_cast<unsigned>((due_ns - now_ns) / 1000000) : 0);
}

}  // namespace host_services
