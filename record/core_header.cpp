// The run module's header reader runs here over a copy of a record: these are
// the module-wide variables it reads besides its own, as the run module's
// loader and command line would leave them in stand-alone mode.
#include <algorithm>

#include "command_line.h"
#include "record.h"
#include "voice.h"

int16_t stand_alone = 1;
char rep_dos[25];
char del_dos[26];
int32_t mem_avail;
pc::far_ptr v;

namespace tool {

header_fields read_header(std::span<const uint8_t> record) {
    // The loader leaves header columns that the record did not reach as NUL.
    std::vector<uint8_t> buffer(record.begin(), record.begin() + static_cast<ptrdiff_t>(std::min<size_t>(record.size(), header_length)));
    buffer.resize(header_length, 0);
    v = buffer.data();
    mem_avail = static_cast<int32_t>(buffer.size());
    get_playback_menu();
    get_samp_rate();
    v = nullptr;
    mem_avail = 0;

    header_fields h;
    h.rate_text.assign(samp_rate_s, rate_width);
    h.rate = samp_rate_l;
    h.menu.assign(playback_menu_s, menu_width);
    h.reps_text.assign(rep_no_s, reps_width);
    h.reps = rep_no_i;
    h.pause_text.assign(delay_msec_s, pause_width);
    h.pause_ms = delay_msec_l;
    return h;
}

}  // namespace tool
