// A recording's pauses and levels: what the encoder plays where the sound
// is far below its speech, and what a quiet, offset or humming recording
// changes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "encode.h"
#include "mel_match.h"
#include "noise_clean.h"
#include "pause_gate.h"
#include "resample.h"
#include "sound_levels.h"

namespace {

constexpr double rate = 11025;
constexpr tool::preparation recording = tool::preparation::recording;
// The sound at twice the rate, as the tool gives it to mel.
std::vector<float> wide_of(const std::vector<float>& x) { return tool::resample(x, rate, 2 * rate); }

size_t at(double seconds) { return static_cast<size_t>(seconds * rate); }

// A vowel: harmonics of 120 Hz under three formants, rising and falling
// over 20 ms.
void add_vowel(std::vector<float>& x, double from, double seconds, double peak) {
    const size_t a = at(from), n = at(seconds), edge = at(0.02);
    for (size_t i = 0; i < n && a + i < x.size(); ++i) {
        const double t = double(i) / rate;
        double v = 0;
        for (int h = 1; h * 120 < 5000; ++h) {
            double g = 0;
            for (double f : {700.0, 1200.0, 2600.0}) g += 1 / (1 + std::pow((h * 120 - f) / 150, 2));
            v += g * std::sin(2 * M_PI * 120 * h * t);
        }
        const double env = std::min({1.0, double(i) / double(edge), double(n - i) / double(edge)});
        x[a + i] += static_cast<float>(peak * env * v / 3);
    }
}

// Noise with its power falling 3 dB an octave, peak about `peak`.
void add_pink(std::vector<float>& x, double peak, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    double b0 = 0, b1 = 0, b2 = 0;
    for (float& s : x) {
        const double w = u(g);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        s += static_cast<float>(peak * (b0 + b1 + b2 + w * 0.1848) / 4);
    }
}

// White noise between 3 and 5 kHz, as of an s or an f.
void add_hiss(std::vector<float>& x, double from, double seconds, double rms, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> u(0, 1);
    tool::biquad_filter h1 = tool::butterworth_highpass(3000, rate), h2 = h1;
    tool::biquad_filter l1 = tool::butterworth_lowpass(5000, rate), l2 = l1;
    for (size_t i = at(from); i < at(from + seconds) && i < x.size(); ++i)
        x[i] += static_cast<float>(2.4 * rms * l2.step(l1.step(h2.step(h1.step(u(g))))));
}

void add_white(std::vector<float>& x, double rms, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> u(0, rms);
    for (float& s : x) s += static_cast<float>(u(g));
}

size_t changes(const std::vector<uint8_t>& bits, size_t from, size_t to) {
    size_t c = 0;
    for (size_t i = from + 1; i < to && i < bits.size(); ++i) c += bits[i] != bits[i - 1];
    return c;
}

// Three vowels with 400 ms pauses, the first after 300 ms.
std::vector<float> three_words(double noise_peak) {
    std::vector<float> x(at(2.2), 0.0f);
    for (int w = 0; w < 3; ++w) add_vowel(x, 0.3 + 0.65 * w, 0.25, 0.7);
    if (noise_peak > 0) add_pink(x, noise_peak, 7);
    return x;
}

TEST(PauseGate, DitheredSilenceStaysSilent) {
    // +-1 LSB of triangular dither, what a 16-bit writer adds to silence: one
    // bit used to play it as a full-level tone.
    std::mt19937 g(3);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<float> x(at(2.0));
    for (float& s : x) s = static_cast<float>(std::round(u(g) + u(g)) / 32768);
    for (const tool::method m : {tool::method::mel_lifted, tool::method::shaped, tool::method::emph2f, tool::method::clip}) {
        SCOPED_TRACE(int(m));
        const auto bits = tool::one_bit(x, m, rate, wide_of(x), {}, recording);
        EXPECT_EQ(changes(bits, 0, bits.size()), 0u);
        EXPECT_GT(changes(tool::one_bit(x, m, rate, wide_of(x)), 0, bits.size()), x.size() / 10);
    }
}

TEST(PauseGate, APinkFloorFiftyDecibelsDownIsHeldInThePausesOnAnyNumberOfThreads) {
    const std::vector<float> x = three_words(0.7 * std::pow(10, -50 / 20.0));
    const auto bits = tool::one_bit(x, tool::method::mel_lifted, rate, wide_of(x), tool::work{1, nullptr}, recording);
    // The pauses from 100 ms after a word to 50 ms before the next, and the
    // lead-in and the end.
    const double pauses[][2] = {{0, 0.25}, {0.65, 0.9}, {1.3, 1.55}, {1.95, 2.2}};
    for (const auto& p : pauses) {
        SCOPED_TRACE(p[0]);
        EXPECT_EQ(changes(bits, at(p[0]), at(p[1])), 0u);
    }
    for (int w = 0; w < 3; ++w) EXPECT_GT(changes(bits, at(0.3 + 0.65 * w), at(0.55 + 0.65 * w)), at(0.25) / 5);
    for (unsigned jobs : {2u, 5u})
        EXPECT_EQ(tool::one_bit(x, tool::method::mel_lifted, rate, wide_of(x), tool::work{jobs, nullptr}, recording), bits);
}

TEST(PauseGate, AWordsWeakOnsetAfterAPauseIsPlayed) {
    // 100 ms of hiss 30 dB under the vowel that follows it, after 500 ms of
    // a pink floor 50 dB down: the hiss is longer than the gate opens ahead
    // of a loud frame, so only a decision that follows the onset keeps it.
    std::vector<float> x(at(1.2), 0.0f);
    add_hiss(x, 0.5, 0.1, 0.7 * std::pow(10, -30 / 20.0) / 2, 11);
    add_vowel(x, 0.6, 0.3, 0.7);
    add_pink(x, 0.7 * std::pow(10, -50 / 20.0), 5);
    const auto bits = tool::one_bit(x, tool::method::mel_lifted, rate, wide_of(x), {}, recording);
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
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * i / rate));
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
