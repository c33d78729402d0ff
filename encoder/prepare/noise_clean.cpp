#include "noise_clean.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "fourier.h"

namespace tool {

namespace {
// Frames of at least 20 ms (a power of two samples) every quarter frame.
constexpr double frame_seconds = 0.02;
constexpr size_t hops_a_frame = 4;
// Fewer frames than this wholly within pauses give no floor worth trusting.
constexpr size_t least_noise_frames = 8;
// Cleaned wherever the pauses' typical frame holds a floor, up to 80 dB
// under the loudest frame: white noise 20 dB under the speech stands 26-33
// dB down, hum and brown noise at -45 dBFS 31-38, pink noise at -40 to -70
// dBFS peak 44-77, a synthesiser's own floor 50-70. Pauses mostly of
// digital zero have nothing to clean. Measured at 11025/s (100 digit
// strings of six voices): cleaning the pink floors too kept up to 6 points
// more (kal16 and awb at -70 and -60 dBFS), within 1.3 either way on clean
// speech whose pauses hold the synthesiser's floor.
constexpr double floor_under_loudest = 1e-8;
// A floor within 40 dB of the loudest frame is near the speech: there the
// cleaning uncovers much of a word's weak parts.
constexpr double near_under_loudest = 1e-4;
// The a priori ratio's smoothing from frame to frame (decision-directed):
// what keeps the gains from flickering into tones ("musical noise").
// Measured at 11025/s under white noise 20 dB down: 0.98 kept fewer words,
// 0.9 and 0.95 alike. A floor of 0.1 (-20 dB) kept more than 0.2, 0.3 and
// 0.45; a deeper one no more.
constexpr double smoothing = 0.9;
constexpr double gain_floor = 0.1;

// The square root of a periodic Hann window, for analysis and synthesis
// both: the squares of frames a quarter apart sum to 2.
std::vector<double> root_hann(size_t n) {
    std::vector<double> w(n);
    for (size_t m = 0; m < n; ++m) w[m] = std::sin(M_PI * double(m) / double(n));
    return w;
}

// Frame j of a sound starts at j * hop - (size - hop): the first and last
// samples are covered by as many frames as the others.
long frame_start(size_t j, size_t size, size_t hop) { return long(j * hop) - long(size - hop); }

struct spectrum {
    const fourier& f;
    const std::vector<double>& window;
    std::vector<double> re, im;
    spectrum(const fourier& t, const std::vector<double>& w) : f(t), window(w), re(t.n), im(t.n) {}
    void of(std::span<const float> x, long start) {
        for (size_t m = 0; m < f.n; ++m) {
            const long i = start + long(m);
            re[m] = i >= 0 && size_t(i) < x.size() ? window[m] * x[size_t(i)] : 0.0;
            im[m] = 0;
        }
        f.run(re.data(), im.data(), false);
    }
};
}  // namespace

noise_cleaner::noise_cleaner(std::span<const float> x, double rate, std::span<const sound_span> spans) {
    const size_t n = x.size();
    if (n == 0 || spans.empty() || !(rate > 0)) return;
    size_ = 16;
    while (double(size_) < rate * frame_seconds) size_ <<= 1;
    hop_ = size_ / hops_a_frame;
    bins_ = size_ / 2 + 1;
    frames_ = (n + hop_ - 1) / hop_ + hops_a_frame - 1;

    // The floor: frames wholly in the pauses, between the spans; their
    // spectrum is taken only once they are known to hold one.
    std::vector<long> pauses;
    std::vector<double> powers;
    double loudest = 0;
    size_t next = 0;
    for (size_t j = 0; j < frames_; ++j) {
        const long b = frame_start(j, size_, hop_), e = b + long(size_);
        if (b < 0 || size_t(e) > n) continue;
        double power = 0;
        for (long i = b; i < e; ++i) power += double(x[size_t(i)]) * x[size_t(i)];
        loudest = std::max(loudest, power);
        while (next < spans.size() && long(spans[next].end) <= b) ++next;
        if (next < spans.size() && long(spans[next].begin) < e) continue;
        pauses.push_back(b);
        powers.push_back(power);
    }
    if (powers.size() < least_noise_frames) return;
    const auto mid = powers.begin() + std::ptrdiff_t(powers.size() / 2);
    std::nth_element(powers.begin(), mid, powers.end());
    if (!(*mid >= loudest * floor_under_loudest) || !(*mid > 0)) return;
    near_ = *mid >= loudest * near_under_loudest;
    const fourier f(size_);
    const std::vector<double> window = root_hann(size_);
    spectrum s(f, window);
    std::vector<double> noise(bins_, 0.0);
    for (long b : pauses) {
        s.of(x, b);
        for (size_t k = 0; k < bins_; ++k) noise[k] += s.re[k] * s.re[k] + s.im[k] * s.im[k];
    }
    for (double& v : noise) v /= double(powers.size());

    on_ = true;
    rate_ = rate;
    noise_ = noise;
    gains_.assign(frames_ * bins_, 1.0f);
    std::vector<double> last(bins_, 0.0);  // the cleaned power of the frame before
    for (size_t j = 0; j < frames_; ++j) {
        s.of(x, frame_start(j, size_, hop_));
        for (size_t k = 0; k < bins_; ++k) {
            if (!(noise[k] > 0)) continue;
            const double p = s.re[k] * s.re[k] + s.im[k] * s.im[k], post = p / noise[k];
            const double prior = smoothing * last[k] / noise[k] + (1 - smoothing) * std::max(post - 1, 0.0);
            const double g = std::max(prior / (1 + prior), gain_floor);
            gains_[j * bins_ + k] = static_cast<float>(g);
            last[k] = g * g * p;
        }
    }
}

noise_spectrum noise_cleaner::noise(float scale) const {
    noise_spectrum out;
    if (!on_) return out;
    out.hz = rate_ / double(size_);
    // A bin of a frame holds a sample's power times the window's squares,
    // which sum to size / 2.
    const double k = double(scale) * scale / (double(size_) / 2);
    for (double v : noise_) out.power.push_back(v * k);
    return out;
}

namespace {
struct cleaning {
    const std::vector<float>& gains;
    size_t bins, frames, size, hop;
    sound_source from;
    fourier f;
    std::vector<double> window;
    spectrum s;
    // The sound from its sample `first` on, as far as it has been read.
    std::vector<float> in;
    size_t first = 0;
    bool ended = false;
    // What the frames add up to, a frame's length of it at a time: a sample
    // before the next frame's start has all it gets.
    std::vector<double> sum;
    std::vector<float> ready;
    size_t taken = 0, frame = 0;

