// A recording made ready for the one-bit search: its level put right, and
// its pauses, where the sound is far below its speech, made silent, so that
// the record holds its level there instead of playing the noise floor at
// full loudness.
#pragma once

#include <stddef.h>

#include <memory>
#include <span>
#include <vector>

#include "mel_match.h"

namespace tool {

// How the encoder takes a sound: as a recording (prepare_recording), or as
// it is, every sample heard (--gate off).
enum class preparation { recording, none };

// Samples [begin, end).
struct sound_span {
    size_t begin, end;
};

// The stretches of x (at `rate` a second) to play: the speech with a little
// before its onsets and after its ends. Decided from the sound alone: in
// each of a few bands, its noise floor (a low share of its 20 ms frames)
// and its loudest frame; a frame opens where a band stands well above its
// floor, and what opens grows to the neighbouring frames that stand less far
// above it (the weak start of a word, a quiet consonant). A steady sound,
// with nothing above its floor, plays whole. x is at its recorded level
// (full scale 1): frames under -80 dBFS never play, so a sound of dither
// alone gives no span.
std::vector<sound_span> speech_spans(std::span<const float> x, double rate);

// The gain over positions of the sound (in its samples, rising): 1 within
// a span, 0 outside, and a short fade at the inside of each edge.
class gate_gain {
public:
    gate_gain(std::span<const sound_span> spans, double rate);
    float at(double pos);

private:
    std::span<const sound_span> spans_;
    double fade_;
    size_t next_ = 0;
};

// The sound as the search takes it: hum and DC filtered out, the noise
// under the speech taken down (where the pauses hold a noise floor), the
// peak brought to one level, the pauses zero.
class noise_cleaner;

struct prepared_sound {
    std::vector<float> x;
    double rate = 0;
    float scale = 1;
    std::vector<sound_span> spans;
    bool as_is = false;  // the sound has samples that are not finite: left as it came
    std::shared_ptr<const noise_cleaner> clean;  // none: nothing under the speech to take down

    // The same sound at twice the rate, prepared alike: as it is read, or whole.
    sound_source wide(const sound_source& from) const;
    std::vector<float> wide(std::span<const float> from) const;
};

// Nothing changes a sound with samples that are not finite.
prepared_sound prepare_recording(std::span<const float> x, double rate);

}  // namespace tool
