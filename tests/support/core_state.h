// The core's module-wide variables are zero when a program starts. Tests and
// fuzz targets run the program many times in one process and zero them first.
#pragma once

#include <string.h>

#include "command_line.h"
#include "playback.h"
#include "timing.h"
#include "voice.h"

// What the command line, the loader and the header set.
inline void zero_core_state() {
    no_of_arg = 0;
    stand_alone = 0;
    memset(file_rec_s, 0, sizeof file_rec_s);
    memset(factor_ratio_s, 0, sizeof factor_ratio_s);
    factor_ratio = 0;
    memset(rep_dos, 0, sizeof rep_dos);
    memset(del_dos, 0, sizeof del_dos);
    mem_avail = 0;
    v = pc::far_null;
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

// Everything, calibration and playback included.
inline void zero_run_state() {
    zero_core_state();
    i_speed = 0;
    flag_speed = 0;
    factor_f = 0;
    factor = 0;
    old_handler = nullptr;
    i_1k = 0;
    bytes_tested = 0;
    terminate_1k = 0;
    public_counter = 0;
    factor_var = 0;
    factor_quotient = 0;
    last_i = 0;
    i_of_v = 0;
    delay_msec_ll = 0;
    rep_no_ii = 0;
    j_of_rep_no = 0;
    do_kbhit = 0;
}
