#include "encode.h"

#include <soxr.h>

#include "mel_match.h"

#include <cmath>
#include <stdexcept>

namespace tool {

namespace {
constexpr method_info table[] = {
    {method::mel, "mel",
     "shaped's bits, then each flipped, or each level change moved by a sample, where that brings the "
     "short-time mel spectrum of what the speaker plays, its images above the half rate included, "
     "nearer the sound's (default, most intelligible; above 48000/s the same as shaped)"},
    {method::shaped, "shaped",
     "emph2f's signal soft-clipped, then the bits whose band below 0.2 x rate follows it best, six bits "
     "ahead"},
    {method::emph2f, "emph2f",
     "pre-emphasis twice with its corner at 354 Hz at any rate (1 - 0.8/z at 9973/s), then the sign"},
    {method::emph2, "emph2", "pre-emphasis 1 - 0.8/z twice at any rate, then the sign"},
    {method::diff2, "diff2", "second difference, then the sign"},
    {method::diff1, "diff1", "first difference, then the sign"},
    {method::clip, "clip", "the sign of the sound (infinite clipping)"},
    {method::sigma_delta1, "sd1", "first-order sigma-delta"},
    {method::sigma_delta2, "sd2", "second-order sigma-delta"},
};

// y[n] = x[n] - a x[n-1]: a = 1 is the plain difference.
std::vector<float> emphasis(std::span<const float> x, float a) {
    std::vector<float> y(x.size());
    float prev = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = x[i] - a * prev;
        prev = x[i];
    }
    return y;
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

// Input scaled to a peak of one half, so that the loop stays stable.
std::vector<float> half_peak(std::span<const float> x) {
    float peak = 0;
    for (float s : x) peak = std::max(peak, std::fabs(s));
    std::vector<float> y(x.begin(), x.end());
    if (peak > 0)
        for (float& s : y) s *= 0.5f / peak;
    return y;
}

struct biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    double step(double in) {
        const double out = b0 * in + z1;
        z1 = b1 * in - a1 * out + z2;
        z2 = b2 * in - a2 * out;
        return out;
    }
};

// Second-order Butterworth low-pass, by the bilinear transform.
biquad lowpass(double fc, double rate) {
    const double k = std::tan(M_PI * fc / rate), q = M_SQRT1_2;
    const double n = 1 / (1 + k / q + k * k);
    return biquad{k * k * n, 2 * k * k * n, k * k * n, 2 * (k * k - 1) * n, (1 - k / q + k * k) * n};
}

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
std::vector<uint8_t> shaped(std::span<const float> e, double rate) {
    constexpr double hardness = 8;
    constexpr int depth = 6;
    const size_t n = e.size();
    const size_t half = std::max<size_t>(1, static_cast<size_t>(rate * 0.01));
    std::vector<double> energy(n + 1, 0);
    for (size_t i = 0; i < n; ++i) energy[i + 1] = energy[i] + double(e[i]) * e[i];
    std::vector<double> level(n);
    double peak = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i > half ? i - half : 0, b = std::min(n, i + half);
        level[i] = std::sqrt((energy[b] - energy[a]) / static_cast<double>(b - a));
        peak = std::max(peak, level[i]);
    }
    const double floor = peak * 1e-4;
    std::vector<double> target(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (level[i] > floor) target[i] = std::tanh(hardness * e[i] / level[i]);

    const biquad rest = lowpass(0.2 * rate, rate);
    biquad f = rest;
    std::vector<uint8_t> bits(n);
    uint8_t bit = 0;
    for (size_t i = 0; i < n; ++i) {
        if (level[i] <= floor || e[i] == 0) {
            // Digital silence, and the edges of it that the window reaches.
            bits[i] = bit;
            if (level[i] <= floor)
                f = rest;
            else
                f.step(bit ? 1.0 : -1.0);
            continue;
        }
        double best = HUGE_VAL;
        int pick = 0;
        for (int run = 0; run < (1 << depth); ++run) {
            biquad g = f;
            double cost = 0;
            for (int d = 0; d < depth && cost < best; ++d) {
                const double t = target[std::min(n - 1, i + static_cast<size_t>(d))];
                const double err = g.step(((run >> d) & 1 ? 1.0 : -1.0) - t);
                cost += err * err;
            }
            if (cost < best) {
                best = cost;
                pick = run;
            }
        }
        bit = static_cast<uint8_t>(pick & 1);
        f.step((bit ? 1.0 : -1.0) - target[i]);
        bits[i] = bit;
    }
    return bits;
}

std::vector<uint8_t> sigma_delta(std::span<const float> in, int order) {
    const std::vector<float> x = half_peak(in);
    std::vector<uint8_t> bits(x.size());
    double i1 = 0, i2 = 0, y = -1;
    for (size_t k = 0; k < x.size(); ++k) {
        i1 += x[k] - y;
        double v = i1;
        if (order == 2) {
            i2 += i1 - y;
            v = i2;
        }
        y = v >= 0 ? 1.0 : -1.0;
        bits[k] = y > 0 ? 1 : 0;
    }
    return bits;
}
}  // namespace

