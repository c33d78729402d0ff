// Files in and out. "-" is standard input or standard output.
//
// A regular file or a new path appears whole or not at all: it is written
// to an unnamed file in the same folder and given its name when complete,
// and a file it replaces keeps its mode; a file the user may not open for
// writing is refused, as the shell refuses it. (Where the file system has no
// unnamed files, a temporary name stands in, and every signal that ends the
// process removes it first.) A symbolic link is followed and its target
// written so. A device, FIFO or socket is written in place, in one stream;
// nothing that is not a regular file is ever replaced or removed.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tool {

// "'path'", or "standard input/output" for "-": for messages. A name with a
// newline or a control character in it is quoted as ls quotes it
// ('a'$'\n''b'), so that it cannot break the line or reach the terminal.
std::string input_name(const std::string& path);
std::string output_name(const std::string& path);
// Any name so quoted, "-" too.
std::string quoted_name(const std::string& name);

// A descriptor its holder owns: closed with the holder unless released.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // The caller owns it from here.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// What the tool reads whole at most: 16 times the run module's default
// memory, so no record it plays is refused, while an endless stream
// (/dev/zero) ends in a moment with a plain message.
constexpr size_t largest_input = size_t{256} << 20;
std::string size_text(size_t bytes);  // "256 MiB", "43705 bytes"

// The error's text names the file and the reason. A file longer than limit
// bytes is refused ("... is larger than 256 MiB: " + beyond); a regular
// file by its size, without reading it.
std::vector<uint8_t> read_file(const std::string& path, size_t limit = largest_input,
                               const std::string& beyond = "not a voice record");

// An input seen without reading it all: a regular file is mapped into
// memory, a stream read up to `cap` bytes and the rest left unread.
class input_view {
public:
    input_view(const std::string& path, size_t cap);
    ~input_view();
    input_view(const input_view&) = delete;
    input_view& operator=(const input_view&) = delete;

    std::span<const uint8_t> bytes() const { return bytes_; }
    bool whole_file() const { return mapped_ != nullptr; }  // a regular file, mapped
    int fd() const { return fd_; }  // the open input

private:
    int fd_ = -1;  // opened_, or standard input
    unique_fd opened_;
    void* mapped_ = nullptr;
    size_t mapped_size_ = 0;
    std::vector<uint8_t> held_;
    std::span<const uint8_t> bytes_;
};

// Opens on /dev/null, the wrong way round, whichever of standard input,
// output and error is closed, so that no file the tool opens takes its
// number and every read or write of it fails; call first thing.
void guard_standard_streams();
bool standard_stream_closed(int fd);
// Flushes standard output; a write that failed there is an error.
void finish_standard_output();

// SIGXFSZ ends a process that writes past its file size limit; ignored, the
// write fails and the tool says so. A program run from the tool gets the
// signal back as it was.
void ignore_file_size_signal();
void restore_file_size_signal();

class output {
public:
    // mode: a new file's permissions, less the umask. seeks: the writer goes
    // back over what it wrote (a WAV header); a stream then gets the bytes
    // from an unnamed spool file at commit.
    output(const std::string& path, mode_t mode, bool seeks = false);
    ~output();  // removes the temporary file unless committed
    output(const output&) = delete;
    output& operator=(const output&) = delete;

    int fd() const { return fd_; }  // until commit
    // For a write through fd() that failed with err: the tool's message,
    // which names the spool file where the bytes go to one first.
    std::string write_error(int err) const;
    void write(std::span<const uint8_t> bytes);
    void commit();
    // The mode a replaced regular file keeps; nothing for a new file or a stream.
    std::optional<mode_t> kept_mode() const { return kept_mode_; }

private:
    std::string what_fails() const;  // "cannot write 'x'"
    bool spooled() const { return target_.empty() && file_; }
    // The temporary name is gone, renamed or removed: nothing for a signal to remove.
    void forget_temp();

    std::string name_;    // for messages
    std::string spool_dir_;  // the folder of a spool file, when spooled
    std::string target_;  // the regular file a rename replaces or makes
    std::string temp_;    // the temporary name of the new file while it has one
    mode_t mode_ = 0;
    std::optional<mode_t> kept_mode_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    unique_fd stream_;  // a device, FIFO or socket opened here
    unique_fd file_;    // the new file of a regular target, or the spool file of a stream
    int fd_ = -1;       // where the bytes are written: file_, stream_ or standard output
    int slot_ = -1;  // the temporary name's place among those a signal removes
};

void write_output(const std::string& path, std::span<const uint8_t> bytes, mode_t mode);

// The input that names the same file as the output (after symbolic links),
// if any; "-" is the standard stream when that is a regular file (`>> in`).
// Names that do not exist match nothing.
std::optional<std::string> output_is_an_input(const std::string& out, const std::vector<std::string>& inputs);

}  // namespace tool
