// The emulated PC speaker and where its output goes (REZU_SPEAKER).
#pragma once

#include <signal.h>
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
    // The run ends at t_ns; complete the output. drain: wait until what is
    // queued for a device has been heard (not when a signal ends the run).
    void (*close)(void* self, uint64_t t_ns, bool drain);
    // How far the output's consumer is off its aim, in ns (positive: too much
    // sound waits for it); null for an output that is not real-time.
    int64_t (*pace_error)(void* self);
    // Playback begins at t_ns: from here on the sound is heard, silence
    // included; what came before was calibration. Null: nothing to do.
    void (*begin)(void* self, uint64_t t_ns);
};

// Set by a signal that ends the run: a drain in progress stops waiting.
extern volatile sig_atomic_t stop_draining;

// Opens the outputs named by a comma-separated list; null or empty means the
// default. Unknown or failing entries print one line and are left out, and so
// is a path that names a file the run reads: the voice file, the program
// itself, or a file the process has open for reading.
void open_outputs(const char* setting);
// The voice file, open as fd: no output may write over it.
void note_voice_file(int fd);
// Why the audio device did not open, or null.
const char* audio_failure();
void access(uint64_t t_ns, char kind, uint8_t value);
void advance(uint64_t t_ns);
void begin_playback(uint64_t t_ns);
void close_outputs(uint64_t t_ns, bool drain);
// The first real-time output's pace error, or 0.
int64_t pace_error();

}  // namespace speaker
