// Reads the repetition count, the pause and the sample rate from the fixed
// columns of the voice header; in hosted mode the command line's texts take
// the place of the repetition and pause columns first.
#include "command_line.h"
#include "pc.h"
#include "voice.h"

char playback_menu_s[10];
char rep_no_s[11];
int16_t rep_no_i;
char delay_msec_s[10];
int32_t delay_msec_l;
char samp_rate_s[16];
int32_t samp_rate_l;
float samp_rate_f;

namespace {

// A buffer shorter than the header is never touched past its end; what lies
// beyond it reads as NUL.
bool in_buffer(uint32_t k) { return k < static_cast<uint32_t>(mem_avail); }

void column_to_text(char* text, uint32_t first, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i)
        text[i] = in_buffer(first + i) ? static_cast<char>(pc::peekb(v, first + i)) : '\0';
    text[width] = '\0';
}

void text_over_column(const char* text, uint32_t first, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i)
        if (in_buffer(first + i)) pc::pokeb(v, first + i, static_cast<uint8_t>(text[i]));
}

}  // namespace

void get_playback_menu() {
    column_to_text(playback_menu_s, menu_column, menu_width);

    if (!stand_alone) text_over_column(rep_dos, reps_column, reps_width);
    column_to_text(rep_no_s, reps_column, reps_width);
    rep_no_i = static_cast<int16_t>(pc::atol(rep_no_s));

    if (!stand_alone) text_over_column(del_dos, pause_column, pause_width);
    column_to_text(delay_msec_s, pause_column, pause_width);
    delay_msec_l = pc::atol(delay_msec_s);
}

void get_samp_rate() {
    column_to_text(samp_rate_s, rate_column, rate_width);
    samp_rate_l = pc::atol(samp_rate_s);
    samp_rate_f = static_cast<float>(samp_rate_l);
}
