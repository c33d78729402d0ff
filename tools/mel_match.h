// One-bit samples chosen by how a listener, or a recogniser, hears them.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <span>
#include <vector>

#include "parallel.h"

namespace tool {

// Above this rate the images lie beyond a recogniser's bands and the first
// guess already keeps the words: the bits are left as they are.
constexpr double mel_top_rate = 48000;

// A sound piece by piece, in order: fills the front of its argument and
// says how much it filled; 0 at the end.
using sound_source = std::function<size_t(std::span<float>)>;

// The samples of a sound held whole, as such a source (they must outlive it).
sound_source memory_source(std::span<const float> samples);

// Mel bands: `count` of them, their edges evenly spaced in mel from `low`
// to `high` Hz.
struct mel_bands {
    int count;
    double low, high;
};
// Forty over 133-6855 Hz, the layout of a recogniser at 16000/s.
constexpr mel_bands fine_bands{40, 133.33, 6855.5};
// Twenty-five over the same, about one a critical band of hearing.
constexpr mel_bands coarse_bands{25, fine_bands.low, fine_bands.high};

// What the refinement holds the output's spectrum to.
struct mel_goal {
    mel_bands bands = fine_bands;
    // Each of the sound's bands raised or lowered, before the search, by the
    // mean over the sound's loud frames of how far the starting bits' band is
    // from it. A recogniser takes each band's mean away, so this matches how
    // the spectrum moves from frame to frame rather than a tilt that one bit
    // cannot make (its noise lifts the high bands 20 to 35 dB above speech's).
    bool band_means = false;
    // The first cepstrum's weight, the frame's loudness, against the others'
    // 1. mel's half: measured with mel's goal, 0 and 1 both keep fewer words.
    double loudness_weight = 0.5;
    // The cepstra from the second on weighted by a recogniser's lift of
    // length `lifter`, 1 + lifter/2 sin(pi c / lifter), over the second's,
    // raised to lift_power: the finer shape of the spectrum, whose cepstra
    // spread less from speech to speech and so tell sounds apart at smaller
    // differences, counts for more. 0: all alike.
    double lifter = 0, lift_power = 1;
    // The bits where the sound is silent are left as they are (the encoder
    // gives mel_match shaped's silent samples as `held`): with the finer
    // shape weighted up, flips just before a sound begins can lower the
    // cost of the frames that reach into it.
    bool hold_silence = false;
};

// The bits, refined: each is flipped, or a level change moved by one sample,
// when that brings the short-time mel spectrum of what the speaker plays
// nearer the sound's. wide is the sound at twice `rate`, whose band above
// the half rate is what the output's images are held to.
std::vector<uint8_t> mel_match(std::span<const float> wide, double rate, std::vector<uint8_t> bits);

// The same, in place, on up to w.jobs threads: the bits come out the same for
// any number. made, if given, counts the first bits that another thread has
// written so far; the rest are not read until it counts them. Where
// `held` (if given, as long as bits and counted by made too) is set, the bit
// is left as it is.
void mel_match(const sound_source& wide, double rate, std::span<uint8_t> bits, const work& w,
               const std::atomic<size_t>* made = nullptr, const mel_goal& goal = {},
               std::span<const uint8_t> held = {});

// What mel_match counts on w.meter for n bits.
uint64_t mel_units(size_t n, double rate, const mel_goal& goal = {});

}  // namespace tool
