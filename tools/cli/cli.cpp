/*
 * Reads a command's words with getopt_long and lays out its usage line and help in 80 columns.
 * parse gathers the operands and the option values, keyed by long name, into a parsed; handlers
 * then put that through the_input, the_output and whole_number, which throw a usage_error on what
 * they refuse. Help is built from the bottom up: wrap breaks the words into lines, entry and
 * paragraphs place them, and command_help joins these under the usage line. getopt keeps its state
 * in globals, so parse starts a fresh scan on each call and must not run on two threads at once.
 */
#include "cli/cli.h"

#include <getopt.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "files.h"
#include "quote_name.h"
#include "record.h"

namespace cli {

// Greedy: a word goes on the current line if it fits there with one blank before it. Runs of
// blanks count as one, and a word longer than the line is kept whole and sticks out. Only ' '
// parts words, so a newline in the text would be counted as part of a word.
std::string wrap(const std::string& text, size_t first_column, size_t indent) {
    std::string out;
    size_t column = first_column;
    bool line_has_word = false;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t end = std::min(text.find(' ', i), text.size());
        // Blanks at the end of the text leave an empty word here; without this stop a stray blank
        // would be added.
        if (end == i) break;
        const std::string word = text.substr(i, end - i);
        i = end;
        // At column 74 a word of five letters still fits (74 + 1 + 5 = 80) and one of six moves
        // down. The first word of a line is never moved, or an overlong word would be moved for
        // ever.
        if (line_has_word && column + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_has_word = false;
        }
        if (line_has_word) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_has_word = true;
    }
    return out;
}

std::string entry(const std::string& label, const std::string& text, size_t column) {
    std::string line = "  " + label;
    // The label needs two blanks before its text. For column 28 a label of 24 characters just fits
    // (2 + 24 + 2); one of 25 gets a line of its own.
    if (line.size() + 2 > column) {
        line += '\n';
        line.append(column, ' ');
    } else {
        line.append(column - line.size(), ' ');
    }
    return line + wrap(text, column, column) + "\n";
}

std::string paragraphs(const std::string& text) {
    std::string out;
    size_t i = 0;
    // The bound is <= so that an empty text still gives one empty line. After the last paragraph
    // end is text.size(), so i goes two past it and the loop stops.
    while (i <= text.size()) {
        const size_t end = std::min(text.find("\n\n", i), text.size());
        if (!out.empty()) out += "\n";
        out += wrap(text.substr(i, end - i), 0, 0) + "\n";
        i = end + 2;
    }
    return out;
}

std::string shell_word(const std::string& s) {
    // A list of the characters let through, so anything unlisted, such as a blank, $, * or ~,
    // leads to quoting. The empty word is quoted too, since bare it would vanish from the command
    // line.
    const bool plain = !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                          "0123456789_./-+=:,@%") == std::string::npos;
    return plain ? s : tool::quoted_name(s);
}

namespace {

// Levenshtein distance: the fewest letters inserted, dropped or changed to turn a into b. One row
// is enough: after round i, row[j] is the distance from the first i letters of a to the first j of
// b.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The old row[j - 1] is overwritten before row[j] needs it, so it is carried along in
        // diagonal.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string nearest(const std::string& typed, const std::vector<std::string>& names) {
    std::string best;
    // One more than the greatest distance allowed, as the test below is a strict <. A word of five
    // letters may be 2 off, one of nine 3. Among equally near names the first in the list wins.
    size_t best_d = std::max<size_t>(2, typed.size() / 3) + 1;
    for (const auto& n : names)
        if (const size_t d = edit_distance(typed, n); d < best_d) {
            best = n;
            best_d = d;
        }
    return best;
}

// Exact names only; nullptr if there is none. The pointer is the list's own, not a copy.
const command* find(const command_list& all, const std::string& name) {
    for (const command* c : all)
        if (name == c->name) return c;
    return nullptr;
}

std::vector<std::string> names(const command_list& all) {
    std::vector<std::string> out;
    for (const command* c : all) out.push_back(c->name);
    return out;
}

