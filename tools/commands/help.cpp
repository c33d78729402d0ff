// help, the overview, and the list of every command.
#include <stdio.h>

#include "commands/commands.h"
#include "files.h"

namespace tool {

namespace {

// Without an operand this gives the overview, with one the named command's help. Both go to
// standard output with status 0, while two operands or an unknown name leave as a usage error and
// print nothing here.
int run_help(const cli::command&, const cli::parsed& p) {
    if (p.operands.empty()) {
        fputs(overview().c_str(), stdout);
        return 0;
    }
    if (p.operands.size() > 1) throw cli::usage_error("give one command");
    const cli::command* about = cli::find(all_commands(), p.operands[0]);
    if (!about) {
        // The result is empty where no name is offered, and the message then ends after the quoted
        // name.
        const std::string n = cli::nearest(p.operands[0], cli::names(all_commands()));
        throw cli::usage_error("unknown command " + quoted_name(p.operands[0]) +
                               (n.empty() ? "" : "; did you mean " + n + "?"));
    }
    fputs(cli::command_help(*about).c_str(), stdout);
    return 0;
}

}  // namespace

const cli::command& help_command() {
    // Built on the first call and kept for the whole run, so the address that all_commands stores
    // stays valid.
    static const cli::command c = {"help", "[COMMAND]", nullptr, "this overview, or the options of a command",
                                   "Prints the overview of the commands, or the usage and options of one.", {},
                                   run_help};
    return c;
}

const cli::command_list& all_commands() {
    // The order here is the order of the overview's lines. Each function called here must build
    // its command without calling all_commands, since entering this initialisation again is
    // undefined; run_help may call it, as it runs only later.
    static const cli::command_list all = {&info_command(),   &render_command(),  &play_command(), &encode_command(),
                                          &bundle_command(), &extract_command(), &help_command()};
    return all;
}

std::string overview() {
    std::string h =
        "usage: rezu-tool COMMAND [OPTIONS] [--] FILE...\n\n" +
        cli::paragraphs("Inspects, renders, plays, makes and unpacks REZU voice records. A file named - is standard "
                        "input, or standard output for -o.\n\nA record, a program or a sound from a stream is read "
                        "whole, up to 256 MiB: a larger one is refused. play reads nothing whole: the run module "
                        "gets the file, and loads what its memory holds.") +
        "\ncommands:\n";
    for (const cli::command* c : all_commands()) {
        std::string label = std::string(c->name) + " " + c->operands;
        // Only required options join the label, so render shows as "render FILE -o OUT.wav". A
        // required option therefore needs both a short name and a value name.
        for (const cli::option_info& o : c->options)
            if (o.required) label += std::string(" -") + o.short_name + " " + o.value;
        h += cli::entry(label, c->summary, 29);
    }
    h += '\n';
    h += cli::entry("rezu-tool help COMMAND", "a command's usage and options", 29);
    h += cli::entry("rezu-tool --version", "the version", 29);
    return h;
}

}  // namespace tool
