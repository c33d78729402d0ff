// The command line and the two run modes.
// The loader, the header and the refinement read these settings here: no step
// takes arguments, so the folders that the driver calls include this one back.
#pragma once

#include <stdint.h>

extern int16_t no_of_arg;
extern int16_t stand_alone;
extern char file_rec_s[251];
extern char factor_ratio_s[26];
extern float factor_ratio;
extern char rep_dos[25];
extern char del_dos[26];

// The identification banner, then the end of the program with status 0.
[[noreturn]] void exit_zero();
// Decides the mode and takes the settings; refuses through exit_zero.
void command_line(int argc, char* argv[]);
