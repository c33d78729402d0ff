// The processor speed probe, the first loop count and its refinement by
// silent trials, with ticks placed so that the counts are exactly known.
#include <cmath>

#include "unit.h"

namespace {

class Probe : public Core {};

TEST_F(Probe, CountsOfOneTickGiveSpeedAndFirstLoopCount) {
    const struct {
        uint32_t count;
        int32_t rate;
        float speed;
        float factor_f;
        int16_t factor;
    } cases[] = {
        {10910, 8000, 50.0f, 50.0f, 50},
        {10910, 9973, 50.0f, 40.108292f, 40},
        {3000, 8000, 13.748854f, 13.748854f, 13},
        {70000, 9973, 320.80658f, 257.34012f, 257},
        {100, 9973, 0.45829514f, 0.36762863f, 0},
        {100000, 1, 458.29514f, 32767.0f, 32767},  // far above 16 bits: held at the largest count
    };
    for (const auto& c : cases) {
        fake::reset();
        calibration cal;
        cal.probe = c.count;
        use(cal);
        std::vector<uint8_t> r = example_header();
        put_text(r, 0, (std::to_string(c.rate) + "      ").substr(0, 6).c_str());
        give_buffer(r, 100);
        float speed = 0;
        EXPECT_FALSE(fake::run([&speed] { speed = get_speed(); }).exited);
        EXPECT_EQ(i_speed, c.count);
        EXPECT_FLOAT_EQ(speed, c.speed) << c.count;
        if (c.count == 10910) {
            EXPECT_EQ(speed, 50.0f);
        }
        EXPECT_FALSE(fake::run([] { get_para(); }).exited);
        EXPECT_EQ(samp_rate_l, c.rate);
        if (c.factor < 32767) {
            EXPECT_FLOAT_EQ(factor_f, c.factor_f) << c.count << " at " << c.rate;
        }
        EXPECT_EQ(factor, c.factor) << c.count << " at " << c.rate;
    }
}

TEST_F(Probe, HookIsPutBackAndFlagLeftClear) {
    calibration cal;
    use(cal);
    fake::run([] { get_speed(); });
    EXPECT_EQ(m.vector1c, fake::bios_routine);
    EXPECT_EQ(old_handler, fake::bios_routine);
    EXPECT_EQ(flag_speed, 0);
    const auto sets = fake::of_kind(ev::setvect);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].routine, handler_2);
    EXPECT_EQ(sets[1].routine, fake::bios_routine);
    // The count starts after the first tick: passes before it are waits, not probes.
    EXPECT_EQ(m.probes, 10910u);
    EXPECT_EQ(m.bios_ticks, 0u);
}

TEST_F(Probe, CountStartsAtATickWhereverTheWaitBegins) {
    // The first tick comes late, after 500 wait passes; the count is still of one tick.
    int waits = 0;
    m.script = [&waits](point p) {
        if (m.vector1c != handler_2) return;
        if (p == point::wait && ++waits == 500) fake::tick();
        if (p == point::probe && m.probes_since_tick == 777) fake::tick();
    };
    fake::run([] { get_speed(); });
    EXPECT_EQ(i_speed, 777u);
    EXPECT_EQ(m.waits, 500u);
}

TEST_F(Probe, RatesWithoutAUsableQuotient) {
    // Rate 0: an infinite estimate, held at the largest count; a negative rate: 0.
    const struct {
        const char* rate;
        int16_t factor;
    } cases[] = {{"0     ", 32767}, {"abc   ", 32767}, {"-8000 ", 0}};
    for (const auto& c : cases) {
        fake::reset();
        calibration cal;
        use(cal);
        std::vector<uint8_t> r = example_header();
        put_text(r, 0, c.rate);
        give_buffer(r, 100);
        fake::run([] { get_para(); });
        EXPECT_EQ(factor, c.factor) << c.rate;
    }
}

