// The objective mel's search reaches at each effort, and how long it takes
// on one thread: bench/search_effort.py runs it on speech.
//
//     search_effort SOUND RATE [RUNS] [EFFORTS...]
//
// Prints, for each effort, the sum of the frames' costs (the starting bits'
// first), its share of the starting cost, and the median wall seconds of
// RUNS runs of the whole encode (default 3), on one thread.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "encode.h"
#include "record.h"
#include "resample.h"
#include "sound_io.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: search_effort SOUND RATE [RUNS] [EFFORTS...]\n");
        return 2;
    }
    const tool::sound s = tool::read_sound(argv[1]);
    const std::string rate_text = argv[2];
    const double rate = static_cast<double>(tool::written_rate(rate_text));
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    std::vector<int> efforts;
    for (int k = 4; k < argc; ++k) efforts.push_back(atoi(argv[k]));
    if (efforts.empty())
        for (int e = tool::least_effort; e <= tool::most_effort; ++e) efforts.push_back(e);
    const std::vector<float> x = tool::resample(s.samples, s.rate, rate);
    const std::vector<float> wide = tool::resample(s.samples, s.rate, 2 * rate);
    const tool::method m = tool::method::mel_lifted;
    const std::vector<uint8_t> start = tool::one_bit(x, tool::method::shaped, rate);
    const double first = tool::mel_cost(wide, rate, start, start, tool::goal_of(m));
    printf("%.0f/s, %.1f s of sound: starting cost %.6g\n", rate, double(x.size()) / rate, first);
    printf("effort  cost          of start  seconds (median of %d, one thread)\n", runs);
    for (int e : efforts) {
        std::vector<double> took;
        std::vector<uint8_t> bits;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            bits = tool::encode_bits(x, tool::memory_source(wide),
                                     {.rate_text = rate_text, .m = m, .p = tool::preparation::none, .effort = e,
                                      .w = tool::work{1, nullptr}});
            took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(took.begin(), took.end());
        const double cost = tool::mel_cost(wide, rate, start, bits, tool::goal_of(m));
        printf("%6d  %-12.6g  %7.4f   %.2f\n", e, cost, cost / first, took[took.size() / 2]);
        fflush(stdout);
    }
    return 0;
}
