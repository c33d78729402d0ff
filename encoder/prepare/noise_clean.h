// The noise under a recording's speech taken down before the search: one
// bit plays whatever is left at the words' level, so noise that the gate
// lets through within a word is as loud as the word.
#pragma once

#include <stddef.h>

#include <span>
#include <vector>

#include "mel_objective.h"
#include "pause_gate.h"

namespace tool {

// A Wiener-type suppressor: the noise's spectrum is measured in the
// recording's pauses (the frames the gate holds), and each frame of the
// sound gets a gain per band from its smoothed ratio of speech to noise,
// never under a floor, so that a word's weak parts are not hollowed out.
// The gains are decided once, on the sound at its own rate, and taken alike
// by the sound at twice the rate (bands above the sound's half rate take its
// top band's gain).
class noise_cleaner {
public:
    // x at its recorded level (full scale 1), after the hum filter; spans as
    // speech_spans gives them.
    noise_cleaner(std::span<const float> x, double rate, std::span<const sound_span> spans);

    // False where there is nothing to clean: pauses whose floor is more
    // than 80 dB under the loudest frame (digital silence, dither), or too
    // little pause to measure one in.
    bool on() const { return on_; }
    // The floor stands within 40 dB of the loudest frame.
    bool near() const { return near_; }

    // The noise it measured, at the sound's level times `scale`.
    noise_spectrum noise(float scale) const;

    // v, a sound at `times` (1 or 2) x the rate starting at the same moment,
    // with the gains applied.
    void apply(std::vector<float>& v, size_t times) const;
    // The same, a piece at a time: what `from` gives, cleaned, a frame
    // behind it. The cleaner must outlive the source.
    sound_source stream(sound_source from, size_t times) const;

private:
    bool on_ = false, near_ = false;
    size_t size_ = 0, hop_ = 0, bins_ = 0, frames_ = 0;
    double rate_ = 0;
    std::vector<double> noise_;  // [bin]: the pauses' mean power
    std::vector<float> gains_;   // [frame * bins_ + bin]
};

}  // namespace tool
