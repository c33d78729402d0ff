#include "mel_match.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "progress.h"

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
// lines; the first, the frame's loudness, is weighted by the goal.
constexpr int cepstra = 13;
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
// Counted on a meter: a bit through one pass, the sound's bands of a frame
// (about as long as shaped takes for one sample, one unit).
constexpr uint64_t units_per_bit_pass = 40, band_units_per_frame = 400;

double hz_to_mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double mel_to_hz(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

struct tap {
    int bin, band;
    float weight;
};

// Four bands side by side, their runs of bins padded with zero weights to
// the longest of the four: a zero weight adds +0 to a sum of nonnegative
// terms, which leaves it as it was, and the four sums run without branches.
struct band_group {
    int bin[4];  // first bin of each band's run
    int fours;   // weights of each run, in fours
    int real;    // bands of the four that exist (the last group may have fewer)
    int at;      // first weight: [at + (j * 4 + band) * 4 + l] for bin bin[band] + 4 j + l
};

struct frames {
    int win = 0, hop = 0, nfft = 0, nbins = 0, bands = 0;
    std::vector<float> window;
    // [m * nbins + k]: window[m] e^(-2 pi i k m / nfft), parts apart so that
    // the per-bin loops run on plain float arrays.
    std::vector<float> twiddle_re, twiddle_im;
    std::vector<tap> output_taps;  // the output's bins into bands, images included
    std::vector<band_group> groups;  // the same, four bands at a time
    std::vector<float> weights;
    int power_len = 0;  // bins of power the groups read: those past nbins are zero
    std::vector<tap> sound_taps;   // the sound's bins (at twice the rate) into bands
    int ceps = 0;
    std::vector<float> dct;  // [b * lanes + c], the loudness row weighted, zero past ceps
    int stride = 0;          // bands, rounded up to fours: a frame's row of band values
};

// Four floats at once, each worked exactly as one alone would be: the
// refinement's choices are the same whichever way its sums are laid out.
using v4 = float __attribute__((vector_size(16)));
using v4u = uint32_t __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));
// Lanes of two vectors picked by index, in GCC's spelling or clang's (the
// fuzz targets and the page are built with clang).
#if defined(__clang__)
#define REZU_SHUFFLE(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define REZU_SHUFFLE(a, b, i, j, k, l) __builtin_shuffle(a, b, v4i{i, j, k, l})
#endif

inline v4 load4(const float* p) {
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ln x for x > 0, to about 1e-5: exponent, then the series of atanh on the
// mantissa in [1, 2). The search takes a few thousand logs a bit.
inline v4 fast_log(v4 x) {
    const v4u u = std::bit_cast<v4u>(x);
    const v4 e = __builtin_convertvector(std::bit_cast<v4i>(u >> 23) - 127, v4);
    const v4 m = std::bit_cast<v4>((u & 0x7fffffu) | 0x3f800000u);
    const v4 t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    return e * 0.69314718f + 2.0f * t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7))));
}

std::vector<float> hamming(int len) {
    std::vector<float> w(len);
    for (int m = 0; m < len; ++m) w[m] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * m / (len - 1)));
    return w;
}

frames make_frames(double rate, double loudness_weight) {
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
    a.stride = (a.bands + 3) / 4 * 4;
    a.ceps = std::min(a.bands, cepstra);
    a.dct.assign(size_t(a.bands) * lanes, 0.0f);
    for (int c = 0; c < a.ceps; ++c)
        for (int b = 0; b < a.bands; ++b)
            a.dct[size_t(b) * lanes + c] = static_cast<float>((c == 0 ? std::sqrt(loudness_weight) : 1.0) *
                                                              std::cos(M_PI * c * (b + 0.5) / a.bands));
    return a;
}

