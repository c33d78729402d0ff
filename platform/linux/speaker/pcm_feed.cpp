#include "private/pcm_feed.h"

#include <stdlib.h>
#include <string.h>

#include <new>

namespace speaker {
namespace {

// REZU_SPEAKER_TONE=small gives the band of a small cone and cabinet.
render::options tone_setting() {
    render::options opt;
    const char* tone = getenv("REZU_SPEAKER_TONE");
    opt.small_speaker = tone && strcmp(tone, "small") == 0;
    return opt;
}

}  // namespace

pcm_feed* shared_feed::get() {
    if (!feed_) feed_.reset(new (std::nothrow) pcm_feed);
    return feed_.get();
}

pcm_feed::pcm_feed() : renderer_(tone_setting()) {}

void pcm_feed::access(uint64_t t_ns, char kind, uint8_t value) {
    if (kind != 'W' || done_) return;
    const bool h = (value & 0x02) != 0;
    if (h == high_) return;  // a repeated level changes nothing; so does a second output's call
    high_ = h;
    have_ = false;
    renderer_.change(t_ns, h);
}

const std::vector<float>& pcm_feed::advance(uint64_t t_ns) {
    if (done_ || (have_ && at_ns_ == t_ns)) return pcm_;
    pcm_.clear();
    renderer_.render_until(t_ns, pcm_);
    have_ = true;
    at_ns_ = t_ns;
    return pcm_;
}

const std::vector<float>& pcm_feed::finish(uint64_t t_ns) {
    if (done_) return pcm_;
    pcm_.clear();
    renderer_.finish(t_ns, pcm_);
    done_ = true;
    return pcm_;
}

}  // namespace speaker
