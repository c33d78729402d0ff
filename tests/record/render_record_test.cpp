// The ideal rendering of a record: its tone, repetitions, pauses and the
// instant of each bit.
#include <gtest/gtest.h>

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

#include "record.h"
#include "record_sounds.h"
#include "render_record.h"

namespace {

TEST(Render, AToneRecordGivesTheToneToAHundredthOfAPercent) {
    for (const char* rate : {"8000", "9973.6", "11025", "22050"}) {
        SCOPED_TRACE(rate);
        // atol stops at the decimal point, so "9973.6" gives 9973 and an expected tone of 9973 / 8
        // = 1246.625 Hz.
        const double r = static_cast<double>(atol(rate));
        // Two seconds of bits, eight to a byte: 8000/s needs 2000 bytes. Each byte is four ones
        // and four zeros, one period of the tone, hence a frequency of rate / 8.
        const auto out = render_all(tone_record(rate, static_cast<size_t>(r * 2 / 8), 1, 0), true);
        EXPECT_NEAR(static_cast<double>(out.size()) / render::sample_rate, 2.0, 0.05);
        // Skipping 2400 samples, 50 ms, at both ends keeps the fades out of the measurement.
        const double f = tone_frequency(out, render::sample_rate, 2400);
        EXPECT_NEAR(f / (r / 8), 1.0, 1e-4);
    }
}

TEST(Render, FollowsRepetitionsAndPauses) {
    // 0.5 s of tone, repeated 3 times with 250 ms pauses: 2.25 s in all.
    const auto rec = tone_record("8000", 500, 3, 250);
    const tool::render_plan p = tool::plan_render(tool::read_header(rec), rec.size(), {});
    EXPECT_EQ(p.repetitions, 3u);
    // 500 bytes are 4000 bits, 500 ms at 8000/s. The pause after the last repetition counts too.
    EXPECT_EQ(p.end_ns, 3ull * (500000000 + 250000000));
    const auto out = render_all(rec, false);
    EXPECT_NEAR(double(out.size()) / double(render::sample_rate), 2.25, 0.05);
    // The pauses are quiet, the repetitions are not.
    auto loudness = [&](double from, double to) {
        // Root mean square over a window in seconds. The windows below start 100 ms into each
        // part, so a step at its edge has died away.
        double sum = 0;
        for (size_t i = size_t(from * 48000); i < size_t(to * 48000); ++i) sum += out[i] * out[i];
        return std::sqrt(sum / ((to - from) * 48000));
    };
    EXPECT_GT(loudness(0.1, 0.4), 0.05);
    EXPECT_LT(loudness(0.6, 0.7), 0.01);
    EXPECT_GT(loudness(0.85, 1.15), 0.05);
    EXPECT_LT(loudness(1.35, 1.45), 0.01);

    tool::render_settings once;
    once.once = true;
    // Playing once drops the pause as well as the repetitions, leaving 500 ms.
    EXPECT_EQ(tool::plan_render(tool::read_header(rec), rec.size(), once).end_ns, 500000000u);
    const auto none = tone_record("8000", 500, -2, 250);
    // A negative count plays nothing, while a count of 0 is planned as a single pass.
    EXPECT_EQ(tool::plan_render(tool::read_header(none), none.size(), {}).end_ns, 0u);
    const auto endless = tone_record("8000", 500, 0, 250);
    EXPECT_EQ(tool::plan_render(tool::read_header(endless), endless.size(), {}).repetitions, 1u);
}

TEST(Render, ARateTheRunModuleCannotPlayRendersAtItsSlowestHold) {
    for (const char* rate : {"   500", "     0", "   -50"}) {
        SCOPED_TRACE(rate);
        const auto rec = tone_record(rate, 400, 1, 0);
        const tool::render_plan p = tool::plan_render(tool::read_header(rec), rec.size(), {});
        EXPECT_TRUE(p.speed.slowest);
        // 400 bytes are 3200 bits of 819175 ns each, about 2.62 s, whichever of the three rates
        // the header holds.
        EXPECT_EQ(p.end_ns, 3200ull * 819175);
        const auto out = render_all(rec, true);
        EXPECT_NEAR(static_cast<double>(out.size()) / render::sample_rate, 3200 * 819175e-9, 0.05);
        EXPECT_NEAR(tone_frequency(out, render::sample_rate, 2400) / (1e9 / 819175 / 8), 1.0, 1e-4);
    }
}

TEST(Render, PlaysBitZeroFirstAtItsInstant) {
    // At 2000/s, well after the fade-in: a lone 1 in bit 0 of byte 30 sounds
    // at 120 ms, in bit 7 at 123.5 ms, in bit 0 of byte 31 at 124 ms.
    auto peak_ms = [](size_t byte, uint8_t value) {
        std::vector<uint8_t> rec = tool::make_header("2000", 1, 0, "NM");
        rec.resize(100 + 40 + 3, 0);
        rec[100 + byte] = value;
        const auto out = render_all(rec, true);
        size_t at = 0;
        // The strict comparison keeps the earliest of equal peaks.
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] > out[at]) at = i;
        return double(at) * 1000.0 / render::sample_rate;
    };
    const double first = peak_ms(30, 0x01);
    // Bit 30 * 8 = 240 starts at 240 * 0.5 ms and is held for 0.5 ms, so its middle is at 120.25
    // ms.
    EXPECT_NEAR(first, 120.25, 0.3);
    // A difference of two peaks cancels any constant offset, which allows the tighter tolerance.
    // Playing bit 7 first would turn the sign.
    EXPECT_NEAR(peak_ms(30, 0x80) - first, 3.5, 0.05);
    EXPECT_NEAR(peak_ms(31, 0x01) - first, 4.0, 0.05);
}

}  // namespace
