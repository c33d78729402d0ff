// Writes the page's record-format.js from the record format's own header,
// so that the page and its Workers read the same figures as the tool.
#include <stdio.h>

#include "record.h"
#include "record_format.h"

// Fills one fixed script text with constants known at compile time and writes it to the path given
// as the only argument. The exit status tells the caller what happened: 2 for a wrong argument
// count, 1 when the file cannot be opened or closed properly, 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.js\n", argv[0]);
        return 2;
    }
    FILE* f = fopen(argv[1], "w");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    // Arguments pair with the conversions by position, so a new field needs both in the same
    // place. The range limits take %d because they can be negative: four repetition columns give
    // -999 to 9999. 17 significant digits let a double read back unchanged.
    fprintf(f,
            "// Made by the build from voice/record_format.h and record/record.h: the\n"
            "// voice record's layout and ranges, for the page and its Workers.\n"
            "'use strict';\n"
            "(function (root) {\n"
            "  root.REZU_FORMAT = Object.freeze({\n"
            "    headerBytes: %u,\n"
            "    trailerBytes: %u,\n"
            "    rate: [%u, %u],\n"
            "    menu: [%u, %u],\n"
            "    reps: [%u, %u],\n"
            "    pause: [%u, %u],\n"
            "    rateTextMax: %u,\n"
            "    repsRange: [%d, %d],\n"
            "    pauseRange: [%d, %d],\n"
            "    slowestRate: %.17g,\n"
            "    lowestRateAsWritten: %d,\n"
            "    dosVoiceOffset: %d,\n"
            "  });\n"
            "})(self);\n",
            header_length, never_played, rate_column, rate_width, menu_column, menu_width, reps_column, reps_width,
            pause_column, pause_width, rate_width, lowest_reps, highest_reps, lowest_pause, highest_pause,
            tool::slowest_rate, tool::lowest_rate_as_written, REZU_DOS_VOICE_OFFSET);
    // Buffered text may reach the disk only at this close, so a full disk can first show here.
    if (fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
