// Band-limited steps: every level change adds a windowed-sinc step, taken from
// a table oversampled in time and interpolated between its phases, to the
// differences of the output; a running sum turns them back into levels. Then
// a DC blocker, the optional small-speaker band, the level and the fades.
#include "speaker_render.h"

#include <math.h>
#include <string.h>

namespace render {
namespace {

constexpr int half = 16;                  // taps each side of the change
constexpr int taps = 2 * half + 1;        // differences one step touches
constexpr int phases = 64;                // table rows per output sample
constexpr double cutoff = 21000.0 / sample_rate;  // cycles per sample
constexpr double kaiser_beta = 10.0;
constexpr int fade_len = 480;             // 10 ms at each end
constexpr int window = 64;                // pending differences kept, > taps
// The small speaker's band: a third-order high-pass and low-pass, the
// corners emulators use to imitate a PC speaker's small cone and cabinet.
constexpr double small_speaker_low_hz = 120.0;
constexpr double small_speaker_high_hz = 4300.0;

// delta[m][j]: what a unit step at fraction m/phases past a sample adds to
// the difference at the j-th sample of its span.
double delta[phases + 1][taps];
double slope[phases][taps];  // delta[m + 1] - delta[m], for the interpolation
bool table_ready = false;

double bessel_i0(double x) {
    double sum = 1, term = 1;
    const double q = x * x / 4;
    for (int k = 1; k < 60 && term > sum * 1e-17; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

double impulse(double x) {
    const double u = x / half;
    if (u <= -1 || u >= 1) return 0;
    const double w = bessel_i0(kaiser_beta * sqrt(1 - u * u)) / bessel_i0(kaiser_beta);
    const double a = 2 * M_PI * cutoff * x;
    const double s = x == 0 ? 1 : sin(a) / a;
    return 2 * cutoff * s * w;
}

// The step's rise at the table's grid (1/phases of a sample) from -half to
// +half, integrated on a finer grid and scaled to end at exactly 1.
void build_table() {
    constexpr int fine = 8;
    constexpr int points = 2 * half * phases;
    static double step[points + 1];
    const double h = 1.0 / (phases * fine);
    double sum = 0;
    double prev = impulse(-half);
    step[0] = 0;
    for (int i = 1; i <= points; ++i) {
        for (int f = 1; f <= fine; ++f) {
            const double x = -half + ((i - 1) * fine + f) * h;
            const double cur = impulse(x);
            sum += (prev + cur) * h / 2;
            prev = cur;
        }
        step[i] = sum;
    }
    for (int i = 0; i <= points; ++i) step[i] /= sum;
    // The rise at x samples from the change, x on the grid.
    auto at = [&](int grid) { return grid <= 0 ? 0.0 : grid >= points ? 1.0 : step[grid]; };
    for (int m = 0; m <= phases; ++m)
        for (int j = 0; j < taps; ++j) {
            // Sample j of the span lies j - half + 1 - m/phases samples from the change.
            const int g = (j - half + 1) * phases - m + half * phases;
            delta[m][j] = at(g) - at(g - phases);
        }
    for (int m = 0; m < phases; ++m)
        for (int j = 0; j < taps; ++j) slope[m][j] = delta[m + 1][j] - delta[m][j];
    table_ready = true;
}

struct biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = fabs(y) < 1e-30 ? 0 : y;
        return y1;
    }
};

// Third-order Butterworth as a first-order and a second-order section (Q = 1).
void butterworth3(biquad& first, biquad& second, double hz, bool high) {
    const double k = tan(M_PI * hz / sample_rate);
    first.a1 = (k - 1) / (k + 1);
    first.b0 = high ? 1 / (1 + k) : k / (1 + k);
    first.b1 = high ? -first.b0 : first.b0;
    const double w = 2 * M_PI * hz / sample_rate;
    const double alpha = sin(w) / 2;
    const double c = cos(w);
    const double a0 = 1 + alpha;
    second.b0 = (high ? (1 + c) / 2 : (1 - c) / 2) / a0;
    second.b1 = (high ? -(1 + c) : (1 - c)) / a0;
    second.b2 = second.b0;
    second.a1 = -2 * c / a0;
    second.a2 = (1 - alpha) / a0;
}

double fade(int k) { return 0.5 - 0.5 * cos(M_PI * k / fade_len); }

}  // namespace

uint64_t samples_for(uint64_t t_ns) {
    // Samples 0 .. n-1 lie before t_ns: n = ceil(t_ns * 48000 / 1e9).
    return (t_ns * 3 + 62499) / 62500;
}

struct speaker_renderer::state {
    options opt;
    bool high = false;
    uint64_t last_t = 0;
    // Differences of samples base .. base + 2 * window - 1; a step's span is
    // always whole in it, so a change adds to one run of entries.
    double pending[2 * window] = {};
    uint64_t base = 0;
    uint64_t next = 0;          // next sample to sum
    double level = 0;           // running sum of the differences
    double dc_x1 = 0, dc_y1 = 0;
    biquad band[4];
    float held[fade_len] = {};  // the newest samples, not yet out
    int n_held = 0;
    int held_first = 0;
    uint64_t out_count = 0;
    std::vector<float> ready;   // produced between calls that have an output

