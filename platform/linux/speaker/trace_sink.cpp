// trace:PATH — one text line per port access: "<ns> <R|W> <hex byte>".
// Accesses are buffered and written at ticks, so the per-bit path only stores.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "private/output.h"
#include "quote_name.h"

namespace speaker {
namespace {

struct entry {
    uint64_t t_ns;
    char kind;
    uint8_t value;
};

constexpr size_t capacity = 1 << 16;
constexpr size_t path_room = 4096;  // REZU_SPEAKER's longest entry

class trace final : public output {
public:
    trace(int fd, const char* path) : fd_(fd) { quote_name(path, strlen(path), shown_, sizeof shown_); }
    ~trace() override { ::close(fd_); }

    void access(uint64_t t_ns, char kind, uint8_t value) override {
        buf_[n_++] = {t_ns, kind, value};
        // Flushing on the entry that fills the buffer leaves n_ below capacity, so the next store
        // is always in bounds.
        if (n_ == capacity) flush();
    }
    void advance(uint64_t) override { flush(); }
    void close(uint64_t, bool) override { flush(); }

private:
    void write_all(const char* p, size_t len);
    void flush();

    int fd_;
    size_t n_ = 0;
    bool failed_ = false;
    char shown_[quoted_room(path_room)];  // the path, quoted for messages
    entry buf_[capacity];
};

void trace::write_all(const char* p, size_t len) {
    // A short write goes on from the first unwritten byte, and a write interrupted by a signal is
    // tried again. After any other error failed_ stays set, so the message appears once.
    while (len > 0 && !failed_) {
        const ssize_t w = ::write(fd_, p, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            fprintf(stderr, "rezu: trace: writing %s failed (%s); the trace stops here\n", shown_, strerror(errno));
            failed_ = true;
            return;
        }
        p += w;
        len -= static_cast<size_t>(w);
    }
}

void trace::flush() {
    char text[1 << 16];
    size_t used = 0;
    for (size_t i = 0; i < n_; ++i) {
        // The longest line takes 25 bytes: 20 digits, two spaces, the kind, two hex digits and the
        // newline. With used at most 65496, the 40 left also hold snprintf's NUL, so no line is
        // truncated.
        if (used > sizeof text - 40) {
            write_all(text, used);
            used = 0;
        }
        used += static_cast<size_t>(snprintf(text + used, sizeof text - used, "%llu %c %02x\n",
                                             static_cast<unsigned long long>(buf_[i].t_ns), buf_[i].kind,
                                             buf_[i].value));
    }
    write_all(text, used);
    // Emptied after a failed write too, so access() can go on storing.
    n_ = 0;
}

}  // namespace

std::unique_ptr<output> open_trace(const char* path, shared_feed&) {
    // Opened without waiting: a FIFO without a reader is refused, not waited for.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Kept at once, since later calls may change errno before the message uses it.
        const int err = errno;
        char shown[quoted_room(path_room)];
        quote_name(path, strlen(path), shown, sizeof shown);
        fprintf(stderr, "rezu: trace: cannot open %s (%s); no trace is written\n", shown,
                err == ENXIO ? "a FIFO that nobody reads" : strerror(err));
        return nullptr;
    }
    // Back to blocking writes: with a slow reader a full pipe would otherwise give EAGAIN, which
    // write_all takes as a failure that ends the trace.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<output> t(new (std::nothrow) trace(fd, path));
    // With no trace object there is no destructor to close fd.
    if (!t) ::close(fd);
    return t;
}

}  // namespace speaker
