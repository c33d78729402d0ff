#include "mel_objective.h"

#include <algorithm>
#include <cmath>

#include "progress_count.h"

namespace tool::mel {

namespace {

// Frames as a speech recogniser takes them: 25.6 ms Hamming windows; four to
// a window, so that no instant sits at a window's edge in every frame.
constexpr double frame_seconds = 0.0256;
constexpr int frames_per_window = 4;
// Thirteen cepstra compare the smooth shape of the spectrum, not its pitch
// lines; the first, the frame's loudness, is weighted by the goal.
constexpr int cepstra = 13;
static_assert(padded_cepstra >= cepstra);
// Band energies are compared above a floor this far below a busy frame's.
constexpr double floor_below_busy = 1e-5;
// Where the sound has a noise floor, the bands are compared above this share
// of its mean energy a band (7 dB under it), where that stands above the
// usual floor. Measured at 11025/s, 300 digit strings of slt under white
// noise 20 dB down (the usual floor alone: 68.9%): 0.1, 0.2, 0.3, 1 and 3
// kept 71.8, 74.7, 73.1, 66.9 and 36.9%. A floor band by band at the
// noise's own energy in each (0.1 and 1 of it: 66.1 and 56.8%) lets the
// one bit's noise rise unheeded in the high bands.
constexpr double under_noise = 0.2;
// The sound's frame at this quantile of loudness is matched to a busy frame.
constexpr double loud_quantile = 0.95;
// Frames within this of the loud level set the bands' means (measured on two
// sentences: 20, 30 and 50 dB within 0.1 dB of each other).
constexpr double loud_frames_within = 1e-3;

double hz_to_mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double mel_to_hz(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

std::vector<float> hamming(int len) {
    std::vector<float> w(len);
    for (int m = 0; m < len; ++m) w[m] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * m / (len - 1)));
    return w;
}

// For each band, the mean over the frames at least `least` loud of the log
// of the bits' band energy less the sound's (scaled by gain). Summed in
// fixed runs of frames, in order, for the same sum on any number of threads.
std::vector<double> mean_shift(const frame_layout& a, std::span<const uint8_t> bits, const std::vector<float>& sound,
                               const std::vector<double>& loudness, double least, double gain, float floor,
                               unsigned jobs) {
    const long count = long(loudness.size());
    constexpr long run = 64;
    const size_t runs = size_t((count + run - 1) / run), bands = size_t(a.bands), nb = size_t(a.nbins);
    std::vector<double> sums(runs * bands, 0.0);
    std::vector<long> used(runs, 0);
    parallel_for(std::max(1u, jobs), runs, 1, [&](unsigned, size_t first, size_t last) {
        std::vector<float> re(nb), im(nb), band(bands);
        for (size_t r = first; r < last; ++r)
            for (long f = long(r) * run; f < std::min(count, long(r + 1) * run); ++f) {
                if (!(loudness[size_t(f)] >= least)) continue;
                bits_spectrum(a, bits, f, re.data(), im.data());
                std::fill(band.begin(), band.end(), 0.0f);
                for (const tap& t : a.output_taps)
                    band[size_t(t.band)] += t.weight * (re[t.bin] * re[t.bin] + im[t.bin] * im[t.bin]);
                const float* want = &sound[size_t(f) * size_t(a.stride)];
                for (size_t b = 0; b < bands; ++b)
                    sums[r * bands + b] += std::log(double(band[b]) + floor) - std::log(gain * want[b] + floor);
                ++used[r];
            }
    });
    std::vector<double> shift(bands, 0.0);
    long total = 0;
    for (size_t r = 0; r < runs; ++r) {
        total += used[r];
        for (size_t b = 0; b < bands; ++b) shift[b] += sums[r * bands + b];
    }
    if (total > 0)
        for (double& s : shift) s /= double(total);
    return shift;
}

}  // namespace

