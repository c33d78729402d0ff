#include "encode.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>

#include "mel_match.h"
#include "noise_clean.h"
#include "progress_count.h"
#include "record.h"
#include "sound_levels.h"

namespace tool {

// y[n] = x[n] - a x[n-1]: a = 1 is the plain difference. In place, so
// that twice over holds one copy of the sound.
std::vector<float> emphasis(std::vector<float> y, float a) {
    float prev = 0;
    for (float& v : y) {
        const float x = v;
        v = x - a * prev;
        prev = x;
    }
    return y;
}

std::vector<float> emphasis(std::span<const float> x, float a) {
    return emphasis(std::vector<float>(x.begin(), x.end()), a);
}

// An exact zero keeps the level, so digital silence stays silent.
std::vector<uint8_t> sign(std::span<const float> x) {
    std::vector<uint8_t> bits(x.size());
    uint8_t level = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] > 0)
            level = 1;
        else if (x[i] < 0)
            level = 0;
        bits[i] = level;
    }
    return bits;
}

namespace {
constexpr method_info table[] = {
    {method::mel_lifted, "mellift",
     "shaped's bits, then each flipped, or each level change moved by a sample, where that brings the "
     "short-time spectrum of what the speaker plays, its images above the half rate included, nearer the "
     "sound's as a recogniser hears it: over 25 mel bands, each band's mean left free, the finer shape of the "
     "spectrum weighted up as a recogniser's lift weighs it, held still where the sound is silent (default, "
     "most intelligible on the voices measured; above 48000/s the same as shaped)"},
    {method::shaped, "shaped",
     "emph2f's signal soft-clipped, then the bits whose band below 0.2 x rate follows it best, six bits "
     "ahead (far faster than mellift: no search)"},
    {method::emph2f, "emph2f",
     "pre-emphasis twice with its corner at 354 Hz at any rate (1 - 0.8/z at 9973/s), then the sign (the "
     "fastest)"},
};

using biquad = biquad_filter;

// The sound emphasised twice, and its level over a window of 2 half + 1
// samples, made a sample at a time: arrays of them would hold 28 bytes a
// sample of a sound that may be long.
class emphasised {
public:
    emphasised(std::span<const float> x, float a, size_t half)
        : x_(x), a_(a), half_(half), mask_(std::bit_ceil(2 * half + 2) - 1), e_(mask_ + 1), sums_(mask_ + 1, 0.0) {}

    // For i = 0, 1, 2 ... in turn.
    void at(size_t i, float& e, double& level) {
        const size_t n = x_.size(), b = std::min(n, i + half_), a = i > half_ ? i - half_ : 0;
        while (made_ < b) make();
        e = e_[i & mask_];
        level = std::sqrt((sums_[b & mask_] - sums_[a & mask_]) / static_cast<double>(b - a));
    }

private:
    void make() {
        const float x = x_[made_];
        const float y = x - a_ * prev_x_;
        const float e = y - a_ * prev_y_;
        prev_x_ = x;
        prev_y_ = y;
        e_[made_ & mask_] = e;
        sums_[(made_ + 1) & mask_] = sums_[made_ & mask_] + double(e) * e;
        ++made_;
    }

