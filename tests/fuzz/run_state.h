// The module-wide variables of calibration and playback, back to zero before
// each run of the whole program inside one process.
#pragma once

#include "core_state.h"
#include "playback.h"
#include "timing.h"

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
