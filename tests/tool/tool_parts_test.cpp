#include <gtest/gtest.h>
#include <soxr.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "encode.h"
#include "files.h"
#include "mel_match.h"
#include "mel_search.h"
#include "parallel.h"
#include "progress.h"
#include "record.h"
#include "render_record.h"
#include "search_schedule.h"

namespace {

std::vector<uint8_t> header_with(std::initializer_list<std::pair<size_t, std::string>> columns) {
    std::vector<uint8_t> h(100, '0');
    for (const auto& [at, text] : columns) memcpy(h.data() + at, text.data(), text.size());
    return h;
}

TEST(HeaderReader, ReadsTheColumnsAsTheRunModuleDoes) {
    struct row {
        const char* rate;
        const char* reps;
        const char* pause;
        int32_t want_rate;
        int16_t want_reps;
        int32_t want_pause;
    };
    const row rows[] = {
        {"9973.6", "   1", "    0", 9973, 1, 0},
        {"  8000", "  -1", "70000", 8000, -1, 70000},
        {"11025 ", "  +2", "  250", 11025, 2, 250},
        {"\0\0\0\0\0\0", "    ", "   -1", 0, 0, -1},
        {"abc123", "9999", "-9999", 0, 9999, -9999},
        {"-99999", "12x4", "1 2 3", -99999, 12, 1},
    };
    for (const row& r : rows) {
        auto h = header_with({{40, "NM"}});
        memcpy(h.data(), r.rate, 6);
        memcpy(h.data() + 43, r.reps, 4);
        memcpy(h.data() + 48, r.pause, 5);
        const tool::header_fields f = tool::read_header(h);
        SCOPED_TRACE(std::string(r.rate, 6));
        EXPECT_EQ(f.rate, r.want_rate);
        EXPECT_EQ(f.reps, r.want_reps);
        EXPECT_EQ(f.pause_ms, r.want_pause);
        EXPECT_EQ(f.menu, "NM");
    }
}

TEST(HeaderReader, ColumnsPastTheEndReadAsNul) {
    const std::string text = "  9000xxxxx";  // ends before the repetition field
    const std::vector<uint8_t> rec(text.begin(), text.end());
    const tool::header_fields f = tool::read_header(rec);
    EXPECT_EQ(f.rate, 9000);
    EXPECT_EQ(f.reps, 0);
    EXPECT_EQ(f.pause_ms, 0);
    EXPECT_EQ(f.menu, std::string(2, '\0'));
    EXPECT_EQ(tool::read_header({}).rate, 0);
}

TEST(Record, PlayedBytesAndTime) {
    EXPECT_EQ(tool::played_bytes(0), 0u);
    EXPECT_EQ(tool::played_bytes(103), 0u);
    EXPECT_EQ(tool::played_bytes(104), 1u);
    EXPECT_EQ(tool::played_bytes(5242), 5139u);
    EXPECT_EQ(tool::pause_waited_ms(70000), 4464);
    EXPECT_EQ(tool::pause_waited_ms(-1), 65535);
    EXPECT_EQ(tool::pause_waited_ms(65536), 0);

    tool::header_fields h;
    h.rate = 8000;
    h.pause_ms = 70000;
    EXPECT_DOUBLE_EQ(tool::repetition_seconds(h, 103 + 1000), 1.0 + 4.464);
    // 8000 bits at the slowest hold: 8000 x 819175 ns.
    h.rate = 0;
    EXPECT_DOUBLE_EQ(tool::repetition_seconds(h, 103 + 1000), 6.5534 + 4.464);
}

TEST(Record, RatesBelowTheSlowestHoldPlayAtIt) {
    // The run module's loop count is 4e7 / rate passes of 25 ns, at most 32767.
    struct row {
        int32_t rate;
        bool slowest;
        double per_second;
    };
    const row rows[] = {
        {999999, false, 999999}, {9973, false, 9973}, {1221, false, 1221},     {1220, true, 1220.7404},
        {500, true, 1220.7404},  {1, true, 1220.7404}, {0, true, 1220.7404}, {-99999, true, 1220.7404},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rate);
        const tool::bit_speed v = tool::playing_speed(r.rate);
        EXPECT_EQ(v.slowest, r.slowest);
        EXPECT_NEAR(v.per_second(), r.per_second, 1e-4);
    }
    EXPECT_EQ(tool::playing_speed(-5).ns_num, 819175u);
    EXPECT_EQ(tool::playing_speed(-5).ns_den, 1u);
}

TEST(Record, DurationsReadAsHoursMinutesAndSeconds) {
    const std::pair<double, const char*> rows[] = {
        {0, "0.000 s"},          {7.4444, "7.444 s"},     {59.9994, "59.999 s"}, {59.9996, "0:01:00.0"},
        {60, "0:01:00.0"},       {3599.96, "1:00:00.0"},  {418938.1, "116:22:18.1"},
        {3723.45, "1:02:03.5"},
    };
    for (const auto& [seconds, text] : rows) EXPECT_EQ(tool::duration_text(seconds), text) << seconds;
}

