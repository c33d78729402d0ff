// The run sequence of main: its order of steps, the hook around playback,
// the keys left after it, and status 0 on every way out.
#include "rezu_build.h"
#include "unit.h"

// Runs the whole program under the fake PC and judges it by the event record. A test calls start,
// which places the files, installs a script and enters rezu_main through fake::run, so both a
// return and a pc::exit come back to the test. The script passes points on to the calibration
// helper, which a test can extend with its own ticks and keys. Assertions then walk m.events in
// order, using the setvect events to tell playback from the trials before it.
int rezu_main(int argc, char* argv[]);

namespace {

// The program path in argv[0] selects the mode: own_path alone plays the record stored in that
// file at voice_offset, while hosted_path alone only prints the banner and needs further words to
// play.
const char* const own_path = "C:\\GAMES\\HELLO.EXE";
const char* const hosted_path = "C:\\AUTHOR\\REZU.EXE";

class RunSequence : public Core {
protected:
    calibration cal;
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::vector<uint8_t> record = example_record(300);
    // Stays -1 when rezu_main leaves through pc::exit, so a 0 here proves a normal return.
    int returned = -1;
    int16_t do_kbhit_at_install = 0;
    uint32_t last_i_at_install = 0;
    int16_t factor_var_at_install = 0;

    void SetUp() override {
        Core::SetUp();
        cal.trials = {136};
        m.core_left = 100000;
    }

    // The strings and the pointer array are members because argv points into args and both must
    // outlive the run. A file already placed by a test is kept; otherwise the same record is
    // supplied behind voice_offset in own_path and at offset 0 in VOICE.REC.
    fake::outcome start(std::vector<std::string> words) {
        args = std::move(words);
        argv.clear();
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!m.files.count(own_path)) m.files[own_path] = {voice_offset, record, {}};
        if (!m.files.count("VOICE.REC")) m.files["VOICE.REC"] = {0, record, {}};
        m.script = [this](point p) {
            // A setvect point comes after the hook has changed, so vector1c already shows the new
            // routine. The values are copied before cal sees the point, so nothing it does there
            // can alter them.
            if (p == point::setvect && m.vector1c == our_handler) {
                do_kbhit_at_install = do_kbhit;
                last_i_at_install = last_i;
                factor_var_at_install = factor_var;
            }
            cal(p);
        };
        // Only plain values are captured, since an exit inside the run must not skip a destructor.
        // argc leaves out the closing null pointer.
        const int argc = static_cast<int>(args.size());
        char** a = argv.data();
        int* r = &returned;
        return fake::run([argc, a, r] { *r = rezu_main(argc, a); });
    }

    // The routines put on the hook, in order.
    static std::vector<pc::routine> hook_changes() {
        std::vector<pc::routine> r;
        for (const fake::event& e : fake::of_kind(ev::setvect)) r.push_back(e.routine);
        return r;
    }

    // A kind that never occurred gives the size of the record, so as the left side of EXPECT_LT it
    // fails instead of passing unnoticed.
    static size_t index_of(ev kind, size_t from = 0) {
        for (size_t k = from; k < m.events.size(); ++k)
            if (m.events[k].kind == kind) return k;
        return m.events.size();
    }
};

