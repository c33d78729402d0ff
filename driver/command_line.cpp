// Tells hosted from stand-alone mode by the program's own file name and takes
// the settings of the command line. Every refusal is the same banner.
#include "command_line.h"

#include "extended.h"
#include "pc.h"
#include "rezu_build.h"

int16_t no_of_arg;
int16_t stand_alone;
char file_rec_s[251];
char factor_ratio_s[26];
float factor_ratio;
char rep_dos[25];
char del_dos[26];

namespace {

const char program_name[] = "\\REZU.EXE";
const char token_long[] = REZU_TOKEN_LONG;
const char token_short[] = REZU_TOKEN_SHORT;

// Copies src whole when it fits; a name that does not fit is refused rather
// than cut, since a cut name could open another file.
bool copy_whole(char* dst, uint32_t size, const char* src) {
    if (pc::strlen(src) >= size) return false;
    pc::strcpy(dst, src);
    return true;
}

// Copies what fits; for texts of which only the first characters count.
void copy_cut(char* dst, uint32_t size, const char* src) {
    uint32_t i = 0;
    for (; i + 1 < size && src[i] != '\0'; ++i) dst[i] = src[i];
    dst[i] = '\0';
}

// The reversed, upper-cased copy of entry 0 must start with the reversed
// program name. Only the last characters of the path take part, so a path
// longer than the buffer keeps its tail.
bool named_as_host(const char* path) {
    const uint32_t n = static_cast<uint32_t>(pc::strlen(path));  // a path is far shorter
    const uint32_t keep = n < sizeof file_rec_s - 1 ? n : sizeof file_rec_s - 1;
    pc::strcpy(file_rec_s, path + (n - keep));
    pc::strrev(file_rec_s);
    pc::strupr(file_rec_s);
    for (int i = 0; i < 9; ++i) {
        const char want = program_name[8 - i];
        const char got = file_rec_s[i];
        if (got != want && !(want == '\\' && got == pc::alt_separator)) return false;
    }
    return true;
}

}  // namespace

void exit_zero() {
    pc::printf("\nREZU " REZU_VERSION " - run module for one-bit speech on the PC speaker\n");
    pc::printf("Copyright (C) 2026 the REZU developers. Released under the MIT licence.\n");
    pc::printf("\n");
    pc::exit(0);
}

void command_line(int argc, char* argv[]) {
    if (argc > 6) exit_zero();
    no_of_arg = static_cast<int16_t>(argc);

    const char* entry0 = argc > 0 && argv[0] ? argv[0] : "";
    stand_alone = named_as_host(entry0) ? 0 : 1;

    if (stand_alone && no_of_arg > 2) exit_zero();
    if (!stand_alone && no_of_arg != 6) exit_zero();

    if (stand_alone) {
        if (!copy_whole(file_rec_s, sizeof file_rec_s, entry0)) exit_zero();
    } else {
        if (!copy_whole(file_rec_s, sizeof file_rec_s, argv[1])) exit_zero();
        if (pc::strcmp(argv[5], token_long) != 0 && pc::strcmp(argv[5], token_short) != 0) exit_zero();
    }

    // No entry at all (a host may start a program so) gives no ratio either.
    if (stand_alone && no_of_arg <= 1) {
        factor_ratio = 1;
    } else {
        if (!copy_whole(factor_ratio_s, sizeof factor_ratio_s, argv[stand_alone ? 1 : 2])) exit_zero();
        factor_ratio = to_float(pc::atof(factor_ratio_s));
        if (!(factor_ratio > 0)) factor_ratio = 1;
        if (factor_ratio > 99999) factor_ratio = 1;
    }

    if (!stand_alone) {
        copy_cut(rep_dos, sizeof rep_dos, argv[3]);
        copy_cut(del_dos, sizeof del_dos, argv[4]);
    }
}
