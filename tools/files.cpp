#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace tool {

namespace {
std::runtime_error sys_error(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " '" + path + "': " + strerror(errno));
}
}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw sys_error("cannot open", path);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        throw sys_error("cannot read", path);
    }
    std::vector<uint8_t> data;
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            errno = e;
            throw sys_error("cannot read", path);
        }
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
    }
    ::close(fd);
    return data;
}

atomic_output::atomic_output(const std::string& path, mode_t mode) : path_(path), mode_(mode) {
    temp_ = path + ".tmp-XXXXXX";
    fd_ = mkstemp(temp_.data());
    if (fd_ < 0) throw sys_error("cannot create a file beside", path);
}

atomic_output::~atomic_output() {
    if (fd_ >= 0) ::close(fd_);
    if (!done_) ::unlink(temp_.c_str());
}

void atomic_output::write(std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw sys_error("cannot write", path_);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void atomic_output::commit() {
    const mode_t mask = umask(0);
    umask(mask);
    if (::chmod(temp_.c_str(), mode_ & ~mask) != 0) throw sys_error("cannot set the mode of", path_);
    if (fd_ >= 0) {
        if (::close(fd_) != 0) {
            fd_ = -1;
            throw sys_error("cannot write", path_);
        }
        fd_ = -1;
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) throw sys_error("cannot write", path_);
    done_ = true;
}

void write_file_atomic(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
    atomic_output out(path, mode);
    out.write(bytes);
    out.commit();
}

}  // namespace tool
