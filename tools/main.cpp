// rezu-tool: inspects, renders, plays, makes and unpacks voice records. The
// commands are in commands/, the command-line kit they share in cli/.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "files.h"
#include "rezu_build.h"
#include "voice.h"

namespace {

// What each command is busy with, for the line that says memory ran out.
const char* doing(const cli::command& c) {
    static const struct {
        const char* command;
        const char* doing;
    } table[] = {{"info", "reading"},   {"render", "rendering"}, {"play", "reading"},
                 {"encode", "encoding"}, {"bundle", "bundling"}, {"extract", "extracting the record of"}};
    for (const auto& row : table)
        if (strcmp(row.command, c.name) == 0) return row.doing;
    return nullptr;
}

int run(int argc, char* argv[], const cli::command*& c, cli::parsed& p) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        fputs(tool::overview().c_str(), stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "--version") {
        if (args[0] == "--version")
            printf("rezu-tool %s (voice offset %u)\n", REZU_VERSION, voice_offset);
        else
            fputs(tool::overview().c_str(), stdout);
        tool::finish_standard_output();
        return 0;
    }
    const cli::command_list& all = tool::all_commands();
    const cli::command* const found = cli::find(all, args[0]);
    if (!found) {
        std::string hint = " (see rezu-tool --help)";
        if (access(args[0].c_str(), R_OK) == 0)
            hint = "; give a command first: rezu-tool play " + cli::shell_word(args[0]) + ", or rezu-tool info " +
                   cli::shell_word(args[0]);
        else if (const std::string n = cli::nearest(args[0], cli::names(all)); !n.empty())
            hint = "; did you mean " + n + "?";
        fprintf(stderr, "rezu-tool: unknown command %s%s\n", tool::quoted_name(args[0]).c_str(), hint.c_str());
        return 2;
    }
    c = found;
    p = cli::parse(*c, std::vector<std::string>(args.begin() + 1, args.end()), all);
    if (p.help) {
        fputs(cli::command_help(*c).c_str(), stdout);
        tool::finish_standard_output();
        return 0;
    }
    const int status = c->run(*c, p);
    tool::finish_standard_output();
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    tool::guard_standard_streams();
    tool::ignore_file_size_signal();
    // Outside the try, so that the line for a lack of memory can name them.
    const cli::command* c = nullptr;
    cli::parsed p;
    try {
        return run(argc, argv, c, p);
    } catch (const cli::usage_error& e) {
        fprintf(stderr, "rezu-tool: %s: %s\n", c ? c->name : "command line", e.what());
        return 2;
    } catch (const std::bad_alloc&) {
        cli::out_of_memory(c, c ? doing(*c) : nullptr, p.operands.empty() ? nullptr : &p.operands[0]);
        return 1;
    } catch (const std::exception& e) {
        if (c)
            fprintf(stderr, "rezu-tool: %s: %s\n", c->name, e.what());
        else
            fprintf(stderr, "rezu-tool: %s\n", e.what());
        return 1;
    }
}
