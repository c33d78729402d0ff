#include "mel_match.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tool {

namespace {

using cfloat = std::complex<float>;

// Frames as a speech recogniser takes them: 25.6 ms Hamming windows; four to
// a window, so that no instant sits at a window's edge in every frame.
constexpr double frame_seconds = 0.0256;
constexpr int frames_per_window = 4;
// Forty mel bands over 133-6855 Hz, the layout of a recogniser at 16000/s.
constexpr double band_low = 133.33, band_high = 6855.5;
constexpr int band_count = 40;
// Thirteen cepstra compare the smooth shape of the spectrum, not its pitch
// lines; the first, the frame's loudness, counts half (measured: 0 and 1
// both keep fewer words).
constexpr int cepstra = 13;
constexpr float loudness_weight = 0.5f;
// Band energies are compared above a floor this far below a busy frame's.
constexpr double floor_below_busy = 1e-5;
// The sound's frame at this quantile of loudness is matched to a busy frame.
constexpr double loud_quantile = 0.95;
// Few flips are left after six passes over the bits (under 1%).
constexpr int passes = 6;
// Above this rate the images lie beyond the recogniser's bands and the shaped
// bits already keep the words; the search would only cost time.
constexpr double top_rate = 48000;

double hz_to_mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double mel_to_hz(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

struct tap {
    int bin, band;
    float weight;
};

struct frames {
    int win = 0, hop = 0, nfft = 0, nbins = 0, bands = 0;
    std::vector<float> window;
    std::vector<cfloat> twiddle;  // [m * nbins + k]: window[m] e^(-2 pi i k m / nfft)
    std::vector<tap> output_taps;  // the output's bins into bands, images included
    std::vector<tap> sound_taps;   // the sound's bins (at twice the rate) into bands
    std::vector<float> dct;        // [c * bands + b]
};

std::vector<float> hamming(int len) {
    std::vector<float> w(len);
    for (int m = 0; m < len; ++m) w[m] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * m / (len - 1)));
    return w;
}

frames make_frames(double rate) {
    frames a;
    a.win = std::max(16, static_cast<int>(std::lround(frame_seconds * rate)));
    a.hop = std::max(1, a.win / frames_per_window);
    a.nfft = 1;
    while (a.nfft < a.win) a.nfft *= 2;
    a.nbins = a.nfft / 2 + 1;
    a.window = hamming(a.win);
    const double mlo = hz_to_mel(band_low), mhi = hz_to_mel(band_high);
    std::vector<double> edge(band_count + 2);
    for (int i = 0; i < band_count + 2; ++i) edge[i] = mel_to_hz(mlo + (mhi - mlo) * i / (band_count + 1));
    // Bands up to the rate itself: the first image reaches there.
    while (a.bands < band_count && edge[a.bands + 2] <= 0.98 * rate) ++a.bands;
    auto tri = [&](int b, double f) {
        if (f > edge[b] && f <= edge[b + 1]) return (f - edge[b]) / (edge[b + 1] - edge[b]);
        if (f > edge[b + 1] && f < edge[b + 2]) return (edge[b + 2] - f) / (edge[b + 2] - edge[b + 1]);
        return 0.0;
    };
    // Held levels weight frequency f by sinc^2(f / rate), and put the mirror
    // of each bin f below the half rate at rate - f.
    auto held = [&](double f) {
        const double u = M_PI * f / rate;
        return u == 0 ? 1.0 : std::pow(std::sin(u) / u, 2);
    };
    for (int b = 0; b < a.bands; ++b) {
        for (int k = 0; k < a.nbins; ++k) {
            const double f = k * rate / a.nfft;
            double w = tri(b, f) * held(f);
            if (k > 0 && k < a.nbins - 1) w += tri(b, rate - f) * held(rate - f);
            if (w > 0) a.output_taps.push_back({k, b, static_cast<float>(w)});
        }
        for (int k = 0; k <= a.nfft; ++k) {
            const double w = tri(b, k * rate / a.nfft);  // a 2 nfft DFT at twice the rate
            if (w > 0) a.sound_taps.push_back({k, b, static_cast<float>(w)});
        }
    }
    // Only the bins that some band reads are kept: at high rates, the first
    // few hundred.
    int used = 0;
    for (const tap& t : a.output_taps) used = std::max(used, t.bin + 1);
    a.nbins = used;
    a.twiddle.resize(size_t(a.win) * a.nbins);
    for (int m = 0; m < a.win; ++m)
        for (int k = 0; k < a.nbins; ++k)
            a.twiddle[size_t(m) * a.nbins + k] =
                std::polar(a.window[m], static_cast<float>(-2 * M_PI * double(k) * m / a.nfft));
    const int ceps = std::min(a.bands, cepstra);
    a.dct.resize(size_t(ceps) * a.bands);
    for (int c = 0; c < ceps; ++c)
        for (int b = 0; b < a.bands; ++b)
            a.dct[size_t(c) * a.bands + b] = static_cast<float>(std::cos(M_PI * c * (b + 0.5) / a.bands));
    return a;
}

