// Files in and out. "-" is standard input or standard output.
//
// A regular file or a new path appears whole or not at all: it is written
// under a temporary name in the same folder and renamed when complete, and
// a file it replaces keeps its mode. A symbolic link is followed and its
// target written so. A device, FIFO or socket is written in place, in one
// stream; nothing that is not a regular file is ever replaced or removed.
// SIGINT, SIGTERM and SIGHUP remove the temporary files before the process
// ends by the signal.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tool {

// "'path'", or "standard input/output" for "-": for messages.
std::string input_name(const std::string& path);
std::string output_name(const std::string& path);

// The error's text names the file and the reason.
std::vector<uint8_t> read_file(const std::string& path);

class output {
public:
    // mode: a new file's permissions, less the umask. seeks: the writer goes
    // back over what it wrote (a WAV header); a stream then gets the bytes
    // from an unnamed spool file at commit.
    output(const std::string& path, mode_t mode, bool seeks = false);
    ~output();  // removes the temporary file unless committed
    output(const output&) = delete;
    output& operator=(const output&) = delete;

    int fd() const { return fd_; }
    void write(std::span<const uint8_t> bytes);
    void commit();
    // The mode a replaced regular file keeps; nothing for a new file or a stream.
    std::optional<mode_t> kept_mode() const { return kept_mode_; }

private:
    void open_stream(const std::string& path, bool socket);

    std::string name_;    // for messages
    std::string target_;  // the regular file a rename replaces or makes
    std::string temp_;
    mode_t mode_ = 0;
    std::optional<mode_t> kept_mode_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int fd_ = -1;  // where the bytes are written
    bool own_fd_ = false;
    int stream_fd_ = -1;  // the stream they go to at commit, when spooled
    bool own_stream_ = false;
    int slot_ = -1;  // the temporary name's place among those a signal removes
    bool done_ = false;
};

void write_output(const std::string& path, std::span<const uint8_t> bytes, mode_t mode);

// The input that names the same file as the output (after symbolic links),
// if any; "-" and names that do not exist match nothing.
std::optional<std::string> output_is_an_input(const std::string& out, const std::vector<std::string>& inputs);

}  // namespace tool
