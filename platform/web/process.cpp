// The process in a Worker: main() runs once per instance; output goes to the
// script's print, and the stamps and the sound out at every tick and rest.
#include <stdio.h>
#include <stdlib.h>

#include "host_services.h"
#include "pc.h"
#include "timeline.h"
#include "web_host.h"

namespace {

bool shut_down = false;

void housekeeping(uint64_t now_ns) {
    web_host::flush_stamps();
    web_host::speaker_advance(now_ns);
}

void shutdown_at_exit() {
    if (shut_down) return;
    shut_down = true;
    web_host::flush_stamps();
    web_host::flush_marks();
    web_host::speaker_finish(timeline::now_ns());
    fflush(stdout);
}

}  // namespace

namespace web_host {

void before_sleep() {
    flush_marks();
    speaker_flush();
}

}  // namespace web_host

namespace host_services {
// A Worker gets no signals.
void check_signals() {}
}  // namespace host_services

namespace pc {

void startup(int, char*[]) {
    timeline::start();
    timeline::set_housekeeping(housekeeping);
    web_host::keyboard_start();
    web_host::speaker_start();
    atexit(shutdown_at_exit);
}

void signal(int, sig_action) {}

void exit(int status) { ::exit(status); }

void printf(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

}  // namespace pc