// The sound's band energies, frame by frame, from its copy at twice the rate
// (twice the window, twice the DFT, the same bands).
std::vector<float> sound_bands(const frames& a, std::span<const float> wide, long count) {
    const int win2 = 2 * a.win, nfft2 = 2 * a.nfft;
    const std::vector<float> window = hamming(win2);
    int top = 0;
    for (const tap& t : a.sound_taps) top = std::max(top, t.bin);
    std::vector<std::complex<double>> turn(nfft2);
    for (int i = 0; i < nfft2; ++i) turn[i] = std::polar(1.0, -2 * M_PI * i / nfft2);
    std::vector<double> power(top + 1);
    std::vector<float> out(size_t(count) * a.bands, 0.0f);
    for (long f = 0; f < count; ++f) {
        const size_t start = 2 * size_t(f) * a.hop;
        for (int k = 0; k <= top; ++k) {
            std::complex<double> acc = 0;
            for (int m = 0; m < win2; ++m) {
                const size_t i = start + m;
                if (i < wide.size()) acc += double(window[m] * wide[i]) * turn[(size_t(k) * m) % nfft2];
            }
            power[k] = std::norm(acc);
        }
        for (const tap& t : a.sound_taps) out[size_t(f) * a.bands + t.band] += t.weight * float(power[t.bin]);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> mel_match(std::span<const float> wide, double rate, std::vector<uint8_t> bits) {
    if (!(rate <= top_rate)) return bits;
    const frames a = make_frames(rate);
    const long n = static_cast<long>(bits.size());
    if (n < a.win || a.bands < 4) return bits;
    const long count = (n - a.win) / a.hop + 1;
    const int ceps = static_cast<int>(a.dct.size()) / a.bands;

    // The level: the sound's loud frames are matched to a frame of busy bits,
    // whose power spreads evenly over the bins (win * mean w^2 each).
    const std::vector<float> sound = sound_bands(a, wide, count);
    std::vector<double> loudness(count, 0.0);
    for (long f = 0; f < count; ++f)
        for (int b = 0; b < a.bands; ++b) loudness[f] += sound[size_t(f) * a.bands + b];
    std::nth_element(loudness.begin(), loudness.begin() + long(loud_quantile * (count - 1)), loudness.end());
    const double loud = loudness[size_t(loud_quantile * (count - 1))];
    double w2 = 0;
    for (float w : a.window) w2 += double(w) * w;
    double busy = 0;
    for (const tap& t : a.output_taps) busy += t.weight * w2;
    const double gain = loud > 0 ? busy / loud : 1.0;
    const float floor = static_cast<float>(busy / a.bands * floor_below_busy);
    std::vector<float> target(sound.size());
    for (size_t i = 0; i < sound.size(); ++i) target[i] = std::log(static_cast<float>(gain) * sound[i] + floor);

    std::vector<float> energy(a.bands), diff(a.bands), power(a.nbins);
    // Distance of a frame whose bin powers are in `power` from the sound's.
    auto cost = [&](long f) {
        std::fill(energy.begin(), energy.end(), 0.0f);
        for (const tap& t : a.output_taps) energy[t.band] += t.weight * power[t.bin];
        const float* want = &target[size_t(f) * a.bands];
        for (int b = 0; b < a.bands; ++b) diff[b] = std::log(energy[b] + floor) - want[b];
        float sum = 0;
        for (int c = 0; c < ceps; ++c) {
            const float* row = &a.dct[size_t(c) * a.bands];
            float v = 0;
            for (int b = 0; b < a.bands; ++b) v += row[b] * diff[b];
            sum += (c == 0 ? loudness_weight : 1.0f) * v * v;
        }
        return sum;
    };

    // Each frame's spectrum is kept, and a flip of bit i adds +-2 times its
    // row of twiddles to every frame that holds it.
    std::vector<std::vector<cfloat>> spectrum(count, std::vector<cfloat>(a.nbins));
    std::vector<float> frame_cost(count);
    for (long f = 0; f < count; ++f) {
        cfloat* sp = spectrum[f].data();
        for (int m = 0; m < a.win; ++m) {
            const float v = bits[size_t(f * a.hop + m)] ? 1.0f : -1.0f;
            const cfloat* t = &a.twiddle[size_t(m) * a.nbins];
            for (int k = 0; k < a.nbins; ++k) sp[k] += v * t[k];
        }
        for (int k = 0; k < a.nbins; ++k) power[k] = std::norm(sp[k]);
        frame_cost[f] = cost(f);
    }

    std::vector<float> trial((a.win + a.hop - 1) / a.hop + 1);
    for (int pass = 0; pass < passes; ++pass) {
        long flips = 0;
        for (long i = 0; i < n; ++i) {
            const long last = std::min(count - 1, i / a.hop);
            const long first = i >= a.win ? (i - a.win) / a.hop + 1 : 0;
            if (first > last) continue;
            const float delta = bits[i] ? -2.0f : 2.0f;
            float before = 0, after = 0;
            for (long f = first; f <= last; ++f) {
                const cfloat* t = &a.twiddle[size_t(i - f * a.hop) * a.nbins];
                const cfloat* sp = spectrum[f].data();
                for (int k = 0; k < a.nbins; ++k) {
                    const float re = sp[k].real() + delta * t[k].real(), im = sp[k].imag() + delta * t[k].imag();
                    power[k] = re * re + im * im;
                }
                trial[f - first] = cost(f);
                before += frame_cost[f];
                after += trial[f - first];
            }
            if (!(after < before)) continue;
            bits[i] ^= 1;
            ++flips;
            for (long f = first; f <= last; ++f) {
                const cfloat* t = &a.twiddle[size_t(i - f * a.hop) * a.nbins];
                cfloat* sp = spectrum[f].data();
                for (int k = 0; k < a.nbins; ++k) sp[k] += delta * t[k];
                frame_cost[f] = trial[f - first];
            }
        }
        if (flips == 0) break;
    }
    return bits;
}

}  // namespace tool