    std::span<const float> x_;
    float a_;
    size_t half_, mask_;
    std::vector<float> e_;
    std::vector<double> sums_;  // of e^2 over the first k samples, at k
    size_t made_ = 0;
    float prev_x_ = 0, prev_y_ = 0;
};

// Counted on a meter: a sample of shaped is about a fortieth of the time of
// a sample through one of mel's passes.
constexpr uint64_t shaped_units_per_sample = 1;

// The target is the emphasised speech over its level in a 20 ms window,
// soft-clipped: nearly the sign, whose zero crossings carry the speech, but
// with its crossings not tied to whole samples. Each bit is the first of the
// six-bit run whose error, after a low-pass at 0.2 x rate, is least; that
// moves the clipping noise out of the low band, where the first formants are,
// up towards the rate's half. Measured: hardness 5 to 12 keep about as many
// words, 3 and below fewer at 9973/s (towards sigma-delta, whose noise one bit
// at these rates cannot keep out of the speech band); a cut at 0.3 x rate or
// more keeps fewer. Silence holds the level, as the sign does, instead of
// playing a tone at half the rate.
//
// x is the sound before emphasis (leak a). The bits are written in order, and
// `made`, if given, counts them for a reader on another thread; `silent`,
// if given, is set where the sound is silent (written before `made` counts
// the bit).
void shaped(std::span<const float> x, float a, double rate, std::span<uint8_t> bits, std::atomic<size_t>* made,
            progress* meter, std::span<uint8_t> silent = {}) {
    constexpr double hardness = 8;
    constexpr int depth = 6;
    constexpr size_t ahead = depth - 1;
    const size_t n = x.size();
    if (n == 0) return;
    const size_t half = std::max<size_t>(1, static_cast<size_t>(rate * 0.01));
    double peak = 0;
    {
        emphasised s(x, a, half);
        float e;
        double level;
        for (size_t i = 0; i < n; ++i) {
            s.at(i, e, level);
            peak = std::max(peak, level);
        }
    }
    const double floor = peak * 1e-4;

    // The target, e and level of the samples from i to i + ahead.
    constexpr size_t ring = 8;
    static_assert(ring > ahead && (ring & (ring - 1)) == 0);
    double target[ring], level[ring];
    float e[ring];
    emphasised s(x, a, half);
    size_t known = 0;
    auto know = [&](size_t upto) {  // up to and with upto
        for (; known <= upto; ++known) {
            const size_t k = known & (ring - 1);
            s.at(known, e[k], level[k]);
            target[k] = level[k] > floor ? std::tanh(hardness * e[k] / level[k]) : 0.0;
        }
    };

    const biquad rest = butterworth_lowpass(0.2 * rate, rate);
    biquad f = rest;
    uint8_t bit = 0;
    constexpr size_t report = 1 << 14;
    for (size_t i = 0; i < n; ++i) {
        know(std::min(n - 1, i + ahead));
        const size_t here = i & (ring - 1);
        if (level[here] <= floor || e[here] == 0) {
            // Digital silence, and the edges of it that the window reaches.
            bits[i] = bit;
            if (!silent.empty()) silent[i] = 1;
            if (level[here] <= floor)
                f = rest;
            else
                f.step(bit ? 1.0 : -1.0);
        } else {
            // The run is the one of least error, the first in the order of
            // its number (bit d is its sample d) where two are equal. Runs
            // that begin alike share their first steps, and a branch already
            // over the least is left.
            double best = HUGE_VAL;
            int pick = 0;
            double t[depth];
            for (int d = 0; d < depth; ++d) t[d] = target[std::min(n - 1, i + static_cast<size_t>(d)) & (ring - 1)];
            auto visit = [&](auto&& self, int d, int run, const biquad& g, double cost) -> void {
                if (d == depth) {
                    if (cost < best || (cost == best && run < pick)) best = cost, pick = run;
                    return;
                }
                // The nearer branch first, so that the least is found early.
                biquad h[2] = {g, g};
                double c[2];
                for (int b = 0; b < 2; ++b) {
                    const double err = h[b].step((b ? 1.0 : -1.0) - t[d]);
                    c[b] = cost + err * err;
                }
                const int first = c[1] < c[0] ? 1 : 0;
                for (int b : {first, 1 - first})
                    if (!(c[b] > best)) self(self, d + 1, run | (b << d), h[b], c[b]);
            };
            visit(visit, 0, 0, f, 0.0);
            bit = static_cast<uint8_t>(pick & 1);
            f.step((bit ? 1.0 : -1.0) - target[here]);
            bits[i] = bit;
        }
        if ((i + 1) % report == 0 || i + 1 == n) {
            if (made) {
                made->store(i + 1, std::memory_order_release);
                made->notify_all();
            }
            if (meter) meter->advance(((i + 1 - 1) % report + 1) * shaped_units_per_sample);
        }
    }
}

std::vector<uint8_t> shaped(std::span<const float> x, float a, double rate, progress* meter) {
    std::vector<uint8_t> bits(x.size());
    shaped(x, a, rate, bits, nullptr, meter);
    return bits;
}

}  // namespace

