/*
 * Decodes sound files to one channel of floats, names their format, and writes 16-bit mono WAV,
 * with libsndfile doing the coding. A regular file is read through its descriptor; other input is
 * first held in memory and served by callbacks that get a memory_file as their user pointer. Both
 * ways end in read_from, which mixes the channels and closes the handle. Writing passes through
 * fd_file, which keeps the errno of a failed write for wav_writer to report. The output is
 * committed only after the library has closed its handle without error.
 */
#include "sound_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tool {

namespace {

// A file in memory as libsndfile's virtual file.
struct memory_file {
    // A view, not a copy: the bytes must outlive the library's handle.
    std::span<const uint8_t> bytes;
    sf_count_t at = 0;

    static memory_file& of(void* p) { return *static_cast<memory_file*>(p); }
    static sf_count_t length(void* p) { return static_cast<sf_count_t>(of(p).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* p) {
        memory_file& m = of(p);
        const sf_count_t base = whence == SEEK_CUR ? m.at : whence == SEEK_END ? length(p) : 0;
        // A position before the start is refused and leaves `at` as it was; one past the end is
        // accepted, and read then finds nothing there.
        if (base + offset < 0) return -1;
        m.at = base + offset;
        return m.at;
    }
    static sf_count_t read(void* dst, sf_count_t count, void* p) {
        memory_file& m = of(p);
        // With 100 bytes and `at` at 120, the difference is -20, so this gives 0 and the read
        // returns nothing rather than copying from beyond the data.
        const sf_count_t left = std::max<sf_count_t>(0, length(p) - m.at);
        const sf_count_t n = std::min(count, left);
        if (n > 0) memcpy(dst, m.bytes.data() + m.at, static_cast<size_t>(n));
        m.at += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* p) { return of(p).at; }
};

SF_VIRTUAL_IO memory_io = {memory_file::length, memory_file::seek, memory_file::read, memory_file::write,
                           memory_file::tell};

}  // namespace

// A file descriptor as libsndfile's virtual file, so that a failed write's
// reason is the system's own and not the library's text around it.
struct fd_file {
    // Borrowed from the writer's output; nothing here closes it.
    int fd;
    int error = 0;  // the first write's errno that failed

