// The emulated PC speaker and where its output goes (REZU_SPEAKER).
#pragma once

#include <stdint.h>

namespace speaker {

// One output of the speaker. Each open instance keeps its own state.
struct sink_kind {
    const char* name;
    bool takes_path;
    // Null on failure, after one line on standard error.
    void* (*open)(const char* path);
    // Every access of port 61h, in order, stamped on the timeline.
    void (*access)(void* self, uint64_t t_ns, char kind, uint8_t value);
    // The timeline has reached t_ns: everything before it is final.
    void (*advance)(void* self, uint64_t t_ns);
    // The run ends at t_ns; complete the output.
    void (*close)(void* self, uint64_t t_ns);
};

// Opens the outputs named by a comma-separated list; null or empty means the
// default. Unknown or failing entries print one line and are left out.
void open_outputs(const char* setting);
// Why the audio device did not open, or null.
const char* audio_failure();
void access(uint64_t t_ns, char kind, uint8_t value);
void advance(uint64_t t_ns);
void close_outputs(uint64_t t_ns);

}  // namespace speaker