std::span<const method_info> methods() { return table; }

std::optional<method> method_by_name(const std::string& name) {
    for (const auto& m : table)
        if (name == m.name) return m.m;
    return std::nullopt;
}

// 1 - a/z is a high-pass with its corner at -ln(a) rate / 2 pi Hz; keeping
// that corner where 0.8 puts it at 9973/s keeps the same lift of the speech
// band at every rate (measured at 22050/s: about 3 points more words than a
// fixed 0.8, the same at 9973/s and 11025/s).
float fixed_corner_leak(double rate) {
    if (!(rate > 0)) throw std::invalid_argument("no sample rate");
    return static_cast<float>(std::pow(0.8, 9973.0 / rate));
}

namespace {
// shaped's bits, then mel's refinement, which on more than one thread starts
// on the first bits while shaped is still making the rest.
std::vector<uint8_t> shaped_then_mel(std::span<const float> x, double rate, const sound_source& wide, const work& w,
                                     const mel_goal& goal, int effort) {
    const float a = fixed_corner_leak(rate);
    std::vector<uint8_t> bits(x.size()), silent(goal.hold_silence ? x.size() : 0);
    if (w.jobs > 1) {
        std::atomic<size_t> made{0};
        std::exception_ptr failed;
        std::vector<std::thread> first;  // shaped's, if the system gives one
        start_threads(first, 1, [&](unsigned) {
            try {
                shaped(x, a, rate, bits, &made, w.meter, silent);
            } catch (...) {
                failed = std::current_exception();
                made.store(bits.size(), std::memory_order_release);
                made.notify_all();
            }
        });
        if (!first.empty()) {
            try {
                mel_match(wide, rate, bits, w, &made, goal, silent, effort);
            } catch (...) {
                first[0].join();
                throw;
            }
            first[0].join();
            if (failed) std::rethrow_exception(failed);
            return bits;
        }
    }
    shaped(x, a, rate, bits, nullptr, w.meter, silent);
    mel_match(wide, rate, bits, w, nullptr, goal, silent, effort);
    return bits;
}


// mellift weighs the cepstra by the lift of a recogniser's front end (length
// 22) to this power; 0.75 kept the most words (doc/encoder.md, "The
// encoder's constants").
constexpr double lift_power = 0.75;
}  // namespace

mel_goal goal_of(method m) {
    if (m == method::mel_lifted)
        return mel_goal{.bands = coarse_bands,
                        .band_means = true,
                        .loudness_weight = 0.25,
                        .lifter = 22,
                        .lift_power = lift_power,
                        .hold_silence = true};
    return mel_goal{};
}

namespace {
void plan_shaped(const work& w, size_t n) {
    if (w.meter) w.meter->plan(n * shaped_units_per_sample);
}

// recording: the sound was prepared as one (x is its prepared sound), whose
// faint parts the search may hold still; none, the sound is taken as it is.
std::vector<uint8_t> searched(std::span<const float> x, double rate, const sound_source& wide, const work& w,
                              int effort, const prepared_sound* recording, mel_goal goal) {
    plan_shaped(w, x.size());
    if (!(rate <= mel_top_rate)) return shaped(x, fixed_corner_leak(rate), rate, w.meter);
    if (w.meter) w.meter->plan(mel_units(x.size(), rate, goal, effort));
    goal.hold_stretches = recording != nullptr;
    if (recording && recording->clean) goal.noise = recording->clean->noise(recording->scale);
    return shaped_then_mel(x, rate, wide, w, goal, effort);
}

std::vector<uint8_t> encode_bits(std::span<const float> x, method m, double rate, const sound_source& wide,
                                 const work& w, int effort, const prepared_sound* recording) {
    switch (m) {
        case method::emph2f: {
            const float a = fixed_corner_leak(rate);
            return sign(emphasis(emphasis(x, a), a));
        }
        case method::shaped: {
            plan_shaped(w, x.size());
            return shaped(x, fixed_corner_leak(rate), rate, w.meter);
        }
        case method::mel_lifted: return searched(x, rate, wide, w, effort, recording, goal_of(m));
    }
    throw std::logic_error("unknown method");
}
}  // namespace

