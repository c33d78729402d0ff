// The encoder's methods: what each keeps of a tone, a vowel and silence,
// and the same bits on any number of threads and at every effort.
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

#include "encode.h"
#include "methods/superseded.h"
#include "mel_match.h"
#include "mel_search.h"
#include "parallel.h"
#include "progress_count.h"
#include "record_sounds.h"
#include "resample.h"

namespace {

TEST(Encode, EveryMethodFollowsAToneAndAllButSigmaDeltaKeepSilenceStill) {
    // 500 Hz at 8000/s, with digital silence on both sides.
    std::vector<float> x(8000, 0.0f);
    for (size_t i = 2000; i < 6000; ++i) x[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 500 * double(i) / 8000.0));
    for (const auto& m : bench::methods()) {
        SCOPED_TRACE(m.name);
        // Single moves: runs, the default at this rate, may set a pulse just
        // before the tone where the sound is not held (mel, melmean).
        const auto bits = bench::one_bit(x, m.m, 8000, tool::resample(x, 8000, 16000), {}, tool::preparation::none, 2);
        ASSERT_EQ(bits.size(), x.size());
        int ones = 0;
        for (size_t i = 2000; i < 6000; ++i) ones += bits[i];
        EXPECT_NEAR(ones / 4000.0, 0.5, 0.1);  // about half high while the tone plays
        // Sigma-delta's idle tone plays on through silence. The others: one
        // rise per period, and no change in the silence; mellift adds a few
        // level changes for the finer shape of the spectrum (8 here).
        if (m.m == bench::method::sigma_delta1 || m.m == bench::method::sigma_delta2) continue;
        int rises = 0;
        for (size_t i = 2001; i < 6000; ++i) rises += bits[i] && !bits[i - 1];
        EXPECT_NEAR(rises, 250, m.m == bench::method::mel_lifted ? 12 : 2);
        for (size_t i = 6100; i < 8000; ++i) ASSERT_EQ(bits[i], bits[6100]) << i;
        for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(bits[i], 0) << i;
    }
}

TEST(Encode, FixedCornerEmphasisMatchesEmph2At9973AndKeepsItsCornerInHz) {
    // Records made at 9973/s before the corner was fixed come out the same.
    std::vector<float> x(4000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2 * M_PI * 300 * double(i) / 9973.0) + 0.3 * std::sin(2 * M_PI * 2100 * double(i) / 9973.0));
    EXPECT_EQ(bench::one_bit(x, bench::method::emph2f, 9973), bench::one_bit(x, bench::method::emph2, 9973));
    EXPECT_FLOAT_EQ(tool::fixed_corner_leak(9973), 0.8f);
    // The same gain at the same frequency in Hz, whatever the rate.
    auto gain = [](double hz, double rate) {
        const double a = tool::fixed_corner_leak(rate), w = 2 * M_PI * hz / rate;
        return std::hypot(1 - a * std::cos(w), a * std::sin(w));
    };
    for (double rate : {8000.0, 11025.0, 22050.0, 44100.0}) {
        SCOPED_TRACE(rate);
        EXPECT_GT(tool::fixed_corner_leak(rate), 0.0f);
        EXPECT_LT(tool::fixed_corner_leak(rate), 1.0f);
        EXPECT_NEAR(gain(100, rate) / gain(1000, rate), gain(100, 9973) / gain(1000, 9973), 0.02);
    }
    // A 22050/s record is not the fixed-leak one.
    std::vector<float> y(8000);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<float>(std::sin(2 * M_PI * 200 * double(i) / 22050.0) + 0.2 * std::sin(2 * M_PI * 3000 * double(i) / 22050.0));
    EXPECT_NE(bench::one_bit(y, bench::method::emph2f, 22050), bench::one_bit(y, bench::method::emph2, 22050));
    // A corner in Hz needs a rate.
    EXPECT_THROW(bench::one_bit(y, bench::method::emph2f, 0), std::invalid_argument);
}

