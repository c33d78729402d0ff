// The user timer hook around a whole run of the core on this platform: each
// step that installs a routine of its own puts the one from before back, and
// none of them calls it meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "command_line.h"
#include "pc.h"
#include "playback.h"
#include "shared.h"
#include "timeline_support.h"
#include "timing.h"
#include "voice.h"

using namespace tl_test;

namespace {

int before_calls = 0;
void routine_from_before() { ++before_calls; }

std::vector<uint8_t> record(const char* rate, size_t samples) {
    std::vector<uint8_t> r(100, '0');
    memcpy(r.data(), rate, strlen(rate));
    for (size_t i = strlen(rate); i < 6; ++i) r[i] = ' ';
    memcpy(r.data() + 40, "NM    1     0", 13);
    for (size_t i = 0; i < samples; ++i) r.push_back(static_cast<uint8_t>(0x5a ^ i));
    r.insert(r.end(), 3, 0);
    return r;
}

TEST(Hook, RoutineFromBeforeIsBackAfterCalibrationAndPlayback) {
    // No key may end playback early: standard input is /dev/null.
    const int saved_in = dup(0);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    ASSERT_EQ(dup2(null_fd, 0), 0);
    ::close(null_fd);

    start_once();
    timeline::set_vector(0x1c, routine_from_before);

    std::vector<uint8_t> buf = record("8000", 400);  // 0.4 s of samples
    buf.resize(65536, 0);
    v = buf.data();
    mem_avail = static_cast<int32_t>(buf.size());
    last_element = 100 + 400;
    stand_alone = 1;
    factor_ratio = 1;
    do_kbhit = 15;
    get_playback_menu();
    ASSERT_EQ(rep_no_i, 1);

    get_para();
    EXPECT_EQ(pc::getvect(0x1c), routine_from_before);
    adjust_factor();
    EXPECT_EQ(pc::getvect(0x1c), routine_from_before);
    EXPECT_EQ(before_calls, 0) << "a calibration routine called the one it replaced";
    bound_factor();
    EXPECT_GE(factor_var, 1);

    put(last_i, 100u);
    old_handler = pc::getvect(0x1c);
    pc::disable();
    pc::setvect(0x1c, our_handler);
    pc::enable();
    const uint64_t play_start = timeline::now_ps;
    const uint64_t ticks_start = timeline::ticks();
    play_v();
    const uint64_t play_end = timeline::now_ps;
    const uint64_t ticks_end = timeline::ticks();
    pc::disable();
    pc::setvect(0x1c, old_handler);
    pc::enable();

    EXPECT_EQ(pc::getvect(0x1c), routine_from_before);
    EXPECT_EQ(before_calls, 0) << "the stop handler called the routine it replaced";
    // The whole record played: 3200 bits at 8000/s, 0.4 s (the band allows ~1%).
    EXPECT_NEAR(static_cast<double>(play_end - play_start) / 1e12, 0.4, 0.02);
    // Fewer than 15 ticks passed, so the handler only counted down.
    const int played_ticks = static_cast<int>(ticks_end - ticks_start);
    ASSERT_LT(played_ticks, 15);
    EXPECT_EQ(do_kbhit, 15 - played_ticks);

    // And the routine from before runs again at the next tick.
    run_until(timeline::tick_time_ps(first_tick_at_or_after(timeline::now_ps + 1)) + 1000);
    EXPECT_EQ(before_calls, 1);

    dup2(saved_in, 0);
    ::close(saved_in);
}

}  // namespace
