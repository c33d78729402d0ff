// trace:PATH — one text line per port access: "<ns> <R|W> <hex byte>".
// Accesses are buffered and written at ticks, so the per-bit path only stores.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "quote_name.h"
#include "speaker.h"

namespace speaker {
namespace {

struct entry {
    uint64_t t_ns;
    char kind;
    uint8_t value;
};

constexpr size_t capacity = 1 << 16;

struct trace {
    int fd;
    size_t n;
    bool failed;
    char shown[quoted_room(4096)];  // the path, quoted for messages
    entry buf[capacity];
};

void write_all(trace* t, const char* p, size_t len) {
    while (len > 0 && !t->failed) {
        const ssize_t w = ::write(t->fd, p, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            fprintf(stderr, "rezu: trace: writing %s failed (%s); the trace stops here\n", t->shown,
                    strerror(errno));
            t->failed = true;
            return;
        }
        p += w;
        len -= static_cast<size_t>(w);
    }
}

void flush(trace* t) {
    char text[1 << 16];
    size_t used = 0;
    for (size_t i = 0; i < t->n; ++i) {
        if (used > sizeof text - 40) {
            write_all(t, text, used);
            used = 0;
        }
        used += static_cast<size_t>(snprintf(text + used, sizeof text - used, "%llu %c %02x\n",
                                             static_cast<unsigned long long>(t->buf[i].t_ns), t->buf[i].kind,
                                             t->buf[i].value));
    }
    write_all(t, text, used);
    t->n = 0;
}

void* open_trace(const char* path) {
    // Opened without waiting: a FIFO without a reader is refused, not waited for.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        char shown[quoted_room(4096)];  // REZU_SPEAKER's longest entry
        quote_name(path, strlen(path), shown, sizeof shown);
        fprintf(stderr, "rezu: trace: cannot open %s (%s); no trace is written\n", shown,
                err == ENXIO ? "a FIFO that nobody reads" : strerror(err));
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto* t = new (std::nothrow) trace;
    if (!t) {
        ::close(fd);
        return nullptr;
    }
    t->fd = fd;
    t->n = 0;
    t->failed = false;
    quote_name(path, strlen(path), t->shown, sizeof t->shown);
    return t;
}

void access_trace(void* self, uint64_t t_ns, char kind, uint8_t value) {
    auto* t = static_cast<trace*>(self);
    t->buf[t->n++] = {t_ns, kind, value};
    if (t->n == capacity) flush(t);
}

void advance_trace(void* self, uint64_t) { flush(static_cast<trace*>(self)); }

void close_trace(void* self, uint64_t, bool) {
    auto* t = static_cast<trace*>(self);
    flush(t);
    ::close(t->fd);
    delete t;
}

void* open_none(const char*) {
    static int token;
    return &token;
}
void access_none(void*, uint64_t, char, uint8_t) {}
void advance_none(void*, uint64_t) {}
void close_none(void*, uint64_t, bool) {}

}  // namespace

extern const sink_kind trace_kind = {"trace", true, open_trace, access_trace, advance_trace, close_trace,
                                     nullptr, nullptr};
extern const sink_kind none_kind = {"none", false, open_none, access_none, advance_none, close_none, nullptr, nullptr};

}  // namespace speaker