    cleaning(const std::vector<float>& g, size_t b, size_t fr, size_t sz, size_t h, sound_source src)
        : gains(g), bins(b), frames(fr), size(sz), hop(h), from(std::move(src)), f(sz), window(root_hann(sz)),
          s(f, window), sum(sz, 0.0) {}

    // The next frame's hop of cleaned samples into `ready`; false at the end.
    bool next() {
        const long start = frame_start(frame, size, hop);
        while (!ended && first + in.size() < size_t(std::max(0L, start + long(size)))) {
            const size_t had = in.size();
            in.resize(had + (size_t(1) << 15));
            const size_t got = from(std::span<float>(in).subspan(had));
            in.resize(had + got);
            ended = got == 0;
        }
        const size_t end = first + in.size();  // all there is, once ended
        if (ended && start >= long(end)) return false;
        // What no frame from this one on reads: the samples before its
        // start. Dropped here, not after the frame before, whose next start
        // at the sound's end lies past the samples there are.
        if (start > long(first + (size_t(1) << 16))) {
            in.erase(in.begin(), in.begin() + std::ptrdiff_t(size_t(start) - first));
            first = size_t(start);
        }
        for (size_t m = 0; m < size; ++m) {
            const long i = start + long(m);
            s.re[m] = i >= long(first) && size_t(i) < end ? window[m] * in[size_t(i) - first] : 0.0;
            s.im[m] = 0;
        }
        f.run(s.re.data(), s.im.data(), false);
        const float* g = &gains[std::min(frame, frames - 1) * bins];
        for (size_t k = 0; k <= size / 2; ++k) {
            const double gk = g[std::min(k, bins - 1)];
            s.re[k] *= gk, s.im[k] *= gk;
            if (k > 0 && k < size / 2) s.re[size - k] *= gk, s.im[size - k] *= gk;
        }
        f.run(s.re.data(), s.im.data(), true);
        // The windows' squares sum to hops_a_frame / 2; the inverse transform lacks 1 / size.
        const double norm = 2.0 / double(hops_a_frame) / double(size);
        for (size_t m = 0; m < size; ++m) {
            const long i = start + long(m);
            if (i >= 0 && (!ended || size_t(i) < end)) sum[size_t(i) % size] += window[m] * s.re[m] * norm;
        }
        ready.clear();
        taken = 0;
        for (long i = std::max(start, 0L); i < start + long(hop) && (!ended || size_t(i) < end); ++i) {
            ready.push_back(static_cast<float>(sum[size_t(i) % size]));
            sum[size_t(i) % size] = 0;
        }
        ++frame;
        return true;
    }

    size_t read(std::span<float> to) {
        size_t put = 0;
        while (put < to.size()) {
            if (taken == ready.size() && !next()) break;
            const size_t k = std::min(to.size() - put, ready.size() - taken);
            std::copy_n(ready.begin() + std::ptrdiff_t(taken), k, to.begin() + std::ptrdiff_t(put));
            put += k, taken += k;
        }
        return put;
    }
};
}  // namespace

sound_source noise_cleaner::stream(sound_source from, size_t times) const {
    auto c = std::make_shared<cleaning>(gains_, bins_, frames_, size_ * times, hop_ * times, std::move(from));
    return [c](std::span<float> to) { return c->read(to); };
}

void noise_cleaner::apply(std::vector<float>& v, size_t times) const {
    if (!on_ || v.empty()) return;
    size_t at = 0;
    sound_source src = [&v, &at](std::span<float> to) {
        const size_t k = std::min(to.size(), v.size() - at);
        std::copy_n(v.begin() + std::ptrdiff_t(at), k, to.begin());
        at += k;
        return k;
    };
    std::vector<float> out(v.size());
    const size_t got = stream(std::move(src), times)(out);
    out.resize(got);
    v = std::move(out);
}

}  // namespace tool
