/*
 * Filters DC and hum out of a recording, fades its ends and finds the gain its peak needs.
 * without_hum primes the filter from the first sample, then steps through the rest in order,
 * because the filter carries state between samples.
 */
#include "sound_levels.h"

#include <algorithm>
#include <cmath>

namespace tool {

biquad_filter butterworth_highpass(double fc, double rate) {
    const double k = std::tan(M_PI * fc / rate), q = M_SQRT1_2;
    const double n = 1 / (1 + k / q + k * k);
    return biquad_filter{n, -2 * n, n, 2 * (k * k - 1) * n, (1 - k / q + k * k) * n};
}

biquad_filter butterworth_lowpass(double fc, double rate) {
    const double k = std::tan(M_PI * fc / rate), q = M_SQRT1_2;
    const double n = 1 / (1 + k / q + k * k);
    return biquad_filter{k * k * n, 2 * k * k * n, k * k * n, 2 * (k * k - 1) * n, (1 - k / q + k * k) * n};
}

// on_ must be declared before first_, whose corner depends on it; below 640 Hz, step bypasses both
// sections.
hum_filter::hum_filter(double rate)
    : on_(rate >= 8 * hum_corner_hz),
      first_(butterworth_highpass(on_ ? hum_corner_hz : 0, rate)),
      second_(first_) {}

void hum_filter::start(float x0) {
    // A high-pass's gains sum to 0: a lasting input leaves it at rest.
    first_.z1 = -first_.b0 * x0;
    // With zero output, z2 settles at b2 * x0 and z1 at (b1 + b2) * x0, which is -b0 * x0; second_
    // then sees zero and needs no priming.
    first_.z2 = first_.b2 * x0;
}

float edge_gain(double pos, size_t n, double rate) {
    const double fade = std::max(1.0, rate * edge_fade_seconds);
    // Both end samples count as distance 1, so neither is fully muted; at 8000 Hz, position 79
    // gives 80 / 160 and a gain of 0.5.
    const double t = std::clamp(std::min(pos + 1, double(n) - pos) / fade, 0.0, 1.0);
    return static_cast<float>(t * t * (3 - 2 * t));
}

std::vector<float> without_hum(std::span<const float> x, double rate, float& scale) {
    std::vector<float> y(x.size());
    hum_filter f(rate);
    if (!x.empty()) f.start(x[0]);
    float peak = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = f.step(x[i]) * edge_gain(double(i), x.size(), rate);
        peak = std::max(peak, std::fabs(y[i]));
    }
    scale = peak > 0 ? prepared_peak / peak : 1.0f;
    return y;
}

}  // namespace tool
