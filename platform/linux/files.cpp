// The voice file on Linux: read-only, untranslated, and never a hang.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "host_services.h"
#include "pc.h"
#include "speaker/speaker.h"

namespace pc {

int16_t open(const char* path) {
    host_services::check_signals();
    // Non-blocking open, so that a FIFO without a writer cannot hang the start.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (fd > INT16_MAX) {
        ::close(fd);
        return -1;
    }
    speaker::note_voice_file(fd);
    return static_cast<int16_t>(fd);
}

void lseek(int16_t handle, uint32_t offset) { ::lseek(handle, static_cast<off_t>(offset), SEEK_SET); }

int16_t read(int16_t handle, far_ptr buf, uint32_t pos, uint16_t count) {
    if (count > INT16_MAX) count = INT16_MAX;
    for (;;) {
        host_services::check_signals();
        const ssize_t n = ::read(handle, buf + pos, count);
        if (n >= 0) return static_cast<int16_t>(n);
        if (errno != EINTR) return -1;
    }
}

void close(int16_t handle) { ::close(handle); }

}  // namespace pc
