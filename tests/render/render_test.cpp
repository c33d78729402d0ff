// The speaker's renderer: where a step lands, how it settles, how a stream
// starts and ends, and that the output depends on the stamps alone.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "speaker_render.h"

namespace {

using render::speaker_renderer;

constexpr double ns_per_sample = 1e9 / render::sample_rate;

struct change {
    uint64_t t_ns;
    bool high;
};

// Renders the changes, handing out samples every `piece_ns` as the emulated
// speaker does at its ticks (0: only at the end).
std::vector<float> render_all(const std::vector<change>& changes, uint64_t end_ns, uint64_t piece_ns = 54925401,
                              render::options opt = {}) {
    speaker_renderer r(opt);
    std::vector<float> out;
    uint64_t next = piece_ns;
    for (const change& c : changes) {
        while (piece_ns && next <= c.t_ns) {
            r.render_until(next, out);
            next += piece_ns;
        }
        r.change(c.t_ns, c.high);
    }
    r.finish(end_ns, out);
    EXPECT_EQ(out.size(), r.samples_out());
    return out;
}

// Where a step lies, in samples: the centroid of the level's differences
// around sample `near`, the DC blocker undone. A band-limited step's
// differences are its impulse smeared over one sample, so their centroid lies
// half a sample past the step.
double step_position(const std::vector<float>& y, size_t near) {
    double sum = 0, moment = 0;
    for (size_t k = near - 24; k <= near + 24; ++k) {
        const double d = static_cast<double>(y[k]) - render::dc_pole * y[k - 1];
        sum += d;
        moment += d * static_cast<double>(k);
    }
    return moment / sum - 0.5;
}

// A square wave of equal halves at `hz`, starting low, for `seconds`.
std::vector<change> square(double hz, double seconds, uint64_t start_ns = 1000000) {
    std::vector<change> c;
    const double half_ns = 1e9 / hz / 2;
    bool high = false;
    for (double t = static_cast<double>(start_ns); t < seconds * 1e9; t += half_ns)
        c.push_back({static_cast<uint64_t>(t), high = !high});
    return c;
}

// Amplitude of the component at `hz` over n samples (a Hann-windowed DFT bin).
double tone_level(const std::vector<float>& y, size_t from, size_t n, double hz) {
    double re = 0, im = 0;
    for (size_t k = 0; k < n; ++k) {
        const double w = 0.5 - 0.5 * cos(2 * M_PI * static_cast<double>(k) / static_cast<double>(n));
        const double ph = 2 * M_PI * hz * static_cast<double>(k) / render::sample_rate;
        re += w * y[from + k] * cos(ph);
        im += w * y[from + k] * sin(ph);
    }
    return hypot(re, im);
}

TEST(SpeakerRender, LengthFollowsTheEndStamp) {
    // Samples 0 .. n-1 lie before the end: n = ceil(t * 48000 / 1e9).
    const struct {
        uint64_t end_ns;
        uint64_t samples;
    } cases[] = {{0, 0}, {1, 1}, {20833, 1}, {20834, 2}, {1000000000, 48000}, {3600000000000ull, 172800000}};
    for (const auto& c : cases) {
        EXPECT_EQ(render::samples_for(c.end_ns), c.samples) << c.end_ns;
        if (c.end_ns <= 1000000000) {
            EXPECT_EQ(render_all({}, c.end_ns).size(), c.samples) << c.end_ns;
        }
    }
}

TEST(SpeakerRender, StepLiesAtItsStampAtEveryFraction) {
    // Steps at fractions of a sample, early in a run and an hour in; the first
    // of each pair on a whole sample.
    const struct {
        uint64_t sample;
        std::vector<double> fractions;
    } cases[] = {{4800, {0.0, 0.1, 0.25, 0.5, 0.75, 0.99}}, {172800000, {0.75}}};
    for (const auto& c : cases) {
        for (double frac : c.fractions) {
            const uint64_t t0 = c.sample * 62500 / 3;  // sample * 1e9 / 48000, exactly
            const uint64_t t1 = static_cast<uint64_t>(static_cast<double>(t0) + (2000 + frac) * ns_per_sample + 0.5);
            const double want = static_cast<double>(t1 - t0) / ns_per_sample;
            speaker_renderer r;
            std::vector<float> out;
            // The silence before, handed out in pieces and dropped.
            uint64_t dropped = 0;
            for (uint64_t at = 54925401; at + 10000000 < t0; at += 54925401) {
                r.render_until(at, out);
                dropped += out.size();
                out.clear();
            }
            r.change(t0, true);
            r.change(t1, false);
            r.finish(t1 + 100000000, out);  // well before the fade at the end
            const size_t at0 = c.sample - dropped;
            EXPECT_NEAR(step_position(out, at0) + static_cast<double>(dropped), static_cast<double>(c.sample), 0.002);
            const double got = step_position(out, at0 + 2000) - step_position(out, at0);
            EXPECT_NEAR(got, want, 0.002) << "sample " << c.sample << " + " << frac;
        }
    }
}

TEST(SpeakerRender, StepOvershootsLittleAndSettlesToRest) {
    const uint64_t t = 100000000;
    const std::vector<float> y = render_all({{t, true}}, 2000000000);
    const size_t at = static_cast<size_t>(t / ns_per_sample);
    float peak = 0;
    for (float v : y) peak = fmaxf(peak, fabsf(v));
    const float level = render::options{}.level;
    EXPECT_GT(peak, level * 0.95f);
    EXPECT_LT(peak, level * 1.2f);
    // Before the step the output is at rest, apart from the step's own lead-in.
    for (size_t k = 0; k + 40 < at; ++k) ASSERT_EQ(y[k], 0.0f) << k;
    // A held level is no sound: it decays, and half a second later is gone.
    const size_t later = at + render::sample_rate / 2;
    for (size_t k = later; k < y.size(); ++k) ASSERT_LT(fabsf(y[k]), 1e-5f) << k;
}

TEST(SpeakerRender, SilenceIsExactlyZero) {
    for (float v : render_all({}, 3000000000)) ASSERT_EQ(v, 0.0f);
    // A square wave leaves no offset behind: its mean over whole periods is 0.
    const std::vector<float> y = render_all(square(1000, 2.0), 2000000000);
    double mean = 0;
    for (size_t k = 48000; k < 96000 - 480; ++k) mean += y[k];
    EXPECT_LT(fabs(mean / 47520), 1e-4);
}

TEST(SpeakerRender, RepeatedLevelsChangeNothing) {
    const std::vector<change> once = {{1000000, true}, {2000000, false}, {3000000, true}};
    const std::vector<change> repeated = {{500000, false}, {1000000, true}, {1500000, true},
                                          {2000000, false}, {2500000, false}, {3000000, true}};
    EXPECT_EQ(render_all(once, 100000000), render_all(repeated, 100000000));
}

TEST(SpeakerRender, OutputDependsOnTheStampsAloneNotOnWhenSamplesAreTaken) {
    const std::vector<change> c = square(1246.625, 1.5, 12345);
    const std::vector<float> ticks = render_all(c, 1500000000);
    EXPECT_EQ(ticks, render_all(c, 1500000000));  // bit for bit, run to run
    EXPECT_EQ(ticks, render_all(c, 1500000000, 0));
    EXPECT_EQ(ticks, render_all(c, 1500000000, 1000));   // pieces far shorter than the step
    EXPECT_EQ(ticks, render_all(c, 1500000000, 333333));  // and not a whole number of samples
}

TEST(SpeakerRender, NoClickWhereTheStreamStartsOrEnds) {
    // The hardest cases: high from the very first instant, and cut off while
    // high right after a change. The first and last samples are at rest and
    // the fades keep every step between samples small.
    const float level = render::options{}.level;
    const struct {
        const char* name;
        std::vector<change> changes;
        uint64_t end_ns;
    } cases[] = {
        {"high from the start", {{0, true}}, 500000000},
        {"ends just after a change", {{100000000, true}, {200000000, false}, {299990000, true}}, 300000000},
        {"ends while a tone plays", square(3000, 0.3), 300000000},
        {"shorter than both fades", {{100000, true}}, 5000000},
    };
    for (const auto& c : cases) {
        const std::vector<float> y = render_all(c.changes, c.end_ns);
        ASSERT_FALSE(y.empty()) << c.name;
        EXPECT_EQ(y.front(), 0.0f) << c.name;
        EXPECT_EQ(y.back(), 0.0f) << c.name;
        // Within a millisecond of either end; a full step inside the stream
        // moves about 0.3 x level in one sample.
        const size_t edge = 48;
        float jump = 0;
        for (size_t k = 1; k < y.size(); ++k)
            if (k < edge || k + edge >= y.size()) jump = fmaxf(jump, fabsf(y[k] - y[k - 1]));
        EXPECT_LT(jump, level * 0.02f) << c.name;
        for (float v : y) ASSERT_TRUE(std::isfinite(v)) << c.name;
    }
}

TEST(SpeakerRender, OutOfOrderStampsAreHeldAtTheLastOne) {
    speaker_renderer r;
    std::vector<float> out;
    r.change(10000000, true);
    r.render_until(20000000, out);
    r.change(5000000, false);  // earlier than what is already out
    r.change(15000000, true);
    r.finish(40000000, out);
    EXPECT_EQ(out.size(), render::samples_for(40000000));
    for (float v : out) ASSERT_TRUE(std::isfinite(v) && fabsf(v) < 1.0f);
}

TEST(SpeakerRender, SmallSpeakerPassesTheMiddleBandOnly) {
    render::options small;
    small.small_speaker = true;
    const render::options flat;
    // The fundamentals of the middle band keep their loudness; the cone cannot
    // move the air at the bottom, nor follow the top.
    const struct {
        double hz;
        double min_db, max_db;
    } cases[] = {{1000, -1.5, 1.5}, {2000, -1.5, 1.5}, {30, -1e9, -20}, {15000, -1e9, -20}};
    for (const auto& c : cases) {
        const std::vector<change> tone = square(c.hz, 1.0, 1000);
        const std::vector<float> a = render_all(tone, 1000000000, 54925401, small);
        const std::vector<float> b = render_all(tone, 1000000000, 54925401, flat);
        const double db = 20 * log10(tone_level(a, 12000, 24000, c.hz) / tone_level(b, 12000, 24000, c.hz));
        EXPECT_GT(db, c.min_db) << c.hz;
        EXPECT_LT(db, c.max_db) << c.hz;
    }
}

}  // namespace
