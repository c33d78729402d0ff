#include "mel_match.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tool {

namespace {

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
constexpr int lanes = 16;  // cepstra, padded
static_assert(lanes >= cepstra);
// Band energies are compared above a floor this far below a busy frame's.
constexpr double floor_below_busy = 1e-5;
// The sound's frame at this quantile of loudness is matched to a busy frame.
constexpr double loud_quantile = 0.95;
// Few moves are left after six passes over the bits (under 1% of them).
constexpr int passes = 6;
// Frames refined together, about 26 s of sound at any rate (4 MB of spectra
// at 9973/s): longer sounds go block by block.
constexpr long block_frames = 4096;

double hz_to_mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double mel_to_hz(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

struct tap {
    int bin, band;
    float weight;
};

// A band's weights over a run of bins.
struct band_run {
    int bin, len, at;  // first bin, bins, first weight in `weights`
};

struct frames {
    int win = 0, hop = 0, nfft = 0, nbins = 0, bands = 0;
    std::vector<float> window;
    // [m * nbins + k]: window[m] e^(-2 pi i k m / nfft), parts apart so that
    // the per-bin loops run on plain float arrays.
    std::vector<float> twiddle_re, twiddle_im;
    std::vector<tap> output_taps;  // the output's bins into bands, images included
    std::vector<band_run> runs;    // the same, band by band
    std::vector<float> weights;
    std::vector<tap> sound_taps;   // the sound's bins (at twice the rate) into bands
    int ceps = 0;
    std::vector<float> dct;  // [b * lanes + c], the loudness row weighted, zero past ceps
};

// ln x for x > 0, to about 1e-5: exponent, then the series of atanh on the
// mantissa in [1, 2). The search takes a few thousand logs a bit.
inline float fast_log(float x) {
    const uint32_t u = std::bit_cast<uint32_t>(x);
    const float e = static_cast<float>(static_cast<int>(u >> 23) - 127);
    const float m = std::bit_cast<float>((u & 0x7fffffu) | 0x3f800000u);
    const float t = (m - 1) / (m + 1), t2 = t * t;
    return e * 0.69314718f + 2 * t * (1 + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7))));
}

std::vector<float> hamming(int len) {
    std::vector<float> w(len);
    for (int m = 0; m < len; ++m) w[m] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * m / (len - 1)));
    return w;
}

frames make_frames(double rate) {
    frames a;
    a.win = std::max(16, static_cast<int>(std::lround(frame_seconds * rate)));
    a.hop = std::max(1, a.win / frames_per_window);
    // The DFT is taken bin by bin, so its length need not be a power of two:
    // one bin per window, 39 Hz apart at any rate.
    a.nfft = a.win;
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
            if (k > 0 && 2 * k != a.nfft) w += tri(b, rate - f) * held(rate - f);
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
    a.twiddle_re.resize(size_t(a.win) * a.nbins);
    a.twiddle_im.resize(size_t(a.win) * a.nbins);
    for (int m = 0; m < a.win; ++m)
        for (int k = 0; k < a.nbins; ++k) {
            const double ph = -2 * M_PI * double((size_t(k) * m) % size_t(a.nfft)) / a.nfft;
            a.twiddle_re[size_t(m) * a.nbins + k] = static_cast<float>(a.window[m] * std::cos(ph));
            a.twiddle_im[size_t(m) * a.nbins + k] = static_cast<float>(a.window[m] * std::sin(ph));
        }
    for (int b = 0; b < a.bands; ++b) {
        int lo = a.nbins, hi = -1;
        for (const tap& t : a.output_taps)
            if (t.band == b) lo = std::min(lo, t.bin), hi = std::max(hi, t.bin);
        band_run r{lo, (std::max(0, hi - lo + 1) + 3) / 4 * 4, static_cast<int>(a.weights.size())};
        a.weights.resize(a.weights.size() + size_t(r.len), 0.0f);
        for (const tap& t : a.output_taps)
            if (t.band == b) a.weights[size_t(r.at + t.bin - lo)] += t.weight;
        a.runs.push_back(r);
    }
    a.ceps = std::min(a.bands, cepstra);
    a.dct.assign(size_t(a.bands) * lanes, 0.0f);
    for (int c = 0; c < a.ceps; ++c)
        for (int b = 0; b < a.bands; ++b)
            a.dct[size_t(b) * lanes + c] = static_cast<float>((c == 0 ? std::sqrt(loudness_weight) : 1.0) *
                                                              std::cos(M_PI * c * (b + 0.5) / a.bands));
    return a;
}

