// The rules the tool and the page share with the run module: how much of a
// record it loads for a memory, and what it takes for a record.
#include <gtest/gtest.h>

#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "linux/memory_text.h"
#include "record.h"

namespace {

TEST(LoadRule, WholeChunksOfTheBufferOrNothing) {
    struct row {
        uint64_t memory;
        size_t loaded;
    } rows[] = {
        {0, 0},
        {2000, 0},                      // no buffer: "Memory allocation failed!"
        {2001, 0},                      // a buffer, but no chunk fits
        {31999, 0},
        {32000, 30000},
        {62000, 60000},
        {16u << 20, 16770000},          // the default: about 16.77 MB
        {2147485647ull, 2147460000},    // the largest buffer a signed 32-bit count holds
        {2147485648ull, 0},             // one more and the count goes negative
        {4294967295ull, 0},
    };
    for (const row& r : rows) EXPECT_EQ(tool::load_limit(r.memory), r.loaded) << r.memory;
}

TEST(LoadRule, TheMemoryNamedLoadsTheRecordWholeAndNoLessDoes) {
    for (size_t length : {size_t{1}, size_t{103}, size_t{30000}, size_t{30001}, size_t{200103}, size_t{17000000},
                          size_t{2147460000}}) {
        const auto m = tool::memory_for(length);
        ASSERT_TRUE(m) << length;
        EXPECT_GE(tool::load_limit(*m), length) << length;
        EXPECT_LT(tool::load_limit(*m - 1), length) << length;
    }
    EXPECT_FALSE(tool::memory_for(2147460001));  // past what any REZU_MEMORY loads
}

TEST(LoadRule, MemoryIsReadAsTheRunModuleReadsIt) {
    struct row {
        const char* text;
        std::optional<uint32_t> bytes;
    } rows[] = {{"0", 0u},        {"62000", 62000u},   {"007", 7u},     {"4294967295", 4294967295u},
                {"4294967296", {}}, {"", {}},          {"64k", {}},     {" 1", {}},
                {"-1", {}},       {"99999999999999999999", {}}};
    for (const row& r : rows) {
        uint32_t got = 12345;
        const bool ok = linux_host::memory_from_text(r.text, got);
        EXPECT_EQ(ok, r.bytes.has_value()) << r.text;
        EXPECT_EQ(got, r.bytes.value_or(12345)) << r.text;  // left as it was when refused
    }
}

std::vector<uint8_t> record_with(const char* rate, const char* reps = "   1", const char* pause = "    0") {
    std::vector<uint8_t> rec = tool::make_header("8000", 1, 0, "NM");
    memcpy(rec.data() + rate_column, rate, rate_width);
    memcpy(rec.data() + reps_column, reps, reps_width);
    memcpy(rec.data() + pause_column, pause, pause_width);
    rec.resize(rec.size() + 50, 0x55);
    return rec;
}

TEST(RecordRule, AHeaderOfNumbersIsARecordAndWordsOrBinaryAreNot) {
    struct row {
        std::vector<uint8_t> file;
        const char* reason;  // a part of it; nullptr for a record
    } rows[] = {
        {record_with("  9973"), nullptr},
        {record_with("9973.6"), nullptr},
        {record_with("     0"), nullptr},  // plays, at the slowest rate
        {record_with("  -500", "  -1", "   -1"), nullptr},
        {record_with("+8000 ", "\0\0\0\0", "\0\0\0\0\0"), nullptr},  // columns the record reads as NUL
        {record_with("      "), "holds no sample rate"},
        {record_with("\0\0\0\0\0\0"), "holds no sample rate"},
        {record_with(" 8000x"), "its sample rate, this file has '8000x'"},
        {record_with("  8000", "ab  "), "its repetitions, this file has 'ab'"},
        {record_with("  8000", "   1", " 1.5 "), "its pause, this file has '1.5'"},
        {record_with("8.0.0 "), "its sample rate"},
        {std::vector<uint8_t>(200, 0), "holds no sample rate"},  // /dev/zero
        {{}, "it is empty"},
        {std::vector<uint8_t>(99, ' '), "it has 99 bytes, fewer than a record's 100-byte header"},
    };
    for (auto& r : rows) {
        const auto why = tool::no_record_reason(r.file, 0);
        if (!r.reason) {
            EXPECT_FALSE(why) << *why;
        } else {
            ASSERT_TRUE(why) << r.reason;
            EXPECT_NE(why->find(r.reason), std::string::npos) << *why;
        }
    }
    std::vector<uint8_t> binary = record_with("  8000");
    binary[20] = 0x80;
    EXPECT_EQ(tool::no_record_reason(binary, 0), "its 100-byte header is not text (byte 20 is 0x80)");
    binary[20] = '\t';
    EXPECT_FALSE(tool::no_record_reason(binary, 0));
}

TEST(RecordRule, TheRecordIsJudgedFromItsOffset) {
    std::vector<uint8_t> file(40, 0xff);
    const std::vector<uint8_t> rec = record_with("  8000");
    file.insert(file.end(), rec.begin(), rec.end());
    EXPECT_FALSE(tool::no_record_reason(file, 40));
    EXPECT_TRUE(tool::no_record_reason(file, 0));
    EXPECT_EQ(tool::no_record_reason(file, file.size()), "nothing follows the offset");
}

}  // namespace