TEST_F(RunSequence, StandAloneRunInOrder) {
    const fake::outcome o = start({own_path});
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(returned, 0);
    ASSERT_GE(m.events.size(), 3u);
    EXPECT_EQ(m.events[0].kind, ev::startup);
    EXPECT_EQ(m.events[1].kind, ev::signal);
    EXPECT_EQ(m.events[1].value, pc::sigint * 10 + 1);  // ignored

    // Load, then calibrate, then play: each step after the one before.
    const size_t open = index_of(ev::open), seek = index_of(ev::lseek), close = index_of(ev::close);
    const size_t first_hook = index_of(ev::setvect);
    EXPECT_LT(index_of(ev::coreleft), index_of(ev::farmalloc));
    EXPECT_LT(index_of(ev::farmalloc), open);
    EXPECT_LT(open, seek);
    EXPECT_LT(close, first_hook);
    EXPECT_EQ(m.events[seek].value, voice_offset);

    const pc::routine bios = fake::bios_routine;
    EXPECT_EQ(hook_changes(),
              (std::vector<pc::routine>{handler_2, bios, handler_2, our_handler_1k, bios, our_handler, bios}));
    EXPECT_EQ(m.vector1c, bios);
    EXPECT_EQ(do_kbhit_at_install, 15);
    EXPECT_EQ(last_i_at_install, 100u);
    EXPECT_EQ(factor_var_at_install, 40);

    // The player's writes come while our_handler is on the hook, each bit held 40 passes.
    std::vector<uint8_t> want;
    // The 300-byte record plays from byte 100 up to and including 296, which is 197 bytes or 1576
    // writes, lowest bit first.
    for (size_t k = 100; k < record.size() - 3; ++k)
        for (int bit = 0; bit < 8; ++bit) want.push_back((record[k] >> bit) & 1 ? 0x32 : 0x30);
    std::vector<uint8_t> played;
    pc::routine on_hook = bios;
    for (const fake::event& e : m.events) {
        if (e.kind == ev::setvect) on_hook = e.routine;
        // Calibration writes to the same port, so only writes made while our_handler is on the
        // hook count as playback.
        if (e.kind == ev::port_write && on_hook == our_handler) played.push_back(static_cast<uint8_t>(e.value));
    }
    EXPECT_EQ(played, want);
    EXPECT_EQ(factor_var, 40);
    EXPECT_EQ(m.port61 & 3, 0);
}

TEST_F(RunSequence, HostedRunTakesTheCommandLine) {
    const fake::outcome o = start({hosted_path, "VOICE.REC", "2", "3", "250", REZU_TOKEN_SHORT});
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(fake::count(ev::lseek), 0u);
    // The word 2 after the file name halves the 40 passes of the stand-alone run; the next two
    // words are the repetitions and the pause.
    EXPECT_EQ(factor_var_at_install, 20);
    std::vector<int64_t> pauses;
    for (const fake::event& e : fake::of_kind(ev::delay)) pauses.push_back(e.value);
    EXPECT_EQ(pauses, (std::vector<int64_t>{250, 250, 250}));
    // Calibration accounts for 137 x 8 = 1096 writes and playback for 3 x 197 x 8 = 4728.
    EXPECT_EQ(fake::count(ev::port_write) - (137u * 8), 3u * 197 * 8);  // trial writes, then three passes
}

TEST_F(RunSequence, KeyStopLeavesNoKeyWaitingAndTheHookRestored) {
    // Endless playback; a tick every 200 loop passes; keys, an extended one among them.
    cal.playback = [](point p) {
        if (p != point::loop || m.loops_since_setvect % 200 != 0) return;
        fake::tick();
        // The 0 and 0x3b are the two halves of one extended key, so emptying the keyboard takes
        // four reads for three keys.
        if (m.ticks == 100) m.keys = {'a', 0, 0x3b, 'b'};
    };
    const fake::outcome o = start({hosted_path, "VOICE.REC", "1", "0", "100", REZU_TOKEN_LONG});
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(returned, 0);
    EXPECT_TRUE(m.keys.empty());
    std::vector<int64_t> read;
    for (const fake::event& e : fake::of_kind(ev::getch)) read.push_back(e.value);
    EXPECT_EQ(read, (std::vector<int64_t>{'a', 0, 0x3b, 'b'}));
    EXPECT_EQ(m.vector1c, fake::bios_routine);
    // The keys are read after the hook is back.
    size_t last_hook = 0;
    for (size_t k = 0; k < m.events.size(); ++k)
        if (m.events[k].kind == ev::setvect) last_hook = k;
    EXPECT_GT(index_of(ev::getch), last_hook);
    // Draining ends only when a keyboard check reports nothing waiting, which makes that check the
    // last event.
    EXPECT_EQ(m.events.back().kind, ev::kbhit);
    EXPECT_EQ(m.events.back().value, 0);
}

