#include "mel_match.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "mel_kernels.h"
#include "progress.h"

namespace tool {

namespace {

// Frames as a speech recogniser takes them: 25.6 ms Hamming windows; four to
// a window, so that no instant sits at a window's edge in every frame.
constexpr double frame_seconds = 0.0256;
constexpr int frames_per_window = 4;
// Thirteen cepstra compare the smooth shape of the spectrum, not its pitch
// lines; the first, the frame's loudness, is weighted by the goal.
constexpr int cepstra = 13;
using mel::lanes;
static_assert(lanes >= cepstra);
// Band energies are compared above a floor this far below a busy frame's.
constexpr double floor_below_busy = 1e-5;
// The sound's frame at this quantile of loudness is matched to a busy frame.
constexpr double loud_quantile = 0.95;
// Few moves are left after six passes over the bits (under 1% of them).
constexpr int passes = 6;
// Frames whose spectra are held at once, about 26 s of sound at any rate
// (4 MB of spectra at 9973/s): the first pass may be that far ahead of the
// last.
constexpr long ring_frames = 4096;
static_assert((ring_frames & (ring_frames - 1)) == 0);
// Counted on a meter: a bit through one pass, the sound's bands of a frame
// (about as long as shaped takes for one sample, one unit).
constexpr uint64_t units_per_bit_pass = 40, band_units_per_frame = 400;

double hz_to_mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double mel_to_hz(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

struct tap {
    int bin, band;
    float weight;
};

using mel::band_group;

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
    const mel::kernels* k = &mel::best_kernels();
    mel::band_layout layout() const { return {groups.data(), groups.size(), weights.data(), dct.data()}; }
};

std::vector<float> hamming(int len) {
    std::vector<float> w(len);
    for (int m = 0; m < len; ++m) w[m] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * m / (len - 1)));
    return w;
}

