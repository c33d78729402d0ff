#include "pause_gate.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "noise_clean.h"
#include "sound_levels.h"

namespace tool {

namespace {
// Frames of 20 ms every 10 ms. A band's floor is the level that a tenth of
// its frames are under: a pause or two in the recording is enough. A frame
// opens 10 dB over a band's floor, and what opens grows over frames 6 dB
// over it; so a word's weak start, next to its loud part, is kept, while
// the noise, whose 20 ms levels seldom stray 5 dB from its floor, is not.
constexpr double hop_seconds = 0.01;
constexpr double floor_share = 0.1;
constexpr double open_over_floor = 10;  // 10 dB
constexpr double keep_over_floor = 4;   // 6 dB
// With no noise (digital silence between words) frames this far under the
// band's loudest are pauses: 55 and 60 dB.
constexpr double open_under_loudest = 3.1622776601683795e-6;
constexpr double keep_under_loudest = 1e-6;
// Time the gate opens before a word's first open frame and stays open after
// its last: the rise of a weak onset below the thresholds, and a tail.
constexpr double before_seconds = 0.03, after_seconds = 0.05;
constexpr double fade_seconds = 0.005;
// A frame under -80 dBFS (in power; 3 LSB of 16-bit sound) is silence at
// any rate: what is left of a 16-bit or finer recording's quantisation and
// dither.
constexpr double silent_power = 1e-8;
// The bands' edges: the first above hum and most of the noise a room's low
// end holds, the top at most 0.45 x rate.
constexpr double band_edges[] = {250, 600, 1400, 3000, 6000};

struct band_levels {
    std::vector<double> frames;  // mean power of each 20 ms frame
    double open = 0, keep = 0;   // 0: the band is silent
};

band_levels measure(std::span<const float> x, double rate, double lo, double hi, double top, size_t hop,
                    size_t count) {
    band_levels b;
    std::vector<double> hops(count + 1, 0.0);
    const bool low_cut = lo > 0, high_cut = hi < top;
    biquad_filter h = butterworth_highpass(low_cut ? lo : 1, rate), l = butterworth_lowpass(high_cut ? hi : 1, rate);
    for (size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        if (low_cut) v = h.step(v);
        if (high_cut) v = l.step(v);
        hops[i / hop] += v * v;
    }
    b.frames.resize(count);
    for (size_t k = 0; k < count; ++k) b.frames[k] = (hops[k] + hops[k + 1]) / double(2 * hop);
    if (count == 0) return b;
    const double loudest = *std::max_element(b.frames.begin(), b.frames.end());
    if (!(loudest > 0)) return b;
    std::vector<double> sorted = b.frames;
    const auto at = sorted.begin() + std::ptrdiff_t(floor_share * double(count - 1));
    std::nth_element(sorted.begin(), at, sorted.end());
    const double floor = *at;
    b.open = std::max(floor * open_over_floor, loudest * open_under_loudest);
    b.keep = std::max(floor * keep_over_floor, loudest * keep_under_loudest);
    return b;
}
}  // namespace

std::vector<sound_span> speech_spans(std::span<const float> x, double rate) {
    std::vector<sound_span> spans;
    const size_t n = x.size();
    if (n == 0 || !(rate > 0)) return spans;
    const size_t hop = std::max<size_t>(1, static_cast<size_t>(std::lround(rate * hop_seconds)));
    const size_t count = (n + hop - 1) / hop;
    const double top = 0.45 * rate;

    std::vector<band_levels> bands;
    double lo = band_edges[0];
    if (lo * 1.5 > top) {
        bands.push_back(measure(x, rate, 0, top, top, hop, count));  // too low a rate for bands
    } else {
        for (double edge : std::span(band_edges).subspan(1)) {
            const double hi = std::min(edge, top);
            bands.push_back(measure(x, rate, lo, hi, top, hop, count));
            if (hi >= top) break;
            lo = hi;
        }
    }

    std::vector<double> hops(count + 1, 0.0);
    for (size_t i = 0; i < n; ++i) hops[i / hop] += double(x[i]) * x[i];
    std::vector<uint8_t> heard(count), open(count, 0), keep(count, 0);
    for (size_t k = 0; k < count; ++k) heard[k] = (hops[k] + hops[k + 1]) / double(2 * hop) > silent_power;
    bool opens = false;
    for (const band_levels& b : bands) {
        if (!(b.open > 0)) continue;
        for (size_t k = 0; k < count; ++k) {
            if (b.frames[k] > b.open && heard[k]) open[k] = 1, opens = true;
            if (b.frames[k] > b.keep) keep[k] = 1;
        }
    }
    // Nothing stands above its floor: a steady sound, a tone or noise, with
    // no pause to hold; all of it that is heard plays.
    if (!opens) open = keep = heard;

    const size_t before = static_cast<size_t>(std::lround(rate * before_seconds));
    const size_t after = static_cast<size_t>(std::lround(rate * after_seconds));
    for (size_t k = 0; k < count;) {
        if (!keep[k]) {
            ++k;
            continue;
        }
        size_t end = k;
        bool starts = false;
        for (; end < count && keep[end]; ++end) starts = starts || open[end];
        if (starts) {
            const size_t b = k * hop > before ? k * hop - before : 0;
            const size_t e = std::min(n, (end + 1) * hop + after);
            if (!spans.empty() && b <= spans.back().end)
                spans.back().end = std::max(spans.back().end, e);
            else
                spans.push_back({b, e});
        }
        k = end;
    }
    return spans;
}

gate_gain::gate_gain(std::span<const sound_span> spans, double rate)
    : spans_(spans), fade_(std::max(1.0, rate * fade_seconds)) {}

float gate_gain::at(double pos) {
    while (next_ < spans_.size() && pos >= double(spans_[next_].end)) ++next_;
    if (next_ == spans_.size() || pos < double(spans_[next_].begin)) return 0;
    const sound_span& s = spans_[next_];
    const double t = std::min({1.0, (pos - double(s.begin) + 1) / fade_, (double(s.end) - pos) / fade_});
    return static_cast<float>(t * t * (3 - 2 * t));
}

prepared_sound prepare_recording(std::span<const float> x, double rate) {
    prepared_sound p;
    p.rate = rate;
    for (float v : x)
        if (!std::isfinite(v)) {
            p.x.assign(x.begin(), x.end());
            p.as_is = true;
            return p;
        }
    p.x = without_hum(x, rate, p.scale);
    p.spans = speech_spans(p.x, rate);
    auto clean = std::make_shared<noise_cleaner>(p.x, rate, p.spans);
    if (clean->on()) {
        clean->apply(p.x, 1);
        p.clean = std::move(clean);
        // Under a floor near the speech, decided again: what is left of a
        // word's weak parts now stands clear of it. Only where a word was
        // found before: what is left of the noise comes and goes, and alone
        // in a pause it is not a word. Under a fainter floor the first spans
        // stay: decided again they let through more of the pauses (pink
        // noise at -50 and -40 dBFS: 9-25 dB less pause contrast).
        if (p.clean->near()) {
            std::vector<sound_span> wider;
            size_t k = 0;
            for (const sound_span& s : speech_spans(p.x, rate)) {
                while (k < p.spans.size() && p.spans[k].end <= s.begin) ++k;
                if (k < p.spans.size() && p.spans[k].begin < s.end) wider.push_back(s);
            }
            p.spans = std::move(wider);
        }
    }
    gate_gain g(p.spans, rate);
    for (size_t i = 0; i < p.x.size(); ++i) p.x[i] *= p.scale * g.at(double(i));
    return p;
}

namespace {
// The wide sound's sample j is at j / 2 of the sound's.
struct wide_preparation {
    hum_filter hum;
    gate_gain gain;
    float scale;
    size_t n;
    double rate;
    size_t at = 0;
    explicit wide_preparation(const prepared_sound& p)
        : hum(2 * p.rate), gain(p.spans, p.rate), scale(p.scale), n(p.x.size()), rate(p.rate) {}
    void apply(std::span<float> v) {
        for (float& s : v) {
            if (at == 0) hum.start(s);
            const double pos = double(at) / 2;
            s = hum.step(s) * edge_gain(pos, n, rate) * scale * gain.at(pos);
            ++at;
        }
    }
};

}  // namespace

sound_source prepared_sound::wide(const sound_source& from) const {
    if (as_is) return from;
    if (clean) {
        // The hum filter, then the cleaning, then the level and the gate.
        auto hum = std::make_shared<hum_filter>(2 * rate);
        auto at = std::make_shared<size_t>(0);
        sound_source filtered = [from, hum, at, n = x.size(), r = rate](std::span<float> to) {
            const size_t got = from(to);
            for (float& s : to.first(got)) {
                if (*at == 0) hum->start(s);
                s = hum->step(s) * edge_gain(double(*at) / 2, n, r);
                ++*at;
            }
            return got;
        };
        auto gain = std::make_shared<gate_gain>(spans, rate);
        auto out_at = std::make_shared<size_t>(0);
        return [cleaned = clean->stream(std::move(filtered), 2), c = clean, gain, out_at, k = scale](std::span<float> to) {
            const size_t got = cleaned(to);
            for (float& s : to.first(got)) s *= k * gain->at(double((*out_at)++) / 2);
            return got;
        };
    }
    auto w = std::make_shared<wide_preparation>(*this);
    return [w, from](std::span<float> to) {
        const size_t got = from(to);
        w->apply(to.first(got));
        return got;
    };
}

std::vector<float> prepared_sound::wide(std::span<const float> from) const {
    std::vector<float> v(from.begin(), from.end());
    if (clean && !as_is) {
        // As wide() streams it: the cleaning's frames run across the whole.
        const sound_source prepared = wide(memory_source(from));
        for (size_t got = 0; got < v.size();) {
            const size_t n = prepared(std::span<float>(v).subspan(got));
            if (n == 0) break;
            got += n;
        }
        return v;
    }
    if (!as_is) wide_preparation(*this).apply(v);
    return v;
}

}  // namespace tool
