#include "progress.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace tool {

double progress::fraction() const {
    const uint64_t total = total_.load(std::memory_order_relaxed);
    if (total == 0) return 0;
    return std::min(1.0, static_cast<double>(done_.load(std::memory_order_relaxed)) / static_cast<double>(total));
}

namespace {
// The line, with the time left if known (negative: not yet).
std::string line(const std::string& what, double fraction, long left) {
    constexpr int width = 20;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int full = static_cast<int>(fraction * width);
    std::string bar = std::string(static_cast<size_t>(full), '=') + std::string(static_cast<size_t>(width - full), ' ');
    char buf[160];
    if (left >= 3600)
        snprintf(buf, sizeof buf, "%s %3d%% [%s] %ld:%02ld:%02ld left", what.c_str(), static_cast<int>(fraction * 100),
                 bar.c_str(), left / 3600, left / 60 % 60, left % 60);
    else if (left >= 0)
        snprintf(buf, sizeof buf, "%s %3d%% [%s] %ld:%02ld left", what.c_str(), static_cast<int>(fraction * 100),
                 bar.c_str(), left / 60, left % 60);
    else
        snprintf(buf, sizeof buf, "%s %3d%% [%s]", what.c_str(), static_cast<int>(fraction * 100), bar.c_str());
    return buf;
}
}  // namespace

std::string progress_pace::text(const std::string& what, double fraction, double elapsed) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (!(fraction > 0)) {
        since_ = elapsed;
        seen_.clear();
    }
    seen_.push_back({elapsed, fraction});
    const double from = elapsed - std::max(2.0, (elapsed - since_) / 3);
    // The window's start only moves on: what lies wholly before it is done with.
    while (seen_.size() > 1 && seen_[1].elapsed <= from) seen_.pop_front();
    const seen& start = seen_.front().elapsed <= from ? seen_.front() : seen{since_, 0.0};
    const double done = fraction - start.fraction, spent = elapsed - start.elapsed;
    // Early figures are mostly noise: the first second, the first percent.
    if (fraction >= 0.01 && elapsed - since_ >= 1 && done > 0)
        return line(what, fraction, std::lround(spent * (1 - fraction) / done));
    return line(what, fraction, -1);
}

std::chrono::milliseconds progress_delay() {
    const char* s = getenv("REZU_PROGRESS_DELAY");
    long ms = 300;
    if (s && *s && strlen(s) <= 5 && strspn(s, "0123456789") == strlen(s) && atol(s) <= 60000) ms = atol(s);
    return std::chrono::milliseconds(ms);
}

progress_line::progress_line(const progress& p, std::string what, bool wanted)
    : progress_line(p, std::move(what), wanted, progress_delay()) {}

progress_line::progress_line(const progress& p, std::string what, bool wanted, std::chrono::milliseconds after)
    : p_(p), what_(std::move(what)), after_(after) {
    if (!wanted || !isatty(STDERR_FILENO)) return;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to spare for it (a process limit): the job goes on without the line.
    }
}

progress_line::~progress_line() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void progress_line::run() {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::unique_lock<std::mutex> hold(lock_);
    // A job done within the first moment shows nothing at all; with no
    // delay the line shows even for a job already done.
    progress_pace pace;
    if (after_.count() == 0 || !wake_.wait_for(hold, after_, [this] { return stop_; })) {
        do {
            const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
            fprintf(stderr, "\r%s\033[K", pace.text(what_, p_.fraction(), elapsed).c_str());
            fflush(stderr);
            drawn_ = true;
        } while (!wake_.wait_for(hold, std::chrono::milliseconds(250), [this] { return stop_; }));
    }
    if (drawn_) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
}

}  // namespace tool
