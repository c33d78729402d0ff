// Dispatches the stamped port accesses to every open output.
#include "speaker.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "private/output.h"
#include "quote_name.h"

namespace speaker {

// Set in the signal handler and polled by the audio output while it drains, hence the volatile
// sig_atomic_t.
volatile sig_atomic_t stop_draining = 0;

namespace {

struct output_kind {
    const char* name;
    bool takes_path;
    bool real_time;  // the timeline follows the pace of its consumer
    std::unique_ptr<output> (*open)(const char* path, shared_feed& feed);  // null: nothing to open
};
const output_kind kinds[] = {{"audio", false, true, open_audio},
                             {"wav", true, false, open_wav},
                             {"trace", true, false, open_trace},
                             {"none", false, false, nullptr}};
constexpr const char* default_outputs = "audio";
constexpr const char* known_names = "audio, wav:PATH, trace:PATH, none";
constexpr int max_outputs = 8;

// Closed and freed in order, the feed after every output that takes from it.
std::unique_ptr<output> outputs[max_outputs];
int n_outputs = 0;
int n_given = 0;  // the entries taken, none among them
output* paced = nullptr;  // the first real-time output
shared_feed feed;
bool closed = false;
bool audio_given = false;
char first_wav[4096];

struct file_id {
    dev_t dev;
    ino_t ino;
};
// The voice file is closed once loaded, before the outputs open.
file_id voice_files[4];
int n_voice_files = 0;

bool same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Why writing to path would destroy a file this run reads, or null. A path
// that does not exist yet, or that is no regular file, destroys nothing.
const char* overwrites_an_input(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    for (int i = 0; i < n_voice_files; ++i)
        if (voice_files[i].dev == st.st_dev && voice_files[i].ino == st.st_ino) return "is the voice file";
    struct stat self;
    if (::stat("/proc/self/exe", &self) == 0 && same(self, st)) return "is this program's own file";
    // What a caller left open for reading (the tool's record, standard
    // input): a file written to is no input, so trace:/dev/stdout still works.
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat open_file;
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY && fstat(fd, &open_file) == 0 && same(open_file, st))
            return "is a file this run reads";
    }
    return nullptr;
}

// One entry: NAME or NAME:PATH. after_path: the entry before it had a path,
// which a comma in a file name would have cut.
void open_one(const char* entry, size_t len, bool after_path) {
    char text[4096];
    if (len >= sizeof text) {
        fprintf(stderr, "rezu: REZU_SPEAKER: an entry of %zu characters is too long; left out\n", len);
        return;
    }
    memcpy(text, entry, len);
    text[len] = '\0';
    char* colon = strchr(text, ':');
    const char* path = colon ? colon + 1 : nullptr;
    if (colon) *colon = '\0';
    for (const output_kind& k : kinds) {
        if (strcmp(text, k.name) != 0) continue;
        if (k.takes_path != (path != nullptr) || (path && !*path)) {
            fprintf(stderr, "rezu: REZU_SPEAKER: '%s' %s; left out\n", k.name,
                    k.takes_path ? "needs a path after ':'" : "takes no path");
            return;
        }
        // One device plays the sound once: a second audio output would open
        // another stream of it (or fail on a device that allows one).
        if (k.open == open_audio && audio_given) {
            fprintf(stderr, "rezu: REZU_SPEAKER: 'audio' is given twice; the second is left out\n");
            return;
        }
        if (n_given == max_outputs) {
            fprintf(stderr, "rezu: REZU_SPEAKER: more than %d outputs; '%s' left out\n", max_outputs, k.name);
            return;
        }
        if (path) {
            if (const char* why = overwrites_an_input(path)) {
                char shown[quoted_room(sizeof text)];
                quote_name(entry, len, shown, sizeof shown);
                fprintf(stderr, "rezu: REZU_SPEAKER: %s %s; left out\n", shown, why);
                return;
            }
        }
        if (k.open == open_audio) audio_given = true;
        if (!k.open) {  // none: one of the outputs, with nothing to open
            ++n_given;
            return;
        }
        std::unique_ptr<output> o = k.open(path ? path : "", feed);
        if (!o) return;
        ++n_given;
        if (k.real_time && !paced) paced = o.get();
        outputs[n_outputs++] = std::move(o);
        if (k.open == open_wav && !first_wav[0]) snprintf(first_wav, sizeof first_wav, "%s", path);
        return;
    }
    char shown[quoted_room(sizeof text)];
    quote_name(text, strlen(text), shown, sizeof shown);
    fprintf(stderr, "rezu: REZU_SPEAKER: unknown output %s (known: %s%s); left out\n", shown, known_names,
            after_path ? "; entries are separated by commas, so a file name cannot hold one" : "");
}

}  // namespace

void note_voice_file(int fd) {
    struct stat st;
    if (n_voice_files < 4 && fstat(fd, &st) == 0) voice_files[n_voice_files++] = {st.st_dev, st.st_ino};
}

void open_outputs(const char* setting) {
    const char* list = setting && *setting ? setting : default_outputs;
    bool after_path = false;
    for (const char* p = list;;) {
        const char* end = strchr(p, ',');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len > 0) {
            open_one(p, len, after_path);
            after_path = memchr(p, ':', len) != nullptr;
        }
        if (!end) break;
        p = end + 1;
    }
    if (const char* why = audio_failure()) {
        if (first_wav[0]) {
            char shown[quoted_room(sizeof first_wav)];
            quote_name(first_wav, strlen(first_wav), shown, sizeof shown);
            fprintf(stderr, "rezu: no audio device (%s): the sound goes to %s only\n", why, shown);
        } else {
            fprintf(stderr, "rezu: no audio device (%s): the sound is discarded; set REZU_SPEAKER=wav:FILE to record it\n",
                    why);
        }
    }
}

void access(uint64_t t_ns, char kind, uint8_t value) {
    for (int i = 0; i < n_outputs; ++i) outputs[i]->access(t_ns, kind, value);
}

void advance(uint64_t t_ns) {
    for (int i = 0; i < n_outputs; ++i) outputs[i]->advance(t_ns);
}

void begin_playback(uint64_t t_ns) {
    for (int i = 0; i < n_outputs; ++i) outputs[i]->begin(t_ns);
}

void close_outputs(uint64_t t_ns, bool drain) {
    if (closed) return;
    closed = true;
    paced = nullptr;
    for (int i = 0; i < n_outputs; ++i) {
        outputs[i]->close(t_ns, drain);
        outputs[i].reset();
    }
    n_outputs = 0;
    feed.reset();
}

int64_t pace_error() { return paced ? paced->pace_error() : 0; }

}  // namespace speaker
