// info: the header's settings, what plays and for how long, file by file.
#include <stdio.h>

#include "commands/commands.h"
#include "info_text.h"
#include "record.h"
#include "sound_io.h"

namespace tool {

namespace {

int run_info(const cli::command& c, const cli::parsed& p) {
    if (p.operands.empty()) throw cli::usage_error("give one or more files (- for standard input)");
    int status = 0;
    bool printed = false;
    for (const auto& path : p.operands) {
        try {
            // Nothing is printed for a file that cannot be read.
            const located l = locate(path, p);
            if (printed) printf("\n");
            fputs(info_text(path == "-" ? "- (standard input)" : path, l.file, l.offset, run_module_memory(),
                            sound_format(l.file)).c_str(),
                  stdout);
            printed = true;
        } catch (const cli::usage_error&) {
            throw;
        } catch (const std::exception& e) {
            fflush(stdout);
            fprintf(stderr, "rezu-tool: %s: %s\n", c.name, e.what());
            status = 1;
        }
    }
    return status;
}

}  // namespace

const cli::command& info_command() {
    static const cli::command c = {
        "info", "FILE...", nullptr, "the header's settings, what plays and for how long",
        "Prints, for each file, the header's settings as the run module reads them, the sample bytes that play and "
        "the playing time. A self-playing program (an ELF or MZ program longer than the voice offset, whose own code "
        "ends by it) is read from the voice offset. A rate the run module cannot play is shown with the rate it "
        "plays at. A record longer than the run module loads (REZU_MEMORY) is shown as loaded, with where it is cut "
        "and the memory that loads it whole. A file larger than 256 MiB is refused.",
        {offset_option()},
        run_info};
    return c;
}

}  // namespace tool
