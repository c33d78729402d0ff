#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quote_name.h"

namespace tool {

namespace {

// Reads errno at the call, so a caller that must close something first saves errno and puts it
// back. The error is returned, not thrown, to keep the throw visible where it happens.
std::runtime_error sys_error(const std::string& what, const std::string& name) {
    return std::runtime_error(what + " " + name + ": " + strerror(errno));
}

// Temporary names that a signal removes; read by the handler, so lock-free.
constexpr int temp_slots = 8;
// A null slot is free. A used one borrows the c_str() of an output's temp_, so that string must
// not change or die until its slot is null again.
std::atomic<const char*> temps[temp_slots];
static_assert(std::atomic<const char*>::is_always_lock_free);

// Calls just unlink, signal and raise, which POSIX allows inside a handler. Raising the same
// signal under its default action lets the parent process see the true cause of death.
extern "C" void remove_temps_and_end(int sig) {
    for (auto& t : temps)
        if (const char* p = t.load()) ::unlink(p);
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered when the handler returns
}

// Every signal whose default is to end the process (SIGKILL aside).
std::vector<int> ending_signals() {
    std::vector<int> s = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                          SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
                          SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS};
#ifdef SIGSTKFLT
    s.push_back(SIGSTKFLT);
#endif
    // SIGRTMIN and SIGRTMAX are looked up at run time in glibc, so these signals cannot stand in
    // the list above.
    for (int r = SIGRTMIN; r <= SIGRTMAX; ++r) s.push_back(r);
    return s;
}

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int sig : ending_signals()) {
            struct sigaction old {};
            // A signal the caller ignores (nohup) stays ignored, and one that
            // has a handler already (a sanitizer's) keeps it.
            if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction sa {};
            sa.sa_handler = remove_temps_and_end;
            // With every signal masked in the handler, a second one cannot interrupt the
            // unlinking, and the raised one waits for the return.
            sigfillset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
    });
}

// Blocks the signals while a temporary name is made and entered, or given
// up, so none is left between the two.
class signals_held {
public:
    // A signal that arrives meanwhile stays pending and is delivered once the destructor restores
    // the mask. The mask belongs to the calling thread alone.
    signals_held() {
        sigset_t s;
        sigfillset(&s);
        pthread_sigmask(SIG_BLOCK, &s, &old_);
    }
    ~signals_held() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    // The mask as it was before, not an empty one, so that nested holders unwind correctly.
    sigset_t old_;
};

// Set by guard_standard_streams() and indexed by descriptor number; afterwards the descriptor
// itself looks open, so this is the one trace of its having been closed.
bool closed_at_start[3];
struct sigaction file_size_action;
// True while file_size_action holds an action still to be put back.
bool file_size_ignored = false;

// Follows symbolic links to the path that a rename must replace. A link to
// nothing leads to the path it names, which is then made.
std::string follow_links(std::string p, const std::string& name) {
    // The bound ends a cycle of links, which is then reported as ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        // A result that fills the buffer may have been cut short, so it is refused as well.
        if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) throw sys_error("cannot follow the link", name);
        std::string to(buf, static_cast<size_t>(n));
        // A relative link counts from the folder of the link, not from the working directory:
        // "a/b" pointing to "c" gives "a/c", and plain "b" pointing to "c" gives "c".
        if (to[0] != '/') {
            const size_t slash = p.rfind('/');
            to = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + to;
        }
        p = to;
    }
    errno = ELOOP;
    throw sys_error("cannot follow the link", name);
}

// An unnamed file under $TMPDIR, else under /tmp; dir_out: where it is.
int spool_file(std::string& dir_out) {
    const char* env = getenv("TMPDIR");
    std::vector<std::string> dirs;
    if (env && *env) dirs.push_back(env);
    // With TMPDIR unset or empty the list is just /tmp, and with TMPDIR=/tmp that folder is tried
    // once, not twice.
    if (dirs.empty() || dirs[0] != "/tmp") dirs.push_back("/tmp");
    int first_errno = 0;
    for (const std::string& dir : dirs) {
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A file system without unnamed files: a named one, removed at once.
            std::string name = dir + "/rezu-tool-spool-XXXXXX";
            signals_held held;
            fd = mkostemp(name.data(), O_CLOEXEC);
            // Once unlinked, the file lives as long as its descriptor. Signals are held from its
            // creation to here, so the name cannot outlast the process that made it. On failure
            // nothing is called that would disturb mkostemp's errno.
            if (fd >= 0) ::unlink(name.c_str());
        }
        if (fd >= 0) {
            dir_out = dir;
            return fd;
        }
        // The first folder's error is the one reported, since that is the folder the user chose.
        if (!first_errno) first_errno = errno;
    }
    errno = first_errno;
    std::string where = "'" + dirs[0] + "'";
    if (dirs.size() > 1) where += " (TMPDIR) or in '/tmp'";
    throw std::runtime_error("cannot make a spool file in " + where + ": " + strerror(errno));
}