TEST(Encode, ShapedFollowsTheLowBandOfAManyToneSoundBetterThanTheSign) {
    // Thirty tones falling in level with frequency, as speech does, at
    // 11025/s: below 0.2 x rate, where the search keeps its error low, the
    // bits follow the emphasised sound more closely than its sign does.
    const double rate = 11025;
    const size_t n = 8192, from = 1024, to = 7168;
    std::vector<float> x(n, 0.0f);
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
    for (int k = 0; k < 30; ++k) {
        const double hz = 150 + 3500 * next(), amp = 300 / hz * (0.5 + next()), ph = 2 * M_PI * next();
        for (size_t i = 0; i < n; ++i) x[i] += static_cast<float>(amp * std::sin(2 * M_PI * hz * double(i) / rate + ph));
    }
    const double a = tool::fixed_corner_leak(rate);
    std::vector<double> e(n, 0);
    for (size_t i = 2; i < n; ++i) e[i] = x[i] - 2 * a * x[i - 1] + a * a * x[i - 2];
    // Coherence in the band: |sum B X*| / sqrt(sum |B|^2 sum |X|^2) over its bins.
    auto coherence = [&](const std::vector<uint8_t>& bits) {
        std::complex<double> cross = 0;
        double pb = 0, px = 0;
        const size_t len = to - from;
        for (size_t f = 1; double(f) < 0.2 * double(len); ++f) {
            std::complex<double> b = 0, y = 0;
            for (size_t i = from; i < to; ++i) {
                const std::complex<double> w = std::polar(1.0, -2 * M_PI * static_cast<double>(f * (i - from)) / len);
                b += (bits[i] ? 1.0 : -1.0) * w;
                y += e[i] * w;
            }
            cross += b * std::conj(y);
            pb += std::norm(b);
            px += std::norm(y);
        }
        return std::abs(cross) / std::sqrt(pb * px);
    };
    const double sign_c = coherence(bench::one_bit(x, bench::method::emph2f, rate));
    const double shaped_c = coherence(bench::one_bit(x, bench::method::shaped, rate));
    EXPECT_GT(shaped_c, sign_c);
}

TEST(Encode, ShapedKeepsSilenceStill) {
    std::vector<float> x(8000, 0.0f);
    for (size_t i = 2000; i < 6000; ++i) x[i] = static_cast<float>(std::sin(2 * M_PI * 700 * double(i) / 11025.0));
    const auto bits = bench::one_bit(x, bench::method::shaped, 11025);
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(bits[i], 0) << i;
    for (size_t i = 6100; i < x.size(); ++i) ASSERT_EQ(bits[i], bits[6100]) << i;
}

// A vowel on 125 Hz with formants at 700, 1200 and 2600 Hz, and a hiss
// band at 5.5-6.5 kHz that only a sound at twice 9973/s can carry.
double vowel(double t, bool hiss) {
    double v = 0;
    for (int h = 1; h * 125.0 < 7000; ++h) {
        const double f = h * 125.0;
        double amp = 0;
        for (const double formant : {700.0, 1200.0, 2600.0}) amp += 1 / (1 + std::pow((f - formant) / 120, 2));
        if (hiss && f > 5500 && f < 6500) amp += 0.3;
        if (!hiss && f >= 4900) break;
        v += 0.05 * amp * std::sin(2 * M_PI * f * t + h * h * 0.7);
    }
    return v;
}

// Log mel band energies of 25.6 ms frames, as a recogniser sees 16000/s
// sound: 40 bands from 133 to 6855 Hz.
std::vector<std::vector<double>> mel_frames(const std::vector<float>& s, double rate, size_t from, size_t to) {
    auto mel = [](double f) { return 2595 * std::log10(1 + f / 700); };
    const size_t win = static_cast<size_t>(0.0256 * rate), hop = win / 2;
    const double step = 8;  // Hz between the DFT's points
    std::vector<double> window(win);
    for (size_t m = 0; m < win; ++m) window[m] = 0.54 - 0.46 * std::cos(2 * M_PI * double(m) / double(win - 1));
    std::vector<std::vector<double>> out;
    for (size_t at = from; at + win <= to; at += hop) {
        std::vector<double> bands(40, 1e-12);
        for (double f = 136; f < 6850; f += step) {
            std::complex<double> acc = 0, turn = 1;
            const std::complex<double> by = std::polar(1.0, -2 * M_PI * f / rate);
            for (size_t m = 0; m < win; ++m, turn *= by) acc += window[m] * s[at + m] * turn;
            const double pos = (mel(f) - mel(133.33)) / ((mel(6855.5) - mel(133.33)) / 41);
            const int b = static_cast<int>(pos);
            const double frac = pos - b;
            if (b >= 1 && b <= 40) bands[b - 1] += (1 - frac) * std::norm(acc);
            if (b >= 0 && b < 40) bands[b] += frac * std::norm(acc);
        }
        for (double& v : bands) v = std::log(v);
        out.push_back(bands);
    }
    return out;
}