frames make_frames(double rate, const mel_goal& goal) {
    frames a;
    a.win = std::max(16, static_cast<int>(std::lround(frame_seconds * rate)));
    a.hop = std::max(1, a.win / frames_per_window);
    // The DFT is taken bin by bin, so its length need not be a power of two:
    // one bin per window, 39 Hz apart at any rate.
    a.nfft = a.win;
    a.nbins = a.nfft / 2 + 1;
    a.window = hamming(a.win);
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
    auto lift = [&](int c) {
        if (c == 0) return std::sqrt(goal.loudness_weight);
        if (!(goal.lifter > 0)) return 1.0;
        const double l = goal.lifter;
        return std::pow((1 + l / 2 * std::sin(M_PI * c / l)) / (1 + l / 2 * std::sin(M_PI / l)), goal.lift_power);
    };
    for (int c = 0; c < a.ceps; ++c)
        for (int b = 0; b < a.bands; ++b)
            a.dct[size_t(b) * lanes + c] = static_cast<float>(lift(c) * std::cos(M_PI * c * (b + 0.5) / a.bands));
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

// The spectrum of the bits' frame f, as the output plays it (+-1).
void bits_spectrum(const frames& a, std::span<const uint8_t> bits, long f, float* re, float* im) {
    const size_t nb = size_t(a.nbins);
    std::fill(re, re + nb, 0.0f);
    std::fill(im, im + nb, 0.0f);
    for (int m = 0; m < a.win; ++m)
        a.k->add_row(nb, bits[size_t(f * a.hop + m)] ? 1.0f : -1.0f, &a.twiddle_re[size_t(m) * nb],
                     &a.twiddle_im[size_t(m) * nb], re, im);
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

// Room a thread needs for one frame.
struct scratch {
    std::vector<float> power;  // a frame's, [f * power_len + k]
    std::vector<float> trial;
    struct alignas(16) four {
        float v[4];
    };
    std::vector<four> d;  // a group's four bands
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
    const frames a = make_frames(rate, goal);
    if (n < size_t(a.win) || a.bands < 4) return 0;
    const uint64_t count = (n - size_t(a.win)) / size_t(a.hop) + 1;
    return count * band_units_per_frame * (goal.band_means ? 2 : 1) + uint64_t(n) * passes * units_per_bit_pass;
}

sound_source memory_source(std::span<const float> samples) {
    // The closure carries its own position, so successive calls continue through the sound: ten
    // samples asked for in fours come as 4, 4, 2, then 0.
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
               const std::atomic<size_t>* made, const mel_goal& goal, std::span<const uint8_t> held) {
    if (!(rate <= mel_top_rate)) return;
    const frames a = make_frames(rate, goal);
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
    // row of twiddles to every frame that holds it. The passes run side by
    // side over the whole sound, each a little behind the one before: a pass
    // tries bit i only when the pass before has finished with every bit that
    // shares a frame with i (those closer than win + 1), and touches nothing
    // that the pass before has still to try. So every try sees what it would
    // see if the passes ran one after the other, and the bits are the same
    // for any number of threads. A thread with more than one pass steps them
    // together, each a fixed lag behind.
    //
    // The frames live in a ring, which keeps the memory small on long
    // sounds: a frame's spectrum is made just before the first pass reaches
    // it, when its bits are still all the first guess's, and its room is
    // taken again once the last pass has left it. The first pass may run up
    // to a ring ahead of the last, so a pass held up for a moment (by
    // harder bits, or by the machine) holds up no other.
    const size_t nb = size_t(a.nbins);
    const mel::band_layout bl = a.layout();
    const long span = (a.win + a.hop - 1) / a.hop + 1;  // frames one bit can be in, and one more
    const long hi = std::min(n, (count - 1) * a.hop + a.win);  // the bits in a frame
    // A frame's spectrum on whole cache lines, a frame's cost on one of its
    // own: passes on other threads change frames a few ahead.
    const size_t rs = (nb + 15) / 16 * 16;
    constexpr size_t cost_stride = 16;
    std::vector<float> spec_re(size_t(ring_frames) * rs), spec_im(size_t(ring_frames) * rs);
    std::vector<float> frame_cost(size_t(ring_frames) * cost_stride), zero(nb, 0.0f);
    auto re_of = [&](long f) { return &spec_re[size_t(f & (ring_frames - 1)) * rs]; };
    auto im_of = [&](long f) { return &spec_im[size_t(f & (ring_frames - 1)) * rs]; };
    auto cost_of = [&](long f) -> float& { return frame_cost[size_t(f & (ring_frames - 1)) * cost_stride]; };

    // pos[p]: the next bit pass p tries; LONG_MAX once it has finished.
    // Each on a cache line of its own, which only its pass writes; so is
    // the count of frames made.
    struct alignas(64) line {
        std::atomic<long> v{0};
    };
    std::array<line, passes> slots;
    std::array<std::atomic<long>*, passes> pos;
    for (int p = 0; p < passes; ++p) pos[p] = &slots[p].v;
    line made_frames;
    alignas(64) std::atomic<bool> stopped{false};
    alignas(64) const char after_stopped = 0;
    (void)after_stopped;
    auto stop_all = [&] {
        stopped.store(true);
        for (auto* p : pos) p->store(LONG_MAX), p->notify_all();
        made_frames.v.store(LONG_MAX), made_frames.v.notify_all();
    };

    // Makes frames up to `upto` (and with it) from the bits, once the first
    // guess has them and the last pass has left the frames whose room they
    // take; stops early once the search is stopped.
    long making = 0;  // the next frame to make; only the maker reads it
    size_t bits_known = 0;
    auto make_frames_upto = [&](scratch& s, long upto) {
        for (; making <= upto && making < count; ++making) {
            const long f = making;
            if (made && bits_known < size_t(f * a.hop + a.win)) {
                const size_t need = size_t(f * a.hop + a.win);
                for (size_t v; (v = made->load(std::memory_order_acquire)) < need;)
                    made->wait(v, std::memory_order_acquire);
                bits_known = made->load(std::memory_order_acquire);
            }
            if (f >= ring_frames) wait_past(*pos[passes - 1], (f - ring_frames) * a.hop + a.win - 1, 16 * a.hop);
            if (stopped.load(std::memory_order_relaxed)) return;
            float* re = re_of(f);
            float* im = im_of(f);
            bits_spectrum(a, bits, f, re, im);
            float* power = s.power_of(0, a);
            for (size_t k = 0; k < nb; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
            s.powers[0] = power;
            s.wants[0] = &target[size_t(f) * stride];
            a.k->distances(bl, 1, s.wants.data(), floor, s.powers.data(), s.d.data()->v, &cost_of(f));
            if ((f + 1) % 4 == 0 || f + 1 == count) {
                made_frames.v.store(f + 1, std::memory_order_release);
                made_frames.v.notify_all();
            }
        }
    };

    // Flips bits i .. i + width - 1 if that lowers the cost of the frames
    // they are in.
    auto attempt = [&](scratch& s, long i, int width) {
        const long last = std::min(count - 1, (i + width - 1) / a.hop);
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
            float* power = s.power_of(f - first, a);
            a.k->trial_power(nb, re_of(f), im_of(f), d0, r0, i0, d1, r1, i1, power);
            s.powers[size_t(f - first)] = power;
            s.wants[size_t(f - first)] = &target[size_t(f) * stride];
        }
        a.k->distances(bl, int(last - first + 1), s.wants.data(), floor, s.powers.data(), s.d.data()->v,
                        s.trial.data());
        float before = 0, after = 0;
        for (long f = first; f <= last; ++f) {
            before += cost_of(f);
            after += s.trial[f - first];
        }
        if (!(after < before)) return false;
        for (long f = first; f <= last; ++f) {
            for (int b = 0; b < width; ++b) {
                const long m = i + b - f * a.hop;
                if (m < 0 || m >= a.win) continue;
                const float d = bits[i + b] ? -2.0f : 2.0f;
                a.k->add_row(nb, d, &a.twiddle_re[size_t(m) * nb], &a.twiddle_im[size_t(m) * nb], re_of(f), im_of(f));
            }
            cost_of(f) = s.trial[f - first];
        }
        for (int b = 0; b < width; ++b) bits[i + b] ^= 1;
        return true;
    };
    constexpr long report = 1 << 12;
    // With a core to spare, frames are made on a thread of their own;
    // otherwise by the first pass's, as it needs them.
    const unsigned lanes_run = std::min<unsigned>(jobs, passes);
    const bool maker_apart = jobs > unsigned(passes);
    // Passes p0 .. p1 on one thread, each `lag` bits behind the one
    // before: at least a window, so each try still sees what it would
    // see with the passes one after the other, and whole hops, so that
    // every pass reads the same rows of twiddles as the first at that
    // step (at high rates the rows do not stay in a core's cache).
    const long lag = (a.win + a.hop - 1) / a.hop * a.hop;
    auto run_passes = [&](int p0, int p1) {
        scratch s(a, span);  // made here, in this thread's own memory
        std::array<bool, passes> done{};
        auto finish = [&](int p, long i) {
            done[size_t(p)] = true;
            pos[p]->store(LONG_MAX, std::memory_order_release);
            pos[p]->notify_all();
            if (meter) meter->advance(uint64_t(hi - i / report * report) * units_per_bit_pass);
        };
        long known = 0;        // how far pass p0 - 1 is known to have come
        long frames_have = 0;  // frames known to be made, for pass 0
        size_t bits_have = 0;  // bits known to be made, for pass 0
        for (long t = 0; t < hi + (p1 - p0) * lag; ++t)
            for (int p = p0; p <= p1; ++p) {
                const long i = t - (p - p0) * lag;
                if (i < 0) break;  // the passes after are further behind
                if (i >= hi || done[size_t(p)]) continue;
                if (p == 0) {
                    // The frames the tries at i can touch, and bit i + 1.
                    const long need = std::min(count - 1, (i + 1) / a.hop);
                    if (need >= frames_have) {
                        // (a stop is seen just below)
                        if (!maker_apart)
                            make_frames_upto(s, std::min(count - 1, need + 63));
                        else
                            wait_past(made_frames.v, need, std::min<long>(16, count - 1 - need));
                        frames_have = made_frames.v.load(std::memory_order_acquire);
                    }
                    if (made && size_t(i) + 2 > bits_have) {
                        const size_t want = std::min(size_t(n), size_t(i) + 2);
                        for (size_t v; (v = made->load(std::memory_order_acquire)) < want;)
                            made->wait(v, std::memory_order_acquire);
                        bits_have = made->load(std::memory_order_acquire);
                    }
                } else if (p == p0 && known <= i + a.win) {
                    wait_past(*pos[p - 1], i + a.win, 4 * a.hop);
                    known = pos[p - 1]->load(std::memory_order_acquire);
                }
                if (stopped.load(std::memory_order_relaxed)) {
                    finish(p, i);
                    continue;
                }
                // A flip, or else, at a level change, the change moved by one
                // sample: that keeps the number of changes, which single flips
                // can only do in two steps that each cost (measured: 22050/s
                // 89.3% -> 97.3% of the words, 11025/s 86.4% -> 88.2%).
                if (held.empty() || !held[i])
                    attempt(s, i, 1) ||
                        (i + 1 < n && bits[i] != bits[i + 1] && (held.empty() || !held[i + 1]) && attempt(s, i, 2));
                // Only the next thread reads this: it is told every few bits.
                if (p == p1 && (i + 1) % 16 == 0) pos[p]->store(i + 1, std::memory_order_release);
                if (p == p1 && (i + 1) % 256 == 0) pos[p]->notify_all();
                if ((i + 1) % report == 0 && meter) meter->advance(report * units_per_bit_pass);
                if (i + 1 == hi) finish(p, hi);
            }
    };
    // The passes in runs of about equal length, one run a thread.
    // Every pass must run: if one cannot, the others are stopped.
    std::exception_ptr failed;  // the first, kept for the caller
    std::mutex failed_lock;
    auto fail = [&] {
        const std::lock_guard<std::mutex> hold(failed_lock);
        if (!failed) failed = std::current_exception();
        stop_all();
    };
    auto lane = [&](unsigned t) {
        const int p0 = int(t) * passes / int(lanes_run), p1 = int(t + 1) * passes / int(lanes_run) - 1;
        try {
            run_passes(p0, p1);
        } catch (...) {  // no room for its scratch
            fail();
        }
    };
    std::vector<std::thread> threads;
    try {
        if (maker_apart)
            threads.emplace_back([&] {
                try {
                    scratch s(a, span);
                    make_frames_upto(s, count - 1);
                } catch (...) {
                    fail();
                }
            });
        for (unsigned t = 1; t < lanes_run; ++t) threads.emplace_back(lane, t);
    } catch (const std::system_error&) {
        stop_all();
        for (auto& th : threads) th.join();
        throw;
    }
    lane(0);
    for (auto& th : threads) th.join();
    if (failed) std::rethrow_exception(failed);
    counted += uint64_t(hi) * passes * units_per_bit_pass;
}

}  // namespace tool