TEST(Record, ProgramsAreReadFromTheVoiceOffset) {
    std::vector<uint8_t> file(voice_offset + 200, 0);
    memcpy(file.data(), "\x7f" "ELF", 4);
    EXPECT_EQ(tool::default_offset(file), voice_offset);
    file.resize(voice_offset);  // a run module without a record
    EXPECT_EQ(tool::default_offset(file), 0u);
    file.resize(voice_offset + 200);
    memcpy(file.data(), "9973.6", 6);  // a large plain record
    EXPECT_EQ(tool::default_offset(file), 0u);

    // Made on DOS: after the DOS run module, whatever this build's offset.
    std::vector<uint8_t> dos(tool::dos_voice_offset + 200, 0);
    memcpy(dos.data(), "MZ", 2);
    EXPECT_EQ(tool::default_offset(dos), tool::dos_voice_offset);
    dos.resize(tool::dos_voice_offset);
    EXPECT_EQ(tool::default_offset(dos), 0u);
}

TEST(MakeHeader, RightAlignsItsFields) {
    const auto h = tool::make_header("8000", -12, 250, "NM");
    ASSERT_EQ(h.size(), 100u);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 6), "  8000");
    EXPECT_EQ(std::string(h.begin() + 40, h.begin() + 53), "NM  -12   250");
    for (size_t k : {6u, 39u, 42u, 47u, 53u, 99u}) EXPECT_EQ(h[k], ' ') << k;
    const tool::header_fields f = tool::read_header(h);
    EXPECT_EQ(f.rate, 8000);
    EXPECT_EQ(f.reps, -12);
    EXPECT_EQ(f.pause_ms, 250);
    const auto fraction = tool::make_header("9973.6", 1, 0, "NM");
    EXPECT_EQ(std::string(fraction.begin(), fraction.begin() + 6), "9973.6");

    EXPECT_THROW(tool::make_header("1234567", 1, 0, "NM"), std::invalid_argument);
    EXPECT_THROW(tool::make_header("8000", 10000, 0, "NM"), std::invalid_argument);
    EXPECT_THROW(tool::make_header("8000", -1000, 0, "NM"), std::invalid_argument);
    EXPECT_THROW(tool::make_header("8000", 1, 100000, "NM"), std::invalid_argument);
    EXPECT_THROW(tool::make_header("8000", 1, -10000, "NM"), std::invalid_argument);
    EXPECT_THROW(tool::make_header("8000", 1, 0, "N"), std::invalid_argument);
}

// Rising zero crossings with hysteresis, interpolated between samples.
double tone_frequency(const std::vector<float>& s, double rate, size_t skip) {
    double first = -1, last = -1;
    int count = 0;
    bool low = true;
    const float h = 0.02f;
    for (size_t i = skip + 1; i + skip < s.size(); ++i) {
        if (low && s[i] > h) {
            low = false;
            // Where the signal passed 0 before it rose above the band.
            size_t j = i;
            while (j > 0 && s[j - 1] > 0) --j;
            const double t = (j - 1) + s[j - 1] / (s[j - 1] - s[j]);
            if (first < 0) first = t;
            last = t;
            ++count;
        } else if (!low && s[i] < -h) {
            low = true;
        }
    }
    return (count - 1) / ((last - first) / rate);
}

std::vector<uint8_t> tone_record(const std::string& rate, size_t bytes, int reps, int pause) {
    std::vector<uint8_t> bits;
    for (size_t k = 0; k < bytes * 8; ++k) bits.push_back((k % 8) < 4);  // 0x0F
    return tool::make_record(tool::make_header(rate, reps, pause, "NM"), bits);
}

std::vector<float> render_all(const std::vector<uint8_t>& rec, bool once) {
    tool::render_settings s;
    s.once = once;
    std::vector<float> out;
    tool::render_record(rec, s, [&](std::span<const float> x) { out.insert(out.end(), x.begin(), x.end()); });
    return out;
}

TEST(Render, AToneRecordGivesTheToneToAHundredthOfAPercent) {
    for (const char* rate : {"8000", "9973.6", "11025", "22050"}) {
        SCOPED_TRACE(rate);
        const double r = atol(rate);
        const auto out = render_all(tone_record(rate, static_cast<size_t>(r * 2 / 8), 1, 0), true);
        EXPECT_NEAR(static_cast<double>(out.size()) / render::sample_rate, 2.0, 0.05);
        const double f = tone_frequency(out, render::sample_rate, 2400);
        EXPECT_NEAR(f / (r / 8), 1.0, 1e-4);
    }
}