TEST(Encode, MelFollowsTheSpectrumOfAVowelAndItsImagesBetterThanShaped) {
    // The rendered sound, read from 133 Hz to 6855 Hz: the shape of its
    // spectrum (the log band energies less their mean) against the vowel's.
    const double rate = 9973;
    const size_t n = 9973;
    std::vector<float> x(n, 0.0f), wide(2 * n, 0.0f);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(vowel(double(i) / rate, false));
    for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(vowel(double(i) / (2 * rate), true));
    std::vector<float> truth(48000);
    for (size_t i = 0; i < truth.size(); ++i) truth[i] = static_cast<float>(vowel(double(i) / 48000.0, true));
    const auto want = mel_frames(truth, 48000, 12000, 36000);
    auto render_with = [&](bench::method m, std::span<const float> w) {
        return render_all(tool::make_record(tool::make_header("9973", 1, 0, "NM"), bench::one_bit(x, m, rate, w)), true);
    };
    auto distance = [&](bench::method m) {
        const auto got = mel_frames(render_with(m, wide), 48000, 12000, 36000);
        double sum = 0;
        for (size_t f = 0; f < got.size(); ++f) {
            double mean = 0;
            for (int b = 0; b < 40; ++b) mean += (got[f][b] - want[f][b]) / 40;
            for (int b = 0; b < 40; ++b) sum += std::pow(got[f][b] - want[f][b] - mean, 2);
        }
        return std::sqrt(sum / (40.0 * double(got.size())));
    };
    const double mel = distance(bench::method::mel), shaped = distance(bench::method::shaped);
    EXPECT_LT(mel, 0.85 * shaped) << "mel " << mel << ", shaped " << shaped;

    // Above the half rate only the images sound: the hiss band stands out
    // there in the rendering (in nepers of energy, against the two bands
    // below it), by more than in shaped's, which has no notion of images.
    auto hiss_lift = [&](bench::method m) {
        const auto got = mel_frames(render_with(m, wide), 48000, 12000, 36000);
        double in = 0, out = 0;
        for (const auto& f : got) {
            for (int b : {37, 38}) in += f[b];
            for (int b : {35, 36}) out += f[b];
        }
        return (in - out) / (2.0 * double(got.size()));
    };
    const double mel_lift = hiss_lift(bench::method::mel), shaped_lift = hiss_lift(bench::method::shaped);
    EXPECT_GT(mel_lift, shaped_lift + 0.7) << "mel " << mel_lift << ", shaped " << shaped_lift;
}

// Vowels at a woman's pitch, 220 Hz, by turns a quarter second each: "ah"
// (formants 850, 1220, 2810 Hz) and "ee" (310, 2790, 3310 Hz).
double two_vowels(double t) {
    const bool ah = static_cast<int>(t / 0.25) % 2 == 0;
    const double at[2][3] = {{310, 2790, 3310}, {850, 1220, 2810}};
    double v = 0;
    for (int h = 1; h * 220.0 < 5000; ++h) {
        const double f = h * 220.0;
        double amp = 0;
        for (const double formant : at[ah]) amp += 1 / (1 + std::pow((f - formant) / 100, 2));
        v += 0.05 * amp * std::sin(2 * M_PI * f * t + h * h * 0.7);
    }
    return v;
}