// what: the message's beginning, "cannot write 'x'".
void write_all(int fd, const uint8_t* p, size_t left, const std::string& what) {
    // write() may take fewer bytes than offered, so the rest is offered again until nothing is
    // left; an empty span makes no call at all.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {  // a stream left non-blocking by another program
                // Sleeps without a time limit until the stream can take more. The result of poll
                // is not needed, because the next write() reports any error itself.
                pollfd w{fd, POLLOUT, 0};
                ::poll(&w, 1, -1);
                continue;
            }
            throw std::runtime_error(what + ": " + strerror(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

std::string quoted_name(const std::string& name) {
    std::string q(quoted_room(name.size()), '\0');
    q.resize(quote_name(name.data(), name.size(), q.data(), q.size()));
    return q;
}
std::string input_name(const std::string& path) { return path == "-" ? "standard input" : quoted_name(path); }
std::string output_name(const std::string& path) { return path == "-" ? "standard output" : quoted_name(path); }

// Whole multiples of 1048576 are given in MiB, everything else in bytes: 268435456 is "256 MiB",
// 1572864 is "1572864 bytes", and 0 comes out as "0 MiB".
std::string size_text(size_t bytes) {
    if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::vector<uint8_t> read_file(const std::string& path, size_t limit, const std::string& beyond) {
    const bool stdin_ = path == "-";
    if (stdin_ && standard_stream_closed(STDIN_FILENO))
        throw std::runtime_error("cannot read standard input: it is closed");
    const unique_fd opened(stdin_ ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = stdin_ ? STDIN_FILENO : opened.get();
    if (fd < 0) throw sys_error("cannot open", input_name(path));
    const auto fail = [&](const char* what) { return sys_error(what, input_name(path)); };
    const auto too_large = [&] {
        return std::runtime_error(input_name(path) + " is larger than " + size_text(limit) + ": " + beyond);
    };
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        throw fail("cannot read");
    }
    std::vector<uint8_t> data;
    if (known && S_ISREG(st.st_mode)) {
        if (static_cast<uint64_t>(st.st_size) > limit) throw too_large();
        data.reserve(static_cast<size_t>(st.st_size));
    } else {
        // A stream of unknown length goes into pages reserved up to the
        // limit, touched only as it comes: a vector that doubles would hold
        // twice the limit before it could refuse an endless one.
        const size_t span = limit + 1;
        void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m != MAP_FAILED) {
            uint8_t* const held = static_cast<uint8_t*>(m);
            size_t got = 0;
            int err = 0;
            while (got < span) {
                const ssize_t n = ::read(fd, held + got, span - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) err = errno;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            const auto give_back = [&] { ::munmap(m, span); };
            if (err) {
                give_back();
                errno = err;
                throw fail("cannot read");
            }
            if (got > limit) {
                give_back();
                throw too_large();
            }
            // Copied a piece at a time, each piece's pages given back, so
            // that the bytes are held about once.
            try {
                data.reserve(got);
                constexpr size_t piece = size_t{1} << 20;
                for (size_t at = 0; at < got; at += piece) {
                    const size_t k = std::min(piece, got - at);
                    data.insert(data.end(), held + at, held + at + k);
                    ::madvise(held + at, k, MADV_DONTNEED);
                }
            } catch (...) {
                give_back();
                throw;
            }
            give_back();
            return data;
        }
    }
    uint8_t chunk[1 << 16];
    for (;;) {
        // One byte past the limit tells a stream that goes on.
        const size_t room = limit + 1 - data.size();
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, room));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail("cannot read");
        }
        if (n == 0) break;
        // Grown by at most the limit, never to twice it.
        if (data.capacity() - data.size() < static_cast<size_t>(n))
            data.reserve(std::min(limit + 1, std::max(data.size() + static_cast<size_t>(n), 2 * data.capacity())));
        data.insert(data.end(), chunk, chunk + n);
        if (data.size() > limit) throw too_large();
    }
    return data;
}