// The sound's band energies, frame by frame in rows of a.stride, from its
// copy at twice the rate (twice the window, twice the DFT, the same bands),
// read a stretch at a time.
std::vector<float> sound_bands(const frames& a, const sound_source& wide, long count, const work& w) {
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
            s.re.resize(bins);
            s.im.resize(bins);
            s.power.resize(bins);
            for (long f = f0 + long(first); f < f0 + long(last); ++f) {
                const size_t start = 2 * size_t(f) * a.hop;
                std::fill(s.re.begin(), s.re.end(), 0.0f);
                std::fill(s.im.begin(), s.im.end(), 0.0f);
                for (int m = 0; m < win2 && start + m < end; ++m) {
                    const float v = held[start + m - held_from];
                    const float* r = &tr[size_t(m) * bins];
                    const float* q = &ti[size_t(m) * bins];
                    for (size_t k = 0; k < bins; ++k) s.re[k] += v * r[k], s.im[k] += v * q[k];
                }
                for (size_t k = 0; k < bins; ++k) s.power[k] = s.re[k] * s.re[k] + s.im[k] * s.im[k];
                float* row = &out[size_t(f) * a.stride];
                for (const tap& tp : a.sound_taps) row[tp.band] += tp.weight * float(s.power[tp.bin]);
            }
        });
        const size_t drop = std::min(held.size(), 2 * size_t(f1) * a.hop - held_from);
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
        held_from += drop;
        if (w.meter) w.meter->advance(uint64_t(f1 - f0) * band_units_per_frame);
    }
    return out;
}

inline float squares(v4 c0, v4 c1, v4 c2, v4 c3) {
    float sum = 0;
    for (const v4& c : {c0, c1, c2, c3})
        for (int k = 0; k < 4; ++k) sum += c[k] * c[k];
    return sum;
}

// The distances of `count` frames from the sound's: power[f] holds frame f's
// bin powers (zeros past the last bin), want[f] the sound's log band
// energies for it; d is room for count x groups values.
void distances(const frames& a, int count, const float* const want[], float floor, const float* const power[], v4* d,
               float out[]) {
    static_assert(lanes == 16);
    const size_t groups = a.groups.size();
    // Each frame's band energies, four bands at a time.
    for (int f = 0; f < count; ++f) {
        for (size_t gi = 0; gi < groups; ++gi) {
            const band_group& g = a.groups[gi];
            // Four sums a band, so that the adds do not wait on each other.
            v4 e0 = {floor, 0, 0, 0}, e1 = e0, e2 = e0, e3 = e0;
            const float* w = &a.weights[size_t(g.at)];
            const float *p0 = power[f] + g.bin[0], *p1 = power[f] + g.bin[1];
            const float *p2 = power[f] + g.bin[2], *p3 = power[f] + g.bin[3];
            for (int j = 0; j < 4 * g.fours; j += 4, w += 16) {
                e0 += load4(w) * load4(p0 + j);
                e1 += load4(w + 4) * load4(p1 + j);
                e2 += load4(w + 8) * load4(p2 + j);
                e3 += load4(w + 12) * load4(p3 + j);
            }
            // Each band's (s0 + s1) + (s2 + s3), the four bands side by side.
            const v4 lo01 = REZU_SHUFFLE(e0, e1, 0, 4, 1, 5), hi01 = REZU_SHUFFLE(e0, e1, 2, 6, 3, 7);
            const v4 lo23 = REZU_SHUFFLE(e2, e3, 0, 4, 1, 5), hi23 = REZU_SHUFFLE(e2, e3, 2, 6, 3, 7);
            const v4 s0 = REZU_SHUFFLE(lo01, lo23, 0, 1, 4, 5), s1 = REZU_SHUFFLE(lo01, lo23, 2, 3, 6, 7);
            const v4 s2 = REZU_SHUFFLE(hi01, hi23, 0, 1, 4, 5), s3 = REZU_SHUFFLE(hi01, hi23, 2, 3, 6, 7);
            d[size_t(f) * groups + gi] = (s0 + s1) + (s2 + s3);
        }
    }
    // Then the logs, apart: a loop of logs that do not wait on each other.
    for (int f = 0; f < count; ++f) {
        v4* df = d + size_t(f) * groups;
        for (size_t gi = 0; gi < groups; ++gi) df[gi] = fast_log(df[gi]) - load4(want[f] + 4 * gi);
    }
    // The cepstra, band after band as always, two frames at a time: each
    // frame's sums wait on themselves, and the two fill each other's waits.
    int f = 0;
    for (; f + 1 < count; f += 2) {
        v4 a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
        const v4* da = d + size_t(f) * groups;
        const v4* db = da + groups;
        const float* row = a.dct.data();
        for (size_t gi = 0; gi < groups; ++gi)
            for (int q = 0; q < a.groups[gi].real; ++q, row += lanes) {
                const float x = da[gi][q], y = db[gi][q];
                const v4 r0 = load4(row), r1 = load4(row + 4), r2 = load4(row + 8), r3 = load4(row + 12);
                a0 += r0 * x;
                b0 += r0 * y;
                a1 += r1 * x;
                b1 += r1 * y;
                a2 += r2 * x;
                b2 += r2 * y;
                a3 += r3 * x;
                b3 += r3 * y;
            }
        out[f] = squares(a0, a1, a2, a3);
        out[f + 1] = squares(b0, b1, b2, b3);
    }
    if (f < count) {
        v4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
        const v4* da = d + size_t(f) * groups;
        const float* row = a.dct.data();
        for (size_t gi = 0; gi < groups; ++gi)
            for (int q = 0; q < a.groups[gi].real; ++q, row += lanes) {
                const float x = da[gi][q];
                a0 += load4(row) * x;
                a1 += load4(row + 4) * x;
                a2 += load4(row + 8) * x;
                a3 += load4(row + 12) * x;
            }
        out[f] = squares(a0, a1, a2, a3);
    }
}