TEST(WholeLoopCount, TruncatesAndHoldsTo16Bits) {
    const struct {
        long double x;
        int16_t n;
    } cases[] = {
        {40.0L, 40},     {40.999L, 40},     {0.999L, 0},        {0.0L, 0},          {-0.5L, 0},
        {-100.0L, 0},    {32766.99L, 32766}, {32767.0L, 32767}, {1e9L, 32767},      {NAN, 0},
        {INFINITY, 32767}, {-INFINITY, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(whole_loop_count(c.x), c.n) << static_cast<double>(c.x);
}

TEST(ExpectedBytes, TwoTicksOfWholeSampleBytes) {
    const struct {
        float rate;
        uint32_t bytes;
    } cases[] = {
        {9973, 136}, {8000, 109}, {22050, 302}, {728, 10}, {73, 1}, {44100, 605}, {999999, 13736},
        // Below one byte there would be nothing to compare with: at least 1.
        {72, 1}, {1, 1}, {0, 1}, {-9973, 1},
    };
    for (const auto& c : cases) {
        samp_rate_f = c.rate;
        EXPECT_EQ(expected_bytes(), c.bytes) << c.rate;
    }
    samp_rate_f = 0;
}

class Refine : public Core {
protected:
    calibration cal;

    // Refines `start` at 9973 samples a second (136 bytes expected) with the
    // given trial counts, then bounds it as the run sequence does.
    void refine(int16_t start, std::vector<uint32_t> trials, float ratio = 1.0f) {
        cal.trials = std::move(trials);
        use(cal);
        give_buffer(example_record(), 100000);
        samp_rate_f = 9973;
        factor = start;
        factor_f = -7.0f;  // what the probe left, to see whether a trial changed it
        factor_ratio = ratio;
        EXPECT_FALSE(fake::run([] {
                         adjust_factor();
                         bound_factor();
                     }).exited);
    }

    // Loop passes between the writes of each trial, one entry per trial.
    static std::vector<std::vector<uint64_t>> holds_per_trial() {
        std::vector<std::vector<uint64_t>> r;
        const fake::event* last = nullptr;
        for (const fake::event& e : m.events) {
            if (e.kind == ev::setvect && e.routine == our_handler_1k) {
                r.emplace_back();
                last = nullptr;
            }
            if (e.kind == ev::port_write) {
                if (last) r.back().push_back(e.loops - last->loops);
                last = &e;
            }
        }
        return r;
    }
};

TEST_F(Refine, CorrectionsOfTheWorkedCases) {
    const struct {
        int16_t start;
        std::vector<uint32_t> trials;
        int16_t factor;
        float factor_f;  // after the last correction
        int trials_run;
    } cases[] = {
        {40, {150, 136}, 44, 44.117645f, 2},
        {40, {149, 136}, 44, 43.823528f, 2},  // 0.82 rounds up
        {40, {138, 136}, 41, 40.588234f, 2},
        {40, {120, 136}, 35, 35.294117f, 2},
        {40, {137}, 40, 40.294117f, 1},        // no change: stop
        {40, {150, 130}, 42, 42.058823f, 2},   // over, then under: stop
        {40, {150, 150, 136}, 49, 48.529411f, 3},  // one side only: on it goes
        {3, {68, 136}, 2, 1.5f, 2},            // exactly one half goes up
        {1, {60}, 1, 0.44117647f, 1},          // 0 is taken as 1, and stops
        {1, {80}, 1, 0.58823532f, 1},
        {40, {0}, 1, 0.0f, 1},
        {40, {150, 0}, 0, 0.0f, 2},            // the flags stop it first; the bound gives 1
    };
    for (const auto& c : cases) {
        fake::reset();
        cal = calibration();
        refine(c.start, c.trials);
        EXPECT_EQ(factor, c.factor) << c.start << " first " << c.trials[0];
        EXPECT_FLOAT_EQ(factor_f, c.factor_f) << c.start << " first " << c.trials[0];
        EXPECT_EQ(cal.trials_run, c.trials_run) << c.start << " first " << c.trials[0];
        EXPECT_EQ(factor_var, c.factor > 0 ? c.factor : 1);
    }
}

TEST_F(Refine, ExactFirstCountKeepsEverything) {
    refine(40, {136});
    EXPECT_EQ(factor, 40);
    EXPECT_EQ(factor_f, -7.0f);
    EXPECT_EQ(cal.trials_run, 1);
    EXPECT_EQ(bytes_tested, 136u);
}

TEST_F(Refine, EachTrialHoldsEveryBitForTheCurrentCount) {
    refine(40, {150, 130});
    const auto holds = holds_per_trial();
    ASSERT_EQ(holds.size(), 2u);
    // Trial 1 at 40 passes, trial 2 at 44; the last pass completes after the second tick.
    EXPECT_EQ(holds[0].size(), 151u * 8 - 1);
    EXPECT_EQ(holds[1].size(), 131u * 8 - 1);
    for (uint64_t h : holds[0]) ASSERT_EQ(h, 40u);
    for (uint64_t h : holds[1]) ASSERT_EQ(h, 44u);

    fake::reset();
    cal = calibration();
    refine(0, {136});  // a first estimate of 0 is tried as 1
    EXPECT_EQ(factor, 1);
    const auto first = holds_per_trial();
    ASSERT_EQ(first.size(), 1u);
    for (uint64_t h : first[0]) ASSERT_EQ(h, 1u);
}

TEST_F(Refine, TrialsAreSilentAndEndWithNosound) {
    m.port61 = 0x33;  // timer gate and speaker on when calibration starts
    refine(40, {150, 130});
    std::vector<ev> after_last_write;
    int trials = 0;
    bool in_trial = false;
    for (const fake::event& e : m.events) {
        if (e.kind == ev::setvect) {
            if (e.routine == our_handler_1k) {
                in_trial = true;
                ++trials;
            } else if (in_trial) {
                in_trial = false;
                // The last thing before the hook goes back is the speaker off.
                EXPECT_EQ(after_last_write, (std::vector<ev>{ev::nosound, ev::disable}));
            }
            after_last_write.clear();
        } else if (e.kind == ev::port_write) {
            ASSERT_TRUE(in_trial);
            ASSERT_EQ(e.value, 0x30);
            after_last_write.clear();
        } else if (e.kind != ev::tick) {
            after_last_write.push_back(e.kind);
        }
    }
    EXPECT_EQ(trials, 2);
    EXPECT_EQ(m.port61 & 0x03, 0);
    EXPECT_EQ(fake::count(ev::port_read), 2u);
}

// Another program's routine, on the hook before the run.
uint64_t resident_ticks = 0;
void resident_routine() { ++resident_ticks; }

TEST_F(Refine, EveryWayOutGivesTheHookBackAsItWas) {
    const struct {
        const char* way_out;
        int16_t start;
        std::vector<uint32_t> trials;
    } cases[] = {
        {"the first count is right", 40, {136}},
        {"the count does not change", 40, {137}},
        {"over, then under", 40, {150, 130}},
        {"three trials on one side", 40, {150, 150, 136}},
        {"the count falls to 0", 40, {150, 0}},
        {"0 taken as 1", 1, {60}},
    };
    const pc::routine ours[] = {handler_2, our_handler_1k, our_handler};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way_out);
        fake::reset();
        cal = calibration();
        m.vector1c = resident_routine;
        refine(c.start, c.trials);
        EXPECT_EQ(m.vector1c, resident_routine);
        // Each trial takes the hook from the resident routine and gives it
        // back before the next one, so none of ours is kept as the old one.
        const auto reads = fake::of_kind(ev::getvect);
        ASSERT_FALSE(reads.empty());
        for (const fake::event& e : reads) EXPECT_EQ(e.routine, resident_routine);
        EXPECT_EQ(old_handler, resident_routine);
        // Ticks after the run reach the resident routine alone.
        resident_ticks = 0;
        fake::tick(3);
        EXPECT_EQ(resident_ticks, 3u);
        EXPECT_EQ(m.bios_ticks, 0u);
        for (const pc::routine r : ours) EXPECT_NE(m.vector1c, r);
    }
}