std::span<const method_info> methods() { return table; }

std::optional<method> method_by_name(const std::string& name) {
    for (const auto& m : table)
        if (name == m.name) return m.m;
    return std::nullopt;
}

std::vector<float> resample(std::span<const float> in, double from_rate, double to_rate) {
    if (in.empty()) return {};
    const size_t olen = static_cast<size_t>(std::ceil(static_cast<double>(in.size()) * to_rate / from_rate)) + 16;
    std::vector<float> out(olen);
    size_t odone = 0;
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_error_t err = soxr_oneshot(from_rate, to_rate, 1, in.data(), in.size(), nullptr, out.data(), olen,
                                          &odone, nullptr, &q, nullptr);
    if (err) throw std::runtime_error(std::string("resampling failed: ") + err);
    out.resize(odone);
    return out;
}

// 1 - a/z is a high-pass with its corner at -ln(a) rate / 2 pi Hz; keeping
// that corner where 0.8 puts it at 9973/s keeps the same lift of the speech
// band at every rate (measured at 22050/s: about 3 points more words than a
// fixed 0.8, the same at 9973/s and 11025/s).
float fixed_corner_leak(double rate) {
    if (!(rate > 0)) throw std::invalid_argument("no sample rate");
    return static_cast<float>(std::pow(0.8, 9973.0 / rate));
}

std::vector<uint8_t> one_bit(std::span<const float> x, method m, double rate, std::span<const float> wide) {
    // Lifting the formants above the clipping noise is what keeps speech
    // intelligible; a leak of 0.8 keeps a little of the low band as well,
    // which the plain second difference removes (measured: more words kept).
    constexpr float leak = 0.8f;
    switch (m) {
        case method::emph2f: {
            const float a = fixed_corner_leak(rate);
            return sign(emphasis(emphasis(x, a), a));
        }
        case method::emph2: return sign(emphasis(emphasis(x, leak), leak));
        case method::shaped: {
            const float a = fixed_corner_leak(rate);
            return shaped(emphasis(emphasis(x, a), a), rate);
        }
        case method::mel: {
            const float a = fixed_corner_leak(rate);
            std::vector<uint8_t> first = shaped(emphasis(emphasis(x, a), a), rate);
            if (!(rate <= mel_top_rate)) return first;
            if (wide.empty()) return mel_match(resample(x, rate, 2 * rate), rate, std::move(first));
            return mel_match(wide, rate, std::move(first));
        }
        case method::diff2: return sign(emphasis(emphasis(x, 1), 1));
        case method::diff1: return sign(emphasis(x, 1));
        case method::clip: return sign(x);
        case method::sigma_delta1: return sigma_delta(x, 1);
        case method::sigma_delta2: return sigma_delta(x, 2);
    }
    throw std::logic_error("unknown method");
}

std::vector<uint8_t> pack_bits(std::span<const uint8_t> bits) {
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t k = 0; k < bits.size(); ++k)
        if (bits[k]) bytes[k / 8] = static_cast<uint8_t>(bytes[k / 8] | (1u << (k % 8)));
    return bytes;
}

std::vector<uint8_t> make_record(std::span<const uint8_t> header, std::span<const uint8_t> bits) {
    std::vector<uint8_t> rec(header.begin(), header.end());
    const std::vector<uint8_t> packed = pack_bits(bits);
    rec.insert(rec.end(), packed.begin(), packed.end());
    rec.insert(rec.end(), 3, 0);
    return rec;
}

}  // namespace tool
