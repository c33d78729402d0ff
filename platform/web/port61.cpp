// Where port 61h's stamped accesses go in the browser: to the page when it
// asks for them (the test compares them with the Linux trace), and the writes
// to the speaker. The playhead needs only marks: the time of a write and how
// many writes came up to it, a few per wake-up of the Worker.
#include <emscripten.h>

#include "host_services.h"
#include "pc_hardware.h"
#include "web_host.h"

EM_JS(void, web_stamps, (const double* t_ns, const uint8_t* kind_value, int n), {
    Module.rezuStamps(HEAPF64.slice(t_ns >> 3, (t_ns >> 3) + n), HEAPU8.slice(kind_value, kind_value + 2 * n));
});
EM_JS(int, web_tracing, (), { return Module.rezuTrace ? 1 : 0; });
EM_JS(void, web_marks, (const double* marks, int n, double first_on), {
    Module.rezuMarks(HEAPF64.subarray(marks >> 3, (marks >> 3) + 2 * n), first_on);
});

namespace {

constexpr int stamp_capacity = 8192;
double stamp_t[stamp_capacity];
uint8_t stamp_kv[2 * stamp_capacity];
int stamps = 0;
int tracing = -1;

// Writes so far, the first that switched the speaker on (-1: none yet), the
// last one's time; and the marks not yet sent, [time, writes] pairs.
constexpr int mark_capacity = 256;
double writes = 0;
double first_on = -1;
double last_write_ns = -1;
double marked_writes = 0;
double marks[2 * mark_capacity];
int mark_count = 0;

}  // namespace

namespace web_host {

void flush_stamps() {
    if (stamps > 0) web_stamps(stamp_t, stamp_kv, stamps);
    stamps = 0;
    if (writes == marked_writes) return;
    if (mark_count == mark_capacity) flush_marks();
    marks[2 * mark_count] = last_write_ns;
    marks[2 * mark_count + 1] = writes;
    ++mark_count;
    marked_writes = writes;
}

void flush_marks() {
    if (mark_count > 0) web_marks(marks, mark_count, first_on);
    mark_count = 0;
}

}  // namespace web_host

namespace host_services {

void port_access(uint64_t t_ns, char kind, uint8_t value) {
    if (kind == 'W') {
        if (first_on < 0 && (value & pc::speaker_data)) first_on = writes;
        ++writes;
        last_write_ns = static_cast<double>(t_ns);
        web_host::speaker_write(t_ns, value);
    }
    if (tracing < 0) tracing = web_tracing();
    if (!tracing) return;
    if (stamps == stamp_capacity) web_host::flush_stamps();
    // Below 2^53 ns (104 days) a double holds the stamp exactly.
    stamp_t[stamps] = static_cast<double>(t_ns);
    stamp_kv[2 * stamps] = static_cast<uint8_t>(kind);
    stamp_kv[2 * stamps + 1] = value;
    ++stamps;
}

void playback_begins(uint64_t t_ns) { web_host::speaker_begin(t_ns); }

}  // namespace host_services
