// A voice record as the run module sees it: where it lies in a file, the
// settings of its header, what plays and for how long.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "voice.h"

namespace tool {

struct header_fields {
    std::string rate_text;   // bytes 0-5 as they stand
    int32_t rate = 0;        // what the run module plays
    std::string menu;        // bytes 40-41
    std::string reps_text;   // bytes 43-46
    int16_t reps = 0;        // 0: until a key; below 0: nothing plays
    std::string pause_text;  // bytes 48-52
    int32_t pause_ms = 0;    // as written; the run module waits its low 16 bits
};

// Reads the header exactly as the run module does; columns past the end of
// the record read as NUL.
header_fields read_header(std::span<const uint8_t> record);

// Sample bytes that play: positions 100 up to the loaded length less 3.
inline size_t played_bytes(size_t loaded_length) { return loaded_length > 103 ? loaded_length - 103 : 0; }
inline uint16_t pause_waited_ms(int32_t pause_ms) { return static_cast<uint16_t>(pause_ms & 0xffff); }

// Where a record starts in a file when no offset is given: self-playing
// programs (an ELF or MZ executable longer than the voice offset) hold it at
// the voice offset, anything else from byte 0.
size_t default_offset(std::span<const uint8_t> file);
bool looks_like_program(std::span<const uint8_t> file);

// Seconds of one repetition (its sample bits and its pause); nothing when the
// rate gives no playing speed.
std::optional<double> repetition_seconds(const header_fields& h, size_t loaded_length);

// A fresh header for an encoded record: the rate text right-aligned in six
// columns, numbers right-aligned, everything else blank.
std::vector<uint8_t> make_header(const std::string& rate_text, int reps, int pause_ms, const std::string& menu);

// Text of a column for people: printable bytes as they are, others escaped.
std::string printable(const std::string& column);

}  // namespace tool