std::vector<uint8_t> searched_bits(std::span<const float> x, double rate, const sound_source& wide, const work& w,
                                   preparation p, int effort, const mel_goal& goal) {
    if (p == preparation::recording) {
        const prepared_sound s = prepare_recording(x, rate);
        return searched(s.x, rate, s.wide(wide), w, effort, &s, goal);
    }
    return searched(x, rate, wide, w, effort, nullptr, goal);
}

std::vector<uint8_t> one_bit(std::span<const float> x, method m, double rate, const sound_source& wide, const work& w,
                             preparation p, int effort) {
    if (p == preparation::recording) {
        const prepared_sound s = prepare_recording(x, rate);
        return encode_bits(s.x, m, rate, s.wide(wide), w, effort, &s);
    }
    return encode_bits(x, m, rate, wide, w, effort, nullptr);
}

namespace {
std::vector<uint8_t> encode_bits(std::span<const float> x, method m, double rate, std::span<const float> wide,
                                 const work& w, int effort, const prepared_sound* recording) {
    // Only mel reads the sound at twice the rate; the front end resamples.
    if (m == method::mel_lifted && rate <= mel_top_rate && wide.empty())
        throw std::invalid_argument("mel needs the sound at twice the rate");
    return encode_bits(x, m, rate, memory_source(wide), w, effort, recording);
}
}  // namespace

std::vector<uint8_t> one_bit(std::span<const float> x, method m, double rate, std::span<const float> wide,
                             const work& w, preparation p, int effort) {
    if (p == preparation::recording) {
        const prepared_sound s = prepare_recording(x, rate);
        const std::vector<float> prepared_wide = s.wide(wide);
        return encode_bits(s.x, m, rate, std::span<const float>(prepared_wide), w, effort, &s);
    }
    return encode_bits(x, m, rate, wide, w, effort, nullptr);
}

std::vector<uint8_t> searched_bits(std::span<const float> x, double rate, std::span<const float> wide, const work& w,
                                   preparation p, int effort, const mel_goal& goal) {
    if (rate <= mel_top_rate && wide.empty()) throw std::invalid_argument("mel needs the sound at twice the rate");
    if (p == preparation::recording) {
        const prepared_sound s = prepare_recording(x, rate);
        const std::vector<float> prepared_wide = s.wide(wide);
        return searched(s.x, rate, memory_source(prepared_wide), w, effort, &s, goal);
    }
    return searched(x, rate, memory_source(wide), w, effort, nullptr, goal);
}

namespace {
double checked_rate(const encode_settings& s) {
    const long long rate = written_rate(s.rate_text);
    if (rate < lowest_rate || s.reps < lowest_reps || s.reps > highest_reps || s.pause_ms < lowest_pause ||
        s.pause_ms > highest_pause || s.menu.size() != menu_width)
        throw std::invalid_argument("the settings do not fit a record's header");
    return static_cast<double>(rate);
}

std::vector<uint8_t> header_of(const encode_settings& s) {
    return make_header(s.rate_text, s.reps, s.pause_ms, s.menu);
}
}  // namespace

std::vector<uint8_t> encode_bits(std::span<const float> x, const sound_source& wide, const encode_settings& s) {
    return one_bit(x, s.m, checked_rate(s), wide, s.w, s.p, s.effort);
}

std::vector<uint8_t> encode_record(std::span<const float> x, const sound_source& wide, const encode_settings& s) {
    return make_record(header_of(s), encode_bits(x, wide, s));
}

std::vector<uint8_t> encode_record(std::span<const float> x, std::span<const float> wide, const encode_settings& s) {
    return make_record(header_of(s), one_bit(x, s.m, checked_rate(s), wide, s.w, s.p, s.effort));
}

}  // namespace tool
