// The tool's command-line kit: each command is data (its operands, options,
// help and handler); parsing, usage lines, help and the hints for a mistyped
// word are made from that data alone.
#pragma once

#include <stddef.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// A command line the tool cannot take: exit status 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct option_info {
    const char* name;   // without the leading "--"
    char short_name;    // 0: none
    const char* value;  // its name in the help; nullptr for an option without one
    std::string help;
    bool required = false;
};

struct parsed {
    std::vector<std::string> operands;
    std::map<std::string, std::string> opt;  // by long name
    bool has(const std::string& name) const { return opt.count(name) > 0; }
    bool help = false;  // -h or --help: nothing else is done
};

// A table after a command's options, e.g. the values one of them takes.
struct help_table {
    std::string title;
    std::vector<std::pair<std::string, std::string>> rows;
    size_t column;  // where the second column starts
};

struct command {
    const char* name;
    const char* operands;  // as the usage line shows them
    const char* input;     // what the one input is, for messages; nullptr: any number
    const char* summary;
    std::string about;
    std::vector<option_info> options;
    int (*run)(const command&, const parsed&);
    std::vector<help_table> more_help = {};
};

// Every command of the program, in the order the overview lists them.
using command_list = std::vector<const command*>;

// --- text for people ---

constexpr size_t width = 80;

// Words laid out in lines of at most `width` columns; every line but the
// first starts with `indent` blanks.
std::string wrap(const std::string& text, size_t first_column, size_t indent);
// "  label  text", the text wrapped in a column of its own; a label too wide
// for the column puts the text on the next line.
std::string entry(const std::string& label, const std::string& text, size_t column);
// Paragraphs parted by a blank line, each wrapped.
std::string paragraphs(const std::string& text);
// For command lines shown to the user: a word the shell would split or
// expand is quoted, as ls quotes names.
std::string shell_word(const std::string& s);
// The nearest of names to a mistyped one, if it is near enough to be meant;
// "" otherwise.
std::string nearest(const std::string& typed, const std::vector<std::string>& names);

// --- commands ---

const command* find(const command_list& all, const std::string& name);
std::vector<std::string> names(const command_list& all);
std::string usage_line(const command& c);
// The usage line, the about text, the options and any further tables.
std::string command_help(const command& c);

// Options anywhere among the operands, "--" ends them; "--name=value",
// "--name value", "-xvalue" and "-x value" alike, and a long name may be cut
// short while it stays unambiguous. A wrong option names the nearest one of
// c, or the command of `all` that has it. -h and --help, where they are
// options, ask for help whatever else is wrong.
parsed parse(const command& c, const std::vector<std::string>& args, const command_list& all);

// --- checks every command makes ---

// A whole decimal number from lo to hi, else a usage error naming `what`.
long long whole_number(const std::string& text, const char* what, long long lo, long long hi);
// "lo to hi", for help texts.
std::string range(long long lo, long long hi);
// The one input of a command, with the likely fix for a wrong count.
const std::string& the_input(const command& c, const parsed& p);
// "-" while standard input is a terminal is refused.
void refuse_terminal_input(const command& c, const std::string& path);
// The output (-o) that is none of the inputs; binary: not a terminal.
std::string the_output(const command& c, const parsed& p, const std::vector<std::string>& inputs, bool binary);
void warn(const command& c, const std::string& text);
// "rezu-tool: encode: out of memory encoding 'x.wav' (ulimit -v 100000)",
// each part as far as it is known; made without the heap, which has just
// run out.
void out_of_memory(const command* c, const char* doing, const std::string* file);

}  // namespace cli
