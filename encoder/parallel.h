// Threads for the encoder: what it is told about them, and a loop over
// independent items.
#pragma once

#include <stddef.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tool {

class progress;

struct work {
    unsigned jobs = 1;            // threads at most; the output is the same for any number
    progress* meter = nullptr;    // counts what is done, if given
};

// The cores this process may run on.
unsigned available_cores();

// body(thread, first, last) over ranges of [0, count) of about `grain` items,
// on up to `jobs` threads, the caller's among them; thread is 0 .. jobs - 1,
// so that each can keep its own scratch space. The first exception thrown
// is thrown again once every thread has stopped.
void parallel_for(unsigned jobs, size_t count, size_t grain,
                  const std::function<void(unsigned thread, size_t first, size_t last)>& body);

// body(t) on new threads for t = 1 .. count, as many of them as the system
// gives (a process limit may give fewer, or none), joined into `pool`; how
// many started. The work must not need them all.
unsigned start_threads(std::vector<std::thread>& pool, unsigned count, const std::function<void(unsigned)>& body);

// Notes what start_threads was given and refused from its making on.
class thread_watch {
public:
    thread_watch();
    // Why, when threads were asked for and not one could be started.
    std::optional<std::string> none_started() const;

private:
    unsigned long started_, refused_;
};

}  // namespace tool
