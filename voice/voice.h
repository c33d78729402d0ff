// The voice record in memory and the settings of its header.
#pragma once

#include <stdint.h>

#include "pc.h"
#include "record_format.h"

// The buffer's size: free memory less 2000 bytes.
extern int32_t mem_avail;
// The buffer: record byte k is v[k].
extern pc::far_ptr v;
// The open voice source, only while it loads.
extern int16_t fileptr_r;
// Loaded length less 3: where playing ends (exclusive).
extern int32_t last_element;

extern char playback_menu_s[10];
extern char rep_no_s[11];
extern int16_t rep_no_i;
extern char delay_msec_s[10];
extern int32_t delay_msec_l;
extern char samp_rate_s[16];
extern int32_t samp_rate_l;
extern float samp_rate_f;

void how_long_mem();
void allocate();
void load_v();
void get_playback_menu();
// The first stage of get_para: the sample rate from the header.
void get_samp_rate();
