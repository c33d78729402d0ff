// One output of the emulated speaker, and the opener of each kind. Each open
// output owns what it writes to; the dispatcher (speaker.cpp) owns the outputs.
#pragma once

#include <stdint.h>

#include <memory>

#include "pcm_feed.h"

namespace speaker {

class output {
public:
    output() = default;
    output(const output&) = delete;
    output& operator=(const output&) = delete;
    // Lets go of what the output holds; close() has completed it first.
    virtual ~output() = default;

    // Every access of port 61h, in order, stamped on the timeline.
    virtual void access(uint64_t t_ns, char kind, uint8_t value) = 0;
    // The timeline has reached t_ns: everything before it is final.
    virtual void advance(uint64_t t_ns) = 0;
    // Playback begins at t_ns: from here on the sound is heard, silence
    // included; what came before was calibration.
    virtual void begin(uint64_t) {}
    // The run ends at t_ns; complete the output. drain: wait until what is
    // queued for a device has been heard (not when a signal ends the run).
    virtual void close(uint64_t t_ns, bool drain) = 0;
    // For an output with a real-time consumer: how far that is off its aim,
    // in ns (positive: too much sound waits for it).
    virtual int64_t pace_error() { return 0; }
};

// Null on failure, after one line on standard error (none when there is no
// memory for the output). The rendered outputs take their sound from feed.
std::unique_ptr<output> open_audio(const char* path, shared_feed& feed);
std::unique_ptr<output> open_wav(const char* path, shared_feed& feed);
std::unique_ptr<output> open_trace(const char* path, shared_feed& feed);

}  // namespace speaker
