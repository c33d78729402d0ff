// The timeline against the real clock, the tick on its grid, the interrupt
// flag, delay, the hold and the rests.
#include <gtest/gtest.h>

#include "pc.h"
#include "timeline_support.h"

using namespace tl_test;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

constexpr int64_t lead_ns = static_cast<int64_t>(timeline::lead_ns);
constexpr int64_t step_ns = static_cast<int64_t>(timeline::rest_step_ps / 1000);

// Every routine call lies on the pass that crossed its tick.
void expect_on_grid(uint64_t first) {
    for (size_t i = 0; i < calls().size(); ++i) {
        const uint64_t due = timeline::tick_time_ps(first + i);
        EXPECT_GE(calls()[i], due) << "tick " << first + i;
        EXPECT_LT(calls()[i], due + timeline::loop_pass_ps) << "tick " << first + i;
    }
}

TEST(Timeline, TickGridAndMonotonicClockAgreeOverThreeSeconds) {
    start_once();
    calls().clear();
    calls().reserve(1000);
    timeline::set_vector(0x1c, counting_routine);
    const uint64_t t0 = timeline::now_ps;
    const uint64_t ticks0 = timeline::ticks();
    const uint64_t m0 = mono_ns();
    run_until(t0 + 3000000000000ull);
    const uint64_t m1 = mono_ns();
    const uint64_t t1 = timeline::now_ps;

    const uint64_t first = first_tick_at_or_after(t0 + 1);
    const uint64_t last = first_tick_at_or_after(t1 + 1);  // exclusive
    ASSERT_EQ(calls().size(), last - first);
    EXPECT_EQ(timeline::ticks() - ticks0, last - first);
    expect_on_grid(first);
    // Against the real clock: about 54.6 ticks in three seconds, less those
    // of the lead the timeline may run ahead.
    const double real_ticks = static_cast<double>(m1 - m0 + lead_ns) * 1000.0 / static_cast<double>(tick_ps);
    EXPECT_NEAR(static_cast<double>(calls().size()), real_ticks, 3.0);
    timeline::set_vector(0x1c, idle_routine);
}

TEST(Timeline, KeepsPaceWithMonotonicClockWithinTheLead) {
    if (sanitized) GTEST_SKIP() << "a sanitizer build's passes are too slow to keep a lead";
    start_once();
    timeline::set_vector(0x1c, [] {});
    const uint64_t t0 = timeline::now_ps;
    const int64_t m0 = static_cast<int64_t>(mono_ns());
    int64_t worst_ahead_ns = 0;
    int64_t worst_behind_ns = 0;
    for (int s = 1; s <= 100; ++s) {
        run_until(t0 + static_cast<uint64_t>(s) * 100000000000ull);
        const int64_t ahead = static_cast<int64_t>((timeline::now_ps - t0) / 1000) - (static_cast<int64_t>(mono_ns()) - m0);
        if (ahead > worst_ahead_ns) worst_ahead_ns = ahead;
        if (-ahead > worst_behind_ns) worst_behind_ns = -ahead;
    }
    const uint64_t real = mono_ns() - static_cast<uint64_t>(m0);
    EXPECT_LT(worst_ahead_ns, lead_ns + step_ns + 2000000) << "timeline ran ahead by more than its lead";
    EXPECT_LT(worst_behind_ns, 500000000) << "timeline fell far behind the real clock";
    EXPECT_NEAR(static_cast<double>(real) / 1e9, 10.0, 0.2);
    timeline::set_vector(0x1c, idle_routine);
}

// Before the first sound nothing waits for the real clock, and the ticks
// still fall on their grid.
TEST(Timeline, RunsAtOnceUntilAnchored) {
    start_once(false);
    calls().clear();
    timeline::set_vector(0x1c, counting_routine);
    const uint64_t m0 = mono_ns();
    const uint64_t first = first_tick_at_or_after(timeline::now_ps + 1);
    for (int i = 0; i < 40000; ++i) timeline::hold(1000);  // one second
    const uint64_t real = mono_ns() - m0;
    EXPECT_FALSE(timeline::anchored());
    EXPECT_EQ(timeline::now_ps, 40000ull * 1000 * timeline::loop_pass_ps);
    EXPECT_LT(real, 500000000u) << "the passes waited for the real clock";
    ASSERT_EQ(calls().size(), first_tick_at_or_after(timeline::now_ps + 1) - first);
    expect_on_grid(first);
    timeline::set_vector(0x1c, idle_routine);
}