TEST(Render, FollowsRepetitionsAndPauses) {
    // 0.5 s of tone, repeated 3 times with 250 ms pauses: 2.25 s in all.
    const auto rec = tone_record("8000", 500, 3, 250);
    const tool::render_plan p = tool::plan_render(tool::read_header(rec), rec.size(), {});
    EXPECT_EQ(p.repetitions, 3u);
    EXPECT_EQ(p.end_ns, 3ull * (500000000 + 250000000));
    const auto out = render_all(rec, false);
    EXPECT_NEAR(out.size() / double(render::sample_rate), 2.25, 0.05);
    // The pauses are quiet, the repetitions are not.
    auto loudness = [&](double from, double to) {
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
    EXPECT_EQ(tool::plan_render(tool::read_header(rec), rec.size(), once).end_ns, 500000000u);
    const auto none = tone_record("8000", 500, -2, 250);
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
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] > out[at]) at = i;
        return at * 1000.0 / render::sample_rate;
    };
    const double first = peak_ms(30, 0x01);
    EXPECT_NEAR(first, 120.25, 0.3);
    EXPECT_NEAR(peak_ms(30, 0x80) - first, 3.5, 0.05);
    EXPECT_NEAR(peak_ms(31, 0x01) - first, 4.0, 0.05);
}

TEST(Render, IsDeterministic) {
    const auto rec = tone_record("9973", 300, 2, 40);
    EXPECT_EQ(render_all(rec, false), render_all(rec, false));
}

TEST(Encode, PacksBitZeroFirstAndAddsTheUnplayedTail) {
    const std::vector<uint8_t> bits = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(tool::pack_bits(bits), (std::vector<uint8_t>{0x01, 0x80, 0x03}));
    const auto rec = tool::make_record(tool::make_header("8000", 1, 0, "NM"), bits);
    ASSERT_EQ(rec.size(), 100u + 3 + 3);
    EXPECT_EQ(tool::played_bytes(rec.size()), 3u);  // every encoded byte plays
    EXPECT_EQ(rec[100], 0x01);
    EXPECT_EQ(rec[103], 0);
}

TEST(Encode, EveryMethodFollowsAToneAndAllButSigmaDeltaKeepSilenceStill) {
    // 500 Hz at 8000/s, with digital silence on both sides.
    std::vector<float> x(8000, 0.0f);
    for (size_t i = 2000; i < 6000; ++i) x[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 500 * i / 8000.0));
    for (const auto& m : tool::methods()) {
        SCOPED_TRACE(m.name);
        // Single moves: runs, the default at this rate, may set a pulse just
        // before the tone where the sound is not held (mel, melmean).
        const auto bits = tool::one_bit(x, m.m, 8000, std::span<const float>(), {}, tool::preparation::none, 2);
        ASSERT_EQ(bits.size(), x.size());
        int ones = 0;
        for (size_t i = 2000; i < 6000; ++i) ones += bits[i];
        EXPECT_NEAR(ones / 4000.0, 0.5, 0.1);  // about half high while the tone plays
        // Sigma-delta's idle tone plays on through silence. The others: one
        // rise per period, and no change in the silence; mellift adds a few
        // level changes for the finer shape of the spectrum (8 here).
        if (m.m == tool::method::sigma_delta1 || m.m == tool::method::sigma_delta2) continue;
        int rises = 0;
        for (size_t i = 2001; i < 6000; ++i) rises += bits[i] && !bits[i - 1];
        EXPECT_NEAR(rises, 250, m.m == tool::method::mel_lifted ? 12 : 2);
        for (size_t i = 6100; i < 8000; ++i) ASSERT_EQ(bits[i], bits[6100]) << i;
        for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(bits[i], 0) << i;
    }
}

