// Where port 61h's stamped accesses go in the browser: to the page (the test
// compares them with the Linux trace), and the writes to the speaker.
#include <emscripten.h>

#include "host_services.h"
#include "web_host.h"

EM_JS(void, web_stamps, (const double* t_ns, const uint8_t* kind_value, int n), {
    Module.rezuStamps(HEAPF64.slice(t_ns >> 3, (t_ns >> 3) + n), HEAPU8.slice(kind_value, kind_value + 2 * n));
});

namespace {

constexpr int stamp_capacity = 8192;
double stamp_t[stamp_capacity];
uint8_t stamp_kv[2 * stamp_capacity];
int stamps = 0;

}  // namespace

namespace web_host {

void flush_stamps() {
    if (stamps > 0) web_stamps(stamp_t, stamp_kv, stamps);
    stamps = 0;
}

}  // namespace web_host

namespace host_services {

void port_access(uint64_t t_ns, char kind, uint8_t value) {
    if (stamps == stamp_capacity) web_host::flush_stamps();
    // Below 2^53 ns (104 days) a double holds the stamp exactly.
    stamp_t[stamps] = static_cast<double>(t_ns);
    stamp_kv[2 * stamps] = static_cast<uint8_t>(kind);
    stamp_kv[2 * stamps + 1] = value;
    ++stamps;
    if (kind == 'W') web_host::speaker_write(t_ns, value);
}

void playback_begins(uint64_t t_ns) { web_host::speaker_begin(t_ns); }

}  // namespace host_services
