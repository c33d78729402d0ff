// Square waves through the speaker's renderer and through two naive ways of
// sampling the speaker, as raw float samples for bench/alias_floor.py; and
// the renderer's own cost per level change and per output sample.
//   rezu_render_bench wave RATE SECONDS point|box|band   > samples.f32
//   rezu_render_bench cost
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "speaker_render.h"

namespace {

// Level changes of a 1-bit tone: bytes 0x0F at `rate` bits per second, so
// the level holds for four bits at a time.
std::vector<uint64_t> square_changes(double rate, double seconds, uint64_t start_ns) {
    std::vector<uint64_t> t;
    for (uint64_t i = 0;; ++i) {
        const double at = static_cast<double>(start_ns) + static_cast<double>(i) * 4e9 / rate;
        if (at > seconds * 1e9) break;
        t.push_back(static_cast<uint64_t>(at + 0.5));
    }
    return t;
}

// Level at time t: high after an odd number of changes.
struct level_at {
    const std::vector<uint64_t>& t;
    size_t i = 0;
    double operator()(double at_ns) {
        while (i < t.size() && static_cast<double>(t[i]) <= at_ns) ++i;
        return (i & 1) ? 1.0 : 0.0;
    }
};

void write_f32(const std::vector<float>& v) { fwrite(v.data(), sizeof(float), v.size(), stdout); }

int wave(double rate, double seconds, const char* method) {
    const std::vector<uint64_t> t = square_changes(rate, seconds, 100000000);
    const uint64_t end_ns = static_cast<uint64_t>(seconds * 1e9);
    const uint64_t n = render::samples_for(end_ns);
    std::vector<float> out;
    const double period_ns = 1e9 / render::sample_rate;
    if (strcmp(method, "point") == 0) {
        level_at level{t};
        for (uint64_t k = 0; k < n; ++k) out.push_back(static_cast<float>(level(double(k) * period_ns)));
    } else if (strcmp(method, "box") == 0) {
        // The exact mean level over each sample's span, centred on it.
        size_t i = 0;
        for (uint64_t k = 0; k < n; ++k) {
            const double a = (double(k) - 0.5) * period_ns, b = (double(k) + 0.5) * period_ns;
            while (i < t.size() && static_cast<double>(t[i]) <= a) ++i;
            double high_time = 0, from = a;
            bool high = i & 1;
            for (size_t j = i; j < t.size() && static_cast<double>(t[j]) < b; ++j) {
                if (high) high_time += static_cast<double>(t[j]) - from;
                from = static_cast<double>(t[j]);
                high = !high;
            }
            if (high) high_time += b - from;
            out.push_back(static_cast<float>(high_time / period_ns));
        }
    } else if (strcmp(method, "band") == 0) {
        render::speaker_renderer r;
        bool high = false;
        for (uint64_t at : t) r.change(at, high = !high);
        r.finish(end_ns, out);
    } else {
        fprintf(stderr, "unknown method %s (point, box or band)\n", method);
        return 2;
    }
    write_f32(out);
    return 0;
}

double cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Median of five runs of rendering a dense tone in tick-sized pieces, as
// the emulated speaker does.
int cost() {
    const double seconds = 60;
    // A change every second bit at 44100 bits/s: 22050 changes a second.
    const std::vector<uint64_t> t = square_changes(88200, seconds, 0);
    const uint64_t tick_ns = 54925401;
    double runs[5];
    std::vector<float> out;
    out.reserve(8192);
    for (double& run : runs) {
        render::speaker_renderer r;
        const double c0 = cpu_ns();
        bool high = false;
        uint64_t next_tick = tick_ns;
        for (uint64_t at : t) {
            while (at >= next_tick) {
                out.clear();
                r.render_until(next_tick, out);
                next_tick += tick_ns;
            }
            r.change(at, high = !high);
        }
        out.clear();
        r.finish(static_cast<uint64_t>(seconds * 1e9), out);
        run = cpu_ns() - c0;
    }
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            if (runs[j] < runs[i]) {
                const double x = runs[i];
                runs[i] = runs[j];
                runs[j] = x;
            }
    const double med = runs[2];
    const double samples = seconds * render::sample_rate;
    // Split the cost: the same run without level changes gives the per-sample part.
    double quiet;
    {
        render::speaker_renderer r;
        const double c0 = cpu_ns();
        for (uint64_t at = tick_ns; double(at) < seconds * 1e9; at += tick_ns) {
            out.clear();
            r.render_until(at, out);
        }
        out.clear();
        r.finish(static_cast<uint64_t>(seconds * 1e9), out);
        quiet = cpu_ns() - c0;
    }
    printf("changes %zu over %.0f s of sound\n", t.size(), seconds);
    printf("per output sample: %.2f ns\n", quiet / samples);
    printf("per level change: %.2f ns\n", (med - quiet) / static_cast<double>(t.size()));
    printf("rendering at %.0f changes/s: %.4f %% of one core\n", static_cast<double>(t.size()) / seconds, med / (seconds * 1e9) * 100);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "wave") == 0) return wave(atof(argv[2]), atof(argv[3]), argv[4]);
    if (argc == 2 && strcmp(argv[1], "cost") == 0) return cost();
    fprintf(stderr, "usage: %s wave RATE SECONDS point|box|band | %s cost\n", argv[0], argv[0]);
    return 2;
}
