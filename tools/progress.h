// A line on standard error that shows how far a long job has come (its
// count: progress_count.h).
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "progress_count.h"

namespace tool {

// "what  42% [========            ] 0:13 left", redrawn a few times a second
// while it lives, and wiped when it goes. Shown only when standard error is
// a terminal (a log or a pipe gets nothing), while the job is in the
// terminal's foreground, and made to fit the terminal's width; a dumb one
// (TERM=dumb or none) is redrawn with blanks instead of an erase code.
class progress_line {
public:
    // The line shows once the job has run for `after` (REZU_PROGRESS_DELAY
    // ms, default 300: a quick job shows nothing); with 0, at once.
    progress_line(const progress& p, std::string what, bool wanted);
    progress_line(const progress& p, std::string what, bool wanted, std::chrono::milliseconds after);
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

private:
    void run();
    void draw(const std::string& text, size_t room);
    void wipe();

    const progress& p_;
    std::string what_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool dumb_ = false;
    size_t shown_ = 0;  // the columns of the line on the screen
    std::chrono::milliseconds after_;
    std::thread thread_;
};

// REZU_PROGRESS_DELAY: a whole number of ms up to 60000; else 300.
std::chrono::milliseconds progress_delay();

// The line for a fraction done after `elapsed` seconds, told a few times a
// second: without an estimate of the time left until a little is done, then
// the time left at the pace of the last third of the job (at least 2 s of
// it), counted from when it was last seen at 0%. What comes before its first
// unit (reading and preparing the sound, which can take seconds) is in no
// unit, and a job's first parts do not keep the pace of the rest: either,
// counted in, would read as a pace far too slow.
class progress_pace {
public:
    // In at most `room` columns (0: any): the bar narrows, then goes, then
    // the time left does.
    std::string text(const std::string& what, double fraction, double elapsed, size_t room = 0);

private:
    struct seen {
        double elapsed, fraction;
    };
    double since_ = 0;
    std::deque<seen> seen_;  // since then, the oldest that may still be needed first
};

}  // namespace tool
