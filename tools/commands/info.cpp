// info: the header's settings, what plays and for how long, file by file.
#include <stdio.h>

#include <new>

#include "commands/commands.h"
#include "files.h"
#include "info_text.h"
#include "quote_name.h"
#include "record.h"
#include "sound_io.h"

namespace tool {

namespace {

// A file that fails is reported and sets the status to 1, and the loop goes on to the next, so one
// bad file does not hide the reports of the others.
int run_info(const cli::command& c, const cli::parsed& p) {
    if (p.operands.empty()) throw cli::usage_error("give one or more files (- for standard input)");
    int status = 0;
    bool printed = false;
    for (const auto& path : p.operands) {
        try {
            // Nothing is printed for a file that cannot be read.
            cli::refuse_terminal_input(c, path);
            // The same p serves each file, so one --offset applies to all of them; where it lies
            // past the end of one file, that file alone fails.
            const located l = locate(path, p);
            refuse_no_record(path, l);
            // Written only once the file is known to be good, so a refused one leaves no stray
            // gap: good, bad, good gives a single blank line.
            if (printed) printf("\n");
            // A name that would drive the terminal is shown quoted.
            const std::string shown =
                path == "-" ? "- (standard input)"
                            : name_is_plain_text(path.data(), path.size()) ? path : quoted_name(path);
            fputs(info_text(shown, l.file, l.offset, run_module_memory(), sound_format(l.file)).c_str(), stdout);
            printed = true;
        } catch (const cli::usage_error&) {
            // A wrong command line ends the run instead of counting as one file's failure.
            // Handlers are tried in order, so this one and the one for bad_alloc must stand before
            // the general one.
            throw;
        } catch (const std::bad_alloc&) {
            // Standard output may be buffered; flushing first keeps the earlier reports ahead of
            // this error where both streams go to the same place.
            fflush(stdout);
            cli::out_of_memory(&c, "reading", &path);
            status = 1;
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
        "and the memory that loads it whole. An empty file, a record whose header is all NUL bytes and a file larger "
        "than 256 MiB are refused.",
        {offset_option()},
        run_info};
    return c;
}

}  // namespace tool
