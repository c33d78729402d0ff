// The record code: headers read as the run module reads them, what plays
// and for how long, fresh headers, and the bits packed into a record.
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

#include "packing.h"
#include "record.h"

namespace {

// Fills all 100 bytes with the digit '0' and lays the given texts over it, so a reader that ran
// past the end of a column would pick up more digits and get a different number.
std::vector<uint8_t> header_with(std::initializer_list<std::pair<size_t, std::string>> columns) {
    std::vector<uint8_t> h(100, '0');
    for (const auto& [at, text] : columns) memcpy(h.data() + at, text.data(), text.size());
    return h;
}

// A number ends at the first character that can't continue it: "12x4" gives 12, "1 2 3" gives 1
// and "9973.6" gives 9973. A column with no leading number, such as "abc123", blanks or NULs,
// gives 0.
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
        // The widths are fixed instead of taken from strlen because one row's rate is six NULs.
        // "-99999" fills its column, and the filler after it would make it -999990 if a seventh
        // byte were read.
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

// The text is 11 bytes long, so the rate is complete while the menu at 40, the repetitions at 43
// and the pause at 48 lie past the end. The menu still comes back two characters long, as NULs.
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

// The 100-byte header and the last three bytes don't play, so 5242 bytes leave 5139, and 103 or
// fewer leave 0 without wrapping below zero. The pause is taken modulo 65536: 70000 waits 4464 ms
// and -1 waits 65535 ms.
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
    // 1000 played bytes are 8000 bits, one second at 8000 per second, and the wrapped pause adds
    // 4.464 s.
    EXPECT_DOUBLE_EQ(tool::repetition_seconds(h, 103 + 1000), 1.0 + 4.464);
    // 8000 bits at the slowest hold: 8000 x 819175 ns.
    h.rate = 0;
    EXPECT_DOUBLE_EQ(tool::repetition_seconds(h, 103 + 1000), 6.5534 + 4.464);
}

// The limit falls between 1221 and 1220: 4e7 / 1221 is about 32760 and fits, while 4e7 / 1220 is
// about 32787 and is held to 32767. That makes 32767 x 25 = 819175 ns a bit, or 1220.7404 bits a
// second. Zero and negative rates get the same hold.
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

// The form is chosen after rounding: 59.9996 would round to 60.000, so it moves to hours and
// minutes, while 59.9994 stays in seconds. Carries go all the way up, as 3599.96 becomes
// 1:00:00.0.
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
    // The literal is split because E is a hex digit and would otherwise be read as part of the \x
    // escape.
    memcpy(file.data(), "\x7f" "ELF", 4);
    EXPECT_EQ(tool::default_offset(file), voice_offset);
    // Resizing keeps the leading magic, so only the length changes here: the offset applies only
    // when at least one byte follows it.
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

// Each number ends at the last byte of its column: the repetitions fill 43 to 46 and the pause 48
// to 52, with blanks at 42 and 47 between them.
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

    // Each refused value misses its column's width: seven characters for a rate of six, 10000 or
    // -1000 for four, 100000 or -10000 for five, and a menu of one letter instead of two.
    EXPECT_THROW(tool::make_header("1234567", 1, 0, "NM"), std::invalid_argument);
    EXPECT_THROW(tool::make_header("8000", 10000, 0, "NM"), std::invalid_argument);
    EXPECT_THROW(tool::make_header("8000", -1000, 0, "NM"), std::invalid_argument);
    EXPECT_THROW(tool::make_header("8000", 1, 100000, "NM"), std::invalid_argument);
    EXPECT_THROW(tool::make_header("8000", 1, -10000, "NM"), std::invalid_argument);
    EXPECT_THROW(tool::make_header("8000", 1, 0, "N"), std::invalid_argument);
}

// Bit i goes to byte i / 8 at position i % 8: bit 15 gives 0x80 in the second byte, and bits 16
// and 17 give 0x03 in the third, whose six unused positions stay zero.
TEST(Encode, PacksBitZeroFirstAndAddsTheUnplayedTail) {
    const std::vector<uint8_t> bits = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(tool::pack_bits(bits), (std::vector<uint8_t>{0x01, 0x80, 0x03}));
    const auto rec = tool::make_record(tool::make_header("8000", 1, 0, "NM"), bits);
    ASSERT_EQ(rec.size(), 100u + 3 + 3);
    EXPECT_EQ(tool::played_bytes(rec.size()), 3u);  // every encoded byte plays
    EXPECT_EQ(rec[100], 0x01);
    EXPECT_EQ(rec[103], 0);
}

}  // namespace
