// Where port 61h's stamped accesses go on Linux: the speaker's outputs
// (REZU_SPEAKER).
#include <stdlib.h>

#include "host_services.h"
#include "speaker/speaker.h"

namespace {
bool outputs_open = false;
}  // namespace

namespace host_services {

// The outputs open with the first access of the port, so that a run that
// ends before it (a refused command line, no memory, no voice file) makes no
// file and opens no device.
void port_access(uint64_t t_ns, char kind, uint8_t value) {
    if (!outputs_open) {
        outputs_open = true;
        speaker::open_outputs(getenv("REZU_SPEAKER"));
    }
    speaker::access(t_ns, kind, value);
}

void playback_begins(uint64_t t_ns) { speaker::begin_playback(t_ns); }

}  // namespace host_services
