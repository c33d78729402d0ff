// Files in and out. An output appears whole under its name or not at all:
// it is written under a temporary name beside it and renamed when complete.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

namespace tool {

// The error's text names the file and the reason.
std::vector<uint8_t> read_file(const std::string& path);

class atomic_output {
public:
    // mode: the permissions the finished file gets, less the umask.
    atomic_output(const std::string& path, mode_t mode);
    ~atomic_output();  // removes the temporary file unless committed
    atomic_output(const atomic_output&) = delete;
    atomic_output& operator=(const atomic_output&) = delete;

    int fd() const { return fd_; }
    void write(std::span<const uint8_t> bytes);
    // Gives up the descriptor to a caller that closes it (a library handle).
    void release_fd() { fd_ = -1; }
    void commit();

private:
    std::string path_, temp_;
    mode_t mode_;
    int fd_ = -1;
    bool done_ = false;
};

void write_file_atomic(const std::string& path, std::span<const uint8_t> bytes, mode_t mode);

}  // namespace tool