TEST_F(RunSequence, KeyWaitingAtInstallationStopsAtTheFirstCheck) {
    // The key comes during a trial, stays waiting, and is seen at the 15th tick of playback.
    cal.in_trial = [](point p) {
        if (p == point::write && m.writes_since_setvect == 3) m.keys.push_back('q');
    };
    uint64_t ticks_in_play = 0;
    cal.playback = [&ticks_in_play](point p) {
        if (p == point::loop && m.loops_since_setvect % 80 == 0) {
            ++ticks_in_play;
            fake::tick();
        }
    };
    start({hosted_path, "VOICE.REC", "1", "0", "0", REZU_TOKEN_LONG});
    EXPECT_EQ(returned, 0);
    // 15 ticks x 80 passes = 1200 passes = bit 30 (40 passes a bit): byte 3 of
    // the playback is finished, nothing more.
    const auto checks = fake::of_kind(ev::kbhit);
    size_t first_check = 0;
    while (first_check < checks.size() && !checks[first_check].in_tick) ++first_check;
    ASSERT_LT(first_check, checks.size());
    EXPECT_EQ(checks[first_check].value, 1);
    // The 16th tick falls at pass 1280, in the hold of the 32nd and last bit of that byte.
    EXPECT_EQ(ticks_in_play, 16u);  // one more while the byte is finished
    size_t play_writes = 0;
    pc::routine on_hook = nullptr;
    for (const fake::event& e : m.events) {
        if (e.kind == ev::setvect) on_hook = e.routine;
        if (e.kind == ev::port_write && on_hook == our_handler) ++play_writes;
    }
    EXPECT_EQ(play_writes, 32u);
    EXPECT_TRUE(m.keys.empty());
}

TEST_F(RunSequence, CalibrationLeftAtZeroPlaysAtOnePass) {
    cal.trials = {150, 0};
    start({own_path});
    EXPECT_EQ(factor, 0);
    // A calibration result of 0 is raised to 1 for playback.
    EXPECT_EQ(factor_var_at_install, 1);
    const fake::event* last = nullptr;
    size_t holds = 0;
    pc::routine on_hook = nullptr;
    for (const fake::event& e : m.events) {
        if (e.kind == ev::setvect) on_hook = e.routine;
        if (e.kind != ev::port_write || on_hook != our_handler) continue;
        if (last) {
            ASSERT_EQ(e.loops - last->loops, 1u);
            ++holds;
        }
        last = &e;
    }
    // 1576 writes have 1575 gaps between them; the hold after the last write is not measured.
    EXPECT_EQ(holds, 197u * 8 - 1);
}

TEST_F(RunSequence, EarlyEndsAreStatusZeroBeforeTheHookIsTouched) {
    struct {
        std::vector<std::string> words;
        uint32_t core_left;
        std::string out;  // empty: no output; "banner": the banner
    } cases[] = {
        {{own_path, "1", "2"}, 100000, "banner"},
        {{hosted_path}, 100000, "banner"},
        {{hosted_path, "VOICE.REC", "1", "1", "0", "WRONG"}, 100000, "banner"},
        {{own_path}, 1000, "\n Memory allocation failed!"},
        {{hosted_path, "NOWHERE.REC", "1", "1", "0", REZU_TOKEN_LONG}, 100000, ""},
    };
    for (auto& c : cases) {
        fake::reset();
        // Set after the reset, which would otherwise put back the default. start then supplies the
        // files again, but never NOWHERE.REC, so that open fails.
        m.core_left = c.core_left;
        const fake::outcome o = start(c.words);
        EXPECT_TRUE(o.exited) << c.words.size();
        EXPECT_EQ(o.status, 0);
        if (c.out == "banner") {
            EXPECT_EQ(fake::count(ev::printf), 3u);
        } else {
            EXPECT_EQ(m.out, c.out);
        }
        EXPECT_EQ(fake::count(ev::getvect), 0u);
        EXPECT_EQ(fake::count(ev::setvect), 0u);
        // The signal call comes before the arguments are judged, so it is recorded even on the
        // shortest way out.
        EXPECT_EQ(m.events[1].kind, ev::signal);
    }
}

}  // namespace
