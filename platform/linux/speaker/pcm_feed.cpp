/*
 * Turns the stamped writes of the speaker bit into PCM once, however many outputs share the feed.
 * The first output to call access or advance for a moment does the work, and the others get the
 * result kept in the shared state. After finish, accesses are ignored and advance only returns the
 * last samples.
 */
#include "pcm_feed.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "speaker_render.h"

namespace speaker {
namespace {

// REZU_SPEAKER_TONE=small gives the band of a small cone and cabinet.
render::options tone_setting() {
    render::options opt;
    const char* tone = getenv("REZU_SPEAKER_TONE");
    opt.small_speaker = tone && strcmp(tone, "small") == 0;
    return opt;
}

pcm_feed* the_feed = nullptr;
int users = 0;

}  // namespace

struct pcm_feed::state {
    render::speaker_renderer renderer{tone_setting()};
    std::vector<float> pcm;
    bool high = false;
    bool done = false;
    bool have = false;  // pcm holds what became final up to at_ns
    uint64_t at_ns = 0;
};

pcm_feed::pcm_feed() : s_(new state) {}
pcm_feed::~pcm_feed() { delete s_; }

pcm_feed* pcm_feed::acquire() {
    if (!the_feed) the_feed = new (std::nothrow) pcm_feed;
    if (the_feed) ++users;
    return the_feed;
}

// When the last user leaves, the feed deletes itself, so no caller may touch its pointer after
// this.
void pcm_feed::release() {
    if (--users > 0) return;
    delete this;
    the_feed = nullptr;
}

void pcm_feed::access(uint64_t t_ns, char kind, uint8_t value) {
    if (kind != 'W' || s_->done) return;
    const bool h = (value & 0x02) != 0;
    if (h == s_->high) return;  // a repeated level changes nothing; so does a second output's call
    s_->high = h;
    // Even an advance to the same t_ns must now render again, or it would hand out the samples
    // from before this change.
    s_->have = false;
    s_->renderer.change(t_ns, h);
}

const std::vector<float>& pcm_feed::advance(uint64_t t_ns) {
    state& s = *s_;
    if (s.done || (s.have && s.at_ns == t_ns)) return s.pcm;
    s.pcm.clear();
    s.renderer.render_until(t_ns, s.pcm);
    s.have = true;
    s.at_ns = t_ns;
    return s.pcm;
}

const std::vector<float>& pcm_feed::finish(uint64_t t_ns) {
    state& s = *s_;
    if (s.done) return s.pcm;
    s.pcm.clear();
    s.renderer.finish(t_ns, s.pcm);
    s.done = true;
    return s.pcm;
}

}  // namespace speaker
