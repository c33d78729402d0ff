// A voice record from anyone, through the loader and the header reading as
// the run sequence calls them, in either mode, with any free memory and with
// sources that read short or fail. The input:
//   byte 0   bit 0 hosted mode; bit 1 the source cannot be opened; bit 2 a
//            program file that ends before the voice offset; bit 3 short
//            reads; bit 4 a failing read
//   byte 1   the free memory (an entry of a table, or sized from the record)
//   byte 2   the parameter of the short or failing reads
//   byte 3   how many times the record's bytes repeat (records above a chunk)
//   then, hosted mode only, the repetition and pause arguments, each ended by
//   a NUL; the rest is the record.
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core_state.h"
#include "fuzz_expect.h"
#include "fuzz_pc.h"
#include "rezu_build.h"

namespace {

constexpr uint32_t chunk = 30000;

std::string take_text(const uint8_t*& p, const uint8_t* end) {
    std::string s;
    while (p < end && *p != 0) s += static_cast<char>(*p++);
    if (p < end) ++p;
    return s;
}

uint32_t free_memory_for(uint8_t choice, size_t record) {
    static const uint32_t table[] = {0,     1,     1999,  2000,  2001,  2002,   2050,   2053,   2099,   2100,
                                     2101,  2103,  2104,  31999, 32000, 32001,  61999,  62000,  62001,  92000,
                                     92001, 65535, 65536, 70000, 122000, 123456, 200000, 4294967295u};
    constexpr unsigned n = sizeof table / sizeof table[0];
    if (choice < n) return table[choice];
    // Around the record's own size: exactly enough, a little less, a little more.
    static const int64_t offsets[] = {-30001, -30000, -29999, -101, -100, -4, -3, -1, 0, 1, 3, 100, 29999, 30000, 30001};
    constexpr unsigned m = sizeof offsets / sizeof offsets[0];
    const int64_t want = 2000 + static_cast<int64_t>(record) + offsets[choice % m];
    return want < 0 ? 0 : static_cast<uint32_t>(want);
}

// The run sequence's first steps; how far they got before the program ended.
__attribute__((noinline)) int run_steps(int argc, char** argv) {
    jmp_buf back;
    fuzz_pc::way_out = &back;
    volatile int stage = 0;
    if (setjmp(back) != 0) return stage;
    command_line(argc, argv);
    stage = 1;
    how_long_mem();
    allocate();
    stage = 2;
    load_v();
    stage = 3;
    get_playback_menu();
    get_samp_rate();
    return 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t flags = data[0];
    const bool hosted = flags & 1;
    const uint8_t param = data[2];
    const uint8_t repeat = data[3];
    const uint8_t* p = data + 4;
    const uint8_t* end = data + size;
    std::string rep_arg, del_arg;
    if (hosted) {
        rep_arg = take_text(p, end);
        del_arg = take_text(p, end);
    }
    std::vector<uint8_t> record(p, end);
    if (!record.empty()) {
        const size_t base = record.size();
        const size_t want = base * (1 + repeat % 8) + (repeat / 8) * 3001u;
        record.resize(want);
        for (size_t at = base; at < want;) {
            const size_t part = want - at < base ? want - at : base;
            memcpy(&record[at], &record[0], part);
            at += part;
        }
    }

    fuzz_pc::file source;
    source.exists = !(flags & 2);
    source.data = record.data();
    source.size = record.size();
    bool short_program = false;
    if (!hosted) {
        source.prefix = voice_offset;
        if (flags & 4) {
            // The run module alone, or cut short of its full length.
            short_program = true;
            source.size = 0;
            source.prefix = voice_offset - param;
        }
    }
    if (flags & 8) source.max_read = static_cast<uint16_t>(1 + param * 97);
    if (flags & 16) source.fail_read = 1 + param % 5;
    const uint32_t free_memory = free_memory_for(data[1], record.size());

    // The command line that the two modes get.
    std::vector<std::string> entries;
    if (hosted) {
        entries = {"C:\\REZU\\REZU.EXE", "VOICE.REC", "1", rep_arg, del_arg, REZU_TOKEN_LONG};
    } else {
        entries = {"/opt/rezu/hello"};
    }
    std::vector<char*> argv;
    for (auto& e : entries) argv.push_back(e.data());
    argv.push_back(nullptr);

    zero_core_state();
    fuzz_pc::reset(source, free_memory);
    const int stage = run_steps(static_cast<int>(entries.size()), argv.data());
    const fuzz_pc::state& run = fuzz_pc::now;
    FUZZ_EXPECT(run.open_handles == 0);
    // The hosted command line may be refused only for its overlong arguments,
    // and those are cut, not refused.
    FUZZ_EXPECT(stage >= 1);

    const int64_t avail = static_cast<int64_t>(free_memory) - 2000;
    if (static_cast<int32_t>(free_memory - 2000u) <= 0) {
        FUZZ_EXPECT(stage == 1 && run.exited);
        FUZZ_EXPECT(run.output == "\n Memory allocation failed!");
        FUZZ_EXPECT(run.opened.empty());
        fuzz_pc::finish();
        return 0;
    }
    FUZZ_EXPECT(mem_avail == avail);
    FUZZ_EXPECT(run.block_size == static_cast<uint32_t>(avail));
    FUZZ_EXPECT(run.output.empty());
    FUZZ_EXPECT(run.opened == (hosted ? "VOICE.REC" : "/opt/rezu/hello"));
    if (!source.exists) {
        FUZZ_EXPECT(stage == 2 && run.exited);
        fuzz_pc::finish();
        return 0;
    }
    FUZZ_EXPECT(stage == 4 && !run.exited);

    // What lay after the start position, and what of it was loaded.
    const uint64_t after_start = short_program ? 0 : record.size();
    const int64_t loaded = static_cast<int64_t>(last_element) + 3;
    FUZZ_EXPECT(loaded >= 0 && static_cast<uint64_t>(loaded) <= after_start);
    FUZZ_EXPECT(loaded <= avail);
    if (!(flags & 24)) {
        // Whole chunks from a file: the smaller of the record and the chunks that fit.
        const uint64_t fit = chunk * static_cast<uint64_t>(avail / chunk);
        FUZZ_EXPECT(static_cast<uint64_t>(loaded) == (after_start < fit ? after_start : fit));
    } else if (!(flags & 16) && static_cast<uint64_t>(loaded) < after_start) {
        // Short reads: loading stops only when less than a chunk of room is left.
        FUZZ_EXPECT(avail - loaded < static_cast<int64_t>(chunk));
    }

    // The header as the program must have read it: loaded bytes, NUL where
    // nothing was loaded, the hosted arguments over their columns.
    std::vector<char> header(100, '\0');
    for (int64_t k = 0; k < 100 && k < loaded; ++k) header[k] = static_cast<char>(record[k]);
    if (hosted) {
        char rep[25] = {}, del[26] = {};
        memcpy(rep, rep_arg.data(), rep_arg.size() < 24 ? rep_arg.size() : 24);
        memcpy(del, del_arg.data(), del_arg.size() < 25 ? del_arg.size() : 25);
        memcpy(&header[43], rep, 4);
        memcpy(&header[48], del, 5);
    }
    for (int64_t k = 0; k < 100 && k < avail; ++k) FUZZ_EXPECT(run.block[k] == static_cast<uint8_t>(header[k]));
    for (int64_t k = 100; k < loaded; ++k) FUZZ_EXPECT(run.block[k] == record[k]);
    for (int64_t k = avail; k < 100; ++k) header[k] = '\0';

    auto column = [&](int first, int width) { return std::string(&header[first], &header[first] + width); };
    auto value = [&](int first, int width) { return strtol(column(first, width).c_str(), nullptr, 10); };
    FUZZ_EXPECT(strcmp(playback_menu_s, column(40, 2).c_str()) == 0);
    FUZZ_EXPECT(strcmp(rep_no_s, column(43, 4).c_str()) == 0);
    FUZZ_EXPECT(strcmp(delay_msec_s, column(48, 5).c_str()) == 0);
    FUZZ_EXPECT(strcmp(samp_rate_s, column(0, 6).c_str()) == 0);
    FUZZ_EXPECT(rep_no_i == static_cast<int16_t>(value(43, 4)));
    FUZZ_EXPECT(delay_msec_l == value(48, 5));
    FUZZ_EXPECT(samp_rate_l == value(0, 6));
    FUZZ_EXPECT(samp_rate_f == static_cast<float>(samp_rate_l));
    fuzz_pc::finish();
    return 0;
}