// How far the log mel bands of the two vowels encoded with m at `rate`
// and rendered are from the sound's, frame by frame, less each band's mean
// over the sound, as a recogniser takes it away.
// The objectives compared under one search, single moves.
std::vector<std::vector<double>> vowel_band_errors(double rate, bench::method m) {
    const size_t n = static_cast<size_t>(rate);
    std::vector<float> x(n), wide(2 * n), truth(48000);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(two_vowels(double(i) / rate));
    for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(two_vowels(double(i) / (2 * rate)));
    for (size_t i = 0; i < truth.size(); ++i) truth[i] = static_cast<float>(two_vowels(double(i) / 48000.0));
    const auto want = mel_frames(truth, 48000, 2400, 45600);
    const std::string r = std::to_string(static_cast<int>(rate));
    auto got = mel_frames(
        render_all(tool::make_record(tool::make_header(r, 1, 0, "NM"),
                                    bench::one_bit(x, m, rate, wide, {}, tool::preparation::none, 2)),
                   true),
        48000,
        2400, 45600);
    std::vector<double> mean(40, 0.0);
    for (size_t f = 0; f < got.size(); ++f)
        for (int b = 0; b < 40; ++b) mean[b] += (got[f][b] - want[f][b]) / double(got.size());
    for (size_t f = 0; f < got.size(); ++f)
        for (int b = 0; b < 40; ++b) got[f][b] -= want[f][b] + mean[b];
    return got;
}

TEST(Encode, MelmeanKeepsHowTheSpectrumMovesWhereMelChasesTheTilt) {
    // A recogniser takes each band's mean over the sound away: what is left
    // is how each band moves from frame to frame, here from one vowel to the
    // other. One bit cannot make speech's tilt, and mel spends its search on
    // it; melmean leaves each band's mean free and follows the moves.
    for (const double rate : {11025.0, 22050.0}) {
        SCOPED_TRACE(rate);
        auto distance = [&](bench::method m) {
            const auto e = vowel_band_errors(rate, m);
            double sum = 0;
            for (const auto& f : e)
                for (double v : f) sum += v * v;
            return std::sqrt(sum / (40.0 * double(e.size())));
        };
        const double mel = distance(bench::method::mel), means = distance(bench::method::mel_means);
        EXPECT_LT(means, 0.9 * mel) << "melmean " << means << ", mel " << mel;
    }
}

TEST(Encode, MelliftKeepsTheFinerShapeOfTheSpectrum) {
    // A recogniser lifts its cepstra, 1 + 11 sin(pi c / 22), so that the
    // higher ones, the finer shape of the spectrum, count as much as the
    // coarse tilt: they differ less from sound to sound. mellift weighs them
    // so; melmean, all alike, leaves them further from the sound's (38.2
    // against 40.8 at 11025/s; mellift's own 25 bands without the lift,
    // 45.2).
    auto distance = [](bench::method m) {  // over the lifted cepstra 1 .. 12
        const auto e = vowel_band_errors(11025, m);
        double sum = 0;
        for (const auto& f : e)
            for (int c = 1; c < 13; ++c) {
                double v = 0;
                for (int b = 0; b < 40; ++b) v += f[b] * std::cos(M_PI * c * (b + 0.5) / 40);
                sum += std::pow((1 + 11 * std::sin(M_PI * c / 22)) * v, 2);
            }
        return std::sqrt(sum / (12.0 * double(e.size())));
    };
    const double means = distance(bench::method::mel_means), lifted = distance(bench::method::mel_lifted);
    EXPECT_LT(lifted, 0.97 * means) << "mellift " << lifted << ", melmean " << means;
}

