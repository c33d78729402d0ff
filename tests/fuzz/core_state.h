// The core's module-wide variables are zero when a program starts; a fuzz
// target runs the program many times in one process and zeroes them first.
#pragma once

#include <string.h>

#include "fuzz_expect.h"

#include "command_line.h"
#include "voice.h"

inline void zero_core_state() {
    no_of_arg = 0;
    stand_alone = 0;
    memset(file_rec_s, 0, sizeof file_rec_s);
    memset(factor_ratio_s, 0, sizeof factor_ratio_s);
    factor_ratio = 0;
    memset(rep_dos, 0, sizeof rep_dos);
    memset(del_dos, 0, sizeof del_dos);
    mem_avail = 0;
    v = nullptr;
    fileptr_r = 0;
    last_element = 0;
    memset(playback_menu_s, 0, sizeof playback_menu_s);
    memset(rep_no_s, 0, sizeof rep_no_s);
    rep_no_i = 0;
    memset(delay_msec_s, 0, sizeof delay_msec_s);
    delay_msec_l = 0;
    memset(samp_rate_s, 0, sizeof samp_rate_s);
    samp_rate_l = 0;
    samp_rate_f = 0;
}
