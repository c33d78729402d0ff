// The voice file in a Worker: the file named on the command line (or the
// program file) lies in the module's in-memory file system, put there by the
// Worker before the run.
#include <fcntl.h>
#include <unistd.h>

#include "pc.h"

namespace pc {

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

}  // namespace pc