TEST(Encode, MelRefinesALongSoundThroughout) {
    // 70 s at 2000/s, longer than the frames the search holds at once: every
    // second of it has bits that mel changed, the frames' second time round
    // in the ring among them.
    const double rate = 2000;
    const size_t n = 140000;
    auto sound = [](double t) {
        return (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) *
               (std::sin(2 * M_PI * 210 * t) + 0.5 * std::sin(2 * M_PI * 470 * t) + 0.2 * std::sin(2 * M_PI * 730 * t));
    };
    std::vector<float> x(n), wide(2 * n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(sound(double(i) / rate));
    for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(sound(double(i) / (2 * rate)));
    const auto mel = bench::one_bit(x, bench::method::mel, rate, wide, {}, tool::preparation::none, 2);
    const auto shaped = bench::one_bit(x, bench::method::shaped, rate);
    ASSERT_EQ(mel.size(), n);
    for (size_t second = 0; second < n / 2000; ++second) {
        int changed = 0;
        for (size_t i = second * 2000; i < (second + 1) * 2000; ++i) changed += mel[i] != shaped[i];
        EXPECT_GT(changed, 0) << "second " << second;
    }
}

// A gliding tone with a partial, swelling at `swell` Hz, for `sounding` of n
// samples, then silence; and the same at twice the rate.
struct sound_pair {
    std::vector<float> x, wide;
};
sound_pair sound_then_silence(double rate, size_t n, size_t sounding, double swell, double glide_hz, double glide_depth,
                              double partial, double partial_hz) {
    sound_pair s{std::vector<float>(n, 0.0f), std::vector<float>(2 * n, 0.0f)};
    auto sound = [&](double t) {
        return (0.5 + 0.5 * std::sin(2 * M_PI * swell * t)) *
               (std::sin(2 * M_PI * (glide_hz + glide_depth * std::sin(t)) * t) +
                partial * std::sin(2 * M_PI * partial_hz * t));
    };
    for (size_t i = 0; i < sounding; ++i) s.x[i] = static_cast<float>(sound(double(i) / rate));
    for (size_t i = 0; i < 2 * sounding; ++i) s.wide[i] = static_cast<float>(sound(double(i) / (2 * rate)));
    return s;
}

TEST(Encode, MelsMethodsGiveTheSameBitsAndCountEveryUnitOnAnyNumberOfThreads) {
    // 75 s at 2000/s, longer than the frames the search holds at once: a
    // sound, then silence, where the first pass finds nothing to flip while
    // the passes after it are still in the sound.
    const double rate = 2000;
    const auto [x, wide] = sound_then_silence(rate, 150000, 60000, 1.7, 180, 40, 0.4, 530);
    // Six threads give each of effort 2's passes its own; fewer step several
    // passes together (the other efforts: the test after the next).
    for (const bench::method m : {bench::method::mel, bench::method::mel_means, bench::method::mel_lifted}) {
        const auto one = bench::one_bit(x, m, rate, wide, tool::work{6, nullptr}, tool::preparation::none, 2);
        ASSERT_NE(one, bench::one_bit(x, bench::method::shaped, rate));
        // Passes sharing a thread; one spare thread, which makes the frames; more threads than passes.
        for (unsigned jobs : {1u, 2u, 4u, 7u, 16u}) {
            SCOPED_TRACE(std::to_string(int(m)) + " on " + std::to_string(jobs));
            tool::progress meter;
            EXPECT_EQ(bench::one_bit(x, m, rate, wide, tool::work{jobs, &meter}, tool::preparation::none, 2), one);
            EXPECT_DOUBLE_EQ(meter.fraction(), 1.0);  // every unit planned is counted
        }
    }
}

TEST(Encode, RunMovesLeaveTheMinimumWhereSingleMovesStop) {
    // Half a second of the two vowels at 11025/s, refined with single moves
    // until a whole search of them changes nothing: from there, each effort
    // with run moves still finds bits of strictly lower cost.
    const double rate = 11025;
    const size_t n = 5512;
    std::vector<float> x(n), wide(2 * n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(two_vowels(double(i) / rate));
    for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(two_vowels(double(i) / (2 * rate)));
    const tool::mel_goal goal;  // a target that does not depend on the starting bits
    const std::vector<uint8_t> start = bench::one_bit(x, bench::method::shaped, rate);
    auto cost = [&](const std::vector<uint8_t>& bits) { return tool::mel_cost(wide, rate, start, bits, goal); };
    std::vector<uint8_t> stuck = start;
    for (int round = 0;; ++round) {
        ASSERT_LT(round, 30) << "single moves still finding moves";
        std::vector<uint8_t> again = tool::mel_match(wide, rate, stuck, 2, goal);
        if (again == stuck) break;
        EXPECT_LT(cost(again), cost(stuck));
        stuck = std::move(again);
    }
    ASSERT_LT(cost(stuck), cost(start));
    for (int effort = 3; effort <= tool::most_effort; ++effort) {
        SCOPED_TRACE(effort);
        const std::vector<uint8_t> further = tool::mel_match(wide, rate, stuck, effort, goal);
        EXPECT_LT(cost(further), cost(stuck));
    }
}

TEST(Encode, EveryEffortGivesTheSameBitsAndCountsEveryUnitOnAnyNumberOfThreads) {
    // 30 s at 2000/s, longer than the frames the search holds at once, with
    // silence after the sound: runs wider than a hop, tries that reach into
    // the next frames, on one thread, passes sharing threads, and one each.
    const double rate = 2000;
    const auto [x, wide] = sound_then_silence(rate, 60000, 40000, 1.3, 200, 50, 0.5, 610);
    std::vector<uint8_t> before;
    for (int effort = tool::least_effort; effort <= tool::most_effort; ++effort) {
        const auto one = bench::one_bit(x, bench::method::mel_lifted, rate, wide, tool::work{1, nullptr}, tool::preparation::none, effort);
        EXPECT_NE(one, before) << "effort " << effort << " the same as the one below";
        for (unsigned jobs : {3u, 15u}) {
            SCOPED_TRACE("effort " + std::to_string(effort) + " on " + std::to_string(jobs));
            tool::progress meter;
            EXPECT_EQ(bench::one_bit(x, bench::method::mel_lifted, rate, wide, tool::work{jobs, &meter}, tool::preparation::none, effort), one);
            EXPECT_DOUBLE_EQ(meter.fraction(), 1.0);
        }
        before = one;
    }
}

// Passes of ring_search's tries over every bit, one after the other, until
// one changes nothing or `most` have run; how many changed something.
int search_until_still(const tool::mel::frame_layout& a, const tool::mel::target& t, std::vector<uint8_t>& bits,
                       std::span<const uint8_t> held, long count, long hold, int most) {
    for (int pass = 0; pass < most; ++pass) {
        tool::mel::ring_search s(a, t, bits, held, count, 1, hold);
        tool::mel::ring_search::room r(s);
        for (long f = 0; f < count; ++f) s.make_frame(r, f);
        const std::vector<uint8_t> before = bits;
        for (long i = 0; i < std::min(long(bits.size()), (count - 1) * a.hop + a.win); ++i) s.try_bit(r, i);
        if (bits == before) return pass;
    }
    return most;
}

TEST(Encode, HeldStretchesGoFurtherThanSingleMovesWhereTheSoundIsFaint) {
    // A vowel, then the same 40 dB down. The first guess plays the faint
    // part as loud as the vowel; single flips and moved level changes stop
    // with it still playing, since each step towards stillness costs. Held
    // stretches go on from there: a lower cost, every move kept lowering
    // it, and the faint part mostly still.
    const double rate = 8000;
    const size_t n = 8000;
    const auto level = [](double t) { return t < 0.4 ? 1.0 : t < 0.9 ? 0.01 : 0.0; };
    std::vector<float> x(n), wide(2 * n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(level(double(i) / rate) * vowel(double(i) / rate, false));
    for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(level(double(i) / (2 * rate)) * vowel(double(i) / (2 * rate), false));
    const tool::mel_goal goal = bench::goal_of(bench::method::mel_lifted);
    const std::vector<uint8_t> start = bench::one_bit(x, bench::method::shaped, rate);
    const tool::mel::frame_layout a = tool::mel::make_layout(rate, goal);
    const long count = tool::mel::frame_count(a, n);
    tool::mel::target t;
    ASSERT_TRUE(tool::mel::make_target(a, tool::mel::sound_bands(a, tool::memory_source(wide), count, tool::work{}),
                                       goal, start, [] {}, 1, t));
    const auto cost = [&](const std::vector<uint8_t>& b) { return tool::mel_cost(wide, rate, start, b, goal); };
    const auto changes_in = [](const std::vector<uint8_t>& b, size_t from, size_t to) {
        size_t c = 0;
        for (size_t i = from + 1; i < to; ++i) c += b[i] != b[i - 1];
        return c;
    };
    const size_t faint0 = size_t(0.45 * rate), faint1 = size_t(0.85 * rate);

    std::vector<uint8_t> single = start;
    ASSERT_LT(search_until_still(a, t, single, {}, count, 0, 60), 60) << "single moves did not come to rest";
    std::vector<uint8_t> held = single;
    const long stretch = std::lround(rate * tool::mel::moves_at(2).hold_seconds);
    ASSERT_GT(stretch, 1);
    search_until_still(a, t, held, {}, count, stretch, 60);
    EXPECT_NE(held, single);
    EXPECT_LT(cost(held), cost(single) * 0.98);
    EXPECT_LT(changes_in(held, faint0, faint1), changes_in(single, faint0, faint1) / 2);
    // Once held, single moves find nothing to take back at once.
    std::vector<uint8_t> again = held;
    search_until_still(a, t, again, {}, count, 0, 60);
    EXPECT_LE(cost(again), cost(held));
}

}  // namespace
