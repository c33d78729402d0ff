// A recording's pauses and levels: what the encoder plays where the sound
// is far below its speech, and what a quiet, offset or humming recording
// changes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "encode.h"
#include "methods/superseded.h"
#include "mel_match.h"
#include "pause_gate.h"
#include "recordings.h"
#include "sound_levels.h"

namespace {

using namespace recordings;

TEST(PauseGate, DitheredSilenceStaysSilent) {
    // +-1 LSB of triangular dither, what a 16-bit writer adds to silence: one
    // bit used to play it as a full-level tone.
    std::mt19937 g(3);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<float> x(at(2.0));
    for (float& s : x) s = static_cast<float>(std::round(u(g) + u(g)) / 32768);
    for (const bench::method m : {bench::method::mel_lifted, bench::method::shaped, bench::method::emph2f, bench::method::clip}) {
        SCOPED_TRACE(int(m));
        const auto bits = bench::one_bit(x, m, rate, wide_of(x), {}, recording);
        EXPECT_EQ(changes(bits, 0, bits.size()), 0u);
        EXPECT_GT(changes(bench::one_bit(x, m, rate, wide_of(x)), 0, bits.size()), x.size() / 10);
    }
}

TEST(PauseGate, APinkFloorFiftyDecibelsDownIsHeldInThePausesOnAnyNumberOfThreads) {
    const std::vector<float> x = three_words(0.7 * std::pow(10, -50 / 20.0));
    const auto bits = bench::one_bit(x, bench::method::mel_lifted, rate, wide_of(x), tool::work{1, nullptr}, recording);
    // The pauses from 100 ms after a word to 50 ms before the next, and the
    // lead-in and the end.
    const double pauses[][2] = {{0, 0.25}, {0.65, 0.9}, {1.3, 1.55}, {1.95, 2.2}};
    for (const auto& p : pauses) {
        SCOPED_TRACE(p[0]);
        EXPECT_EQ(changes(bits, at(p[0]), at(p[1])), 0u);
    }
    for (int w = 0; w < 3; ++w) EXPECT_GT(changes(bits, at(0.3 + 0.65 * w), at(0.55 + 0.65 * w)), at(0.25) / 5);
    for (unsigned jobs : {2u, 5u})
        EXPECT_EQ(bench::one_bit(x, bench::method::mel_lifted, rate, wide_of(x), tool::work{jobs, nullptr}, recording), bits);
}

TEST(PauseGate, AWordsWeakOnsetAfterAPauseIsPlayed) {
    // 100 ms of hiss 30 dB under the vowel that follows it, after 500 ms of
    // a pink floor 50 dB down: the hiss is longer than the gate opens ahead
    // of a loud frame, so only a decision that follows the onset keeps it.
    std::vector<float> x(at(1.2), 0.0f);
    add_hiss(x, 0.5, 0.1, 0.7 * std::pow(10, -30 / 20.0) / 2, 11);
    add_vowel(x, 0.6, 0.3, 0.7);
    add_pink(x, 0.7 * std::pow(10, -50 / 20.0), 5);
    const auto bits = bench::one_bit(x, bench::method::mel_lifted, rate, wide_of(x), {}, recording);
    EXPECT_EQ(changes(bits, 0, at(0.45)), 0u);
    for (double t = 0.51; t < 0.6; t += 0.01) {
        SCOPED_TRACE(t);
        EXPECT_GT(changes(bits, at(t), at(t + 0.01)), at(0.01) / 5);
    }
    EXPECT_EQ(changes(bits, at(1.0), at(1.2)), 0u);
}

TEST(PauseGate, SpansFollowTheSoundNotItsLevelOffsetOrHum) {
    const std::vector<float> x = three_words(0.7 * std::pow(10, -60 / 20.0));
    auto spans_of = [](const std::vector<float>& s) { return tool::prepare_recording(s, rate).spans; };
    const auto want = spans_of(x);
    ASSERT_EQ(want.size(), 3u);
    for (int w = 0; w < 3; ++w) {
        // Open from just before each word to just after it.
        EXPECT_LE(want[w].begin, at(0.3 + 0.65 * w));
        EXPECT_GE(want[w].begin, at(0.3 + 0.65 * w - 0.06));
        EXPECT_GE(want[w].end, at(0.55 + 0.65 * w));
        EXPECT_LE(want[w].end, at(0.55 + 0.65 * w + 0.1));
    }
    std::vector<float> quiet = x, offset = x, hum = x;
    for (float& s : quiet) s *= 0.0316f;
    for (float& s : offset) s += 0.1f;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        hum[i] += static_cast<float>(0.018 * std::sin(2 * M_PI * 50 * t) + 0.009 * std::sin(2 * M_PI * 100 * t) +
                                     0.0045 * std::sin(2 * M_PI * 150 * t + 1));
    }
    for (const auto* s : {&quiet, &offset, &hum}) {
        const auto got = spans_of(*s);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            // Within a frame.
            EXPECT_NEAR(double(got[k].begin), double(want[k].begin), rate * 0.01);
            EXPECT_NEAR(double(got[k].end), double(want[k].end), rate * 0.01);
        }
    }
}

TEST(PauseGate, SoundsWithoutAPauseOrWithoutSpeech) {
    // No pause and no noise: all of it plays but the faded ends.
    std::vector<float> tone(at(1.0));
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * double(i) / rate));
    auto spans = tool::speech_spans(tone, rate);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].begin, 0u);
    EXPECT_EQ(spans[0].end, tone.size());
    // Steady noise alone has no pause to hold either, unless it is as faint
    // as dither.
    for (double peak : {0.5, 1e-3, 1e-4}) {
        std::vector<float> noise(at(1.0), 0.0f);
        add_pink(noise, peak, 9);
        spans = tool::speech_spans(noise, rate);
        SCOPED_TRACE(peak);
        ASSERT_EQ(spans.size(), peak > 1e-4 ? 1u : 0u);
        if (!spans.empty()) {
            EXPECT_EQ(spans[0].end - spans[0].begin, noise.size());
        }
    }
    EXPECT_TRUE(tool::speech_spans(std::vector<float>(1000, 0.0f), rate).empty());
    EXPECT_TRUE(tool::speech_spans({}, rate).empty());
    // A sample that is not a number leaves the sound as it came.
    std::vector<float> bad = tone;
    bad[10] = NAN;
    const tool::prepared_sound p = tool::prepare_recording(bad, rate);
    EXPECT_TRUE(p.as_is);
    EXPECT_EQ(p.x.size(), bad.size());
    EXPECT_TRUE(std::isnan(p.x[10]));
}

}  // namespace