TEST(Encode, FixedCornerEmphasisMatchesEmph2At9973AndKeepsItsCornerInHz) {
    // Records made at 9973/s before the corner was fixed come out the same.
    std::vector<float> x(4000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2 * M_PI * 300 * i / 9973.0) + 0.3 * std::sin(2 * M_PI * 2100 * i / 9973.0));
    EXPECT_EQ(tool::one_bit(x, tool::method::emph2f, 9973), tool::one_bit(x, tool::method::emph2, 9973));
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
        y[i] = static_cast<float>(std::sin(2 * M_PI * 200 * i / 22050.0) + 0.2 * std::sin(2 * M_PI * 3000 * i / 22050.0));
    EXPECT_NE(tool::one_bit(y, tool::method::emph2f, 22050), tool::one_bit(y, tool::method::emph2, 22050));
    // A corner in Hz needs a rate.
    EXPECT_THROW(tool::one_bit(y, tool::method::emph2f, 0), std::invalid_argument);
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
        for (size_t i = 0; i < n; ++i) x[i] += static_cast<float>(amp * std::sin(2 * M_PI * hz * i / rate + ph));
    }
    const double a = tool::fixed_corner_leak(rate);
    std::vector<double> e(n, 0);
    for (size_t i = 2; i < n; ++i) e[i] = x[i] - 2 * a * x[i - 1] + a * a * x[i - 2];
    // Coherence in the band: |sum B X*| / sqrt(sum |B|^2 sum |X|^2) over its bins.
    auto coherence = [&](const std::vector<uint8_t>& bits) {
        std::complex<double> cross = 0;
        double pb = 0, px = 0;
        const size_t len = to - from;
        for (size_t f = 1; f < 0.2 * len; ++f) {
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
    const double sign_c = coherence(tool::one_bit(x, tool::method::emph2f, rate));
    const double shaped_c = coherence(tool::one_bit(x, tool::method::shaped, rate));
    EXPECT_GT(shaped_c, sign_c);
}

TEST(Encode, ShapedKeepsSilenceStill) {
    std::vector<float> x(8000, 0.0f);
    for (size_t i = 2000; i < 6000; ++i) x[i] = static_cast<float>(std::sin(2 * M_PI * 700 * i / 11025.0));
    const auto bits = tool::one_bit(x, tool::method::shaped, 11025);
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(bits[i], 0) << i;
    for (size_t i = 6100; i < x.size(); ++i) ASSERT_EQ(bits[i], bits[6100]) << i;
}

TEST(Encode, ResamplesToTheLengthAndFrequencyAsked) {
    std::vector<float> x(16000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2 * M_PI * 1000 * i / 16000.0));
    const auto y = tool::resample(x, 16000, 9973);
    EXPECT_NEAR(static_cast<double>(y.size()), 9973, 2);
    int rises = 0;
    for (size_t i = 1000; i < 9000; ++i) rises += y[i] >= 0 && y[i - 1] < 0;
    EXPECT_NEAR(rises, 8000 * 1000 / 9973.0, 1.5);
    EXPECT_TRUE(tool::resample({}, 16000, 8000).empty());
}

