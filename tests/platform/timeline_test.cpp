// The timeline against the real clock, the tick on its grid, the interrupt
// flag and delay.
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
    const uint64_t ticks1 = timeline::ticks();

    // On the timeline: every tick of the interval, each at its own time (the
    // pass that crosses it delivers it).
    const uint64_t first = first_tick_at_or_after(t0 + 1);
    const uint64_t last = first_tick_at_or_after(t1 + 1);  // exclusive
    ASSERT_EQ(calls().size(), last - first);
    EXPECT_EQ(ticks1 - ticks0, last - first);
    for (size_t i = 0; i < calls().size(); ++i) {
        const uint64_t due = timeline::tick_time_ps(first + i);
        EXPECT_GE(calls()[i], due) << "tick " << first + i;
        EXPECT_LT(calls()[i], due + timeline::loop_pass_ps) << "tick " << first + i;
    }
    // Against the real clock: about 54.6 ticks in three seconds.
    const double real_ticks = static_cast<double>(m1 - m0) * 1000.0 / static_cast<double>(tick_ps);
    EXPECT_NEAR(static_cast<double>(calls().size()), real_ticks, 3.0);
    timeline::set_vector(0x1c, idle_routine);
}

TEST(Timeline, KeepsPaceWithMonotonicClockOverTenSeconds) {
    if (sanitized) GTEST_SKIP() << "a sanitizer build cannot keep a 25 ns pass";
    start_once();
    timeline::set_vector(0x1c, [] {});
    const uint64_t t0 = timeline::now_ps;
    const uint64_t m0 = mono_ns();
    int64_t worst_ahead_ns = 0;   // timeline ahead of the real clock
    int64_t worst_behind_ns = 0;  // real clock ahead of the timeline
    for (int s = 1; s <= 100; ++s) {
        run_until(t0 + static_cast<uint64_t>(s) * 100000000000ull);
        const int64_t diff = static_cast<int64_t>(mono_ns() - m0) - static_cast<int64_t>((timeline::now_ps - t0) / 1000);
        if (-diff > worst_ahead_ns) worst_ahead_ns = -diff;
        if (diff > worst_behind_ns) worst_behind_ns = diff;
    }
    const uint64_t real = mono_ns() - m0;
    // The timeline waits for the real clock, so it is never ahead by more than
    // the clock-rate estimate's error; a loaded machine may hold it back a while.
    EXPECT_LT(worst_ahead_ns, 2000000) << "timeline ran ahead of the real clock";
    EXPECT_LT(worst_behind_ns, 500000000) << "timeline fell far behind the real clock";
    EXPECT_NEAR(static_cast<double>(real) / 1e9, 10.0, 0.2);
    RecordProperty("worst_behind_us", static_cast<int>(worst_behind_ns / 1000));
    timeline::set_vector(0x1c, idle_routine);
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
    EXPECT_GE(m1 - m0, 299000000u);
    EXPECT_LT(m1 - m0, 600000000u);

    calls().clear();
    const uint64_t t2 = timeline::now_ps;
    pc::delay(0);
    EXPECT_EQ(timeline::now_ps - t2, timeline::loop_pass_ps);
    timeline::set_vector(0x1c, idle_routine);
}

}  // namespace
