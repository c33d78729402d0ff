// The timeline's clock and rest on Linux: CLOCK_MONOTONIC and an absolute
// clock_nanosleep, cut short by a signal that the main flow must act on.
#include <errno.h>
#include <time.h>

#include "timeline.h"
#include "host_services.h"

namespace host_services {

int64_t clock_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void rest_until(int64_t due_ns, int64_t now_ns) {
    if (due_ns <= now_ns) return;
    const timespec ts{static_cast<time_t>(due_ns / 1000000000), static_cast<long>(due_ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
        if (timeline::signal_came()) return;
}

}  // namespace host_services
