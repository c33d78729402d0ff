// The noise under the speech: taken down where the pauses hold a noise
// floor, and measured as the noise itself.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "encode.h"
#include "mel_match.h"
#include "noise_clean.h"
#include "pause_gate.h"
#include "recordings.h"
#include "sound_levels.h"

namespace {

using namespace recordings;

// How far under `want` (the clean sound, prepared alike) the rest of `got`
// is within the words' middles, in dB; and the words' level in got against
// want's, the scales taken out.
struct within_words {
    double snr_db, level;
};
within_words compare(const std::vector<float>& got, float got_scale, const std::vector<float>& want, float want_scale,
                     double times) {
    double gw = 0, ww = 0;
    std::vector<std::pair<size_t, size_t>> middles;
    for (int w = 0; w < 3; ++w)
        middles.emplace_back(size_t(times * double(at(0.33 + 0.65 * w))), size_t(times * double(at(0.52 + 0.65 * w))));
    for (auto [a, b] : middles)
        for (size_t i = a; i < b; ++i) gw += double(got[i]) * want[i], ww += double(want[i]) * want[i];
    const double k = gw / ww;
    double rest = 0;
    for (auto [a, b] : middles)
        for (size_t i = a; i < b; ++i) rest += std::pow(got[i] - k * want[i], 2);
    return {10 * std::log10(k * k * ww / rest), k * want_scale / got_scale};
}

TEST(NoiseUnderTheSpeech, WhiteNoiseTwentyDecibelsDownIsTakenDownUnderWordsOfTwoTones) {
    // Three words of 440 and 1300 Hz, where the vowel's formants would be.
    std::vector<float> clean(at(2.2), 0.0f);
    for (int w = 0; w < 3; ++w) {
        const size_t a = at(0.3 + 0.65 * w), n = at(0.25), edge = at(0.02);
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) / rate, env = std::min({1.0, double(i) / double(edge), double(n - i) / double(edge)});
            clean[a + i] = static_cast<float>(0.35 * env * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 1300 * t)));
        }
    }
    double power = 0;
    for (int w = 0; w < 3; ++w)
        for (size_t i = at(0.3 + 0.65 * w); i < at(0.55 + 0.65 * w); ++i) power += double(clean[i]) * clean[i];
    power /= 3.0 * double(at(0.25));
    std::vector<float> noisy = clean;
    add_white(noisy, std::sqrt(power) / 10, 21);

    const tool::prepared_sound want = tool::prepare_recording(clean, rate), got = tool::prepare_recording(noisy, rate);
    ASSERT_EQ(got.spans.size(), 3u);
    // 20 dB in (before the cleaning 20.6 here, with it 30.6); what one bit
    // plays at the words' level is what is left.
    const within_words c = compare(got.x, got.scale, want.x, want.scale, 1);
    EXPECT_GT(c.snr_db, 27);
    // The tones themselves keep their level.
    EXPECT_GT(c.level, 0.9);
    EXPECT_LT(c.level, 1.05);

    // The sound at twice the rate, which the search's objective is taken
    // from, is cleaned alike, whether it comes whole or a piece at a time.
    const std::vector<float> wide_clean = tool::resample(clean, rate, 2 * rate), wide_noisy = tool::resample(noisy, rate, 2 * rate);
    const std::vector<float> w = got.wide(wide_noisy);
    const within_words cw = compare(w, got.scale, want.wide(wide_clean), want.scale, 2);
    EXPECT_GT(cw.snr_db, 27);
    EXPECT_GT(cw.level, 0.9);
    EXPECT_LT(cw.level, 1.05);
    std::vector<float> streamed(w.size() + 10);
    const tool::sound_source from = got.wide(tool::memory_source(wide_noisy));
    size_t had = 0;
    for (size_t got_now = 1; got_now > 0; had += got_now)
        got_now = from(std::span<float>(streamed).subspan(had, std::min<size_t>(777, streamed.size() - had)));
    streamed.resize(had);
    EXPECT_EQ(streamed, w);
}

