// rezu-tool: inspects, renders, plays, makes and unpacks voice records. The
// commands are in commands/, the command-line kit they share in cli/.
#include <stdio.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "files.h"
#include "rezu_build.h"
#include "voice.h"

int main(int argc, char* argv[]) {
    tool::guard_standard_streams();
    tool::ignore_file_size_signal();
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
        try {
            tool::finish_standard_output();
        } catch (const std::exception& e) {
            fprintf(stderr, "rezu-tool: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    const cli::command_list& all = tool::all_commands();
    const cli::command* c = cli::find(all, args[0]);
    if (!c) {
        std::string hint = " (see rezu-tool --help)";
        if (access(args[0].c_str(), R_OK) == 0)
            hint = "; give a command first: rezu-tool play " + cli::shell_word(args[0]) + ", or rezu-tool info " +
                   cli::shell_word(args[0]);
        else if (const std::string n = cli::nearest(args[0], cli::names(all)); !n.empty())
            hint = "; did you mean " + n + "?";
        fprintf(stderr, "rezu-tool: unknown command '%s'%s\n", args[0].c_str(), hint.c_str());
        return 2;
    }
    try {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        for (const auto& a : rest) {
            if (a == "--") break;
            if (a == "--help" || a == "-h") {
                fputs(cli::command_help(*c).c_str(), stdout);
                tool::finish_standard_output();
                return 0;
            }
        }
        const int status = c->run(*c, cli::parse(*c, rest, all));
        tool::finish_standard_output();
        return status;
    } catch (const cli::usage_error& e) {
        fprintf(stderr, "rezu-tool: %s: %s\n", c->name, e.what());
        return 2;
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "rezu-tool: %s: out of memory\n", c->name);
        return 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "rezu-tool: %s: %s\n", c->name, e.what());
        return 1;
    }
}
