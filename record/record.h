// A voice record as the run module sees it: where it lies in a file, the
// settings of its header, what plays and for how long.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "timeline.h"
#include "voice.h"

namespace tool {

// The columns as record_format.h lays them out.
struct header_fields {
    std::string rate_text;   // the rate column as it stands
    int32_t rate = 0;        // what the run module plays
    std::string menu;        // the playback-menu column
    std::string reps_text;   // the repetition column
    int16_t reps = 0;        // 0: until a key; below 0: nothing plays
    std::string pause_text;  // the pause column
    int32_t pause_ms = 0;    // as written; the run module waits its low 16 bits
};

// Reads the header exactly as the run module does; columns past the end of
// the record read as NUL.
header_fields read_header(std::span<const uint8_t> record);

// Sample bytes that play: those after the header, up to the loaded length
// less the bytes that never play.
inline size_t played_bytes(size_t loaded_length) {
    constexpr size_t unplayed = header_length + never_played;
    return loaded_length > unplayed ? loaded_length - unplayed : 0;
}

// How much of a record the Linux run module loads with `memory` bytes free
// (REZU_MEMORY): whole chunks of 30000 in a buffer of memory less 2000, at
// most 2147483647 bytes; 0 when it gets no buffer ("Memory allocation
// failed!"). The page's run module has the default memory.
constexpr uint64_t load_reserve = 2000, load_chunk = 30000;
size_t load_limit(uint64_t memory);
// The least memory that loads a record of `length` bytes whole; nothing when
// no memory does.
std::optional<uint64_t> memory_for(size_t length);
// What REZU_MEMORY gives the run module: its value as the run module reads
// it, else the default.
uint32_t run_module_memory();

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
// never slower than its longest hold of a bit, the most passes of the
// emulated PC's loop that its signed 16-bit loop count holds. A rate of 0 or
// below plays at that hold too.
constexpr uint64_t longest_hold_passes = INT16_MAX;
static_assert(timeline::loop_pass_ps % 1000 == 0, "a pass of whole nanoseconds");
constexpr uint64_t loop_pass_ns = timeline::loop_pass_ps / 1000;
constexpr uint64_t slowest_bit_ns = longest_hold_passes * loop_pass_ns;
constexpr double slowest_rate = 1e9 / static_cast<double>(slowest_bit_ns);  // 1220.74 a second
// The lowest whole rate that plays as written (1221).
constexpr int32_t lowest_rate_as_written = static_cast<int32_t>((1000000000 + slowest_bit_ns - 1) / slowest_bit_ns);

// What the tool writes into a header's rate column: digits with a fraction
// if wished ("9973.6"), no wider than the column. Gives the whole part, or
// 0 for any other text.
long long written_rate(const std::string& text);

// A whole decimal number from lo to hi, as the tool takes a count or a
// column's number; nothing for any other text.
std::optional<long long> whole_number(const std::string& text, long long lo, long long hi);

struct bit_speed {
    // A bit lasts ns_num / ns_den nanoseconds.
    uint64_t ns_num = 0;
    uint64_t ns_den = 1;
    bool slowest = false;  // the header's rate is not what plays
    double per_second() const { return 1e9 * static_cast<double>(ns_den) / static_cast<double>(ns_num); }
};
bit_speed playing_speed(int32_t rate);

// Why the bytes from `offset` on are no voice record, as the run module
// would play noise or silence of them; nothing for a record. A record holds
// its whole header, as text, with a number (blanks, a sign, digits; a
// fraction in the rate) in each column the run module reads as one. The
// reason completes "... is not a voice record: ".
std::optional<std::string> no_record_reason(std::span<const uint8_t> file, size_t offset);

// Seconds of one repetition (its sample bits and its pause).
double repetition_seconds(const header_fields& h, size_t loaded_length);

// "7.444 s" under a minute, "1:56:21.6" from there.
std::string duration_text(double seconds);

// A fresh header for an encoded record: the rate text and the numbers
// right-aligned in their columns, everything else blank.
std::vector<uint8_t> make_header(const std::string& rate_text, int reps, int pause_ms, const std::string& menu);

// Text of a column for people: printable bytes as they are, others escaped.
std::string printable(const std::string& column);

}  // namespace tool