std::string usage_line(const command& c) {
    std::vector<std::string> items;
    // operands must not be nullptr; a command without any gives "". Words are parted by exactly
    // one blank, as a second would make an empty item.
    const std::string operands = c.operands;
    for (size_t i = 0; i < operands.size();) {
        const size_t end = std::min(operands.find(' ', i), operands.size());
        items.push_back(operands.substr(i, end - i));
        i = end + 1;
    }
    // Required options come first, by their short name where they have one, and the rest follow in
    // brackets. A required option must have a value name, since it is appended without a test for
    // nullptr.
    for (const option_info& o : c.options) {
        if (!o.required) continue;
        std::string flag = o.short_name ? std::string("-") + o.short_name : std::string("--") + o.name;
        items.push_back(flag + " " + o.value);
    }
    for (const option_info& o : c.options) {
        if (o.required) continue;
        items.push_back(std::string("[--") + o.name + (o.value ? std::string(" ") + o.value : "") + "]");
    }
    const std::string head = std::string("usage: rezu-tool ") + c.name;
    std::string line = head;
    size_t column = head.size();
    // Items are broken between, never within, so "-o REC" stays together. Further lines are
    // indented by the length of the head and each item brings its own blank, which sets them under
    // the first item: column 25 for "usage: rezu-tool extract".
    for (const auto& item : items) {
        if (column + 1 + item.size() > width) {
            line += '\n';
            line.append(head.size(), ' ');
            column = head.size();
        }
        line += " " + item;
        column += 1 + item.size();
    }
    return line + "\n";
}

std::string command_help(const command& c) {
    std::string h = usage_line(c) + "\n" + paragraphs(c.about) + "\noptions:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const option_info& o : c.options) {
        // Four blanks stand in for "-x, ", so the long names line up whether or not there is a
        // short one.
        std::string label = o.short_name ? std::string("-") + o.short_name + ", " : "    ";
        label += std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
        rows.emplace_back(label, o.help);
    }
    rows.emplace_back("-h, --help", "this help");
    size_t column = 0;
    // The 4 is two blanks before the label and two after. For extract the longest label is "-o,
    // --output REC" with 16 characters, so the texts start at column 20. The cap of 28 keeps one
    // long label from squeezing every text; entry then puts that text on the next line.
    for (const auto& r : rows) column = std::max(column, r.first.size() + 4);
    column = std::min<size_t>(column, 28);
    for (const auto& [label, text] : rows) h += entry(label, text, column);
    for (const help_table& t : c.more_help) {
        h += '\n';
        h += t.title + ":\n";
        for (const auto& [label, text] : t.rows) h += entry(label, text, t.column);
    }
    return h;
}

namespace {

// Words the message for an option getopt did not know or found ambiguous. The hints are tried in
// order: several options that start so, a near name in c, the same name in another command, and
// last the pointer to the help. A short option gets only the last.
std::string unknown_option(const command& c, const std::string& arg, const command_list& all) {
    std::string name = arg.substr(0, arg.find('='));
    const bool is_long = name.rfind("--", 0) == 0;
    const std::string bare = name.substr(is_long ? 2 : 1);
    std::vector<std::string> mine, prefixed;
    for (const option_info& o : c.options) {
        mine.push_back(o.name);
        if (is_long && std::string(o.name).rfind(bare, 0) == 0) prefixed.push_back(std::string("--") + o.name);
    }
    std::string text = "unknown option " + tool::quoted_name(name);
    // For encode, --r begins both rate and reps, so both are offered.
    if (prefixed.size() > 1) {
        text = "ambiguous option " + tool::quoted_name(name) + ": ";
        for (size_t i = 0; i < prefixed.size(); ++i) text += (i ? " or " : "") + prefixed[i];
        return text + "?";
    }
    if (is_long) {
        if (const std::string n = nearest(bare, mine); !n.empty()) return text + "; did you mean --" + n + "?";
        for (const command* other : all)
            for (const option_info& o : other->options)
                if (bare == o.name && other != &c)
                    return text + ": --" + bare + " is an option of " + other->name + " (see rezu-tool help " +
                           c.name + ")";
    }
    return text + " (see rezu-tool help " + c.name + ")";
}

}  // namespace