input_view::input_view(const std::string& path, size_t cap) {
    const bool stdin_ = path == "-";
    if (stdin_ && standard_stream_closed(STDIN_FILENO))
        throw std::runtime_error("cannot read standard input: it is closed");
    if (!stdin_) opened_ = unique_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    fd_ = stdin_ ? STDIN_FILENO : opened_.get();
    if (fd_ < 0) throw sys_error("cannot open", input_name(path));
    const auto fail = [&] { return sys_error("cannot read", input_name(path)); };
    struct stat st;
    if (fstat(fd_, &st) != 0) throw fail();
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        throw fail();
    }
    // A file under /proc tells no size: it is read as a stream.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd_, 0);
        if (m != MAP_FAILED) {
            mapped_ = m;
            mapped_size_ = static_cast<size_t>(st.st_size);
            bytes_ = std::span<const uint8_t>(static_cast<const uint8_t*>(m), mapped_size_);
            return;
        }
    }
    uint8_t chunk[1 << 16];
    while (held_.size() < cap) {
        const ssize_t n = ::read(fd_, chunk, std::min(sizeof chunk, cap - held_.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail();
        if (n == 0) break;
        held_.insert(held_.end(), chunk, chunk + n);
    }
    bytes_ = held_;
}

input_view::~input_view() {
    if (mapped_) ::munmap(mapped_, mapped_size_);
}

void guard_standard_streams() {
    // Goes upwards because open() returns the lowest free number: with 0 already filled, a closed
    // 1 is normally what open() hands back, and no dup2 is needed.
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Recorded before the open, so the stream counts as closed even if /dev/null cannot be
        // opened.
        closed_at_start[fd] = true;
        // Opened the other way, every read or write of it fails (EBADF).
        const int got = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (got >= 0 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }
}

bool standard_stream_closed(int fd) { return fd >= 0 && fd < 3 && closed_at_start[fd]; }

void finish_standard_output() {
    // Cleared so that a value found afterwards comes from this flush. If ferror() tells of an
    // earlier failure, its errno is long gone and the message falls back to "a write failed".
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    const int e = errno;
    if (flushed && !ferror(stdout)) return;
    if (standard_stream_closed(STDOUT_FILENO)) throw std::runtime_error("cannot write standard output: it is closed");
    throw std::runtime_error(std::string("cannot write standard output: ") + (e ? strerror(e) : "a write failed"));
}

// Saves the previous action for restore_file_size_signal(). Call it once before each restore: a
// second call in a row would save the ignoring itself as the action to return to.
void ignore_file_size_signal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    file_size_ignored = sigaction(SIGXFSZ, &sa, &file_size_action) == 0;
}

// An ignored signal stays ignored across exec, so this has to run before another program is
// started. Without a saved action it does nothing.
void restore_file_size_signal() {
    if (file_size_ignored) sigaction(SIGXFSZ, &file_size_action, nullptr);
    file_size_ignored = false;
}

void unique_fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// A FIFO or a device opened for writing, or a socket connected to.
unique_fd open_stream(const std::string& path, bool socket) {
    if (!socket) {
        // A FIFO waits here for its reader, as a shell's redirection does.
        unique_fd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!fd) throw sys_error("cannot open", output_name(path));
        return fd;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        throw sys_error("cannot connect to", output_name(path));
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw sys_error("cannot connect to", output_name(path));
    return fd;
}

}  // namespace

output::output(const std::string& path, mode_t mode, bool seeks) : name_(output_name(path)), mode_(mode) {
    struct stat st;
    bool stream = path == "-";
    if (stream) {
        if (standard_stream_closed(STDOUT_FILENO)) throw std::runtime_error("cannot write standard output: it is closed");
    } else if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            throw sys_error("cannot write", name_);
        }
        if (!S_ISREG(st.st_mode)) {
            stream_ = open_stream(path, S_ISSOCK(st.st_mode));
            stream = true;
        } else {
            target_ = follow_links(path, name_);
            struct stat t;
            // A link whose text is no path (a pipe's entry under /proc) ends elsewhere.
            if (::lstat(target_.c_str(), &t) != 0 || t.st_dev != st.st_dev || t.st_ino != st.st_ino)
                throw std::runtime_error("cannot tell which file " + name_ + " is");
            // As the shell's redirection refuses it: a file the user may not
            // open for writing is not replaced either (root may, as with >).
            if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) throw sys_error("cannot write", name_);
            kept_mode_ = st.st_mode & 07777;
            uid_ = st.st_uid;
            gid_ = st.st_gid;
        }
    } else if (errno == ENOENT) {
        target_ = follow_links(path, name_);
    } else {
        throw sys_error("cannot write", name_);
    }

    if (stream) {
        if (seeks) file_ = unique_fd(spool_file(spool_dir_));
        fd_ = file_ ? file_.get() : stream_ ? stream_.get() : STDOUT_FILENO;
        return;
    }

    const size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    // An unnamed file has nothing to leave behind, whatever ends the process;
    // it is named at commit through /proc, so /proc must show it.
    unique_fd unnamed(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (unnamed) {
        struct stat mine, shown;
        const std::string entry = "/proc/self/fd/" + std::to_string(unnamed.get());
        if (::fstat(unnamed.get(), &mine) == 0 && ::stat(entry.c_str(), &shown) == 0 && mine.st_dev == shown.st_dev &&
            mine.st_ino == shown.st_ino) {
            file_ = std::move(unnamed);
            fd_ = file_.get();
            return;
        }
        unnamed.reset();
    }
    install_handlers();
    temp_ = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + ".rezu-tool.tmp-XXXXXX";
    signals_held held;
    file_ = unique_fd(mkostemp(temp_.data(), O_CLOEXEC));
    if (!file_) throw sys_error("cannot write", name_);
    fd_ = file_.get();
    for (int i = 0; i < temp_slots && slot_ < 0; ++i) {
        const char* none = nullptr;
        if (temps[i].compare_exchange_strong(none, temp_.c_str())) slot_ = i;
    }
}