    static fd_file& of(void* p) { return *static_cast<fd_file*>(p); }
    static sf_count_t length(void* p) {
        struct stat st;
        return fstat(of(p).fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* p) { return lseek(of(p).fd, offset, whence); }
    static sf_count_t read(void* dst, sf_count_t count, void* p) {
        for (;;) {
            const ssize_t n = ::read(of(p).fd, dst, static_cast<size_t>(count));
            if (n >= 0 || errno != EINTR) return n < 0 ? 0 : n;
        }
    }
    static sf_count_t write(const void* src, sf_count_t count, void* p) {
        fd_file& f = of(p);
        const char* at = static_cast<const char*>(src);
        sf_count_t done = 0;
        // A short write continues from where it stopped. Once an error is kept, later calls write
        // nothing and return 0, so the first reason is not overwritten.
        while (done < count && !f.error) {
            const ssize_t n = ::write(f.fd, at + done, static_cast<size_t>(count - done));
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so EIO stands in for it; without an error the loop
            // would spin for ever.
            if (n <= 0) f.error = n < 0 ? errno : EIO;
            else done += n;
        }
        return done;
    }
    static sf_count_t tell(void* p) { return lseek(of(p).fd, 0, SEEK_CUR); }
};

namespace {

SF_VIRTUAL_IO fd_io = {fd_file::length, fd_file::seek, fd_file::read, fd_file::write, fd_file::tell};

// The library's reason in the tool's words: "System error : No such file
// or directory." reads "No such file or directory".
std::string reason(const char* library_text) {
    // The library's text may be null; that, or a text with nothing left after trimming, gives the
    // fallback at the end.
    std::string t = library_text ? library_text : "";
    for (const char* lead : {"System error : ", "System error: ", "System error :"})
        if (t.rfind(lead, 0) == 0) {
            t.erase(0, strlen(lead));
            break;
        }
    while (!t.empty() && (t.back() == '.' || t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t.empty() ? "not a sound file it reads" : t;
}

// Takes over sf: closer closes it on every way out, the throws included.
sound read_from(SNDFILE* sf, const SF_INFO& info, const std::string& name) {
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(sf, sf_close);
    if (info.channels < 1 || info.samplerate < 1) throw std::runtime_error(name + " has no channels or no sample rate");

    sound s;
    s.rate = info.samplerate;
    const size_t ch = static_cast<size_t>(info.channels);
    // Grown by doubling, a long sound's vector would touch half as much again.
    if (info.frames > 0 && info.frames < (sf_count_t(1) << 32)) s.samples.reserve(static_cast<size_t>(info.frames));
    std::vector<float> frames(4096 * ch);
    for (;;) {
        const sf_count_t got = sf_readf_float(sf, frames.data(), 4096);
        // Both the end of the sound and a read error stop the loop; sf_error tells them apart
        // below.
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            // Summed as double, finite floats cannot overflow, so a sum that is not finite means a
            // bad sample in some channel. Stereo 0.5 and -0.25 sum to 0.25 and are stored as
            // 0.125.
            double sum = 0;
            for (size_t c = 0; c < ch; ++c) sum += frames[static_cast<size_t>(f) * ch + c];
            // A float file can hold NaN or infinity, which no encoder can follow.
            if (!std::isfinite(sum)) throw std::runtime_error(name + " has samples that are not finite numbers");
            s.samples.push_back(static_cast<float>(sum / static_cast<double>(ch)));
        }
    }
    if (sf_error(sf) != SF_ERR_NO_ERROR)
        throw std::runtime_error("cannot read sound file " + name + ": " + reason(sf_strerror(sf)));
    return s;
}

}  // namespace

sound read_sound(const std::string& path) {
    const std::string name = input_name(path);
    struct stat st;
    SF_INFO info{};
    // Only a regular file is sure to allow seeking, so it alone is opened directly and need not
    // fit in memory. A path that stat cannot find goes on to read_file.
    if (path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + name + ": " + strerror(errno));
        SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
        if (!sf) {
            const std::string why = reason(sf_strerror(nullptr));
            ::close(fd);
            throw std::runtime_error("cannot read sound file " + name + ": " + why);
        }
        return read_from(sf, info, name);
    }
    // Held in memory, since a sound file reader may seek.
    const std::vector<uint8_t> bytes =
        read_file(path, largest_input, "too long a sound to take from a stream; give it as a file");
    if (bytes.empty()) throw std::runtime_error(name + " is empty: no sound file");
    // m and bytes are both still alive when read_from closes the handle that points to them.
    memory_file m{bytes};
    SNDFILE* sf = sf_open_virtual(&memory_io, SFM_READ, &info, &m);
    if (!sf) throw std::runtime_error("cannot read sound file " + name + ": " + reason(sf_strerror(nullptr)));
    return read_from(sf, info, name);
}

std::optional<std::string> sound_format(std::span<const uint8_t> bytes) {
    memory_file m{bytes};
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&memory_io, SFM_READ, &info, &m);
    if (!sf) return std::nullopt;
    sf_close(sf);
    SF_FORMAT_INFO f{};
    // The mask drops the sample encoding and byte order, leaving the container type, whose name is
    // looked up without an open file.
    f.format = info.format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &f, sizeof f) != 0 || !f.name) return "a sound file format";
    return std::string(f.name);
}

// Members are built in the order they are declared: out_ must come before file_, which takes its
// descriptor. file_ is on the heap, so the pointer given to the library stays valid.
wav_writer::wav_writer(const std::string& path, int rate)
    : name_(output_name(path)), out_(path, 0666, true), file_(std::make_unique<fd_file>(fd_file{out_.fd()})) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    sf_ = sf_open_virtual(&fd_io, SFM_WRITE, &info, file_.get());
    if (!sf_) fail(sf_strerror(nullptr));
    // Without clipping, a sample beyond full scale could wrap round to the other sign; with it,
    // 1.2 is written as 32767.
    sf_command(sf_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

wav_writer::~wav_writer() {
    // Still open only when commit() was not reached. Closing may write through file_ and out_,
    // which are destroyed after this body.
    if (sf_) sf_close(sf_);
}

void wav_writer::fail(const char* library_text) {
    // The system's errno goes first, since the library's text would only describe its consequence.
    if (file_->error) throw std::runtime_error(out_.write_error(file_->error));
    throw std::runtime_error("cannot write " + name_ + ": " + reason(library_text));
}

void wav_writer::write(std::span<const float> samples) {
    if (samples.empty()) return;
    const sf_count_t n = static_cast<sf_count_t>(samples.size());
    if (sf_write_float(sf_, samples.data(), n) != n || file_->error) fail(sf_strerror(sf_));
}

void wav_writer::commit() {
    const int rc = sf_close(sf_);
    // Cleared before fail can throw, so that the destructor does not close the handle again. The
    // close comes before out_.commit() because it completes the WAV header's lengths.
    sf_ = nullptr;
    if (rc != 0 || file_->error) fail(sf_error_number(rc));
    out_.commit();
}

}  // namespace tool
