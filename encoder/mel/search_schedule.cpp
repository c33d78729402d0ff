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

namespace {

// One search over the passes and the frame maker, and what their threads
// share: each thread runs one of its parts.
class search_run {
public:
    search_run(const search_shape& shape, unsigned jobs, const std::atomic<size_t>* made, progress* meter,
               const std::function<std::unique_ptr<search_steps>()>& steps)
        : n_(shape.n),
          hi_(shape.bits),
          count_(shape.frames),
          win_(shape.win),
          hop_(shape.hop),
          ring_(shape.ring),
          passes_(shape.passes),
          reach_(std::max(1L, shape.reach)),
          ahead_(win_ + reach_ - 2),
          lag_((ahead_ + hop_ - 1) / hop_ * hop_),
          jobs_(std::max(1u, jobs)),
          made_(made),
          meter_(meter),
          steps_(steps),
          slots_(static_cast<size_t>(passes_)),
          pos_(static_cast<size_t>(passes_)) {
        for (int p = 0; p < passes_; ++p) pos_[size_t(p)] = &slots_[size_t(p)].v;
    }

    void run() {
        std::vector<std::thread> threads;
        const unsigned had =
            1 + start_threads(threads, std::min(jobs_, unsigned(passes_) + 1) - 1, [this](unsigned t) { part(t); });
        pass_threads_ = std::min(had, unsigned(passes_));
        maker_apart_ = had > unsigned(passes_);
        dealt_.store(had, std::memory_order_release);
        dealt_.notify_all();
        share(0);
        for (auto& th : threads) th.join();
        if (failed_) std::rethrow_exception(failed_);
    }

private:
    static constexpr long report = 1 << 12;

    void stop_all() {
        stopped_.store(true);
        for (auto* p : pos_) p->store(LONG_MAX), p->notify_all();
        made_frames_.v.store(LONG_MAX), made_frames_.v.notify_all();
    }

    // Makes frames up to `upto` (and with it), once the first guess has
    // their bits and the last pass has left the frames whose room they
    // take; stops early once the search is stopped.
    void make_frames_upto(search_steps& s, long upto) {
        for (; making_ <= upto && making_ < count_; ++making_) {
            const long f = making_;
            if (made_ && bits_known_ < size_t(f * hop_ + win_))
                bits_known_ = wait_for_bits(made_, size_t(f * hop_ + win_));
            if (f >= ring_) wait_past(*pos_[size_t(passes_ - 1)], (f - ring_) * hop_ + win_ - 1, 16 * hop_);
            if (stopped_.load(std::memory_order_relaxed)) return;
            s.make_frame(f);
            if ((f + 1) % 4 == 0 || f + 1 == count_) {
                made_frames_.v.store(f + 1, std::memory_order_release);
                made_frames_.v.notify_all();
            }
        }
    }

    // Passes p0 .. p1 on one thread, each lag_ bits behind the one before.
    void run_passes(int p0, int p1) {
        const std::unique_ptr<search_steps> s = steps_();  // made here, in this thread's own memory
        std::vector<char> done(size_t(passes_), 0);
        auto finish = [&](int p, long i) {
            done[size_t(p)] = 1;
            pos_[size_t(p)]->store(LONG_MAX, std::memory_order_release);
            pos_[size_t(p)]->notify_all();
            if (meter_) meter_->advance(uint64_t(hi_ - i / report * report) * units_per_bit_pass);
        };
        long known = 0;        // how far pass p0 - 1 is known to have come
        long frames_have = 0;  // frames known to be made, for pass 0
        size_t bits_have = 0;  // bits known to be made, for pass 0
        for (long t = 0; t < hi_ + (p1 - p0) * lag_; ++t)
            for (int p = p0; p <= p1; ++p) {
                const long i = t - (p - p0) * lag_;
                if (i < 0) break;  // the passes after are further behind
                if (i >= hi_ || done[size_t(p)]) continue;
                if (p == 0) {
                    // The frames the tries at i can touch, and their bits.
                    const long need = std::min(count_ - 1, (i + reach_ - 1) / hop_);
                    if (need >= frames_have) {
                        // (a stop is seen just below)
                        if (!maker_apart_)
                            make_frames_upto(*s, std::min(count_ - 1, need + 63));
                        else
                            wait_past(made_frames_.v, need, std::min<long>(16, count_ - 1 - need));
                        frames_have = made_frames_.v.load(std::memory_order_acquire);
                    }
                    if (made_ && size_t(i + reach_) > bits_have)
                        bits_have = wait_for_bits(made_, std::min(size_t(n_), size_t(i + reach_)));
                } else if (p == p0 && known <= i + ahead_) {
                    wait_past(*pos_[size_t(p - 1)], i + ahead_, 4 * hop_);
                    known = pos_[size_t(p - 1)]->load(std::memory_order_acquire);
                }
                if (stopped_.load(std::memory_order_relaxed)) {
                    finish(p, i);
                    continue;
                }
                s->try_bit(i);
                // Only the next thread reads this: it is told every few bits.
                if (p == p1 && (i + 1) % 16 == 0) pos_[size_t(p)]->store(i + 1, std::memory_order_release);
                if (p == p1 && (i + 1) % 256 == 0) pos_[size_t(p)]->notify_all();
                if ((i + 1) % report == 0 && meter_) meter_->advance(report * units_per_bit_pass);
                if (i + 1 == hi_) finish(p, hi_);
            }
    }

