// The whole run sequence, from the command line to the last key discarded,
// on a virtual clock: calibration and playback of any record with any speed
// ratio, repetitions and pause. A key comes at a tick the input picks and
// again every 20 ticks, so every run must end: one that goes on past the
// bound is a hang. The input:
//   byte 0   bit 0 hosted mode; bit 1 the source cannot be opened
//   byte 1   the free memory (around the record's size, or none)
//   byte 2   the tick at which the first key comes (0 to 63)
//   then the speed ratio, and in hosted mode the repetition and pause
//   arguments, each ended by a NUL; the rest is the record.
#include <setjmp.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_pc.h"
#include "rezu_build.h"
#include "core_state.h"
#include "fuzz_expect.h"

int rezu_main(int argc, char* argv[]);

namespace {

std::string take_text(const uint8_t*& p, const uint8_t* end) {
    std::string s;
    while (p < end && *p != 0) s += static_cast<char>(*p++);
    if (p < end) ++p;
    return s;
}

// Returns whether the program ended through exit rather than from main.
__attribute__((noinline)) bool run_main(int argc, char** argv, int* status) {
    jmp_buf back;
    fuzz_pc::way_out = &back;
    if (setjmp(back) != 0) return true;
    *status = rezu_main(argc, argv);
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool hosted = data[0] & 1;
    const uint8_t* p = data + 3;
    const uint8_t* end = data + size;
    const std::string ratio = take_text(p, end);
    std::string reps, pause;
    if (hosted) {
        reps = take_text(p, end);
        pause = take_text(p, end);
    }
    const std::vector<uint8_t> record(p, end);

    fuzz_pc::file source;
    source.exists = !(data[0] & 2);
    source.data = record.data();
    source.size = record.size();
    if (!hosted) source.prefix = voice_offset;
    static const int32_t extra[] = {-2001, -1, 0, 1, 100, 29999, 30000, 60000};
    const int64_t memory = 2000 + static_cast<int64_t>(record.size()) + extra[data[1] % 8] + 30000 * (data[1] / 8 % 4);
    fuzz_pc::clock time;
    time.key_at = data[2] % 64;
    // Calibration, the first key in playback and 15 ticks to see it, and the
    // longest pause twice over (one may have begun as the key came).
    time.tick_limit = 4000 + 64 + 2 * time.key_every + 2 * (65536 * time.ms_length / time.tick_length + 1);

    std::vector<std::string> entries;
    if (hosted) {
        entries = {"C:\\REZU\\REZU.EXE", "VOICE.REC", ratio, reps, pause, REZU_TOKEN_SHORT};
    } else {
        entries = {"/opt/rezu/hello"};
        if (!ratio.empty()) entries.push_back(ratio);
    }
    std::vector<char*> argv;
    for (auto& e : entries) argv.push_back(e.data());
    argv.push_back(nullptr);

    zero_run_state();
    fuzz_pc::reset(source, memory < 0 ? 0 : static_cast<uint32_t>(memory), time);
    int status = -1;
    const bool exited = run_main(static_cast<int>(entries.size()), argv.data(), &status);
    const fuzz_pc::state& run = fuzz_pc::now;

    if (getenv("REZU_FUZZ_VERBOSE"))
        fprintf(stderr, "run: %s, %llu ticks, factor %d, factor_var %d, reps %d, pause %d, %llu speaker-on writes\n",
                exited ? "exit" : "return", static_cast<unsigned long long>(run.ticks), factor, factor_var, rep_no_i,
                delay_msec_l, static_cast<unsigned long long>(run.speaker_on_writes));
    if (!exited) FUZZ_EXPECT(status == 0);
    // However it ended: the hook as it was found, interrupts on, the speaker
    // off, the file closed.
    FUZZ_EXPECT(fuzz_pc::hook_now() == run.original_hook);
    FUZZ_EXPECT(run.interrupts_on && !run.tick_held);
    FUZZ_EXPECT((run.port61 & 0x03) == 0);
    FUZZ_EXPECT(run.open_handles == 0);
    if (!exited) {
        // Every key typed during the run has been read.
        FUZZ_EXPECT(run.keys_waiting == 0);
        // Never more sound than the played range holds for the repetitions asked.
        uint64_t ones = 0;
        const int64_t loaded = static_cast<int64_t>(last_element) + 3;
        for (int64_t k = 100; k < loaded - 3; ++k) ones += __builtin_popcount(record[k]);
        const int64_t times = rep_no_i == 0 ? -1 : rep_no_i;
        if (times >= 0) FUZZ_EXPECT(run.speaker_on_writes <= ones * static_cast<uint64_t>(times));
        if (ones == 0) FUZZ_EXPECT(run.speaker_on_writes == 0);
    }
    fuzz_pc::finish();
    return 0;
}
