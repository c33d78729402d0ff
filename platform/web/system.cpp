// Process, memory and file services of the emulated PC in a Worker. The file
// named on the command line (or the program file) lies in the module's
// in-memory file system, put there by the Worker before the run.
#include <emscripten.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "host.h"
#include "pc.h"
#include "timeline.h"

namespace {

// The Linux build's default: the same buffer, so the same records fit.
constexpr uint32_t memory_bytes = 16u << 20;

bool shut_down = false;

void shutdown_at_exit() {
    if (shut_down) return;
    shut_down = true;
    host::speaker_finish(timeline::now_ns());
    fflush(stdout);
}

}  // namespace

namespace pc {

void startup(int, char*[]) {
    timeline::start();
    timeline::set_housekeeping(host::speaker_advance);
    host::keyboard_start();
    host::speaker_start();
    atexit(shutdown_at_exit);
}

void signal(int, sig_action) {}

void exit(int status) { ::exit(status); }

void printf(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

uint32_t coreleft() { return memory_bytes; }

far_ptr farmalloc(uint32_t size) {
    if (size == 0 || size > coreleft()) return far_null;
    return static_cast<far_ptr>(calloc(size, 1));
}

int16_t open(const char* path) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0 || fd > INT16_MAX) return -1;
    return static_cast<int16_t>(fd);
}

void lseek(int16_t handle, uint32_t offset) { ::lseek(handle, static_cast<off_t>(offset), SEEK_SET); }

int16_t read(int16_t handle, far_ptr buf, uint32_t pos, uint16_t count) {
    if (count > INT16_MAX) count = INT16_MAX;
    const ssize_t n = ::read(handle, buf + pos, count);
    return n < 0 ? -1 : static_cast<int16_t>(n);
}

void close(int16_t handle) { ::close(handle); }

routine getvect(uint8_t number) { return timeline::get_vector(number); }
void setvect(uint8_t number, routine r) { timeline::set_vector(number, r); }
void disable() { timeline::disable(); }
void enable() { timeline::enable(); }

}  // namespace pc