// The sound's band energies, frame by frame, from its copy at twice the rate
// (twice the window, twice the DFT, the same bands).
std::vector<float> sound_bands(const frames& a, std::span<const float> wide, long count) {
    const int win2 = 2 * a.win, nfft2 = 2 * a.nfft;
    const std::vector<float> window = hamming(win2);
    int top = 0;
    for (const tap& t : a.sound_taps) top = std::max(top, t.bin);
    // window[m] e^(-2 pi i k m / nfft2) by [m * bins + k], bins running fastest.
    const size_t bins = size_t(top) + 1;
    std::vector<float> tr(size_t(win2) * bins), ti(size_t(win2) * bins);
    for (int m = 0; m < win2; ++m)
        for (size_t k = 0; k < bins; ++k) {
            const double ph = -2 * M_PI * double((k * size_t(m)) % size_t(nfft2)) / nfft2;
            tr[size_t(m) * bins + k] = static_cast<float>(window[m] * std::cos(ph));
            ti[size_t(m) * bins + k] = static_cast<float>(window[m] * std::sin(ph));
        }
    std::vector<float> re(bins), im(bins), power(bins);
    std::vector<float> out(size_t(count) * a.bands, 0.0f);
    for (long f = 0; f < count; ++f) {
        const size_t start = 2 * size_t(f) * a.hop;
        std::fill(re.begin(), re.end(), 0.0f);
        std::fill(im.begin(), im.end(), 0.0f);
        for (int m = 0; m < win2 && start + m < wide.size(); ++m) {
            const float v = wide[start + m];
            const float* r = &tr[size_t(m) * bins];
            const float* q = &ti[size_t(m) * bins];
            for (size_t k = 0; k < bins; ++k) re[k] += v * r[k], im[k] += v * q[k];
        }
        for (size_t k = 0; k < bins; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
        for (const tap& t : a.sound_taps) out[size_t(f) * a.bands + t.band] += t.weight * float(power[t.bin]);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> mel_match(std::span<const float> wide, double rate, std::vector<uint8_t> bits) {
    if (!(rate <= mel_top_rate)) return bits;
    const frames a = make_frames(rate);
    const long n = static_cast<long>(bits.size());
    if (n < a.win || a.bands < 4) return bits;
    const long count = (n - a.win) / a.hop + 1;

    // The level: the sound's loud frames are matched to a frame of busy bits,
    // whose power spreads evenly over the bins (win * mean w^2 each).
    const std::vector<float> sound = sound_bands(a, wide, count);
    std::vector<double> loudness(count, 0.0);
    for (long f = 0; f < count; ++f)
        for (int b = 0; b < a.bands; ++b) loudness[f] += sound[size_t(f) * a.bands + b];
    // A sound with NaN or infinite samples has no spectrum to follow.
    for (double l : loudness)
        if (!std::isfinite(l)) return bits;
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

    std::vector<float> energy(a.bands), power(a.nbins + 3, 0.0f);  // room for a run's padding
    // Distance of a frame whose bin powers are in `power` from the sound's.
    auto cost = [&](long f) {
        const float* want = &target[size_t(f) * a.bands];
        for (int b = 0; b < a.bands; ++b) {
            const band_run& r = a.runs[b];
            const float* w = &a.weights[size_t(r.at)];
            const float* p = &power[size_t(r.bin)];
            // Four sums, so that the adds do not wait on each other; runs
            // are padded to fours with zero weights.
            float e0 = floor, e1 = 0, e2 = 0, e3 = 0;
            for (int j = 0; j < r.len; j += 4) {
                e0 += w[j] * p[j];
                e1 += w[j + 1] * p[j + 1];
                e2 += w[j + 2] * p[j + 2];
                e3 += w[j + 3] * p[j + 3];
            }
            const float e = (e0 + e1) + (e2 + e3);
            energy[b] = e;
        }
        float c[lanes] = {};
        for (int b = 0; b < a.bands; ++b) {
            const float d = fast_log(energy[b]) - want[b];
            const float* row = &a.dct[size_t(b) * lanes];
            for (int k = 0; k < lanes; ++k) c[k] += row[k] * d;
        }
        float sum = 0;
        for (int k = 0; k < lanes; ++k) sum += c[k] * c[k];
        return sum;
    };

    // Each frame's spectrum is kept, and a flip of bit i adds +-2 times its
    // row of twiddles to every frame that holds it. Blocks of frames keep the
    // memory small on long sounds: a block refines the bits whose first frame
    // is in it, with the frames that reach past its end, then the next block
    // starts from those bits.
    const size_t nb = size_t(a.nbins);
    const long span = (a.win + a.hop - 1) / a.hop + 1;  // frames one bit can be in, and one more
    const long size = std::min(count, block_frames);
    std::vector<float> spec_re(size_t(size + span) * nb), spec_im(size_t(size + span) * nb);
    std::vector<float> frame_cost(size + span), trial(span + 1), zero(nb, 0.0f);
    for (long from = 0; from < count; from += size) {
        const long till = std::min(count, from + size + span);  // frames [from, till)
        std::fill(spec_re.begin(), spec_re.end(), 0.0f);
        std::fill(spec_im.begin(), spec_im.end(), 0.0f);
        for (long f = from; f < till; ++f) {
            float* re = &spec_re[size_t(f - from) * nb];
            float* im = &spec_im[size_t(f - from) * nb];
            for (int m = 0; m < a.win; ++m) {
                const float v = bits[size_t(f * a.hop + m)] ? 1.0f : -1.0f;
                const float* tr = &a.twiddle_re[size_t(m) * nb];
                const float* ti = &a.twiddle_im[size_t(m) * nb];
                for (size_t k = 0; k < nb; ++k) re[k] += v * tr[k], im[k] += v * ti[k];
            }
            for (size_t k = 0; k < nb; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
            frame_cost[f - from] = cost(f);
        }
        const long lo = from == 0 ? 0 : (from - 1) * a.hop + a.win;  // the first bit whose first frame is `from`
        const long hi = std::min(n, (from + size - 1) * a.hop + a.win);
        // Flips bits i .. i + width - 1 if that lowers the cost of the frames
        // they are in.
        auto attempt = [&](long i, int width) {
            const long last = std::min(till - 1, (i + width - 1) / a.hop);
            const long first = i >= a.win ? (i - a.win) / a.hop + 1 : 0;
            if (first > last) return false;
            float before = 0, after = 0;
            for (long f = first; f <= last; ++f) {
                const float *r0 = zero.data(), *i0 = zero.data(), *r1 = zero.data(), *i1 = zero.data();
                float d0 = 0, d1 = 0;
                for (int w = 0; w < width; ++w) {
                    const long m = i + w - f * a.hop;
                    if (m < 0 || m >= a.win) continue;
                    (w == 0 ? r0 : r1) = &a.twiddle_re[size_t(m) * nb];
                    (w == 0 ? i0 : i1) = &a.twiddle_im[size_t(m) * nb];
                    (w == 0 ? d0 : d1) = bits[i + w] ? -2.0f : 2.0f;
                }
                const float* re = &spec_re[size_t(f - from) * nb];
                const float* im = &spec_im[size_t(f - from) * nb];
                for (size_t k = 0; k < nb; ++k) {
                    const float x = re[k] + d0 * r0[k] + d1 * r1[k], y = im[k] + d0 * i0[k] + d1 * i1[k];
                    power[k] = x * x + y * y;
                }
                trial[f - first] = cost(f);
                before += frame_cost[f - from];
                after += trial[f - first];
            }
            if (!(after < before)) return false;
            for (long f = first; f <= last; ++f) {
                for (int w = 0; w < width; ++w) {
                    const long m = i + w - f * a.hop;
                    if (m < 0 || m >= a.win) continue;
                    const float d = bits[i + w] ? -2.0f : 2.0f;
                    const float* tr = &a.twiddle_re[size_t(m) * nb];
                    const float* ti = &a.twiddle_im[size_t(m) * nb];
                    float* re = &spec_re[size_t(f - from) * nb];
                    float* im = &spec_im[size_t(f - from) * nb];
                    for (size_t k = 0; k < nb; ++k) re[k] += d * tr[k], im[k] += d * ti[k];
                }
                frame_cost[f - from] = trial[f - first];
            }
            for (int w = 0; w < width; ++w) bits[i + w] ^= 1;
            return true;
        };
        for (int pass = 0; pass < passes; ++pass) {
            long flips = 0;
            // A flip, or else, at a level change, the change moved by one
            // sample: that keeps the number of changes, which single flips
            // can only do in two steps that each cost (measured: 22050/s
            // 89.3% -> 97.3% of the words, 11025/s 86.4% -> 88.2%).
            for (long i = lo; i < hi; ++i)
                if (attempt(i, 1) || (i + 1 < n && bits[i] != bits[i + 1] && attempt(i, 2))) ++flips;
            if (flips == 0) break;
        }
    }
    return bits;
}

}  // namespace tool