    // Sums samples up to and including `last` into the held window.
    __attribute__((noinline)) void produce(uint64_t last) {
        for (; next <= last; ++next) {
            if (next - base == window) {
                memcpy(pending, pending + window, sizeof(double) * window);
                memset(pending + window, 0, sizeof(double) * window);
                base += window;
            }
            level += pending[next - base];
            double y = level - dc_x1 + dc_pole * dc_y1;
            dc_x1 = level;
            if (fabs(y) < 1e-30) y = 0;
            dc_y1 = y;
            if (opt.small_speaker)
                for (biquad& b : band) y = b.run(y);
            push(static_cast<float>(y * opt.level));
        }
    }

    void push(float y) {
        if (n_held == fade_len) {
            emit(held[held_first]);
            held[held_first] = y;
            held_first = (held_first + 1) % fade_len;
            return;
        }
        held[(held_first + n_held++) % fade_len] = y;
    }

    __attribute__((noinline)) void emit(float y) {
        if (out_count < fade_len) y *= static_cast<float>(fade(static_cast<int>(out_count)));
        ready.push_back(y);
        ++out_count;
    }

    void hand_over(std::vector<float>& out) {
        out.insert(out.end(), ready.begin(), ready.end());
        ready.clear();
    }

    // A step whose span begins before sample 0: that part belongs to the
    // level the stream starts from.
    __attribute__((noinline)) void change_at_start(uint64_t k, int m, double sign, double a) {
        for (int j = 0; j < taps; ++j) {
            const uint64_t at = k + 1 + j;
            const double add = sign * (delta[m][j] + a * slope[m][j]);
            if (at < static_cast<uint64_t>(half)) level += add;
            else pending[at - half] += add;
        }
    }

    // Position of t_ns in samples: whole part and fraction.
    static uint64_t whole(uint64_t t_ns) { return t_ns * 3 / 62500; }
    static double fraction(uint64_t t_ns) { return static_cast<double>(t_ns * 3 % 62500) / 62500.0; }
};

speaker_renderer::speaker_renderer(const options& opt) : s_(new state) {
    if (!table_ready) build_table();
    s_->opt = opt;
    if (opt.small_speaker) {
        butterworth3(s_->band[0], s_->band[1], small_speaker_low_hz, true);
        butterworth3(s_->band[2], s_->band[3], small_speaker_high_hz, false);
    }
}

speaker_renderer::~speaker_renderer() { delete s_; }

uint64_t speaker_renderer::samples_out() const { return s_->out_count; }

// The one hot path: built for speed, whatever the rest is built for.
__attribute__((optimize("O2", "tree-vectorize"))) void speaker_renderer::change(uint64_t t_ns, bool high) {
    state& s = *s_;
    if (high == s.high) return;
    s.high = high;
    // Out-of-order stamps are held at the last one: what is out stays out.
    if (t_ns < s.last_t) t_ns = s.last_t;
    s.last_t = t_ns;
    const uint64_t k = state::whole(t_ns);
    const double f = state::fraction(t_ns) * phases;
    const int m = static_cast<int>(f);
    const double a = f - m;
    // The span starts at sample k - half + 1; what lies before it is complete.
    const uint64_t first = k + 1 >= static_cast<uint64_t>(half) ? k + 1 - half : 0;
    if (first > s.next) s.produce(first - 1);
    const double sign = high ? 1.0 : -1.0;
    if (k + 1 < static_cast<uint64_t>(half)) {
        s.change_at_start(k, m, sign, a);
        return;
    }
    // Summing has reached `first`, so first - base <= window: the span fits.
    double* p = s.pending + (first - s.base);
    const double* d = delta[m];
    const double* sl = slope[m];
    const double sa = sign * a;
    for (int j = 0; j < taps; ++j) p[j] += sign * d[j] + sa * sl[j];
}

void speaker_renderer::render_until(uint64_t t_ns, std::vector<float>& out) {
    state& s = *s_;
    if (t_ns < s.last_t) t_ns = s.last_t;
    s.last_t = t_ns;
    const uint64_t k = state::whole(t_ns);
    // A later change touches samples from k - half + 1 on.
    if (k >= static_cast<uint64_t>(half)) s.produce(k - half);
    s.hand_over(out);
}

void speaker_renderer::finish(uint64_t t_ns, std::vector<float>& out) {
    state& s = *s_;
    if (t_ns < s.last_t) t_ns = s.last_t;
    s.last_t = t_ns;
    const uint64_t n = samples_for(t_ns);
    if (n > s.next) s.produce(n - 1);
    // Fade the held tail so that the last sample is at rest.
    const uint64_t end = s.out_count + s.n_held;
    for (int i = 0; i < s.n_held; ++i) {
        const int left = static_cast<int>(end - 1 - s.out_count);
        s.emit(s.held[(s.held_first + i) % fade_len] * static_cast<float>(fade(left)));
    }
    s.n_held = 0;
    s.held_first = 0;
    s.hand_over(out);
}

}  // namespace render