std::vector<double> noise_bands(const frame_layout& a, const noise_spectrum& noise) {
    std::vector<double> out(size_t(a.bands), 0.0);
    if (noise.power.empty() || !(noise.hz > 0)) return out;
    // The wide sound holds nothing above the half rate, so its bins below
    // hold twice the power a sample: 2 p(f) of the window's squares each.
    // The resampler takes the last 5% below it away; there the noise is
    // not counted rather than stand above what is left.
    double w2 = 0;
    for (float v : hamming(2 * a.win)) w2 += double(v) * v;
    const double top = double(noise.power.size() - 1);
    for (const tap& t : a.sound_taps) {
        const double f = t.bin * a.rate / a.nfft;
        if (f >= 0.95 * a.rate / 2) continue;
        const double at = std::min(f / noise.hz, top);
        const size_t k = size_t(at);
        const double u = at - double(k);
        const double p = k + 1 < noise.power.size() ? (1 - u) * noise.power[k] + u * noise.power[k + 1] : noise.power[k];
        out[size_t(t.band)] += t.weight * 2 * p * w2;
    }
    return out;
}

namespace {
// The mel bands, up to the rate itself, as taps on the output's bins and
// on the sound's; the bins no band reads are dropped.
void add_band_taps(frame_layout& a, const mel_goal& goal) {
    const double rate = a.rate;
    const int band_count = goal.bands.count;
    const double mlo = hz_to_mel(goal.bands.low), mhi = hz_to_mel(goal.bands.high);
    std::vector<double> edge(size_t(band_count) + 2);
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
}

// The DFT's rows, the window folded in.
void add_twiddles(frame_layout& a) {
    a.twiddle_re.resize(size_t(a.win) * a.nbins);
    a.twiddle_im.resize(size_t(a.win) * a.nbins);
    for (int m = 0; m < a.win; ++m)
        for (int k = 0; k < a.nbins; ++k) {
            const double ph = -2 * M_PI * double((size_t(k) * m) % size_t(a.nfft)) / a.nfft;
            a.twiddle_re[size_t(m) * a.nbins + k] = static_cast<float>(a.window[m] * std::cos(ph));
            a.twiddle_im[size_t(m) * a.nbins + k] = static_cast<float>(a.window[m] * std::sin(ph));
        }
}

// The output's taps again, four bands at a time, as the kernels read them.
void add_band_groups(frame_layout& a) {
    // A band's weights over a run of bins, the run rounded up to fours.
    struct run {
        int bin;
        std::vector<float> w;
    };
    std::vector<run> runs;
    for (int b = 0; b < a.bands; ++b) {
        int lo = a.nbins, hi = -1;
        for (const tap& t : a.output_taps)
            if (t.band == b) lo = std::min(lo, t.bin), hi = std::max(hi, t.bin);
        run r{lo, std::vector<float>(size_t(std::max(0, hi - lo + 1) + 3) / 4 * 4, 0.0f)};
        for (const tap& t : a.output_taps)
            if (t.band == b) r.w[size_t(t.bin - lo)] += t.weight;
        runs.push_back(std::move(r));
    }
    a.power_len = a.nbins;
    for (int g = 0; g * 4 < a.bands; ++g) {
        band_group bg{};
        bg.real = std::min(4, a.bands - 4 * g);
        for (int q = 0; q < bg.real; ++q) bg.fours = std::max(bg.fours, int(runs[size_t(4 * g + q)].w.size() / 4));
        bg.at = int(a.weights.size());
        a.weights.resize(a.weights.size() + size_t(bg.fours) * 16, 0.0f);
        for (int q = 0; q < 4; ++q) {
            bg.bin[q] = q < bg.real ? runs[size_t(4 * g + q)].bin : 0;
            if (q < bg.real) {
                const std::vector<float>& w = runs[size_t(4 * g + q)].w;
                for (size_t j = 0; j < w.size(); ++j) a.weights[size_t(bg.at) + j / 4 * 16 + size_t(q) * 4 + j % 4] = w[j];
            }
            a.power_len = std::max(a.power_len, bg.bin[q] + 4 * bg.fours);
        }
        a.groups.push_back(bg);
    }
}

// Band energies to cepstra, each weighted by the goal's lift.
void add_cepstra(frame_layout& a, const mel_goal& goal) {
    a.stride = (a.bands + 3) / 4 * 4;
    a.ceps = std::min(a.bands, cepstra);
    a.dct.assign(size_t(a.bands) * padded_cepstra, 0.0f);
    auto lift = [&](int c) {
        if (c == 0) return std::sqrt(goal.loudness_weight);
        if (!(goal.lifter > 0)) return 1.0;
        const double l = goal.lifter;
        return std::pow((1 + l / 2 * std::sin(M_PI * c / l)) / (1 + l / 2 * std::sin(M_PI / l)), goal.lift_power);
    };
    for (int c = 0; c < a.ceps; ++c)
        for (int b = 0; b < a.bands; ++b)
            a.dct[size_t(b) * padded_cepstra + c] = static_cast<float>(lift(c) * std::cos(M_PI * c * (b + 0.5) / a.bands));
}
}  // namespace