TEST_F(Refine, WaitingKeysAreDiscardedKeysDuringTrialsStay) {
    m.keys = {'a', 0, 0x3b};
    cal.in_trial = [](point p) {
        if (p == point::write && m.writes_since_setvect == 20) m.keys.push_back('k');
    };
    refine(40, {150, 130});
    const auto reads = fake::of_kind(ev::getch);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[2].value, 0x3b);
    // All of them before the first trial.
    size_t last_getch = 0, first_getvect = 0;
    for (size_t k = m.events.size(); k-- > 0;) {
        if (m.events[k].kind == ev::getvect) first_getvect = k;
        if (m.events[k].kind == ev::getch && last_getch == 0) last_getch = k;
    }
    EXPECT_LT(last_getch, first_getvect);
    EXPECT_EQ(m.keys, (std::deque<int16_t>{'k', 'k'}));
    EXPECT_EQ(factor, 42);  // keys neither stop nor shorten a trial
}

TEST_F(Refine, TrialPastTheBufferWrapsIntoIt) {
    cal.trials = {400, 136};
    use(cal);
    m.record_peeks = true;
    give_buffer(example_record(300), 300);
    samp_rate_f = 9973;
    factor = 2;
    factor_ratio = 1;
    fake::run([] { adjust_factor(); });
    ASSERT_EQ(m.peeks.size(), 401u + 137u);
    for (size_t k = 0; k < 401; ++k) ASSERT_EQ(m.peeks[k], k % 300) << k;
}

