// The voice record: a 100-byte text header, then the sample bytes, eight
// one-bit samples a byte. The run module, the tool and the page all take the
// header's columns, and the numbers the tool writes into them, from here.
#pragma once

#include <stdint.h>

constexpr uint32_t header_length = 100;

// Each column is text at a fixed first byte, with no terminator; a number is
// read as atol reads it (blanks, a sign, digits up to the first other byte)
// and written right-aligned. The bytes between and after the columns belong
// to the authoring application.
// Samples a second; a fraction may follow, only the whole part plays.
constexpr uint32_t rate_column = 0;
constexpr uint32_t rate_width = 6;
// The authoring application's playback-menu code; no effect on playback.
constexpr uint32_t menu_column = 40;
constexpr uint32_t menu_width = 2;
// Repetitions: 0 plays until a key, below 0 plays nothing. In hosted mode
// the command line's text is written over it before it is read.
constexpr uint32_t reps_column = 43;
constexpr uint32_t reps_width = 4;
// The pause after each repetition in ms; the run module waits its low 16
// bits. Hosted mode writes over it too.
constexpr uint32_t pause_column = 48;
constexpr uint32_t pause_width = 5;

// The sample bytes follow the header; the last bytes loaded never play.
constexpr uint32_t never_played = 3;

// The largest whole number written in `width` columns (9, 99, 999...).
constexpr int32_t widest_number(uint32_t width) { return width == 0 ? 0 : 10 * widest_number(width - 1) + 9; }

// What the tool writes: any number that fits its columns, a minus sign
// taking one of them. A rate below 1 has no speed.
constexpr int32_t lowest_rate = 1;
constexpr int32_t lowest_reps = -widest_number(reps_width - 1);
constexpr int32_t highest_reps = widest_number(reps_width);
constexpr int32_t lowest_pause = -widest_number(pause_width - 1);
constexpr int32_t highest_pause = widest_number(pause_width);

// Where a record starts in a self-playing program file: the length of the run
// module's own program file.
#ifndef REZU_VOICE_OFFSET
#define REZU_VOICE_OFFSET 43705
#endif
constexpr uint32_t voice_offset = REZU_VOICE_OFFSET;