frame_layout make_layout(double rate, const mel_goal& goal) {
    frame_layout a;
    a.rate = rate;
    a.win = std::max(16, static_cast<int>(std::lround(frame_seconds * rate)));
    a.hop = std::max(1, a.win / frames_per_window);
    // The DFT is taken bin by bin, so its length need not be a power of two:
    // one bin per window, 39 Hz apart at any rate.
    a.nfft = a.win;
    a.nbins = a.nfft / 2 + 1;
    a.window = hamming(a.win);
    add_band_taps(a, goal);
    add_twiddles(a);
    add_band_groups(a);
    add_cepstra(a, goal);
    return a;
}

long frame_count(const frame_layout& a, size_t n) {
    if (n < size_t(a.win) || a.bands < 4) return 0;
    return long(n - size_t(a.win)) / a.hop + 1;
}

// Twice the window and twice the DFT at twice the rate: the same bands.
std::vector<float> sound_bands(const frame_layout& a, const sound_source& wide, long count, const work& w) {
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
    const unsigned jobs = std::max(1u, w.jobs);
    struct scratch {
        std::vector<float> re, im, power;
    };
    std::vector<scratch> scr(jobs);
    std::vector<float> out(size_t(count) * size_t(a.stride), 0.0f);
    std::vector<float> held;  // wide[held_from, held_from + held.size())
    size_t held_from = 0;
    bool ended = false;
    constexpr long batch = 1024;
    for (long f0 = 0; f0 < count; f0 += batch) {
        const long f1 = std::min(count, f0 + batch);
        const size_t need = 2 * size_t(f1 - 1) * size_t(a.hop) + size_t(win2);
        while (!ended && held_from + held.size() < need) {
            const size_t had = held.size(), more = std::max<size_t>(need - held_from - had, 1 << 15);
            held.resize(had + more);
            const size_t got = wide(std::span<float>(held).subspan(had));
            held.resize(had + got);
            ended = got == 0;
        }
        const size_t end = held_from + held.size();  // the sound's end, if short of a window
        parallel_for(jobs, size_t(f1 - f0), 16, [&](unsigned t, size_t first, size_t last) {
            scratch& s = scr[t];
            // Four frames a row of twiddles, which at high rates stream
            // from beyond the core's cache; each frame's sums keep their order.
            constexpr long together = 4;
            s.re.resize(bins * together);
            s.im.resize(bins * together);
            s.power.resize(bins);
            for (long f = f0 + long(first); f < f0 + long(last); f += together) {
                const long c = std::min(together, f0 + long(last) - f);
                std::fill(s.re.begin(), s.re.end(), 0.0f);
                std::fill(s.im.begin(), s.im.end(), 0.0f);
                for (int m = 0; m < win2; ++m) {
                    const float* r = &tr[size_t(m) * bins];
                    const float* q = &ti[size_t(m) * bins];
                    for (long j = 0; j < c; ++j) {
                        const size_t start = 2 * size_t(f + j) * a.hop;
                        if (start + m >= end) continue;
                        const float v = held[start + m - held_from];
                        a.k->add_row(bins, v, r, q, &s.re[size_t(j) * bins], &s.im[size_t(j) * bins]);
                    }
                }
                for (long j = 0; j < c; ++j) {
                    const float *re = &s.re[size_t(j) * bins], *im = &s.im[size_t(j) * bins];
                    for (size_t k = 0; k < bins; ++k) s.power[k] = re[k] * re[k] + im[k] * im[k];
                    float* row = &out[size_t(f + j) * a.stride];
                    for (const tap& tp : a.sound_taps) row[tp.band] += tp.weight * float(s.power[tp.bin]);
                }
            }
        });
        const size_t drop = std::min(held.size(), 2 * size_t(f1) * a.hop - held_from);
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
        held_from += drop;
        if (w.meter) w.meter->advance(uint64_t(f1 - f0) * band_units_per_frame);
    }
    return out;
}

