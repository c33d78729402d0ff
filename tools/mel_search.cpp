#include "mel_search.h"

#include <algorithm>

namespace tool::mel {

search_moves moves_at(int effort) {
    switch (effort) {
        case 1: return {3, false};
        case 2: return {6, false};
        case 3: return {6, true};
        default: return {10, true};
    }
}

ring_search::ring_search(const frame_layout& a, const target& t, std::span<uint8_t> bits,
                         std::span<const uint8_t> held, long count, bool pairs)
    : a_(a),
      t_(t),
      bits_(bits),
      held_(held),
      count_(count),
      span_((a.win + a.hop - 1) / a.hop + 1),
      pairs_(pairs),
      row_((size_t(a.nbins) + 15) / 16 * 16),
      spec_re_(size_t(ring_frames) * row_),
      spec_im_(size_t(ring_frames) * row_),
      frame_cost_(size_t(ring_frames) * cost_stride),
      zero_(size_t(a.nbins), 0.0f) {}

ring_search::room::room(const ring_search& s) : costs(s.a_, s.span_ + 1), trial(size_t(s.span_) + 1) {}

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
    if (held_.empty() || !held_[i])
        attempt(r, i, 1) ||
            (i + 1 < n && (pairs_ || bits_[i] != bits_[i + 1]) && (held_.empty() || !held_[i + 1]) && attempt(r, i, 2));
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

}  // namespace tool::mel
