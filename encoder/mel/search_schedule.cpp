#include "search_schedule.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel.h"
#include "progress_count.h"

namespace tool::mel {

namespace {

// Waits until `leader` passes `past`, or stands at LONG_MAX; then, so as not
// to wake for every bit, for `room` more.
void wait_past(const std::atomic<long>& leader, long past, long room) {
    long v = leader.load(std::memory_order_acquire);
    if (v > past) return;
    past += room;
    while ((v = leader.load(std::memory_order_acquire)) <= past) leader.wait(v, std::memory_order_acquire);
}

// A counter on a cache line of its own, which only one thread writes.
struct alignas(64) line {
    std::atomic<long> v{0};
};

}  // namespace

size_t wait_for_bits(const std::atomic<size_t>* made, size_t n) {
    if (!made) return n;
    size_t v;
    while ((v = made->load(std::memory_order_acquire)) < n) made->wait(v, std::memory_order_acquire);
    return v;
}

void run_search(const search_shape& shape, unsigned jobs, const std::atomic<size_t>* made, progress* meter,
                const std::function<std::unique_ptr<search_steps>()>& steps) {
    const long n = shape.n, hi = shape.bits, count = shape.frames, win = shape.win, hop = shape.hop;
    const long ring = shape.ring;
    const int passes = shape.passes;
    const long reach = std::max(1L, shape.reach);
    // The last bit a pass must have tried before the next tries bit i: the
    // last that shares a frame with bits i .. i + reach - 1.
    const long ahead = win + reach - 2;
    jobs = std::max(1u, jobs);
    // pos[p]: the next bit pass p tries; LONG_MAX once it has finished.
    // Each on a line of its own, as is the count of frames made.
    std::vector<line> slots(static_cast<size_t>(passes));
    std::vector<std::atomic<long>*> pos(static_cast<size_t>(passes));
    for (int p = 0; p < passes; ++p) pos[size_t(p)] = &slots[size_t(p)].v;
    line made_frames;
    alignas(64) std::atomic<bool> stopped{false};
    alignas(64) const char after_stopped = 0;
    (void)after_stopped;
    auto stop_all = [&] {
        stopped.store(true);
        for (auto* p : pos) p->store(LONG_MAX), p->notify_all();
        made_frames.v.store(LONG_MAX), made_frames.v.notify_all();
    };

    // Makes frames up to `upto` (and with it), once the first guess has
    // their bits and the last pass has left the frames whose room they
    // take; stops early once the search is stopped.
    long making = 0;  // the next frame to make; only the maker reads it
    size_t bits_known = 0;
    auto make_frames_upto = [&](search_steps& s, long upto) {
        for (; making <= upto && making < count; ++making) {
            const long f = making;
            if (made && bits_known < size_t(f * hop + win)) bits_known = wait_for_bits(made, size_t(f * hop + win));
            if (f >= ring) wait_past(*pos[size_t(passes - 1)], (f - ring) * hop + win - 1, 16 * hop);
            if (stopped.load(std::memory_order_relaxed)) return;
            s.make_frame(f);
            if ((f + 1) % 4 == 0 || f + 1 == count) {
                made_frames.v.store(f + 1, std::memory_order_release);
                made_frames.v.notify_all();
            }
        }
    };

    constexpr long report = 1 << 12;
    // With a thread to spare, frames are made on one of their own;
    // otherwise by the first pass's, as it needs them. Set once it is known
    // how many threads the system gives.
    unsigned pass_threads = 1;
    bool maker_apart = false;
    // Passes p0 .. p1 on one thread, each `lag` bits behind the one
    // before: at least `ahead`, so each try still sees what it would
    // see with the passes one after the other, and whole hops, so that
    // every pass reads the same rows of twiddles as the first at that
    // step (at high rates the rows do not stay in a core's cache).
    const long lag = (ahead + hop - 1) / hop * hop;
    auto run_passes = [&](int p0, int p1) {
        const std::unique_ptr<search_steps> s = steps();  // made here, in this thread's own memory
        std::vector<char> done(size_t(passes), 0);
        auto finish = [&](int p, long i) {
            done[size_t(p)] = 1;
            pos[size_t(p)]->store(LONG_MAX, std::memory_order_release);
            pos[size_t(p)]->notify_all();
            if (meter) meter->advance(uint64_t(hi - i / report * report) * units_per_bit_pass);
        };
        long known = 0;        // how far pass p0 - 1 is known to have come
        long frames_have = 0;  // frames known to be made, for pass 0
        size_t bits_have = 0;  // bits known to be made, for pass 0
        for (long t = 0; t < hi + (p1 - p0) * lag; ++t)
            for (int p = p0; p <= p1; ++p) {
                const long i = t - (p - p0) * lag;
                if (i < 0) break;  // the passes after are further behind
                if (i >= hi || done[size_t(p)]) continue;
                if (p == 0) {
                    // The frames the tries at i can touch, and their bits.
                    const long need = std::min(count - 1, (i + reach - 1) / hop);
                    if (need >= frames_have) {
                        // (a stop is seen just below)
                        if (!maker_apart)
                            make_frames_upto(*s, std::min(count - 1, need + 63));
                        else
                            wait_past(made_frames.v, need, std::min<long>(16, count - 1 - need));
                        frames_have = made_frames.v.load(std::memory_order_acquire);
                    }
                    if (made && size_t(i + reach) > bits_have)
                        bits_have = wait_for_bits(made, std::min(size_t(n), size_t(i + reach)));
                } else if (p == p0 && known <= i + ahead) {
                    wait_past(*pos[size_t(p - 1)], i + ahead, 4 * hop);
                    known = pos[size_t(p - 1)]->load(std::memory_order_acquire);
                }
                if (stopped.load(std::memory_order_relaxed)) {
                    finish(p, i);
                    continue;
                }
                s->try_bit(i);
                // Only the next thread reads this: it is told every few bits.
                if (p == p1 && (i + 1) % 16 == 0) pos[size_t(p)]->store(i + 1, std::memory_order_release);
                if (p == p1 && (i + 1) % 256 == 0) pos[size_t(p)]->notify_all();
                if ((i + 1) % report == 0 && meter) meter->advance(report * units_per_bit_pass);
                if (i + 1 == hi) finish(p, hi);
            }
    };
    // The passes in runs of about equal length, one run a thread.
    // Every pass must run: if one cannot, the others are stopped.
    std::exception_ptr failed;  // the first, kept for the caller
    std::mutex failed_lock;
    auto fail = [&] {
        const std::lock_guard<std::mutex> hold(failed_lock);
        if (!failed) failed = std::current_exception();
        stop_all();
    };
    auto share = [&](unsigned t) {
        const int p0 = int(t) * passes / int(pass_threads), p1 = int(t + 1) * passes / int(pass_threads) - 1;
        try {
            run_passes(p0, p1);
        } catch (...) {  // no room for its scratch
            fail();
        }
    };
    // Threads up to one a pass and the maker, as many as can be had; each
    // waits to be told its part until it is known how many there are.
    std::atomic<unsigned> dealt{0};  // the threads, the caller's among them, once known
    auto part = [&](unsigned t) {
        dealt.wait(0, std::memory_order_acquire);
        if (t < pass_threads) {
            share(t);
        } else if (maker_apart) {
            try {
                const std::unique_ptr<search_steps> s = steps();
                make_frames_upto(*s, count - 1);
            } catch (...) {
                fail();
            }
        }
    };
    std::vector<std::thread> threads;
    const unsigned had = 1 + start_threads(threads, std::min(jobs, unsigned(passes) + 1) - 1, part);
    pass_threads = std::min(had, unsigned(passes));
    maker_apart = had > unsigned(passes);
    dealt.store(had, std::memory_order_release);
    dealt.notify_all();
    share(0);
    for (auto& th : threads) th.join();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace tool::mel
