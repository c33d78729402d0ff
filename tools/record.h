// A voice record as the run module sees it: where it lies in a file, the
// settings of its header, what plays and for how long.
#pragma once

#include <stddef.h>
#include <stdint.h>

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

// The MS-DOS run module has a length of its own, whatever the Linux build's
// voice offset: a self-playing program made on DOS holds its record there.
constexpr size_t dos_voice_offset = REZU_DOS_VOICE_OFFSET;

// An ELF or MZ executable, by its first bytes.
bool is_program(std::span<const uint8_t> file);
// A run module, perhaps with a record appended: an executable whose own
// parts (for ELF its headers, tables and loaded segments; for MZ its image)
// end by its voice offset. Any other program reaches past it.
bool looks_like_program(std::span<const uint8_t> file);
// Where a program's record starts: after the DOS run module for an MZ
// program, after the Linux one otherwise.
size_t program_voice_offset(std::span<const uint8_t> file);
// Where a record starts in a file when no offset is given: a self-playing
// program (an ELF or MZ executable longer than its voice offset) holds it at
// its voice offset, anything else from byte 0.
size_t default_offset(std::span<const uint8_t> file);

// How fast the run module on Linux plays a header's rate: as written, but
// never slower than its longest hold of a bit, 32767 passes of the emulated
// PC's 25 ns loop. A rate of 0 or below plays at that hold too.
constexpr uint64_t slowest_bit_ns = 32767ull * 25;
constexpr double slowest_rate = 1e9 / static_cast<double>(slowest_bit_ns);  // 1220.74 a second

struct bit_speed {
    // A bit lasts ns_num / ns_den nanoseconds.
    uint64_t ns_num = 0;
    uint64_t ns_den = 1;
    bool slowest = false;  // the header's rate is not what plays
    double per_second() const { return 1e9 * static_cast<double>(ns_den) / static_cast<double>(ns_num); }
};
bit_speed playing_speed(int32_t rate);

// Seconds of one repetition (its sample bits and its pause).
double repetition_seconds(const header_fields& h, size_t loaded_length);

// "7.444 s" under a minute, "1:56:21.6" from there.
std::string duration_text(double seconds);

// A fresh header for an encoded record: the rate text right-aligned in six
// columns, numbers right-aligned, everything else blank.
std::vector<uint8_t> make_header(const std::string& rate_text, int reps, int pause_ms, const std::string& menu);

// Text of a column for people: printable bytes as they are, others escaped.
std::string printable(const std::string& column);

}  // namespace tool
