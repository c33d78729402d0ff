#include "progress.h"

#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace tool {

namespace {
// The line, with the time left if known (negative: not yet), in at most
// `room` columns (0: any): the bar narrows, then goes, then the time left.
std::string line(const std::string& what, double fraction, long left, size_t room) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    char text[64];
    snprintf(text, sizeof text, " %3d%%", static_cast<int>(fraction * 100));
    const std::string head = what + text;
    std::string tail;
    if (left >= 3600)
        snprintf(text, sizeof text, " %ld:%02ld:%02ld left", left / 3600, left / 60 % 60, left % 60);
    else if (left >= 0)
        snprintf(text, sizeof text, " %ld:%02ld left", left / 60, left % 60);
    if (left >= 0) tail = text;
    constexpr size_t full_bar = 20, least_bar = 5;
    const size_t around = head.size() + tail.size() + 3;  // " [" and "]"
    size_t bar = full_bar;
    if (room != 0 && around + bar > room) bar = room >= around + least_bar ? room - around : 0;
    if (bar > 0) {
        const size_t full = static_cast<size_t>(fraction * static_cast<double>(bar));
        return head + " [" + std::string(full, '=') + std::string(bar - full, ' ') + "]" + tail;
    }
    if (head.size() + tail.size() <= room) return head + tail;
    return head.substr(0, room);
}
}  // namespace

std::string progress_pace::text(const std::string& what, double fraction, double elapsed, size_t room) {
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
        return line(what, fraction, std::lround(spent * (1 - fraction) / done), room);
    return line(what, fraction, -1, room);
}

std::chrono::milliseconds progress_delay() {
    const char* s = getenv("REZU_PROGRESS_DELAY");
    long ms = 300;
    // At most five characters, all digits, so atol cannot overflow; "-5", "1e3" and "99999" all
    // leave the default.
    if (s && *s && strlen(s) <= 5 && strspn(s, "0123456789") == strlen(s) && atol(s) <= 60000) ms = atol(s);
    return std::chrono::milliseconds(ms);
}

progress_line::progress_line(const progress& p, std::string what, bool wanted)
    : progress_line(p, std::move(what), wanted, progress_delay()) {}

progress_line::progress_line(const progress& p, std::string what, bool wanted, std::chrono::milliseconds after)
    : p_(p), what_(std::move(what)), after_(after) {
    if (!wanted || !isatty(STDERR_FILENO)) return;
    const char* term = getenv("TERM");
    dumb_ = !term || !*term || strcmp(term, "dumb") == 0;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to spare: the job goes on without its line.
    }
}

progress_line::~progress_line() {
    if (!thread_.joinable()) return;
    {
        // Set under the lock, so the flag cannot slip in between the thread's test of it and its
        // going to sleep, which would lose the wake-up.
        const std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

namespace {

// Only the terminal's foreground job may draw: one run with & or sent to
// the background would write over the shell's prompt and what is typed
// there. Asked at each draw, so that fg and bg take effect at once. A
// terminal that is not this process's own has no jobs to mind.
bool may_draw() {
    const pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground < 0 ? errno == ENOTTY : foreground == getpgrp();
}

// The room for the line: one column short of the width, since a line that
// fills the last column wraps on some terminals, and the carriage return
// then goes back to the start of the new row only.
size_t room() {
    winsize w{};
    const size_t columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 ? w.ws_col : 80;
    return std::max<size_t>(columns, 2) - 1;
}

}  // namespace

void progress_line::draw(const std::string& text, size_t room) {
    // A dumb terminal has no erase: blanks cover what is left of the last
    // line, as far as the window (perhaps narrowed since) is wide.
    std::string out = "\r" + text;
    if (dumb_)
        out.append(std::min(shown_, room) > text.size() ? std::min(shown_, room) - text.size() : 0, ' ');
    else
        out += "\033[K";
    fputs(out.c_str(), stderr);
    fflush(stderr);
    shown_ = text.size();
}

void progress_line::wipe() {
    if (dumb_) {
        std::string blanks(std::min(shown_, room()) + 2, ' ');
        blanks.front() = blanks.back() = '\r';
        fputs(blanks.c_str(), stderr);
    } else {
        fputs("\r\033[K", stderr);
    }
    fflush(stderr);
    shown_ = 0;
}

void progress_line::run() {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::unique_lock<std::mutex> hold(lock_);
    // A job done within the first moment shows nothing at all; with no
    // delay the line shows even for a job already done.
    try {
        progress_pace pace;
        if (after_.count() == 0 || !wake_.wait_for(hold, after_, [this] { return stop_; })) {
            do {
                const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
                const size_t columns = room();
                const std::string text = pace.text(what_, p_.fraction(), elapsed, columns);
                if (may_draw()) draw(text, columns);
            } while (!wake_.wait_for(hold, std::chrono::milliseconds(250), [this] { return stop_; }));
        }
        // A line left on the screen when the job went to the background
        // stays: wiping it now would wipe the prompt instead.
        if (shown_ > 0 && may_draw()) wipe();
    } catch (const std::exception&) {
        // Out of memory for the line: the job itself goes on without it.
    }
}

}  // namespace tool
