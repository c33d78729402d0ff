// CPU time of the speaker's outputs during playback, as a share of one core.
// The port writes of a 1-bit record at a given bit rate reach the outputs
// named as in REZU_SPEAKER, with the tick's housekeeping every 54.9 ms, paced
// to the real clock as the timeline is; the process's CPU time (every thread,
// the sound library's included) is divided by the length of the sound.
//   rezu_speaker_cpu OUTPUTS BITS_PER_SECOND SECONDS
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "speaker/speaker.h"

namespace {

double clock_ns(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

void sleep_until(double mono_ns) {
    timespec ts{static_cast<time_t>(mono_ns / 1e9), static_cast<long>(mono_ns - static_cast<double>(static_cast<time_t>(mono_ns / 1e9)) * 1e9)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s OUTPUTS BITS_PER_SECOND SECONDS\n", argv[0]);
        return 2;
    }
    const double rate = atof(argv[2]);
    const double seconds = atof(argv[3]);
    const double tick_ns = 65536.0 / 1193182 * 1e9;
    speaker::open_outputs(argv[1]);
    const double wall0 = clock_ns(CLOCK_MONOTONIC);
    const double cpu0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    // Bits of a noisy record: a level change at about every other bit, as speech gives.
    uint32_t lfsr = 0xace1u;
    double next_tick = tick_ns / 2;
    const uint64_t bits = static_cast<uint64_t>(rate * seconds);
    for (uint64_t i = 0; i < bits; ++i) {
        const double t = double(i) * 1e9 / rate;
        while (t >= next_tick) {
            sleep_until(wall0 + next_tick);
            speaker::advance(static_cast<uint64_t>(next_tick));
            next_tick += tick_ns;
        }
        lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xb400u);
        speaker::access(static_cast<uint64_t>(t), 'W', (lfsr & 1) ? 0x32 : 0x30);
    }
    sleep_until(wall0 + seconds * 1e9);
    const double cpu = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    // Completing the outputs (the drain of the audio queue) comes once, after playback.
    speaker::close_outputs(static_cast<uint64_t>(seconds * 1e9), true);
    const double closing = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - cpu;
    printf("%s at %.0f bits/s: cpu %.1f ms over %.1f s of sound: %.3f %% of one core; closing %.1f ms\n", argv[1], rate,
           cpu / 1e6, seconds, cpu / (seconds * 1e9) * 100, closing / 1e6);
    return 0;
}
