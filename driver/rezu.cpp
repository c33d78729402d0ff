// The run module: reads its command line, loads one voice record, calibrates
// the loop count against the timer tick and plays the record through the
// speaker until its end or a key.
#include "command_line.h"
#include "pc.h"
#include "playback.h"
#include "shared.h"
#include "timing.h"
#include "voice.h"

int main(int argc, char* argv[]) {
    pc::startup(argc, argv);
    pc::signal(pc::sigint, pc::sig_ign);
    command_line(argc, argv);
    do_kbhit = 15;

    how_long_mem();
    allocate();
    load_v();
    get_playback_menu();
    get_para();
    adjust_factor();
    bound_factor();

    put(last_i, 100u);
    old_handler = pc::getvect(pc::user_tick_vector);
    set_tick_hook(our_handler);
    play_v();
    set_tick_hook(old_handler);

    while (pc::kbhit()) pc::getch();
    return 0;
}
