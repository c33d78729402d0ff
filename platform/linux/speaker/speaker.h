// The emulated PC speaker and where its output goes (REZU_SPEAKER).
#pragma once

#include <signal.h>
#include <stdint.h>

namespace speaker {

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
