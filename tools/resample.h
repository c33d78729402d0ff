// Sound brought to another rate, for the encoder: the tool's own, by
// libsoxr (the page resamples in the browser).
#pragma once

#include <stddef.h>

#include <memory>
#include <span>
#include <vector>

namespace tool {

std::vector<float> resample(std::span<const float> in, double from_rate, double to_rate);

// The same samples as resample() gives, a piece at a time, so that a long
// sound at a high rate need not be held whole.
class resampler {
public:
    resampler(std::span<const float> in, double from_rate, double to_rate);
    ~resampler();
    resampler(const resampler&) = delete;
    resampler& operator=(const resampler&) = delete;
    // Fills the front of `out`; 0 at the end.
    size_t read(std::span<float> out);

private:
    struct state;
    std::unique_ptr<state> s_;
};

}  // namespace tool
