// One-bit samples chosen by how a listener, or a recogniser, hears them:
// the encoder's refinement of a first guess, put together from its
// objective, search and schedule (mel_objective.h says how they fit).
#pragma once

#include <stdint.h>

#include <atomic>
#include <span>
#include <vector>

#include "mel_objective.h"
#include "parallel.h"

namespace tool {

// Above this rate the images lie beyond a recogniser's bands and the first
// guess already keeps the words: the bits are left as they are.
constexpr double mel_top_rate = 48000;

// How far mel's search looks: 1, single moves over three passes; 2, over
// six; 3, runs of up to eight bits over six passes as well, for about six
// times the work of 2. 1 keeps about 4 points fewer words than 2.
constexpr int least_effort = 1, most_effort = 3;
// The default effort is the rate's (effort_at): 3 from 9000 to under
// 16000/s, where runs keep more words, and 2 elsewhere (doc/encoder.md,
// "The encoder's constants").
constexpr int default_effort = 0;
constexpr double runs_from_rate = 9000, runs_below_rate = 16000;
// The effort a search at rate runs at: effort itself, or for
// default_effort the rate's.
int effort_at(int effort, double rate);

// The samples of a sound held whole, as a source (they must outlive it).
sound_source memory_source(std::span<const float> samples);

// The bits, refined: each is flipped, or a level change moved by one sample,
// when that brings the short-time mel spectrum of what the speaker plays
// nearer the sound's. wide is the sound at twice `rate`, whose band above
// the half rate is what the output's images are held to.
std::vector<uint8_t> mel_match(std::span<const float> wide, double rate, std::vector<uint8_t> bits,
                               int effort = default_effort, const mel_goal& goal = {});

// The same, in place, on up to w.jobs threads: the bits come out the same for
// any number. made, if given, counts the first bits that another thread has
// written so far; the rest are not read until it counts them. Where
// `held` (if given, as long as bits and counted by made too) is set, the bit
// is left as it is.
void mel_match(const sound_source& wide, double rate, std::span<uint8_t> bits, const work& w,
               const std::atomic<size_t>* made = nullptr, const mel_goal& goal = {},
               std::span<const uint8_t> held = {}, int effort = default_effort);

// What mel_match counts on w.meter for n bits.
uint64_t mel_units(size_t n, double rate, const mel_goal& goal = {}, int effort = default_effort);

// The objective the search lowers, summed over the frames: how far `bits`
// are from the sound, with the target set as mel_match sets it from the
// starting bits `start`. NaN where mel_match has nothing to hold the bits to.
double mel_cost(std::span<const float> wide, double rate, std::span<const uint8_t> start,
                std::span<const uint8_t> bits, const mel_goal& goal = {});

}  // namespace tool