TEST(Encode, ResamplingPieceByPieceGivesTheLibrarysOneShotSamples) {
    std::vector<float> x(24000);
    uint32_t seed = 99;
    for (float& v : x) v = static_cast<float>((seed = seed * 1664525u + 1013904223u) / 4294967296.0 - 0.5);
    for (double to : {8000.0, 9973.0, 22050.0, 88200.0}) {
        std::vector<float> whole(size_t(std::ceil(x.size() * to / 16000)) + 16);
        size_t made = 0;
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
        ASSERT_EQ(soxr_oneshot(16000, to, 1, x.data(), x.size(), nullptr, whole.data(), whole.size(), &made, nullptr,
                               &q, nullptr),
                  nullptr);
        whole.resize(made);
        EXPECT_EQ(tool::resample(x, 16000, to), whole);
        for (size_t piece : {size_t(7), size_t(4096), size_t(1) << 20}) {
            SCOPED_TRACE(std::to_string(to) + " in pieces of " + std::to_string(piece));
            tool::resampler r(x, 16000, to);
            std::vector<float> got, buf(piece);
            for (size_t k; (k = r.read(buf)) > 0;) got.insert(got.end(), buf.begin(), buf.begin() + long(k));
            ASSERT_EQ(got.size(), whole.size());
            EXPECT_EQ(0, std::memcmp(got.data(), whole.data(), got.size() * sizeof(float)));
        }
    }
    tool::resampler none({}, 16000, 8000);
    float one[4];
    EXPECT_EQ(none.read(one), 0u);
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
    for (size_t m = 0; m < win; ++m) window[m] = 0.54 - 0.46 * std::cos(2 * M_PI * m / (win - 1));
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
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(vowel(i / rate, false));
    for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(vowel(i / (2 * rate), true));
    std::vector<float> truth(48000);
    for (size_t i = 0; i < truth.size(); ++i) truth[i] = static_cast<float>(vowel(i / 48000.0, true));
    const auto want = mel_frames(truth, 48000, 12000, 36000);
    auto render_with = [&](tool::method m, std::span<const float> w) {
        return render_all(tool::make_record(tool::make_header("9973", 1, 0, "NM"), tool::one_bit(x, m, rate, w)), true);
    };
    auto distance = [&](tool::method m) {
        const auto got = mel_frames(render_with(m, wide), 48000, 12000, 36000);
        double sum = 0;
        for (size_t f = 0; f < got.size(); ++f) {
            double mean = 0;
            for (int b = 0; b < 40; ++b) mean += (got[f][b] - want[f][b]) / 40;
            for (int b = 0; b < 40; ++b) sum += std::pow(got[f][b] - want[f][b] - mean, 2);
        }
        return std::sqrt(sum / (40.0 * got.size()));
    };
    const double mel = distance(tool::method::mel), shaped = distance(tool::method::shaped);
    EXPECT_LT(mel, 0.85 * shaped) << "mel " << mel << ", shaped " << shaped;

    // Above the half rate only the images sound: the hiss band stands out
    // there in the rendering (in nepers of energy, against the two bands
    // below it), by more than in shaped's, which has no notion of images.
    auto hiss_lift = [&](tool::method m) {
        const auto got = mel_frames(render_with(m, wide), 48000, 12000, 36000);
        double in = 0, out = 0;
        for (const auto& f : got) {
            for (int b : {37, 38}) in += f[b];
            for (int b : {35, 36}) out += f[b];
        }
        return (in - out) / (2.0 * got.size());
    };
    const double mel_lift = hiss_lift(tool::method::mel), shaped_lift = hiss_lift(tool::method::shaped);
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
std::vector<std::vector<double>> vowel_band_errors(double rate, tool::method m) {
    const size_t n = static_cast<size_t>(rate);
    std::vector<float> x(n), wide(2 * n), truth(48000);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(two_vowels(i / rate));
    for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(two_vowels(i / (2 * rate)));
    for (size_t i = 0; i < truth.size(); ++i) truth[i] = static_cast<float>(two_vowels(i / 48000.0));
    const auto want = mel_frames(truth, 48000, 2400, 45600);
    const std::string r = std::to_string(static_cast<int>(rate));
    auto got = mel_frames(
        render_all(tool::make_record(tool::make_header(r, 1, 0, "NM"),
                                    tool::one_bit(x, m, rate, wide, {}, tool::preparation::none, 2)),
                   true),
        48000,
        2400, 45600);
    std::vector<double> mean(40, 0.0);
    for (size_t f = 0; f < got.size(); ++f)
        for (int b = 0; b < 40; ++b) mean[b] += (got[f][b] - want[f][b]) / got.size();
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
        auto distance = [&](tool::method m) {
            const auto e = vowel_band_errors(rate, m);
            double sum = 0;
            for (const auto& f : e)
                for (double v : f) sum += v * v;
            return std::sqrt(sum / (40.0 * e.size()));
        };
        const double mel = distance(tool::method::mel), means = distance(tool::method::mel_means);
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
    auto distance = [](tool::method m) {  // over the lifted cepstra 1 .. 12
        const auto e = vowel_band_errors(11025, m);
        double sum = 0;
        for (const auto& f : e)
            for (int c = 1; c < 13; ++c) {
                double v = 0;
                for (int b = 0; b < 40; ++b) v += f[b] * std::cos(M_PI * c * (b + 0.5) / 40);
                sum += std::pow((1 + 11 * std::sin(M_PI * c / 22)) * v, 2);
            }
        return std::sqrt(sum / (12.0 * e.size()));
    };
    const double means = distance(tool::method::mel_means), lifted = distance(tool::method::mel_lifted);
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
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(sound(i / rate));
    for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(sound(i / (2 * rate)));
    const auto mel = tool::one_bit(x, tool::method::mel, rate, wide, {}, tool::preparation::none, 2);
    const auto shaped = tool::one_bit(x, tool::method::shaped, rate);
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
    for (size_t i = 0; i < sounding; ++i) s.x[i] = static_cast<float>(sound(i / rate));
    for (size_t i = 0; i < 2 * sounding; ++i) s.wide[i] = static_cast<float>(sound(i / (2 * rate)));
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
    for (const tool::method m : {tool::method::mel, tool::method::mel_means, tool::method::mel_lifted}) {
        const auto one = tool::one_bit(x, m, rate, wide, tool::work{6, nullptr}, tool::preparation::none, 2);
        ASSERT_NE(one, tool::one_bit(x, tool::method::shaped, rate));
        // Passes sharing a thread; one spare thread, which makes the frames; more threads than passes.
        for (unsigned jobs : {1u, 2u, 4u, 7u, 16u}) {
            SCOPED_TRACE(std::to_string(int(m)) + " on " + std::to_string(jobs));
            tool::progress meter;
            EXPECT_EQ(tool::one_bit(x, m, rate, wide, tool::work{jobs, &meter}, tool::preparation::none, 2), one);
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
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(two_vowels(i / rate));
    for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(two_vowels(i / (2 * rate)));
    const tool::mel_goal goal;  // a target that does not depend on the starting bits
    const std::vector<uint8_t> start = tool::one_bit(x, tool::method::shaped, rate);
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
        const auto one = tool::one_bit(x, tool::method::mel_lifted, rate, wide, tool::work{1, nullptr}, tool::preparation::none, effort);
        EXPECT_NE(one, before) << "effort " << effort << " the same as the one below";
        for (unsigned jobs : {3u, 15u}) {
            SCOPED_TRACE("effort " + std::to_string(effort) + " on " + std::to_string(jobs));
            tool::progress meter;
            EXPECT_EQ(tool::one_bit(x, tool::method::mel_lifted, rate, wide, tool::work{jobs, &meter}, tool::preparation::none, effort), one);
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
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(level(i / rate) * vowel(i / rate, false));
    for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(level(i / (2 * rate)) * vowel(i / (2 * rate), false));
    const tool::mel_goal goal = tool::goal_of(tool::method::mel_lifted);
    const std::vector<uint8_t> start = tool::one_bit(x, tool::method::shaped, rate);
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

// A search that only checks the order of its steps: whatever a try at bit i
// reads (the frames holding bits i .. i + reach - 1, and so bits i - win + 1
// .. i + reach + win - 2) must be as the passes one after the other would leave it, and a
// frame must be made from the first guess's bits, once its room is free.
class order_check {
public:
    order_check(const tool::mel::search_shape& s, const std::atomic<size_t>* made)
        : s_(s), made_(made), tries_(size_t(s.n)), frames_(size_t(s.frames)) {}

    void make_frame(long f) {
        if (frames_[size_t(f)]++ != 0) fault("frame made twice", f);
        if (made_ && made_->load() < size_t(f * s_.hop + s_.win)) fault("frame made before its bits", f);
        for (long j = std::max(0L, f * s_.hop - s_.reach + 1); j < std::min(s_.bits, f * s_.hop + s_.win); ++j)
            if (tries_[size_t(j)] != 0) fault("frame made after a try in it", f);
        const long gone = f - s_.ring;  // the frame whose room this takes
        if (gone >= 0)
            for (long j = std::max(0L, gone * s_.hop - s_.reach + 1); j < gone * s_.hop + s_.win; ++j)
                if (tries_[size_t(j)] != s_.passes) fault("frame made over one a pass still reads", f);
    }

    void try_bit(long i) {
        const int p = tries_[size_t(i)];  // the passes before have tried it, each once
        const long first = i >= s_.win ? (i - s_.win) / s_.hop + 1 : 0;
        for (long f = first; f <= std::min(s_.frames - 1, (i + s_.reach - 1) / s_.hop); ++f)
            if (frames_[size_t(f)] != 1) fault("try before its frames are made", i);
        if (made_ && made_->load() < std::min(size_t(s_.n), size_t(i + s_.reach))) fault("try before its bits", i);
        if (i > 0 && tries_[size_t(i - 1)] != p + 1) fault("bits of a pass out of order", i);
        const long near = s_.win + s_.reach - 2;  // tries closer than this share a frame
        for (long j = i + 1; j <= std::min(s_.bits - 1, i + near); ++j)
            if (tries_[size_t(j)] < p) fault("try before the pass before has left its frames", i);
        for (long j = std::max(0L, i - near); j < i; ++j)
            if (tries_[size_t(j)] > p + 1) fault("the pass after has run ahead", i);
        if (i % 61 == 0) std::this_thread::yield();  // other orders of the threads
        ++tries_[size_t(i)];
    }

    // What went wrong first, and how often; empty if nothing did.
    std::string faults() {
        for (long j = 0; j < s_.n; ++j)
            if (tries_[size_t(j)] != (j < s_.bits ? s_.passes : 0)) fault("tried other than once a pass", j);
        for (long f = 0; f < s_.frames; ++f)
            if (frames_[size_t(f)] != 1) fault("frame not made once", f);
        const std::lock_guard<std::mutex> hold(lock_);
        return count_ ? first_ + " (" + std::to_string(count_) + " faults)" : "";
    }

private:
    void fault(const char* what, long at) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (count_++ == 0) first_ = std::string(what) + " at " + std::to_string(at);
    }

    const tool::mel::search_shape s_;
    const std::atomic<size_t>* made_;
    std::vector<std::atomic<int>> tries_, frames_;
    std::mutex lock_;
    std::string first_;
    long count_ = 0;
};

struct checking_steps : tool::mel::search_steps {
    explicit checking_steps(order_check& c) : c(c) {}
    void make_frame(long f) override { c.make_frame(f); }
    void try_bit(long i) override { c.try_bit(i); }
    order_check& c;
};

// The shape of a search over n bits, its ring as small as the schedule allows.
tool::mel::search_shape shape_of(long n, long win, long hop, int passes, long reach = 2) {
    const long frames = (n - win) / hop + 1;
    return {n,   std::min(n, (frames - 1) * hop + win), frames, win, hop, 80 + passes * (256 + 2 * (win + reach)) / hop,
            passes, reach};
}

TEST(SearchSchedule, EveryTrySeesWhatThePassesOneAfterTheOtherWouldLeave) {
    struct row {
        long n, win, hop;
        int passes;
        long reach;
    };
    // The ring taken round a few times; bits past the last frame; one
    // frame; one pass; a window of whole hops and one of a part; tries
    // that reach one bit, and more than a hop.
    for (const row& r : {row{8000, 8, 2, 6, 2}, row{9001, 7, 3, 6, 2}, row{9, 9, 2, 6, 2}, row{6000, 5, 5, 1, 2},
                         row{9000, 12, 4, 4, 2}, row{8000, 8, 2, 6, 1}, row{9001, 7, 3, 10, 5}})
        for (const bool first_guess_racing : {false, true})
            for (unsigned jobs : {1u, 2u, 3u, 6u, 7u, 13u}) {
                SCOPED_TRACE(std::to_string(r.n) + " bits, window " + std::to_string(r.win) + ", hop " +
                             std::to_string(r.hop) + ", reach " + std::to_string(r.reach) + ", " +
                             std::to_string(r.passes) + " passes on " +
                             std::to_string(jobs) + (first_guess_racing ? ", the first guess racing" : ""));
                const tool::mel::search_shape s = shape_of(r.n, r.win, r.hop, r.passes, r.reach);
                std::atomic<size_t> made{0};
                order_check check(s, first_guess_racing ? &made : nullptr);
                std::thread guess;
                if (first_guess_racing)
                    guess = std::thread([&] {
                        for (size_t k = 1; k <= size_t(r.n); ++k) {
                            made.store(k);
                            made.notify_all();
                            if (k % 50 == 0) std::this_thread::yield();
                        }
                    });
                tool::progress meter;
                meter.plan(uint64_t(s.bits) * uint64_t(s.passes) * tool::mel::units_per_bit_pass);
                tool::mel::run_search(s, jobs, first_guess_racing ? &made : nullptr, &meter,
                                      [&] { return std::make_unique<checking_steps>(check); });
                if (guess.joinable()) guess.join();
                EXPECT_EQ(check.faults(), "");
                EXPECT_DOUBLE_EQ(meter.fraction(), 1.0);
            }
}

TEST(SearchSchedule, AFailingStepStopsEveryThreadAndIsThrown) {
    // A thread without room for its steps, a try and a frame that throw:
    // on the first pass's thread, on another's, on the frame maker's.
    const tool::mel::search_shape s = shape_of(3000, 8, 2, 6);
    struct failing : tool::mel::search_steps {
        long bad_bit, bad_frame;
        failing(long b, long f) : bad_bit(b), bad_frame(f) {}
        void make_frame(long f) override {
            if (f == bad_frame) throw std::range_error("frame");
        }
        void try_bit(long i) override {
            if (i == bad_bit) throw std::range_error("bit");
        }
    };
    for (unsigned jobs : {1u, 3u, 6u, 7u})
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(std::to_string(jobs) + " threads, failure " + std::to_string(which));
            std::atomic<int> made_steps{0};
            auto steps = [&]() -> std::unique_ptr<tool::mel::search_steps> {
                if (which == 0 && unsigned(++made_steps) == std::min(jobs, 3u)) throw std::range_error("room");
                return std::make_unique<failing>(which == 1 ? 1700 : -1, which == 2 ? 900 : -1);
            };
            EXPECT_THROW(tool::mel::run_search(s, jobs, nullptr, nullptr, steps), std::range_error);
        }
}

TEST(Parallel, RunsEveryItemOnceOnTheThreadsAllowed) {
    struct row {
        unsigned jobs;
        size_t count, grain;
    };
    for (const row& r : {row{1, 0, 1}, row{4, 1, 8}, row{4, 1000, 7}, row{16, 5, 1}, row{3, 64, 64}}) {
        SCOPED_TRACE(std::to_string(r.jobs) + " " + std::to_string(r.count) + " " + std::to_string(r.grain));
        std::vector<std::atomic<int>> seen(r.count);
        std::atomic<unsigned> top{0};
        tool::parallel_for(r.jobs, r.count, r.grain, [&](unsigned t, size_t first, size_t last) {
            EXPECT_LE(last - first, r.grain);
            for (size_t i = first; i < last; ++i) ++seen[i];
            for (unsigned was = top; t > was && !top.compare_exchange_weak(was, t);) {
            }
        });
        for (size_t i = 0; i < r.count; ++i) ASSERT_EQ(seen[i], 1) << i;
        EXPECT_LT(top, std::max(1u, r.jobs));
    }
    EXPECT_THROW(tool::parallel_for(4, 100, 1,
                                    [](unsigned, size_t first, size_t) {
                                        if (first == 37) throw std::range_error("item 37");
                                    }),
                 std::range_error);
}

TEST(Progress, ShowsTheShareDoneAndTheTimeLeft) {
    struct row {
        double fraction, elapsed;
        const char* want;
    };
    const row rows[] = {
        {0.0, 0.0, "encode   0% [                    ]"},
        {0.5, 0.4, "encode  50% [==========          ]"},  // too soon to tell
        {0.25, 10, "encode  25% [=====               ] 0:30 left"},
        {0.01, 60, "encode   1% [                    ] 1:39:00 left"},
        {1.0, 42, "encode 100% [====================] 0:00 left"},
    };
    // Each first told, from the start.
    for (const row& r : rows) EXPECT_EQ(tool::progress_pace().text("encode", r.fraction, r.elapsed), r.want);
    // Seven seconds of reading and preparing before the first unit, then a
    // slow step, then 0.3 s a percent: the time left follows the pace of
    // the last third of the run, so it is right again soon after the step
    // (counted from the start: 2:51, 1:19 and 0:25 at 5, 16 and 50%).
    const row ticks[] = {
        {0.0, 0.3, "encode   0% [                    ]"},
        {0.0, 7.0, "encode   0% [                    ]"},
        {0.006, 7.25, "encode   0% [                    ]"},  // too soon to tell
        {0.05, 9.0, "encode   5% [=                   ] 0:38 left"},
        {0.06, 12.0, "encode   6% [=                   ] 4:42 left"},  // the slow step
        {0.16, 15.0, "encode  16% [===                 ] 0:25 left"},
        {0.26, 18.0, "encode  26% [=====               ] 0:22 left"},
        {0.50, 25.2, "encode  50% [==========          ] 0:15 left"},
    };
    tool::progress_pace pace;
    for (const row& r : ticks) EXPECT_EQ(pace.text("encode", r.fraction, r.elapsed), r.want) << r.elapsed;
    tool::progress p;
    EXPECT_EQ(p.fraction(), 0);
    p.plan(300);
    p.advance(100);
    p.plan(100);
    EXPECT_DOUBLE_EQ(p.fraction(), 0.25);
}

TEST(Files, AnOutputAppearsWholeOrNotAtAll) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rezu-tool-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "out.rec").string();
    {
        tool::output out(path, 0755);
        const uint8_t some[] = {1, 2, 3};
        out.write(some);
        EXPECT_FALSE(std::filesystem::exists(path));
    }  // abandoned
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    const std::vector<uint8_t> data = {9, 8, 7};
    const mode_t mask = umask(022);
    tool::write_output(path, data, 0777);
    umask(mask);
    EXPECT_EQ(tool::read_file(path), data);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_THROW(tool::read_file((dir / "missing").string()), std::runtime_error);
    EXPECT_THROW(tool::read_file(dir.string()), std::runtime_error);
    EXPECT_THROW(tool::write_output((dir / "no" / "such").string(), data, 0666), std::runtime_error);
    EXPECT_THROW(tool::write_output(dir.string(), data, 0666), std::runtime_error);
    std::filesystem::remove_all(dir);
}

TEST(Files, AStreamThatTheWriterSeeksGetsTheBytesInOrderAtCommit) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(pipe_fds[1]);
    {
        tool::output out(path, 0666, true);
        const uint8_t body[] = {1, 2, 3, 4};
        out.write(body);
        ASSERT_EQ(lseek(out.fd(), 0, SEEK_SET), 0);  // as a WAV writer does for its header
        const uint8_t head[] = {7};
        out.write(head);
        out.commit();
    }
    close(pipe_fds[1]);
    uint8_t got[8];
    EXPECT_EQ(read(pipe_fds[0], got, sizeof got), 4);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{7, 2, 3, 4}));
    close(pipe_fds[0]);
}


