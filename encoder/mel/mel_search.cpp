#include "mel_search.h"

#include <algorithm>
#include <cmath>

namespace tool::mel {

// Stretches of 10 ms held, at every effort (5 and 20 ms kept fewer on balance:
// 60 digit strings and 25 sentences of six voices, 8000-22050/s), and only
// where every frame the stretch is in stands 10 dB or more under the
// loudest: held anywhere, a weak onset 30 dB under its vowel went still,
// and at 10 dB the words kept were as many.
constexpr double hold_seconds = 0.01;
constexpr double hold_under_loudest_db = 10;

search_moves moves_at(int effort) {
    // Measured on 8 s of speech, the cost reached as a share of the first
    // guess's, and one thread's seconds: 11025/s 0.671 0.43 s, 0.642 0.84 s,
    // 0.615 6.3 s; 22050/s 0.621, 0.573, 0.527. 10 passes of runs up to 4
    // reach 0.626 and 0.531; 6 passes of pairs 0.638 and 0.575. Runs over
    // 6 passes rather than 10 take 0.6 of the time and, with held
    // stretches, kept as many words at full size (11025/s, trigram
    // sentences of five voices: 55.6% against 55.2%).
    switch (effort) {
        case 1: return {3, 1, hold_seconds};
        case 2: return {6, 1, hold_seconds};
        default: return {6, 8, hold_seconds};
    }
}

ring_search::ring_search(const frame_layout& a, const target& t, std::span<uint8_t> bits,
                         std::span<const uint8_t> held, long count, int widest, long hold)
    : a_(a),
      t_(t),
      bits_(bits),
      held_(held),
      count_(count),
      span_((a.win + a.hop - 1) / a.hop + 1),
      widest_(std::max(1, widest)),
      hold_(hold),
      row_((size_t(a.nbins) + 15) / 16 * 16),
      spec_re_(size_t(ring_frames) * row_),
      spec_im_(size_t(ring_frames) * row_),
      frame_cost_(size_t(ring_frames) * cost_stride),
      zero_(size_t(a.nbins), 0.0f) {
    if (hold_ == 0) return;
    frame_peak_.resize(size_t(count));
    float loudest = -1e30f;
    for (long f = 0; f < count; ++f) {
        const float* w = t.of(a, f);
        float peak = -1e30f;
        for (int b = 0; b < a.bands; ++b) peak = std::max(peak, w[b]);
        frame_peak_[size_t(f)] = peak;
        loudest = std::max(loudest, peak);
    }
    faint_ = loudest - float(hold_under_loudest_db * std::log(10.0) / 10);
}

ring_search::room::room(const ring_search& s)
    : costs(s.a_, s.span_ + (s.widest_ + s.a_.hop - 1) / s.a_.hop),
      trial(size_t(s.span_ + (s.widest_ + s.a_.hop - 1) / s.a_.hop)),
      re(s.widest_ > 1 ? trial.size() * s.row_ : 0),
      im(s.widest_ > 1 ? trial.size() * s.row_ : 0),
      hold_costs(s.a_, s.hold_ ? (s.hold_ + s.a_.win) / s.a_.hop + 2 : 1),
      hold_trial(size_t(s.hold_ ? (s.hold_ + s.a_.win) / s.a_.hop + 2 : 1)),
      hold_re(hold_trial.size() * s.row_),
      hold_im(hold_trial.size() * s.row_) {}

void ring_search::make_frame(room& r, long f) {
    const size_t nb = size_t(a_.nbins);
    float* re = re_of(f);
    float* im = im_of(f);
    bits_spectrum(a_, bits_, f, re, im);
    float* power = r.costs.power(0);
    for (size_t k = 0; k < nb; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
    frame_costs(a_, t_, r.costs, f, 1, &cost_of(f));
}

void ring_search::try_bit(room& r, long i) {
    // A level change moved by one sample keeps the number of changes, which
    // single flips can only do in two steps that each cost (measured:
    // 22050/s 89.3% -> 97.3% of the words, 11025/s 86.4% -> 88.2%).
    const long n = long(bits_.size());
    if (!held_.empty() && held_[i]) return;
    if (hold_ && i > 0 && i % hold_ == 0 && attempt_hold(r, i)) return;
    if (attempt(r, i, 1)) return;
    if (widest_ == 1) {
        if (i + 1 < n && bits_[i] != bits_[i + 1] && (held_.empty() || !held_[i + 1])) attempt(r, i, 2);
        return;
    }
    attempt_runs(r, i);
}

// Holds bits i .. i + hold - 1 at the level before them, if that lowers
// the cost of their frames.
bool ring_search::attempt_hold(room& r, long i) {
    const size_t nb = size_t(a_.nbins);
    const long n = long(bits_.size());
    const long len = std::min(hold_, n - i);
    const uint8_t level = bits_[size_t(i - 1)];
    bool any = false;
    for (long j = i; j < i + len; ++j)
        if (bits_[size_t(j)] != level && (held_.empty() || !held_[size_t(j)])) any = true;
    if (!any) return false;
    const long first = i >= a_.win ? (i - a_.win) / a_.hop + 1 : 0;
    const long last = std::min(count_ - 1, (i + len - 1) / a_.hop);
    if (first > last) return false;
    for (long f = first; f <= last; ++f)
        if (frame_peak_[size_t(f)] > faint_) return false;
    for (long f = first; f <= last; ++f) {
        const size_t j = size_t(f - first) * row_;
        float* re = &r.hold_re[j];
        float* im = &r.hold_im[j];
        std::copy_n(re_of(f), nb, re);
        std::copy_n(im_of(f), nb, im);
        for (long b = std::max(i, f * a_.hop); b < std::min(i + len, f * a_.hop + a_.win); ++b) {
            if (bits_[size_t(b)] == level || (!held_.empty() && held_[size_t(b)])) continue;
            const long m = b - f * a_.hop;
            a_.k->add_row(nb, bits_[size_t(b)] ? -2.0f : 2.0f, &a_.twiddle_re[size_t(m) * nb],
                          &a_.twiddle_im[size_t(m) * nb], re, im);
        }
        float* power = r.hold_costs.power(f - first);
        for (size_t k = 0; k < nb; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
    }
    frame_costs(a_, t_, r.hold_costs, first, int(last - first + 1), r.hold_trial.data());
    float before = 0, after = 0;
    for (long f = first; f <= last; ++f) {
        before += cost_of(f);
        after += r.hold_trial[size_t(f - first)];
    }
    if (!(after < before)) return false;
    for (long f = first; f <= last; ++f) {
        const size_t j = size_t(f - first) * row_;
        std::copy_n(&r.hold_re[j], nb, re_of(f));
        std::copy_n(&r.hold_im[j], nb, im_of(f));
        cost_of(f) = r.hold_trial[size_t(f - first)];
    }
    for (long j = i; j < i + len; ++j)
        if (held_.empty() || !held_[size_t(j)]) bits_[size_t(j)] = level;
    return true;
}

// Flips bits i .. i + width - 1 if that lowers the cost of the frames they
// are in.
bool ring_search::attempt(room& r, long i, int width) {
    const size_t nb = size_t(a_.nbins);
    const long last = std::min(count_ - 1, (i + width - 1) / a_.hop);
    const long first = i >= a_.win ? (i - a_.win) / a_.hop + 1 : 0;
    if (first > last) return false;
    for (long f = first; f <= last; ++f) {
        const float *r0 = zero_.data(), *i0 = zero_.data(), *r1 = zero_.data(), *i1 = zero_.data();
        float d0 = 0, d1 = 0;
        for (int b = 0; b < width; ++b) {
            const long m = i + b - f * a_.hop;
            if (m < 0 || m >= a_.win) continue;
            (b == 0 ? r0 : r1) = &a_.twiddle_re[size_t(m) * nb];
            (b == 0 ? i0 : i1) = &a_.twiddle_im[size_t(m) * nb];
            (b == 0 ? d0 : d1) = bits_[i + b] ? -2.0f : 2.0f;
        }
        a_.k->trial_power(nb, re_of(f), im_of(f), d0, r0, i0, d1, r1, i1, r.costs.power(f - first));
    }
    return keep_if_lower(r, i, width, first, last);
}

bool ring_search::keep_if_lower(room& r, long i, int width, long first, long last) {
    const size_t nb = size_t(a_.nbins);
    frame_costs(a_, t_, r.costs, first, int(last - first + 1), r.trial.data());
    float before = 0, after = 0;
    for (long f = first; f <= last; ++f) {
        before += cost_of(f);
        after += r.trial[f - first];
    }
    if (!(after < before)) return false;
    for (long f = first; f <= last; ++f) {
        for (int b = 0; b < width; ++b) {
            const long m = i + b - f * a_.hop;
            if (m < 0 || m >= a_.win) continue;
            const float d = bits_[i + b] ? -2.0f : 2.0f;
            a_.k->add_row(nb, d, &a_.twiddle_re[size_t(m) * nb], &a_.twiddle_im[size_t(m) * nb], re_of(f), im_of(f));
        }
        cost_of(f) = r.trial[f - first];
    }
    for (int b = 0; b < width; ++b) bits_[i + b] ^= 1;
    return true;
}

// Flips bits i .. i + w - 1, for w from 2 up, the first run that lowers the
// cost of its frames. Each frame's copy holds all but the run's last two
// flipped, one more each step, so a wider run costs one row a frame more.
bool ring_search::attempt_runs(room& r, long i) {
    const size_t nb = size_t(a_.nbins), n = bits_.size();
    const long first = i >= a_.win ? (i - a_.win) / a_.hop + 1 : 0;
    long copied = first - 1;  // the last frame with a copy
    for (int w = 2; w <= widest_ && size_t(i) + size_t(w) <= n; ++w) {
        if (!held_.empty() && held_[size_t(i + w - 1)]) return false;
        const long last = std::min(count_ - 1, (i + w - 1) / a_.hop);
        if (first > last) return false;
        for (; copied < last; ++copied) {
            const size_t j = size_t(copied + 1 - first) * row_;
            std::copy_n(re_of(copied + 1), nb, &r.re[j]);
            std::copy_n(im_of(copied + 1), nb, &r.im[j]);
        }
        const long b0 = i + w - 2, b1 = i + w - 1;
        const float d0 = bits_[b0] ? -2.0f : 2.0f, d1 = bits_[b1] ? -2.0f : 2.0f;
        for (long f = first; f <= last; ++f) {
            const long m0 = b0 - f * a_.hop, m1 = b1 - f * a_.hop;
            const bool in0 = m0 >= 0 && m0 < a_.win, in1 = m1 >= 0 && m1 < a_.win;
            const size_t j = size_t(f - first) * row_;
            a_.k->trial_power(nb, &r.re[j], &r.im[j], in0 ? d0 : 0.0f,
                              in0 ? &a_.twiddle_re[size_t(m0) * nb] : zero_.data(),
                              in0 ? &a_.twiddle_im[size_t(m0) * nb] : zero_.data(), in1 ? d1 : 0.0f,
                              in1 ? &a_.twiddle_re[size_t(m1) * nb] : zero_.data(),
                              in1 ? &a_.twiddle_im[size_t(m1) * nb] : zero_.data(), r.costs.power(f - first));
        }
        if (keep_if_lower(r, i, w, first, last)) return true;
        for (long f = first; f <= last; ++f) {
            const long m0 = b0 - f * a_.hop;
            if (m0 < 0 || m0 >= a_.win) continue;
            const size_t j = size_t(f - first) * row_;
            a_.k->add_row(nb, d0, &a_.twiddle_re[size_t(m0) * nb], &a_.twiddle_im[size_t(m0) * nb], &r.re[j], &r.im[j]);
        }
    }
    return false;
}

}  // namespace tool::mel
