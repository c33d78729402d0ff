// A recording's level put right before encoding: DC and mains hum filtered
// out, the peak brought to one level.
#pragma once

#include <stddef.h>

#include <span>
#include <vector>

namespace tool {

struct biquad_filter {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    double step(double in) {
        const double out = b0 * in + z1;
        z1 = b1 * in - a1 * out + z2;
        z2 = b2 * in - a2 * out;
        return out;
    }
};

// Second-order Butterworth sections, by the bilinear transform.
biquad_filter butterworth_highpass(double fc, double rate);
biquad_filter butterworth_lowpass(double fc, double rate);

// Below this the sound is filtered away: DC, and 50 or 60 Hz hum with its
// second harmonic, while a low voice's fundamental (85 Hz and up) mostly
// stays; the emphasis before the bits takes the low band down further.
constexpr double hum_corner_hz = 80;

// Two Butterworth sections at hum_corner_hz: 50 Hz falls 18 dB, 150 Hz 0.7.
// At rates too low to hold the corner well it lets the sound through.
class hum_filter {
public:
    explicit hum_filter(double rate);
    float step(float x) { return on_ ? static_cast<float>(second_.step(first_.step(x))) : x; }
    // As if x0 had lasted for ever: a sound that starts at an offset starts
    // without a click.
    void start(float x0);

private:
    bool on_;
    biquad_filter first_, second_;
};

// The peak a prepared sound is brought to.
constexpr float prepared_peak = 0.5f;

// A sound's first and last 20 ms fade in and out: a resampled sound with an
// offset steps to it from zero at its start, and back at its end, and the
// filter would ring there.
constexpr double edge_fade_seconds = 0.02;

// The gain of the fades at position pos (in samples, perhaps between them)
// of a sound n samples long.
float edge_gain(double pos, size_t n, double rate);

// x with DC and hum filtered out and its ends faded; `scale` is what brings
// its peak to prepared_peak (1 for a silent sound), not yet applied.
std::vector<float> without_hum(std::span<const float> x, double rate, float& scale);

}  // namespace tool