// Frames within this of the loud level set the bands' means (measured on two
// sentences: 20, 30 and 50 dB within 0.1 dB of each other).
constexpr double loud_frames_within = 1e-3;

// For each band, the mean over the frames at least `least` loud of the log
// of the bits' band energy less the sound's (scaled by gain). Summed in
// fixed runs of frames, in order, for the same sum on any number of threads.
std::vector<double> mean_shift(const frames& a, std::span<const uint8_t> bits, const std::vector<float>& sound,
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
                std::fill(re.begin(), re.end(), 0.0f);
                std::fill(im.begin(), im.end(), 0.0f);
                for (int m = 0; m < a.win; ++m) {
                    const float v = bits[size_t(f * a.hop + m)] ? 1.0f : -1.0f;
                    const float* tr = &a.twiddle_re[size_t(m) * nb];
                    const float* ti = &a.twiddle_im[size_t(m) * nb];
                    for (size_t k = 0; k < nb; ++k) re[k] += v * tr[k], im[k] += v * ti[k];
                }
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

// Room a thread needs for one frame.
struct scratch {
    std::vector<float> power;  // a frame's, [f * power_len + k]
    std::vector<float> trial;
    std::vector<v4> d;
    std::vector<const float*> powers, wants;
    scratch(const frames& a, long span)
        : power(size_t(span + 1) * size_t(a.power_len), 0.0f),
          trial(size_t(span) + 1),
          d(size_t(span + 1) * a.groups.size()),
          powers(size_t(span) + 1),
          wants(size_t(span) + 1) {}
    float* power_of(long f, const frames& a) { return &power[size_t(f) * size_t(a.power_len)]; }
};

// Waits until `leader` passes `past`, or stands at LONG_MAX; then, so as not
// to wake for every bit, for `room` more.
void wait_past(const std::atomic<long>& leader, long past, long room) {
    long v = leader.load(std::memory_order_acquire);
    if (v > past) return;
    past += room;
    while ((v = leader.load(std::memory_order_acquire)) <= past) leader.wait(v, std::memory_order_acquire);
}

}  // namespace

uint64_t mel_units(size_t n, double rate, const mel_goal& goal) {
    if (!(rate <= mel_top_rate)) return 0;
    const frames a = make_frames(rate, goal.loudness_weight);
    if (n < size_t(a.win) || a.bands < 4) return 0;
    const uint64_t count = (n - size_t(a.win)) / size_t(a.hop) + 1;
    return count * band_units_per_frame * (goal.band_means ? 2 : 1) + uint64_t(n) * passes * units_per_bit_pass;
}

sound_source memory_source(std::span<const float> samples) {
    return [samples, at = size_t{0}](std::span<float> out) mutable {
        const size_t k = std::min(out.size(), samples.size() - at);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), k, out.begin());
        at += k;
        return k;
    };
}