bool make_target(const frame_layout& a, std::vector<float> energies, const mel_goal& goal,
                 std::span<const uint8_t> bits, const std::function<void()>& starting_bits, unsigned jobs,
                 target& out) {
    // The level: the sound's loud frames are matched to a frame of busy bits,
    // whose power spreads evenly over the bins (win * mean w^2 each).
    const size_t stride = size_t(a.stride);
    const long count = long(energies.size() / stride);
    std::vector<double> loudness(count, 0.0);
    for (long f = 0; f < count; ++f)
        for (int b = 0; b < a.bands; ++b) loudness[f] += energies[size_t(f) * stride + b];
    for (double l : loudness)
        if (!std::isfinite(l)) return false;
    std::vector<double> by_frame;
    if (goal.band_means) by_frame = loudness;
    std::nth_element(loudness.begin(), loudness.begin() + long(loud_quantile * double(count - 1)), loudness.end());
    const double loud = loudness[size_t(loud_quantile * double(count - 1))];
    loudness = {};
    double w2 = 0;
    for (float v : a.window) w2 += double(v) * v;
    double busy = 0;
    for (const tap& t : a.output_taps) busy += t.weight * w2;
    const double gain = loud > 0 ? busy / loud : 1.0;
    double noise = 0;  // a band's mean
    for (double v : noise_bands(a, goal.noise)) noise += v;
    noise /= a.bands;
    const float floor = static_cast<float>(std::max(busy / a.bands * floor_below_busy, under_noise * gain * noise));
    std::vector<double> scale(size_t(a.bands), gain);
    if (goal.band_means) {
        starting_bits();
        const std::vector<double> shift =
            mean_shift(a, bits, energies, by_frame, loud * loud_frames_within, gain, floor, jobs);
        for (int b = 0; b < a.bands; ++b) scale[size_t(b)] = gain * std::exp(shift[size_t(b)]);
        by_frame = {};
    }
    for (long f = 0; f < count; ++f)
        for (int b = 0; b < a.bands; ++b) {
            float& v = energies[size_t(f) * stride + b];
            v = std::log(static_cast<float>(scale[size_t(b)]) * v + floor);
        }
    out.want = std::move(energies);
    out.floor = floor;
    return true;
}

void bits_spectrum(const frame_layout& a, std::span<const uint8_t> bits, long f, float* re, float* im) {
    const size_t nb = size_t(a.nbins);
    std::fill(re, re + nb, 0.0f);
    std::fill(im, im + nb, 0.0f);
    for (int m = 0; m < a.win; ++m)
        a.k->add_row(nb, bits[size_t(f * a.hop + m)] ? 1.0f : -1.0f, &a.twiddle_re[size_t(m) * nb],
                     &a.twiddle_im[size_t(m) * nb], re, im);
}

cost_room::cost_room(const frame_layout& a, long most)
    : power_len_(a.power_len),
      power_(size_t(most) * size_t(a.power_len), 0.0f),
      d_(size_t(most) * a.groups.size()),
      powers_(size_t(most)),
      wants_(size_t(most)) {
    for (long j = 0; j < most; ++j) powers_[size_t(j)] = power(j);
}

void frame_costs(const frame_layout& a, const target& t, cost_room& room, long first, int count, float out[]) {
    for (int j = 0; j < count; ++j) room.wants_[size_t(j)] = t.of(a, first + j);
    a.k->distances(a.kernel_layout(), count, room.wants_.data(), t.floor, room.powers_.data(), room.d_.data()->v, out);
}

}  // namespace tool::mel
