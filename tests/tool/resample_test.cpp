// The tool's resampling for the encoder.
#include <gtest/gtest.h>
#include <soxr.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "resample.h"

namespace {

TEST(Encode, ResamplesToTheLengthAndFrequencyAsked) {
    std::vector<float> x(16000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2 * M_PI * 1000 * double(i) / 16000.0));
    const auto y = tool::resample(x, 16000, 9973);
    EXPECT_NEAR(static_cast<double>(y.size()), 9973, 2);
    int rises = 0;
    // Each rising zero crossing is one cycle, so the count measures frequency whatever the
    // amplitude. The first 1000 samples are skipped to keep the start's edge effects out; 8000
    // samples at 9973 Hz hold about 802 cycles of 1000 Hz.
    for (size_t i = 1000; i < 9000; ++i) rises += y[i] >= 0 && y[i - 1] < 0;
    EXPECT_NEAR(rises, 8000 * 1000 / 9973.0, 1.5);
    EXPECT_TRUE(tool::resample({}, 16000, 8000).empty());
}

TEST(Encode, ResamplingPieceByPieceGivesTheLibrarysOneShotSamples) {
    std::vector<float> x(24000);
    uint32_t seed = 99;
    // The unsigned product wraps modulo 2^32, giving the same noise every run, from -0.5 up to
    // 0.5.
    for (float& v : x) v = static_cast<float>((seed = seed * 1664525u + 1013904223u) / 4294967296.0 - 0.5);
    for (double to : {8000.0, 9973.0, 22050.0, 88200.0}) {
        std::vector<float> whole(size_t(std::ceil(double(x.size()) * to / 16000)) + 16);
        // Room for the expected length plus 16 spare: at 9973 Hz, 14959.5 rounds up to 14960, so
        // 14976.
        size_t made = 0;
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
        ASSERT_EQ(soxr_oneshot(16000, to, 1, x.data(), x.size(), nullptr, whole.data(), whole.size(), &made, nullptr,
                               &q, nullptr),
                  nullptr);
        whole.resize(made);
        EXPECT_EQ(tool::resample(x, 16000, to), whole);
        // The largest piece exceeds the longest output, 132300 samples at 88200 Hz.
        for (size_t piece : {size_t(7), size_t(4096), size_t(1) << 20}) {
            SCOPED_TRACE(std::to_string(to) + " in pieces of " + std::to_string(piece));
            tool::resampler r(x, 16000, to);
            std::vector<float> got, buf(piece);
            // A read may fill only part of buf, so just its first k samples count; 0 means the
            // end.
            for (size_t k; (k = r.read(buf)) > 0;) got.insert(got.end(), buf.begin(), buf.begin() + long(k));
            ASSERT_EQ(got.size(), whole.size());
            // Compares bits, so even 0.0 against -0.0 would fail; the size assertion above keeps
            // memcmp within both buffers.
            EXPECT_EQ(0, std::memcmp(got.data(), whole.data(), got.size() * sizeof(float)));
        }
    }
    tool::resampler none({}, 16000, 8000);
    float one[4];
    EXPECT_EQ(none.read(one), 0u);
}

}  // namespace