// A hold adds whole runs of passes at once, a wait loop skips to its tick:
// both end exactly where pass-by-pass stepping ends, with the tick on the
// same pass.
TEST(Timeline, HoldAndWaitLandWherePassesLand) {
    start_once(false);
    calls().clear();
    timeline::set_vector(0x1c, counting_routine);
    const uint64_t first = first_tick_at_or_after(timeline::now_ps + 1);
    uint64_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const int16_t n = static_cast<int16_t>((seed >> 33) % 32768);
        const uint64_t before = timeline::now_ps;
        timeline::hold(n);
        ASSERT_EQ(timeline::now_ps - before, static_cast<uint64_t>(n) * timeline::loop_pass_ps);
    }
    timeline::hold(0);
    timeline::hold(-5);
    ASSERT_EQ(calls().size(), first_tick_at_or_after(timeline::now_ps + 1) - first);
    expect_on_grid(first);

    // A loop that waits for the next tick ends on the pass that crosses it.
    static volatile int waiting;
    timeline::set_vector(0x1c, [] { waiting = 0; });
    for (int i = 0; i < 5; ++i) {
        const uint64_t from = timeline::now_ps;
        const uint64_t tick = timeline::tick_time_ps(first_tick_at_or_after(from + 1));
        waiting = 1;
        while (waiting) timeline::wait_pass();
        const uint64_t passes = (tick - from + timeline::loop_pass_ps - 1) / timeline::loop_pass_ps;
        EXPECT_EQ(timeline::now_ps, from + passes * timeline::loop_pass_ps);
        timeline::hold(static_cast<int16_t>(i * 1000 + 1));
    }
    timeline::set_vector(0x1c, idle_routine);
}

// A host stall longer than the lead is not raced through: the timeline moves
// its anchor and keeps pace from there.
TEST(Timeline, StallMovesTheAnchorInsteadOfRacing) {
    if (sanitized) GTEST_SKIP() << "a sanitizer build's passes are too slow to keep a lead";
    start_once();
    run_until(timeline::now_ps + 300000000000ull);
    const uint64_t stalled0 = timeline::stalled_ns();
    const timespec stall{0, 600000000};
    nanosleep(&stall, nullptr);
    const uint64_t t0 = timeline::now_ps;
    const uint64_t m0 = mono_ns();
    run_until(t0 + 500000000000ull);
    const uint64_t real = mono_ns() - m0;
    const uint64_t moved = timeline::stalled_ns() - stalled0;
    EXPECT_GT(moved, 600000000u - static_cast<uint64_t>(lead_ns) - 20000000u);
    EXPECT_LT(moved, 700000000u);
    // 500 ms of timeline after the stall take real time, less the lead.
    EXPECT_GT(real, 500000000u - static_cast<uint64_t>(lead_ns) - static_cast<uint64_t>(step_ns) - 20000000u);
}

TEST(Timeline, DisabledInterruptsHoldOneTickUntilEnable) {
    start_once();
    calls().clear();
    timeline::set_vector(0x1c, counting_routine);
    const uint64_t k = first_tick_at_or_after(timeline::now_ps + 1);
    run_until(timeline::tick_time_ps(k) + 1000000);  // just past a tick
    ASSERT_EQ(calls().size(), 1u);

    timeline::disable();
    const uint64_t ticks_before = timeline::ticks();
    run_until(timeline::tick_time_ps(k + 3) + 1000000);  // three ticks fall due
    EXPECT_EQ(calls().size(), 1u) << "a tick ran while interrupts were off";
    EXPECT_EQ(timeline::ticks() - ticks_before, 3u);

    const uint64_t enabled_at = timeline::now_ps;
    timeline::enable();
    ASSERT_EQ(calls().size(), 2u) << "enable must deliver exactly the one held tick";
    EXPECT_EQ(calls()[1], enabled_at);

    // The grid is unchanged: the next tick comes at its own time, not a period after enable.
    run_until(timeline::tick_time_ps(k + 4) + 1000000);
    ASSERT_EQ(calls().size(), 3u);
    EXPECT_GE(calls()[2], timeline::tick_time_ps(k + 4));
    EXPECT_LT(calls()[2], timeline::tick_time_ps(k + 4) + timeline::loop_pass_ps);

    // Enabling with nothing held runs nothing.
    timeline::disable();
    timeline::enable();
    EXPECT_EQ(calls().size(), 3u);
    timeline::set_vector(0x1c, idle_routine);
}

TEST(Timeline, DelayLetsTicksThroughAndTakesItsTime) {
    start_once();
    run_until(timeline::now_ps + 200000000000ull);  // at its lead
    calls().clear();
    timeline::set_vector(0x1c, counting_routine);
    const uint64_t t0 = timeline::now_ps;
    const uint64_t m0 = mono_ns();
    pc::delay(300);
    const uint64_t m1 = mono_ns();
    const uint64_t t1 = timeline::now_ps;

    // 300 ms and the one pass a call costs.
    EXPECT_EQ(t1 - t0, 300000000000ull + timeline::loop_pass_ps);
    const uint64_t first = first_tick_at_or_after(t0 + 1);
    const uint64_t last = first_tick_at_or_after(t1 + 1);
    ASSERT_EQ(calls().size(), last - first);
    EXPECT_GE(calls().size(), 5u);
    for (size_t i = 0; i < calls().size(); ++i) EXPECT_EQ(calls()[i], timeline::tick_time_ps(first + i));
    EXPECT_GE(m1 - m0, 300000000u - static_cast<uint64_t>(step_ns) - 1000000u);
    EXPECT_LT(m1 - m0, 600000000u);

    calls().clear();
    const uint64_t t2 = timeline::now_ps;
    pc::delay(0);
    EXPECT_EQ(timeline::now_ps - t2, timeline::loop_pass_ps);
    timeline::set_vector(0x1c, idle_routine);
}

}  // namespace