output::~output() {
    if (temp_.empty()) return;
    signals_held held;
    ::unlink(temp_.c_str());
    forget_temp();
}

void output::forget_temp() {
    if (slot_ >= 0) temps[slot_] = nullptr;
    slot_ = -1;
    temp_.clear();
}

std::string output::what_fails() const {
    // A spool file that fills up is no fault of the stream it is for.
    if (spooled()) return "cannot write the spool file of " + name_ + " in '" + spool_dir_ + "'";
    return "cannot write " + name_;
}

std::string output::write_error(int err) const { return what_fails() + ": " + strerror(err); }

void output::write(std::span<const uint8_t> bytes) { write_all(fd_, bytes.data(), bytes.size(), what_fails()); }

void output::commit() {
    if (target_.empty()) {
        if (spooled()) {
            const int to = stream_ ? stream_.get() : STDOUT_FILENO;
            if (::lseek(file_.get(), 0, SEEK_SET) != 0) throw sys_error("cannot read back the spool file of", name_);
            uint8_t chunk[1 << 16];
            for (;;) {
                const ssize_t n = ::read(file_.get(), chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw sys_error("cannot read back the spool file of", name_);
                if (n == 0) break;
                write_all(to, chunk, static_cast<size_t>(n), "cannot write " + name_);
            }
        }
        // Closed here and not again, whatever close says; standard output stays open.
        if (stream_ && ::close(stream_.release()) != 0) throw sys_error("cannot write", name_);
        return;
    }

    if (kept_mode_) {
        // As root, a replaced file of another owner stays theirs; otherwise
        // this fails and the file is the writer's, as any new file would be.
        if (uid_ != geteuid() || gid_ != getegid()) (void)!::fchown(fd_, uid_, gid_);
        if (::fchmod(fd_, *kept_mode_) != 0) throw sys_error("cannot set the mode of", name_);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        if (::fchmod(fd_, mode_ & ~mask) != 0) throw sys_error("cannot set the mode of", name_);
    }
    if (::fsync(fd_) != 0) throw sys_error("cannot write", name_);
    signals_held held;
    if (temp_.empty()) {
        // An unnamed file gets a name of its own first: a link cannot replace
        // a file, a rename can.
        const std::string from = "/proc/self/fd/" + std::to_string(fd_);
        const size_t slash = target_.rfind('/');
        const std::string prefix =
            (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + ".rezu-tool.tmp-";
        static unsigned serial = 0;
        for (int tries = 0; temp_.empty(); ++tries) {
            const std::string name = prefix + std::to_string(getpid()) + "-" + std::to_string(++serial);
            if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temp_ = name;
            else if (errno != EEXIST || tries > 100)
                throw sys_error("cannot write", name_);
        }
    }
    // Closed here and not again, whatever close says. A name the file does
    // not get is removed while the signals are still held: the name of a once
    // unnamed file has no place among those a signal removes.
    if (::close(file_.release()) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        const std::runtime_error e = sys_error("cannot write", name_);
        ::unlink(temp_.c_str());
        forget_temp();
        throw e;
    }
    forget_temp();
}

// If write() or commit() throws, the destructor of out clears away the temporary file.
void write_output(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
    output out(path, mode);
    out.write(bytes);
    out.commit();
}

namespace {

// What a name stands for; "-" for a standard stream that is a regular file
// (a pipe or a terminal is no file that could be overwritten).
bool file_of(const std::string& path, int stream, struct stat& st) {
    if (path == "-") return ::fstat(stream, &st) == 0 && S_ISREG(st.st_mode);
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> output_is_an_input(const std::string& out, const std::vector<std::string>& inputs) {
    struct stat o;
    // A terminal may well be read and written at once.
    if (!file_of(out, STDOUT_FILENO, o) || S_ISCHR(o.st_mode)) return std::nullopt;
    for (const auto& in : inputs) {
        struct stat i;
        if (file_of(in, STDIN_FILENO, i) && i.st_dev == o.st_dev && i.st_ino == o.st_ino) return in;
    }
    return std::nullopt;
}

}  // namespace tool