parsed parse(const command& c, const std::vector<std::string>& args, const command_list& all) {
    // getopt wants a char* argv with a program name first and nullptr last. The pointers lead into
    // the strings of words, so words must not change once argv is filled.
    std::vector<std::string> words = {std::string("rezu-tool ") + c.name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    std::vector<::option> longs;
    // The leading '-' has getopt return each operand as option 1, in its place. For encode the
    // whole string becomes "-:ho:r:m:j:e:q".
    std::string shorts = "-:h";  // operands in place; ':' tells a missing value
    for (size_t i = 0; i < c.options.size(); ++i) {
        const option_info& o = c.options[i];
        // Long options return 256 plus their index, above any character, so one number tells a
        // long option from a short one. 'h' belongs to help, so no command can use it as a short
        // name.
        longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr, static_cast<int>(256 + i)});
        if (o.short_name) shorts += std::string(1, o.short_name) + (o.value ? ":" : "");
    }
    longs.push_back({"help", no_argument, nullptr, 'h'});
    longs.push_back({nullptr, 0, nullptr, 0});

    auto by_short = [&](int ch) -> int {
        for (size_t i = 0; i < c.options.size(); ++i)
            if (c.options[i].short_name == ch) return static_cast<int>(i);
        return -1;
    };
    auto shown = [&](int k) {
        if (k >= 256) return std::string("--") + c.options[static_cast<size_t>(k - 256)].name;
        return std::string("-") + static_cast<char>(k);
    };

    // The words are read as getopt reads them: an option's value is the next
    // word, whatever it is, and --help is help wherever it is an option, even
    // beside a mistake. The first mistake is told once the words are read.
    parsed p;
    std::string mistake;
    auto note = [&](std::string text) {
        if (mistake.empty()) mistake = std::move(text);
    };
    // getopt prints nothing itself; every message is made below.
    opterr = 0;
    optind = 0;  // a fresh scan
    for (;;) {
        const int k = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
        if (k == -1) break;
        if (k == 1) {
            p.operands.push_back(optarg);
            continue;
        }
        if (k == 'h') {
            p.help = true;
            continue;
        }
        if (k == '?') {
            // optopt tells the cases apart: 256 or more is a long option given a value it does not
            // take (--quiet=1), 'h' is --help=x, another character is an unknown short option, and
            // 0 is a long name that is unknown or ambiguous, read back from the word just passed.
            if (optopt >= 256)
                note("option " + shown(optopt) + " takes no value");
            else if (optopt == 'h')
                note("option --help takes no value");
            else if (optopt)
                note(unknown_option(c, std::string("-") + static_cast<char>(optopt), all));
            else
                note(unknown_option(c, argv[optind - 1], all));
            continue;
        }
        if (k == ':') {
            note("option " + (optopt ? shown(optopt) : std::string(argv[optind - 1])) + " needs a value");
            continue;
        }
        // "-o --" is far likelier a forgotten value than a file named "--".
        if (optarg && optarg == argv[optind - 1] && std::string(optarg) == "--") {
            note("option " + shown(k) + " needs a value, not --, which ends the options (a file named -- is ./--)");
            continue;
        }
        const int i = k >= 256 ? k - 256 : by_short(k);
        // An option without a value is stored as "", which is enough for has(). If an option is
        // given twice, the last one counts.
        p.opt[c.options[static_cast<size_t>(i)].name] = optarg ? optarg : "";
    }
    // Only words after "--" are left here; the earlier operands came through the loop.
    for (int i = optind; i < argc; ++i) p.operands.push_back(argv[i]);
    if (!mistake.empty() && !p.help) throw usage_error(mistake);
    return p;
}