std::vector<uint8_t> mel_match(std::span<const float> wide, double rate, std::vector<uint8_t> bits) {
    mel_match(memory_source(wide), rate, bits, work{});
    return bits;
}

void mel_match(const sound_source& wide, double rate, std::span<uint8_t> bits, const work& w,
               const std::atomic<size_t>* made, const mel_goal& goal) {
    if (!(rate <= mel_top_rate)) return;
    const frames a = make_frames(rate, goal.loudness_weight);
    const long n = static_cast<long>(bits.size());
    if (n < a.win || a.bands < 4) return;
    const long count = (n - a.win) / a.hop + 1;
    const unsigned jobs = std::max(1u, w.jobs);
    progress* const meter = w.meter;
    // Whatever is left uncounted when this returns early is counted then.
    uint64_t counted = 0;
    const uint64_t planned = mel_units(bits.size(), rate, goal);
    struct count_rest {
        progress* meter;
        const uint64_t &planned, &counted;
        ~count_rest() {
            if (meter && counted < planned) meter->advance(planned - counted);
        }
    } rest{meter, planned, counted};

    // The level: the sound's loud frames are matched to a frame of busy bits,
    // whose power spreads evenly over the bins (win * mean w^2 each).
    const size_t stride = size_t(a.stride);
    std::vector<float> target = sound_bands(a, wide, count, w);
    counted += uint64_t(count) * band_units_per_frame;
    std::vector<double> loudness(count, 0.0);
    for (long f = 0; f < count; ++f)
        for (int b = 0; b < a.bands; ++b) loudness[f] += target[size_t(f) * stride + b];
    // A sound with NaN or infinite samples has no spectrum to follow.
    for (double l : loudness)
        if (!std::isfinite(l)) return;
    std::vector<double> by_frame;
    if (goal.band_means) by_frame = loudness;
    std::nth_element(loudness.begin(), loudness.begin() + long(loud_quantile * (count - 1)), loudness.end());
    const double loud = loudness[size_t(loud_quantile * (count - 1))];
    loudness = {};
    double w2 = 0;
    for (float v : a.window) w2 += double(v) * v;
    double busy = 0;
    for (const tap& t : a.output_taps) busy += t.weight * w2;
    const double gain = loud > 0 ? busy / loud : 1.0;
    const float floor = static_cast<float>(busy / a.bands * floor_below_busy);
    std::vector<double> scale(size_t(a.bands), gain);
    if (goal.band_means) {
        // The means are of all the starting bits: shaped's last ones first.
        if (made)
            for (size_t v; (v = made->load(std::memory_order_acquire)) < size_t(n);)
                made->wait(v, std::memory_order_acquire);
        const std::vector<double> shift =
            mean_shift(a, bits, target, by_frame, loud * loud_frames_within, gain, floor, jobs);
        for (int b = 0; b < a.bands; ++b) scale[size_t(b)] = gain * std::exp(shift[size_t(b)]);
        by_frame = {};
        counted += uint64_t(count) * band_units_per_frame;
        if (meter) meter->advance(uint64_t(count) * band_units_per_frame);
    }
    for (long f = 0; f < count; ++f)
        for (int b = 0; b < a.bands; ++b) {
            float& v = target[size_t(f) * stride + b];
            v = std::log(static_cast<float>(scale[size_t(b)]) * v + floor);
        }

    // Each frame's spectrum is kept, and a flip of bit i adds +-2 times its
    // row of twiddles to every frame that holds it. Blocks of frames keep the
    // memory small on long sounds: a block refines the bits whose first frame
    // is in it, with the frames that reach past its end, then the next block
    // starts from those bits.
    //
    // Within a block the passes run side by side, each a little behind the
    // one before: a pass tries bit i only when the pass before has finished
    // with every bit that shares a frame with i (those closer than win + 1),
    // and touches nothing that the pass before has still to try. So every
    // try sees what it would see if the passes ran one after the other, and
    // the bits are the same for any number of threads.
    const size_t nb = size_t(a.nbins);
    const long span = (a.win + a.hop - 1) / a.hop + 1;  // frames one bit can be in, and one more
    const long size = std::min(count, block_frames);
    std::vector<float> spec_re(size_t(size + span) * nb), spec_im(size_t(size + span) * nb);
    std::vector<float> frame_cost(size + span), zero(nb, 0.0f);
    const unsigned lanes_run = std::min<unsigned>(jobs, passes);
    std::vector<scratch> scr;
    for (unsigned t = 0; t < std::max(jobs, lanes_run); ++t) scr.emplace_back(a, span);
    for (long from = 0; from < count; from += size) {
        const long till = std::min(count, from + size + span);  // frames [from, till)
        const long lo = from == 0 ? 0 : (from - 1) * a.hop + a.win;  // the first bit whose first frame is `from`
        const long hi = std::min(n, (from + size - 1) * a.hop + a.win);
        if (made) {
            const size_t need = size_t(std::min(n, std::max((till - 1) * a.hop + a.win, hi + 1)));
            for (size_t v; (v = made->load(std::memory_order_acquire)) < need;) made->wait(v, std::memory_order_acquire);
        }
        std::fill(spec_re.begin(), spec_re.end(), 0.0f);
        std::fill(spec_im.begin(), spec_im.end(), 0.0f);
        parallel_for(jobs, size_t(till - from), 32, [&](unsigned t, size_t first, size_t last) {
            scratch& s = scr[t];
            for (long f = from + long(first); f < from + long(last); ++f) {
                float* re = &spec_re[size_t(f - from) * nb];
                float* im = &spec_im[size_t(f - from) * nb];
                for (int m = 0; m < a.win; ++m) {
                    const float v = bits[size_t(f * a.hop + m)] ? 1.0f : -1.0f;
                    const float* tr = &a.twiddle_re[size_t(m) * nb];
                    const float* ti = &a.twiddle_im[size_t(m) * nb];
                    for (size_t k = 0; k < nb; ++k) re[k] += v * tr[k], im[k] += v * ti[k];
                }
                float* power = s.power_of(0, a);
                for (size_t k = 0; k < nb; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
                s.powers[0] = power;
                s.wants[0] = &target[size_t(f) * stride];
                distances(a, 1, s.wants.data(), floor, s.powers.data(), s.d.data(), &frame_cost[f - from]);
            }
        });
        // Flips bits i .. i + width - 1 if that lowers the cost of the frames
        // they are in.
        auto attempt = [&](scratch& s, long i, int width) {
            const long last = std::min(till - 1, (i + width - 1) / a.hop);
            const long first = i >= a.win ? (i - a.win) / a.hop + 1 : 0;
            if (first > last) return false;
            for (long f = first; f <= last; ++f) {
                const float *r0 = zero.data(), *i0 = zero.data(), *r1 = zero.data(), *i1 = zero.data();
                float d0 = 0, d1 = 0;
                for (int b = 0; b < width; ++b) {
                    const long m = i + b - f * a.hop;
                    if (m < 0 || m >= a.win) continue;
                    (b == 0 ? r0 : r1) = &a.twiddle_re[size_t(m) * nb];
                    (b == 0 ? i0 : i1) = &a.twiddle_im[size_t(m) * nb];
                    (b == 0 ? d0 : d1) = bits[i + b] ? -2.0f : 2.0f;
                }
                const float* re = &spec_re[size_t(f - from) * nb];
                const float* im = &spec_im[size_t(f - from) * nb];
                float* power = s.power_of(f - first, a);
                // A term of zeros adds nothing to the power (at most it turns
                // a -0 into +0, which squares the same).
                if (d1 == 0)
                    for (size_t k = 0; k < nb; ++k) {
                        const float x = re[k] + d0 * r0[k], y = im[k] + d0 * i0[k];
                        power[k] = x * x + y * y;
                    }
                else if (d0 == 0)
                    for (size_t k = 0; k < nb; ++k) {
                        const float x = re[k] + d1 * r1[k], y = im[k] + d1 * i1[k];
                        power[k] = x * x + y * y;
                    }
                else
                    for (size_t k = 0; k < nb; ++k) {
                        const float x = re[k] + d0 * r0[k] + d1 * r1[k], y = im[k] + d0 * i0[k] + d1 * i1[k];
                        power[k] = x * x + y * y;
                    }
                s.powers[size_t(f - first)] = power;
                s.wants[size_t(f - first)] = &target[size_t(f) * stride];
            }
            distances(a, int(last - first + 1), s.wants.data(), floor, s.powers.data(), s.d.data(), s.trial.data());
            float before = 0, after = 0;
            for (long f = first; f <= last; ++f) {
                before += frame_cost[f - from];
                after += s.trial[f - first];
            }
            if (!(after < before)) return false;
            for (long f = first; f <= last; ++f) {
                for (int b = 0; b < width; ++b) {
                    const long m = i + b - f * a.hop;
                    if (m < 0 || m >= a.win) continue;
                    const float d = bits[i + b] ? -2.0f : 2.0f;
                    const float* tr = &a.twiddle_re[size_t(m) * nb];
                    const float* ti = &a.twiddle_im[size_t(m) * nb];
                    float* re = &spec_re[size_t(f - from) * nb];
                    float* im = &spec_im[size_t(f - from) * nb];
                    for (size_t k = 0; k < nb; ++k) re[k] += d * tr[k], im[k] += d * ti[k];
                }
                frame_cost[f - from] = s.trial[f - first];
            }
            for (int b = 0; b < width; ++b) bits[i + b] ^= 1;
            return true;
        };
        // pos[p]: the next bit pass p tries; LONG_MAX once it has finished.
        // Each on a cache line of its own, which only its pass writes.
        struct alignas(64) line {
            std::atomic<long> v;
        };
        std::array<line, passes> slots;
        std::array<std::atomic<long>*, passes> pos;
        for (int p = 0; p < passes; ++p) pos[p] = &slots[p].v, pos[p]->store(lo, std::memory_order_relaxed);
        // Passes from this one on have nothing to flip: a pass that flipped
        // nothing leaves the bits as the next one finds them.
        alignas(64) std::atomic<int> idle_from{passes};
        alignas(64) const char after_idle = 0;
        (void)after_idle;
        constexpr long report = 1 << 12;
        auto run_pass = [&](int p, scratch& s) {
            long flips = 0, i = lo;
            for (; i < hi; ++i) {
                if (p > 0) wait_past(*pos[p - 1], i + a.win, 4 * a.hop);
                if (idle_from.load(std::memory_order_relaxed) <= p) break;
                // A flip, or else, at a level change, the change moved by one
                // sample: that keeps the number of changes, which single flips
                // can only do in two steps that each cost (measured: 22050/s
                // 89.3% -> 97.3% of the words, 11025/s 86.4% -> 88.2%).
                if (attempt(s, i, 1) || (i + 1 < n && bits[i] != bits[i + 1] && attempt(s, i, 2))) ++flips;
                pos[p]->store(i + 1, std::memory_order_release);
                if ((i + 1 - lo) % 256 == 0) pos[p]->notify_all();
                if ((i + 1 - lo) % report == 0 && meter) meter->advance(report * units_per_bit_pass);
            }
            if (flips == 0) {
                int was = idle_from.load(std::memory_order_relaxed);
                while (p + 1 < was && !idle_from.compare_exchange_weak(was, p + 1, std::memory_order_relaxed)) {
                }
            }
            pos[p]->store(LONG_MAX, std::memory_order_release);
            pos[p]->notify_all();
            if (meter) meter->advance(uint64_t((hi - lo) - (i - lo) / report * report) * units_per_bit_pass);
        };
        auto lane = [&](unsigned t) {
            for (int p = int(t); p < passes; p += int(lanes_run)) run_pass(p, scr[t]);
        };
        std::vector<std::thread> threads;
        try {
            for (unsigned t = 1; t < lanes_run; ++t) threads.emplace_back(lane, t);
        } catch (const std::system_error&) {
            // Every pass must have its thread: stop the ones started.
            idle_from.store(0);
            for (auto* p : pos) p->store(LONG_MAX), p->notify_all();
            for (auto& th : threads) th.join();
            throw;
        }
        lane(0);
        for (auto& th : threads) th.join();
        counted += uint64_t(hi - lo) * passes * units_per_bit_pass;
    }
}

}  // namespace tool
