// mel's search schedule: the order its tries see, and a failing step.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mel_search.h"
#include "parallel.h"
#include "progress_count.h"
#include "search_schedule.h"

namespace {

// A search that only checks the order of its steps: whatever a try at bit i
// reads (the frames holding bits i .. i + reach - 1, and so bits i - win + 1
// .. i + reach + win - 2) must be as the passes one after the other would leave it, and a
// frame must be made from the first guess's bits, once its room is free.
class order_check {
public:
    order_check(const tool::mel::search_shape& s, const std::atomic<size_t>* made)
        : s_(s), made_(made), tries_(size_t(s.n)), frames_(size_t(s.frames)) {}

    void make_frame(long f) {
        if (frames_[size_t(f)]++ != 0) fault("frame made twice", f);
        if (made_ && made_->load() < size_t(f * s_.hop + s_.win)) fault("frame made before its bits", f);
        for (long j = std::max(0L, f * s_.hop - s_.reach + 1); j < std::min(s_.bits, f * s_.hop + s_.win); ++j)
            if (tries_[size_t(j)] != 0) fault("frame made after a try in it", f);
        const long gone = f - s_.ring;  // the frame whose room this takes
        if (gone >= 0)
            for (long j = std::max(0L, gone * s_.hop - s_.reach + 1); j < gone * s_.hop + s_.win; ++j)
                if (tries_[size_t(j)] != s_.passes) fault("frame made over one a pass still reads", f);
    }

    void try_bit(long i) {
        const int p = tries_[size_t(i)];  // the passes before have tried it, each once
        const long first = i >= s_.win ? (i - s_.win) / s_.hop + 1 : 0;
        for (long f = first; f <= std::min(s_.frames - 1, (i + s_.reach - 1) / s_.hop); ++f)
            if (frames_[size_t(f)] != 1) fault("try before its frames are made", i);
        if (made_ && made_->load() < std::min(size_t(s_.n), size_t(i + s_.reach))) fault("try before its bits", i);
        if (i > 0 && tries_[size_t(i - 1)] != p + 1) fault("bits of a pass out of order", i);
        const long near = s_.win + s_.reach - 2;  // tries closer than this share a frame
        for (long j = i + 1; j <= std::min(s_.bits - 1, i + near); ++j)
            if (tries_[size_t(j)] < p) fault("try before the pass before has left its frames", i);
        for (long j = std::max(0L, i - near); j < i; ++j)
            if (tries_[size_t(j)] > p + 1) fault("the pass after has run ahead", i);
        if (i % 61 == 0) std::this_thread::yield();  // other orders of the threads
        ++tries_[size_t(i)];
    }

    // What went wrong first, and how often; empty if nothing did.
    std::string faults() {
        for (long j = 0; j < s_.n; ++j)
            if (tries_[size_t(j)] != (j < s_.bits ? s_.passes : 0)) fault("tried other than once a pass", j);
        for (long f = 0; f < s_.frames; ++f)
            if (frames_[size_t(f)] != 1) fault("frame not made once", f);
        const std::lock_guard<std::mutex> hold(lock_);
        return count_ ? first_ + " (" + std::to_string(count_) + " faults)" : "";
    }

private:
    void fault(const char* what, long at) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (count_++ == 0) first_ = std::string(what) + " at " + std::to_string(at);
    }

    const tool::mel::search_shape s_;
    const std::atomic<size_t>* made_;
    std::vector<std::atomic<int>> tries_, frames_;
    std::mutex lock_;
    std::string first_;
    long count_ = 0;
};

struct checking_steps : tool::mel::search_steps {
    explicit checking_steps(order_check& check) : c(check) {}
    void make_frame(long f) override { c.make_frame(f); }
    void try_bit(long i) override { c.try_bit(i); }
    order_check& c;
};

// The shape of a search over n bits, its ring as small as the schedule allows.
tool::mel::search_shape shape_of(long n, long win, long hop, int passes, long reach = 2) {
    const long frames = (n - win) / hop + 1;
    return {n,   std::min(n, (frames - 1) * hop + win), frames, win, hop, 80 + passes * (256 + 2 * (win + reach)) / hop,
            passes, reach};
}

TEST(SearchSchedule, EveryTrySeesWhatThePassesOneAfterTheOtherWouldLeave) {
    struct row {
        long n, win, hop;
        int passes;
        long reach;
    };
    // The ring taken round a few times; bits past the last frame; one
    // frame; one pass; a window of whole hops and one of a part; tries
    // that reach one bit, and more than a hop.
    for (const row& r : {row{8000, 8, 2, 6, 2}, row{9001, 7, 3, 6, 2}, row{9, 9, 2, 6, 2}, row{6000, 5, 5, 1, 2},
                         row{9000, 12, 4, 4, 2}, row{8000, 8, 2, 6, 1}, row{9001, 7, 3, 10, 5}})
        for (const bool first_guess_racing : {false, true})
            for (unsigned jobs : {1u, 2u, 3u, 6u, 7u, 13u}) {
                SCOPED_TRACE(std::to_string(r.n) + " bits, window " + std::to_string(r.win) + ", hop " +
                             std::to_string(r.hop) + ", reach " + std::to_string(r.reach) + ", " +
                             std::to_string(r.passes) + " passes on " +
                             std::to_string(jobs) + (first_guess_racing ? ", the first guess racing" : ""));
                const tool::mel::search_shape s = shape_of(r.n, r.win, r.hop, r.passes, r.reach);
                std::atomic<size_t> made{0};
                order_check check(s, first_guess_racing ? &made : nullptr);
                std::thread guess;
                if (first_guess_racing)
                    guess = std::thread([&] {
                        for (size_t k = 1; k <= size_t(r.n); ++k) {
                            made.store(k);
                            made.notify_all();
                            if (k % 50 == 0) std::this_thread::yield();
                        }
                    });
                tool::progress meter;
                meter.plan(uint64_t(s.bits) * uint64_t(s.passes) * tool::mel::units_per_bit_pass);
                tool::mel::run_search(s, jobs, first_guess_racing ? &made : nullptr, &meter,
                                      [&] { return std::make_unique<checking_steps>(check); });
                if (guess.joinable()) guess.join();
                EXPECT_EQ(check.faults(), "");
                EXPECT_DOUBLE_EQ(meter.fraction(), 1.0);
            }
}

TEST(SearchSchedule, AFailingStepStopsEveryThreadAndIsThrown) {
    // A thread without room for its steps, a try and a frame that throw:
    // on the first pass's thread, on another's, on the frame maker's.
    const tool::mel::search_shape s = shape_of(3000, 8, 2, 6);
    struct failing : tool::mel::search_steps {
        long bad_bit, bad_frame;
        failing(long b, long f) : bad_bit(b), bad_frame(f) {}
        void make_frame(long f) override {
            if (f == bad_frame) throw std::range_error("frame");
        }
        void try_bit(long i) override {
            if (i == bad_bit) throw std::range_error("bit");
        }
    };
    for (unsigned jobs : {1u, 3u, 6u, 7u})
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(std::to_string(jobs) + " threads, failure " + std::to_string(which));
            std::atomic<int> made_steps{0};
            auto steps = [&]() -> std::unique_ptr<tool::mel::search_steps> {
                if (which == 0 && unsigned(++made_steps) == std::min(jobs, 3u)) throw std::range_error("room");
                return std::make_unique<failing>(which == 1 ? 1700 : -1, which == 2 ? 900 : -1);
            };
            EXPECT_THROW(tool::mel::run_search(s, jobs, nullptr, nullptr, steps), std::range_error);
        }
}

}  // namespace