TEST_F(Refine, TickDueWhileTheHookChangesReachesTheNewRoutine) {
    // A tick due during the change is held until interrupts are enabled, and
    // then counts as the trial's first tick.
    m.script = [](point p) {
        if (m.vector1c == handler_2 && p == point::wait) fake::tick();
        if (m.vector1c != our_handler_1k) return;
        if (p == point::setvect) fake::tick();
        if (p == point::write && m.writes_since_setvect == 8 * 50 + 1) fake::tick();
    };
    give_buffer(example_record(), 100000);
    samp_rate_f = 9973;
    factor = 40;
    factor_ratio = 1;
    fake::run([] { adjust_factor(); });
    const auto ticks = fake::of_kind(ev::tick);
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks[1].routine, our_handler_1k);
    EXPECT_FALSE(ticks[1].irq_off);
    size_t enable_before = 0;
    for (size_t k = 0; k < m.events.size() && m.events[k].kind != ev::port_read; ++k)
        if (m.events[k].kind == ev::enable) enable_before = k;
    EXPECT_EQ(m.events[enable_before + 1].kind, ev::tick);
    // The first trial ended at the second tick it saw: 50 passes counted, the 51st completed.
    EXPECT_EQ(holds_per_trial().at(0).size(), 51u * 8 - 1);
}

TEST_F(Refine, BoundForPlayback) {
    const struct {
        int16_t factor;
        float ratio;
        int16_t factor_var;
    } cases[] = {
        {40, 1.0f, 40},   {40, 2.0f, 20},   {40, 0.75f, 53}, {40, 0.5f, 60}, {40, 0.001f, 60},
        {40, 100.0f, 1},  {40, 1e-30f, 60}, {40, 99999.0f, 1}, {41, 0.5f, 61}, {41, 1.5f, 27},
        {1, 1.0f, 1},     {1, 0.5f, 1},     {1, 0.001f, 1},  {1, 3.0f, 1},   {2, 0.5f, 3},
    };
    for (const auto& c : cases) {
        fake::reset();
        cal = calibration();
        refine(c.factor, {136}, c.ratio);
        EXPECT_EQ(factor, c.factor);
        EXPECT_EQ(factor_var, c.factor_var) << c.factor << " / " << c.ratio;
    }
}

TEST(Bound, QuotientIsBoundedBeforeItIsNarrowed) {
    const struct {
        int16_t factor;
        long double quotient;
        int16_t factor_var;
    } cases[] = {
        {40, 70000.0L, 60},   {40, 1e30L, 60},     {40, 0.0L, 1},       {40, -5.0L, 1},
        {0, 0.0L, 1},         {30000, 60000.0L, 32767},  // a bound above 16 bits is held at 32767
        {21845, 65535.0L, 32767}, {21844, 65535.0L, 32766},
    };
    for (const auto& c : cases) {
        factor = c.factor;
        factor_quotient = c.quotient;
        bound_factor();
        EXPECT_EQ(factor_var, c.factor_var) << c.factor << " " << static_cast<double>(c.quotient);
    }
    factor = 0;
    factor_quotient = 0;
    factor_var = 0;
}

}  // namespace
