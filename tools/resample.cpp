#include "resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tool {

std::vector<float> resample(std::span<const float> in, double from_rate, double to_rate) {
    // Piece by piece: handed the whole sound at once, the library would hold
    // copies of it in its own buffers.
    std::vector<float> out;
    out.reserve(static_cast<size_t>(std::ceil(static_cast<double>(in.size()) * to_rate / from_rate)) + 16);
    resampler r(in, from_rate, to_rate);
    float piece[1 << 14];
    for (size_t k; (k = r.read(piece)) > 0;) out.insert(out.end(), piece, piece + k);
    return out;
}

struct resampler::state {
    soxr_t soxr = nullptr;
    std::span<const float> in;
    size_t fed = 0;
    bool flushed = false;
};

resampler::resampler(std::span<const float> in, double from_rate, double to_rate) : s_(std::make_unique<state>()) {
    s_->in = in;
    if (in.empty()) return;
    soxr_error_t err = nullptr;
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    s_->soxr = soxr_create(from_rate, to_rate, 1, &err, nullptr, &q, nullptr);
    if (err) throw std::runtime_error(std::string("resampling failed: ") + err);
}

resampler::~resampler() {
    if (s_->soxr) soxr_delete(s_->soxr);
}

size_t resampler::read(std::span<float> out) {
    if (!s_->soxr || out.empty()) return 0;
    constexpr size_t piece = 1 << 14;
    size_t got = 0;
    while (got < out.size() && !s_->flushed) {
        const size_t left = s_->in.size() - s_->fed;
        const float* in = left ? s_->in.data() + s_->fed : nullptr;  // none: the end, flushed
        size_t used = 0, made = 0;
        const soxr_error_t err =
            soxr_process(s_->soxr, in, std::min(left, piece), &used, out.data() + got, out.size() - got, &made);
        if (err) throw std::runtime_error(std::string("resampling failed: ") + err);
        s_->fed += used;
        got += made;
        if (!in && made == 0) s_->flushed = true;
    }
    return got;
}

}  // namespace tool