// Each way an output ends, kept or abandoned, given up or refused at the
// start, closes every descriptor it opened and leaves no file behind; so
// does each way an input is read or refused.
TEST(Files, NoDescriptorOrTemporaryFileOutlivesAnOutputOrAnInput) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("rezu-tool-fds-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto open_fds = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::string pipe_path = "/proc/self/fd/" + std::to_string(pipe_fds[1]);
    // A socket file that nobody listens on any more: connect is refused.
    const std::string refused = (dir / "gone.sock").string();
    {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, refused.c_str(), refused.size() + 1);
        ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        close(s);
    }
    const std::string file = (dir / "out.rec").string();
    const uint8_t bytes[] = {1, 2, 3};
    struct use {
        const char* what;
        std::string path;
        bool seeks;
        bool commit;
        bool refused;
    };
    const use uses[] = {
        {"a new file, abandoned", file, false, false, false},
        {"a new file, kept", file, false, true, false},
        {"a file replaced, kept", file, true, true, false},
        {"a stream, kept", pipe_path, false, true, false},
        {"a spooled stream, abandoned", pipe_path, true, false, false},
        {"a spooled stream, kept", pipe_path, true, true, false},
        {"standard output, spooled and abandoned", "-", true, false, false},
        {"a socket nobody listens on", refused, false, false, true},
        {"a folder", dir.string(), false, false, true},
    };
    for (const use& u : uses) {
        const auto before = open_fds();
        try {
            tool::output out(u.path, 0644, u.seeks);
            out.write(bytes);
            if (u.commit) out.commit();
            EXPECT_FALSE(u.refused) << u.what;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(u.refused) << u.what << ": " << e.what();
        }
        EXPECT_EQ(open_fds(), before) << u.what;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "gone.sock" || name == "out.rec") << u.what << " left " << name;
        }
    }
    const std::pair<const char*, std::function<void()>> reads[] = {
        {"a file read", [&] { tool::read_file(file); }},
        {"a file too large", [&] { tool::read_file(file, 2); }},
        {"a folder read", [&] { tool::read_file(dir.string()); }},
        {"a file seen", [&] { tool::input_view(file, 2); }},
        {"a folder seen", [&] { tool::input_view(dir.string(), 2); }},
    };
    for (const auto& [what, read] : reads) {
        const auto before = open_fds();
        try {
            read();
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(open_fds(), before) << what;
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    fs::remove_all(dir);
}

}  // namespace