// Takes the value as typed; what names the option in the message, e.g. --jobs.
long long whole_number(const std::string& text, const char* what, long long lo, long long hi) {
    if (const auto n = tool::whole_number(text, lo, hi)) return *n;
    throw usage_error(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
                      std::to_string(hi) + ", not " + tool::quoted_name(text));
}

namespace {

const option_info* output_option(const command& c) {
    for (const option_info& o : c.options)
        if (std::string(o.name) == "output") return &o;
    return nullptr;
}

}  // namespace

// For commands with exactly one input: c.input must not be nullptr. The result refers into p and
// is valid only as long as p is.
const std::string& the_input(const command& c, const parsed& p) {
    const std::string what = c.input;
    const option_info* out = output_option(c);
    if (p.operands.empty()) throw usage_error("missing the " + what + " (- for standard input)");
    // Two operands without -o most likely mean input and output, as in "encode a.wav b.rec", so
    // the message spells out the command with -o. This has to come before the general count below,
    // which would take the case.
    if (p.operands.size() == 2 && out && !p.has("output"))
        throw usage_error("give one " + what + "; to write " + shell_word(p.operands[1]) +
                          ", put -o before it: rezu-tool " + c.name + " " + shell_word(p.operands[0]) + " -o " +
                          shell_word(p.operands[1]));
    if (p.operands.size() > 1)
        throw usage_error("give one " + what + ", not " + std::to_string(p.operands.size()) + " files");
    refuse_terminal_input(c, p.operands[0]);
    return p.operands[0];
}

void refuse_terminal_input(const command& c, const std::string& path) {
    // Nobody types a record: reading one would wait for Ctrl-D, then take
    // what was typed for it.
    if (path == "-" && isatty(STDIN_FILENO))
        throw usage_error(std::string("standard input is a terminal: redirect the ") +
                          (c.input ? c.input : "record") + " into it (< FILE), or give its file name");
}

// Only for commands that have an output option: its value name is read for the message without a
// test for nullptr. "-" is refused on a terminal only for binary output; a pipe or a redirected
// file passes.
std::string the_output(const command& c, const parsed& p, const std::vector<std::string>& inputs, bool binary) {
    const auto it = p.opt.find("output");
    if (it == p.opt.end())
        throw usage_error(std::string("missing the output: -o ") + output_option(c)->value +
                          " (- for standard output)");
    const std::string& out = it->second;
    if (const auto same = tool::output_is_an_input(out, inputs))
        throw usage_error("the output " + tool::output_name(out) + " is the input " + tool::input_name(*same) +
                          ": give another output");
    if (binary && out == "-" && isatty(STDOUT_FILENO))
        throw usage_error("standard output is a terminal: redirect it, or give -o FILE");
    return out;
}

// Goes to standard error, as standard output may be carrying the record.
void warn(const command& c, const std::string& text) {
    fprintf(stderr, "rezu-tool: %s: warning: %s\n", c.name, text.c_str());
}

// Any argument may be nullptr; doing and file are shown only together. The buffers are fixed and
// snprintf cuts what does not fit, so a long path shortens the message and cannot overrun it.
void out_of_memory(const command* c, const char* doing, const std::string* file) {
    char what[1100] = "";
    if (doing && file) {
        char name[1024] = "standard input";
        if (*file != "-") quote_name(file->data(), file->size(), name, sizeof name);
        snprintf(what, sizeof what, " %s %s", doing, name);
    }
    char limit[64] = "";
    rlimit r{};
    // The limit is in bytes and ulimit -v counts in KB: 102400000 is shown as 100000. Without a
    // limit nothing is added.
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        snprintf(limit, sizeof limit, " (ulimit -v %llu)", static_cast<unsigned long long>(r.rlim_cur / 1024));
    fprintf(stderr, "rezu-tool: %s%sout of memory%s%s\n", c ? c->name : "", c ? ": " : "", what, limit);
}

std::string range(long long lo, long long hi) { return std::to_string(lo) + " to " + std::to_string(hi); }

}  // namespace cli