    // Every pass must run: if one cannot, the others are stopped.
    void fail() {
        const std::lock_guard<std::mutex> hold(failed_lock_);
        if (!failed_) failed_ = std::current_exception();
        stop_all();
    }

    // The passes in runs of about equal length, one run a thread.
    void share(unsigned t) {
        const int p0 = int(t) * passes_ / int(pass_threads_), p1 = int(t + 1) * passes_ / int(pass_threads_) - 1;
        try {
            run_passes(p0, p1);
        } catch (...) {  // no room for its scratch
            fail();
        }
    }

    // Each thread waits to be told its part until it is known how many
    // there are.
    void part(unsigned t) {
        dealt_.wait(0, std::memory_order_acquire);
        if (t < pass_threads_) {
            share(t);
        } else if (maker_apart_) {
            try {
                const std::unique_ptr<search_steps> s = steps_();
                make_frames_upto(*s, count_ - 1);
            } catch (...) {
                fail();
            }
        }
    }

    const long n_, hi_, count_, win_, hop_, ring_;
    const int passes_;
    const long reach_;
    // The last bit a pass must have tried before the next tries bit i: the
    // last that shares a frame with bits i .. i + reach - 1.
    const long ahead_;
    // How far each pass on a thread runs behind the one before: at least
    // ahead_, so each try still sees what it would see with the passes one
    // after the other, and whole hops, so that every pass reads the same
    // rows of twiddles as the first at that step (at high rates the rows
    // do not stay in a core's cache).
    const long lag_;
    const unsigned jobs_;
    const std::atomic<size_t>* const made_;
    progress* const meter_;
    const std::function<std::unique_ptr<search_steps>()>& steps_;

    // pos_[p]: the next bit pass p tries; LONG_MAX once it has finished.
    // Each on a line of its own, as is the count of frames made.
    std::vector<line> slots_;
    std::vector<std::atomic<long>*> pos_;
    line made_frames_;
    alignas(64) std::atomic<bool> stopped_{false};
    alignas(64) long making_ = 0;  // the next frame to make; only the maker reads it
    size_t bits_known_ = 0;        // and the bits it knows are made
    // With a thread to spare, frames are made on one of their own;
    // otherwise by the first pass's, as it needs them. Set once it is
    // known how many threads the system gives.
    unsigned pass_threads_ = 1;
    bool maker_apart_ = false;
    std::atomic<unsigned> dealt_{0};  // the threads, the caller's among them, once known
    std::exception_ptr failed_;       // the first, kept for the caller
    std::mutex failed_lock_;
};

}  // namespace

void run_search(const search_shape& shape, unsigned jobs, const std::atomic<size_t>* made, progress* meter,
                const std::function<std::unique_ptr<search_steps>()>& steps) {
    search_run(shape, jobs, made, meter, steps).run();
}

}  // namespace tool::mel
