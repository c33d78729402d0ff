/*
 * Runs work on threads while accepting that the system may refuse some or all of them. The calling
 * thread takes pieces from the same atomic counter as the new threads, so a loop finishes even
 * when none could be started. Starts and refusals are tallied in process-wide atomics, and a
 * thread_watch made before the work compares them with its own snapshot afterwards.
 */
#include "parallel.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>

namespace tool {

namespace {
// Over the whole process: a watch takes the difference.
std::atomic<unsigned long> threads_started{0}, threads_refused{0};
std::atomic<int> last_refusal{0};  // its errno

// A refused thread in the user's words: the system's own ("Resource
// temporarily unavailable") says nothing of which limit.
std::string refusal_reason(int error) {
    if (error == EAGAIN) {
        struct rlimit r;
        if (getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            return "this user's limit of processes and threads is reached (ulimit -u: " +
                   std::to_string(r.rlim_cur) + ")";
        return "the system has no more threads to give (its limit on threads or processes is reached)";
    }
    if (error == ENOMEM) return "no memory for another thread";
    return strerror(error);
}
}  // namespace

unsigned available_cores() {
    cpu_set_t set;
    // The call fails if the kernel's mask is larger than cpu_set_t; hardware_concurrency may then
    // return 0, hence the lower bound of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned start_threads(std::vector<std::thread>& pool, unsigned count, const std::function<void(unsigned)>& body) {
    unsigned got = 0;
    try {
        pool.reserve(pool.size() + count);
        for (; got < count; ++got) pool.emplace_back(body, got + 1);
    } catch (const std::system_error& e) {
        // Stored before the count is raised, so a watch that sees the refusal also finds a reason.
        // A code of 0 would read as success.
        last_refusal.store(e.code().value() ? e.code().value() : EAGAIN);
        threads_refused.fetch_add(1);
    } catch (const std::bad_alloc&) {
        last_refusal.store(ENOMEM);
        threads_refused.fetch_add(1);
    }
    threads_started.fetch_add(got);
    return got;
}

thread_watch::thread_watch() : started_(threads_started.load()), refused_(threads_refused.load()) {}

std::optional<std::string> thread_watch::none_started() const {
    // Any thread started since the snapshot, even for other work in the process, gives nullopt.
    if (threads_refused.load() == refused_ || threads_started.load() != started_) return std::nullopt;
    return refusal_reason(last_refusal.load());
}

void parallel_for(unsigned jobs, size_t count, size_t grain,
                  const std::function<void(unsigned, size_t, size_t)>& body) {
    if (count == 0) return;
    grain = std::max<size_t>(1, grain);
    // Rounded up: 10 items with grain 4 make 3 pieces, the last being [8, 10).
    const size_t pieces = (count + grain - 1) / grain;
    const unsigned threads = static_cast<unsigned>(std::clamp<size_t>(pieces, 1, std::max(1u, jobs)));
    if (threads == 1) {
        body(0, 0, count);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&](unsigned t) {
        try {
            // Relaxed order is enough: fetch_add hands out each index once, and join makes the
            // results visible to the caller.
            for (size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces;)
                body(t, p * grain, std::min(count, (p + 1) * grain));
        } catch (...) {
            // No further piece is handed out; those already running finish.
            next.store(pieces, std::memory_order_relaxed);
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    // Fewer threads than asked for: the ones there are share the work.
    std::vector<std::thread> pool;
    start_threads(pool, threads - 1, run);
    run(0);
    // Must come before the rethrow: the threads use this frame's locals, and destroying a joinable
    // thread ends the process.
    for (auto& th : pool) th.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tool
