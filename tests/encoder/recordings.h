// Recordings for the encoder's tests: vowels, noise floors and hiss at
// 11025/s, and the bit changes in a stretch of an encoding.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <random>
#include <vector>

#include "pause_gate.h"
#include "resample.h"
#include "sound_levels.h"

namespace recordings {

inline constexpr double rate = 11025;
inline constexpr tool::preparation recording = tool::preparation::recording;
// The sound at twice the rate, as the tool gives it to mel.
inline std::vector<float> wide_of(const std::vector<float>& x) { return tool::resample(x, rate, 2 * rate); }

inline size_t at(double seconds) { return static_cast<size_t>(seconds * rate); }

// A vowel: harmonics of 120 Hz under three formants, rising and falling
// over 20 ms.
inline void add_vowel(std::vector<float>& x, double from, double seconds, double peak) {
    const size_t a = at(from), n = at(seconds), edge = at(0.02);
    for (size_t i = 0; i < n && a + i < x.size(); ++i) {
        const double t = double(i) / rate;
        double v = 0;
        for (int h = 1; h * 120 < 5000; ++h) {
            double g = 0;
            for (double f : {700.0, 1200.0, 2600.0}) g += 1 / (1 + std::pow((h * 120 - f) / 150, 2));
            v += g * std::sin(2 * M_PI * 120 * h * t);
        }
        const double env = std::min({1.0, double(i) / double(edge), double(n - i) / double(edge)});
        x[a + i] += static_cast<float>(peak * env * v / 3);
    }
}

// Noise with its power falling 3 dB an octave, peak about `peak`.
inline void add_pink(std::vector<float>& x, double peak, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    double b0 = 0, b1 = 0, b2 = 0;
    for (float& s : x) {
        const double w = u(g);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        s += static_cast<float>(peak * (b0 + b1 + b2 + w * 0.1848) / 4);
    }
}

// White noise between 3 and 5 kHz, as of an s or an f.
inline void add_hiss(std::vector<float>& x, double from, double seconds, double rms, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> u(0, 1);
    tool::biquad_filter h1 = tool::butterworth_highpass(3000, rate), h2 = h1;
    tool::biquad_filter l1 = tool::butterworth_lowpass(5000, rate), l2 = l1;
    for (size_t i = at(from); i < at(from + seconds) && i < x.size(); ++i)
        x[i] += static_cast<float>(2.4 * rms * l2.step(l1.step(h2.step(h1.step(u(g))))));
}

inline void add_white(std::vector<float>& x, double rms, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> u(0, rms);
    for (float& s : x) s += static_cast<float>(u(g));
}

inline size_t changes(const std::vector<uint8_t>& bits, size_t from, size_t to) {
    size_t c = 0;
    for (size_t i = from + 1; i < to && i < bits.size(); ++i) c += bits[i] != bits[i - 1];
    return c;
}

// Three vowels with 400 ms pauses, the first after 300 ms.
inline std::vector<float> three_words(double noise_peak) {
    std::vector<float> x(at(2.2), 0.0f);
    for (int w = 0; w < 3; ++w) add_vowel(x, 0.3 + 0.65 * w, 0.25, 0.7);
    if (noise_peak > 0) add_pink(x, noise_peak, 7);
    return x;
}

}  // namespace recordings