TEST(NoiseUnderTheSpeech, CleansOnlyWhereThePausesHoldANoiseFloor) {
    // Digital silence between words, as a synthesiser gives, or dither alone:
    // the sound is prepared as before. A floor, however faint, is cleaned;
    // only one near the words decides the pauses again.
    std::mt19937 g(3);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<float> dithered = three_words(0);
    for (float& s : dithered) s += static_cast<float>(std::round(u(g) + u(g)) / 32768);
    std::vector<float> white = three_words(0);
    add_white(white, 0.01, 4);
    const struct {
        const char* what;
        std::vector<float> x;
        bool cleans, near;
    } cases[] = {
        {"digital silence", three_words(0), false, false},
        {"dither", dithered, false, false},
        {"pink 70 dB down", three_words(0.7 * std::pow(10, -70 / 20.0)), true, false},
        {"pink 50 dB down", three_words(0.7 * std::pow(10, -50 / 20.0)), true, false},
        {"pink 30 dB down", three_words(0.7 * std::pow(10, -30 / 20.0)), true, true},
        {"white noise", white, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tool::prepared_sound p = tool::prepare_recording(c.x, rate);
        ASSERT_EQ(p.clean != nullptr, c.cleans);
        if (p.clean) {
            EXPECT_EQ(p.clean->near(), c.near);
        }
        // The spans of a faint floor are those decided before the cleaning.
        if (c.cleans && !c.near) {
            float scale = 1;
            const std::vector<float> level = tool::without_hum(c.x, rate, scale);
            const std::vector<tool::sound_span> first = tool::speech_spans(level, rate);
            ASSERT_EQ(p.spans.size(), first.size());
            for (size_t i = 0; i < first.size(); ++i)
                EXPECT_TRUE(p.spans[i].begin == first[i].begin && p.spans[i].end == first[i].end) << i;
        }
    }
}

TEST(NoiseUnderTheSpeech, TheMeasuredNoiseGivesTheBandEnergiesOfTheNoiseItself) {
    // What the cleaning measured in the pauses, taken into the objective's
    // bands, is what the noise alone holds there at twice the rate: the
    // floor the search compares each band above is the noise's own level.
    for (const bool white : {true, false}) {
        SCOPED_TRACE(white ? "white" : "pink");
        std::vector<float> noise(at(2.2), 0.0f);
        if (white)
            add_white(noise, 0.01, 5);
        else
            add_pink(noise, 0.01, 5);
        std::vector<float> x = three_words(0);
        for (size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
        const tool::prepared_sound p = tool::prepare_recording(x, rate);
        ASSERT_TRUE(p.clean);
        const tool::mel_goal goal = tool::goal_of(tool::method::mel_lifted);
        const tool::mel::frame_layout a = tool::mel::make_layout(rate, goal);
        const std::vector<double> want = tool::mel::noise_bands(a, p.clean->noise(2.0f));
        // The noise alone, at the same level, as the objective measures it.
        std::vector<float> wide = tool::resample(noise, rate, 2 * rate);
        for (float& s : wide) s *= 2.0f;
        const long frames = tool::mel::frame_count(a, noise.size());
        const std::vector<float> bands = tool::mel::sound_bands(a, tool::memory_source(wide), frames, tool::work{});
        // Each band's top, where the resampler's roll-off begins to take it.
        std::vector<double> top(size_t(a.bands), 0.0);
        for (const tool::mel::tap& t : a.sound_taps)
            top[size_t(t.band)] = std::max(top[size_t(t.band)], t.bin * rate / a.nfft);
        for (int b = 0; b < a.bands; ++b) {
            double mean = 0;
            // Frames clear of the fades at either end.
            for (long f = 10; f < frames - 10; ++f) mean += bands[size_t(f) * size_t(a.stride) + size_t(b)];
            mean /= double(frames - 20);
            const double over = 10 * std::log10(want[size_t(b)] / mean);
            // Never above the noise; below it only where the band reaches into the roll-off.
            if (top[size_t(b)] < 0.45 * rate)
                EXPECT_NEAR(over, 0.0, 1) << "band " << b;
            else
                EXPECT_LT(over, 1) << "band " << b;
        }
    }
}

}  // namespace
