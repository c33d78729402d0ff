// rezu-tool: inspects, renders, plays, makes and unpacks voice records.
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "encode.h"
#include "files.h"
#include "info_text.h"
#include "mel_match.h"
#include "parallel.h"
#include "progress.h"
#include "record.h"
#include "render_record.h"
#include "rezu_build.h"
#include "run_module.h"
#include "sound_io.h"

namespace {

using tool::header_fields;

// Thrown when the command line itself is wrong. main catches it ahead of std::exception, from
// which it derives, and exits with 2 where a failed run gives 1; run_info rethrows it, so it ends
// the whole command and not just one file.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// wrap and usage_line both break a line when it would grow past this count, so a line of exactly
// 80 is still allowed. Columns are counted as bytes.
constexpr size_t width = 80;

// Words of text laid out in lines of at most `width` columns; every line but
// the first starts with `indent` blanks.
std::string wrap(const std::string& text, size_t first_column, size_t indent) {
    std::string out;
    size_t column = first_column;
    // Tells whether the current line already holds a word. It keeps the first word of a line in
    // place however long it is, so a word wider than the line is written unbroken and cannot cause
    // endless line breaks.
    bool line_has_word = false;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        // With no further blank, find gives npos and min turns it into the end of the text. Runs
        // of blanks are skipped above, so they come out as one blank; trailing blanks make end
        // equal i and stop the loop.
        const size_t end = std::min(text.find(' ', i), text.size());
        if (end == i) break;
        const std::string word = text.substr(i, end - i);
        i = end;
        // The 1 is the blank that would go before the word. At column 74 a word of 5 still fits
        // (74 + 1 + 5 = 80), while one of 6 moves to the next line.
        if (line_has_word && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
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

// "  label  text", the text wrapped in a column of its own; a label too wide
// for the column puts the text on the next line.
std::string entry(const std::string& label, const std::string& text, size_t column) {
    std::string line = "  " + label;
    // At least two blanks must separate label and text. In the overview, with column 29, "encode
    // IN -o OUT.rec -r R" has 25 characters: 27 with the two in front, plus 2 makes 29, so it just
    // stays on one line. One character more would push the text below the label.
    if (line.size() + 2 > column)
        line += "\n" + std::string(column, ' ');
    else
        line += std::string(column - line.size(), ' ');
    return line + wrap(text, column, column) + "\n";
}

// Splits the text at each double newline, wraps each part from column 0 and puts an empty line
// between them: "a\n\nb" gives "a\n\nb\n". The result ends with a newline, which command_help and
// overview count on when they append the next heading.
std::string paragraphs(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i <= text.size()) {
        const size_t end = std::min(text.find("\n\n", i), text.size());
        if (!out.empty()) out += "\n";
        out += wrap(text.substr(i, end - i), 0, 0) + "\n";
        // Steps over the two newlines. After the last part end is text.size(), so i lands past the
        // size and the loop ends; an empty text still goes through once and gives one empty line.
        i = end + 2;
    }
    return out;
}

// For command lines shown to the user: a word the shell would split or
// expand is quoted.
std::string shell_word(const std::string& s) {
    // An empty word must be quoted too, since unquoted it would vanish from the command line.
    // Characters outside this list, such as a blank, ~ or *, lead to quoting.
    const bool plain = !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                          "0123456789_./-+=:,@%") == std::string::npos;
    if (plain) return s;
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// Counts the insertions, deletions and replacements that turn a into b, keeping one row of the
// usual table. Before round i, row[j] is the distance from the first i - 1 characters of a to the
// first j of b. Two swapped letters count as 2: "paly" is 2 away from "play".
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saves the value of the row above before it is overwritten, because the next column
            // needs it as its diagonal.
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The nearest of names to a mistyped one, if it is near enough to be meant.
std::string nearest(const std::string& typed, const std::vector<std::string>& names) {
    std::string best;
    // The limit is a third of the typed length but at least 2; the 1 is added because the test
    // below is strict. For "rendr" 5 / 3 is 1, so the limit is 2 and best_d starts at 3; "render",
    // at distance 1, is taken. Among equally near names the earliest wins, and an empty result
    // means that none was near enough.
    size_t best_d = std::max<size_t>(2, typed.size() / 3) + 1;
    for (const auto& n : names)
        if (const size_t d = edit_distance(typed, n); d < best_d) {
            best = n;
            best_d = d;
        }
    return best;
}

// One option of a command. parse builds the getopt tables from it and the help texts print it. The
// table fills it by position, so the order of the fields matters.
struct option_spec {
    const char* name;  // without the leading "--"
    char short_name;   // 0: none
    const char* value;  // its name in the help; nullptr for an option without one
    const char* help;
    // Used for the help texts alone: parse does not enforce it, the_output and run_encode do. A
    // required option needs a value name and a short name, since usage_line and overview append
    // them without a test.
    bool required = false;
};

// What parse makes of the words after the command. An option without a value is stored with an
// empty string, so its presence is asked with has and not by looking at the value.
struct parsed {
    std::vector<std::string> operands;
    std::map<std::string, std::string> opt;  // by long name
    bool has(const std::string& name) const { return opt.count(name) > 0; }
};

// One row of the commands table: what the help texts, the messages and main need to know of a
// command. All text fields are pointers to literals in the table, and input is the one that may be
// null.
struct command {
    const char* name;
    const char* operands;  // as the usage line shows them
    const char* input;     // what the one input is, for messages; nullptr: any number
    const char* summary;
    const char* about;
    std::vector<option_spec> options;
    // Gets its own row for names and messages, and the parsed words; returns the exit status.
    // Failures are thrown and turned into messages and a status by main.
    int (*run)(const command&, const parsed&);
};

// Declared ahead of its definition because the two need each other: the help texts, unknown_option
// and run_help walk the table, and the table holds pointers to the run functions, run_help among
// them.
extern const std::vector<command> commands;

// Takes exact names; a mistyped one gives null, and main and run_help then look for the nearest.
// The pointer leads into commands itself, which unknown_option relies on when it compares
// addresses.
const command* find_command(const std::string& name) {
    for (const command& c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

// Puts operands first, then required options with their values, then the others in brackets. Each
// item is kept whole when the line is broken, so "-o OUT.wav" is not split between flag and value.
std::string usage_line(const command& c) {
    std::vector<std::string> items;
    const std::string operands = c.operands;
    for (size_t i = 0; i < operands.size();) {
        const size_t end = std::min(operands.find(' ', i), operands.size());
        items.push_back(operands.substr(i, end - i));
        i = end + 1;
    }
    for (const option_spec& o : c.options) {
        if (!o.required) continue;
        std::string flag = o.short_name ? std::string("-") + o.short_name : std::string("--") + o.name;
        items.push_back(flag + " " + o.value);
    }
    for (const option_spec& o : c.options) {
        if (o.required) continue;
        items.push_back(std::string("[--") + o.name + (o.value ? std::string(" ") + o.value : "") + "]");
    }
    const std::string head = std::string("usage: rezu-tool ") + c.name;
    std::string line = head;
    size_t column = head.size();
    for (const auto& item : items) {
        if (column + 1 + item.size() > width) {
            line += '\n';
            line.append(head.size(), ' ');
            // A continuation line starts under the end of the head. For encode the head is 23
            // characters, so its items begin after 23 blanks and the one that separates items.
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
    for (const option_spec& o : c.options) {
        // An option without a short name gets four blanks, the width of "-o, ", so that the long
        // names line up.
        std::string label = o.short_name ? std::string("-") + o.short_name + ", " : "    ";
        label += std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
        rows.emplace_back(label, o.help);
    }
    rows.emplace_back("-h, --help", "this help");
    size_t column = 0;
    // The 4 stands for the two blanks before a label and the two that entry wants after it. For
    // render the widest label, "-o, --output OUT.wav", has 20 characters and gives column 24. The
    // cap at 28 below keeps room for the text; a wider label would get its text on the next line.
    for (const auto& r : rows) column = std::max(column, r.first.size() + 4);
    column = std::min<size_t>(column, 28);
    for (const auto& [label, text] : rows) h += entry(label, text, column);
    if (std::string(c.name) == "encode") {
        h += "\nmethods (--method M):\n";
        // With column 10 a method name of up to six characters shares the line with its text (2 +
        // 6 + 2); a longer one has the text below it.
        for (const auto& m : tool::methods()) h += entry(m.name, m.about, 10);
    }
    return h;
}

// The general help, built from the commands table in its order. main sends it to standard output
// when it is asked for and to standard error when no command was given.
std::string overview() {
    std::string h =
        "usage: rezu-tool COMMAND [OPTIONS] [--] FILE...\n\n" +
        paragraphs("Inspects, renders, plays, makes and unpacks REZU voice records. A file named - is standard "
                   "input, or standard output for -o.\n\nA record, a program or a sound from a stream is read "
                   "whole, up to 256 MiB: a larger one is refused. play reads nothing whole: the run module gets "
                   "the file, and loads what its memory holds.") +
        "\ncommands:\n";
    for (const command& c : commands) {
        std::string label = std::string(c.name) + " " + c.operands;
        for (const option_spec& o : c.options)
            if (o.required) label += std::string(" -") + o.short_name + " " + o.value;
        // The column 29 is just wide enough for the encode row; the two closing entries use it as
        // well so that all texts start at the same place.
        h += entry(label, c.summary, 29);
    }
    h += "\n" + entry("rezu-tool help COMMAND", "a command's usage and options", 29);
    h += entry("rezu-tool --version", "the version", 29);
    return h;
}

// Builds the message for an option that getopt_long refused, trying the most helpful explanation
// first: several own options that start like it, then a near own name, then the same name at
// another command, then a pointer to the help.
std::string unknown_option(const command& c, const std::string& arg) {
    // A value given with = is cut off, so that it neither shows in the message nor counts in the
    // comparison.
    std::string name = arg.substr(0, arg.find('='));
    const bool is_long = name.rfind("--", 0) == 0;
    const std::string bare = name.substr(is_long ? 2 : 1);
    std::vector<std::string> mine, prefixed;
    for (const option_spec& o : c.options) {
        mine.push_back(o.name);
        if (is_long && std::string(o.name).rfind(bare, 0) == 0) prefixed.push_back(std::string("--") + o.name);
    }
    std::string text = "unknown option '" + name + "'";
    // getopt_long accepts a shortened long name when it fits one option, so just several matches
    // are ambiguous: for encode, --r gives "--rate or --reps".
    if (prefixed.size() > 1) {
        text = "ambiguous option '" + name + "': ";
        for (size_t i = 0; i < prefixed.size(); ++i) text += (i ? " or " : "") + prefixed[i];
        return text + "?";
    }
    if (is_long) {
        if (const std::string n = nearest(bare, mine); !n.empty()) return text + "; did you mean --" + n + "?";
        for (const command& other : commands)
            for (const option_spec& o : other.options)
                if (bare == o.name && &other != &c)
                    return text + ": --" + bare + " is an option of " + other.name + " (see rezu-tool help " + c.name +
                           ")";
    }
    return text + " (see rezu-tool help " + c.name + ")";
}

// Options anywhere among the operands, "--" ends them; "--name=value",
// "--name value", "-xvalue" and "-x value" alike.
parsed parse(const command& c, const std::vector<std::string>& args) {
    // getopt_long skips the first word as the program's name, so one is put there.
    std::vector<std::string> words = {std::string("rezu-tool ") + c.name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change or grow from here on; optarg
    // points there too, and the parsed result takes copies.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    std::vector<::option> longs;
    // The leading '-' makes getopt_long return each operand as code 1 where it stands, instead of
    // moving operands to the end.
    std::string shorts = "-:";  // operands in place; ':' tells a missing value
    for (size_t i = 0; i < c.options.size(); ++i) {
        const option_spec& o = c.options[i];
        // Long options get the code 256 plus their index, above any character code, so a code
        // tells whether the long or the short form was given. For the option at index 2 it is 258.
        longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr, static_cast<int>(256 + i)});
        if (o.short_name) shorts += std::string(1, o.short_name) + (o.value ? ":" : "");
    }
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

    parsed p;
    opterr = 0;
    // In glibc 0 also clears the scanner's inner state, which setting 1 would not do; it is needed
    // when the leading '-' of the short list is to be read anew.
    optind = 0;  // a fresh scan
    for (;;) {
        const int k = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
        if (k == -1) break;
        if (k == 1) {
            p.operands.push_back(optarg);
            continue;
        }
        if (k == '?') {
            // optopt tells the cases apart: a code from 256 up is a known long option that was
            // given a value with = though it takes none, another nonzero value is an unknown short
            // option, and 0 is an unknown or ambiguous long one, whose word lies just before
            // optind.
            if (optopt >= 256) throw usage_error("option " + shown(optopt) + " takes no value");
            if (optopt) throw usage_error(unknown_option(c, std::string("-") + static_cast<char>(optopt)));
            throw usage_error(unknown_option(c, argv[optind - 1]));
        }
        if (k == ':') throw usage_error("option " + (optopt ? shown(optopt) : std::string(argv[optind - 1])) +
                                        " needs a value");
        const int i = k >= 256 ? k - 256 : by_short(k);
        // Stored under the long name whichever form was used, so -o and --output are one key. An
        // option given twice keeps the last value.
        p.opt[c.options[static_cast<size_t>(i)].name] = optarg ? optarg : "";
    }
    // What follows "--" is not scanned and is added here as operands, even where it starts with a
    // dash.
    for (int i = optind; i < argc; ++i) p.operands.push_back(argv[i]);
    return p;
}

// The whole text must be the number: from_chars skips no blanks and takes no plus sign, p != end
// refuses "12x", and a number too large for long long comes back as an error in ec. Both bounds
// are allowed values.
long long whole_number(const std::string& text, const char* what, long long lo, long long hi) {
    long long n = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || p != end || n < lo || n > hi)
        throw usage_error(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi) + ", not '" + text + "'");
    return n;
}

const option_spec* output_option(const command& c) {
    for (const option_spec& o : c.options)
        if (std::string(o.name) == "output") return &o;
    return nullptr;
}

// The one input of a command, with the likely fix for a wrong count.
const std::string& the_input(const command& c, const parsed& p) {
    const std::string what = c.input;
    const option_spec* out = output_option(c);
    if (p.operands.empty()) throw usage_error("missing the " + what + " (- for standard input)");
    // Two files without -o most likely mean input and output. For render a.rec b.wav the message
    // proposes "rezu-tool render a.rec -o b.wav".
    if (p.operands.size() == 2 && out && !p.has("output"))
        throw usage_error("give one " + what + "; to write " + shell_word(p.operands[1]) +
                          ", put -o before it: rezu-tool " + c.name + " " + shell_word(p.operands[0]) + " -o " +
                          shell_word(p.operands[1]));
    if (p.operands.size() > 1)
        throw usage_error("give one " + what + ", not " + std::to_string(p.operands.size()) + " files");
    return p.operands[0];
}

// Settles where the result goes before any input is read. The command must have an "output" option
// in its table, since its value name is used here without a test; inputs lists every file the
// command will read, so that none of them is named as the output.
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

// A file held whole together with the place where its record starts. record() is a view into file,
// so it is valid while this object lives, and offset must not exceed the size of file.
struct located {
    std::vector<uint8_t> file;
    size_t offset = 0;
    std::span<const uint8_t> record() const { return std::span<const uint8_t>(file).subspan(offset); }
};

// What play and render refuse to take for a record: a sound file (with the
// command that makes a record of it), a program that is no self-playing one,
// and one that is but holds no record. Gives where the record starts.
size_t record_offset_or_refuse(const std::string& path, std::span<const uint8_t> file) {
    if (const auto format = tool::sound_format(file)) {
        // The stem for the proposed output: rfind gives npos when there is no slash, and npos + 1
        // is 0, so the whole path is taken. "/tmp/a.b.wav" gives "a.b", hence "a.b.rec". A name
        // whose one dot comes first, like ".wav", is kept whole.
        std::string stem = path == "-" ? "sound" : path.substr(path.rfind('/') + 1);
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
        throw std::runtime_error(tool::input_name(path) + " is a sound file (" + *format +
                                 "), not a voice record; encode it first: rezu-tool encode " + shell_word(path) +
                                 " -o " + shell_word(stem + ".rec") + " -r 9973");
    }
    // Whatever is neither a sound nor a program counts as a bare record from byte 0, an empty file
    // included; the callers deal with the empty one.
    if (!tool::is_program(file)) return 0;
    const size_t offset = tool::program_voice_offset(file);
    if (!tool::looks_like_program(file))
        throw std::runtime_error(tool::input_name(path) + " is a program, not a self-playing one: its own code " +
                                 "reaches past the voice offset " + std::to_string(offset));
    // Equal is refused too, as no byte would be left for the record. Past this check the offset
    // lies inside the file, so the callers can take a subspan from it.
    if (file.size() <= offset)
        throw std::runtime_error(tool::input_name(path) + " is a program with no voice record: it is " +
                                 std::to_string(file.size()) + " bytes long, a self-playing program is longer " +
                                 "than the voice offset " + std::to_string(offset));
    return offset;
}

void print_info(const std::string& path, const located& l) {
    fputs(tool::info_text(path == "-" ? "- (standard input)" : path, l.file, l.offset, tool::sound_format(l.file)).c_str(),
          stdout);
}

// only_records: without --offset, refuse what is no record (as play does).
located locate(const std::string& path, const parsed& p, bool only_records = false) {
    located l;
    l.file = tool::read_file(path, tool::largest_input);
    if (const auto it = p.opt.find("offset"); it != p.opt.end()) {
        // An offset given by the user goes unquestioned apart from its range: no test for a sound
        // or a program is made. It may equal the file's size, which gives an empty record.
        l.offset = static_cast<size_t>(whole_number(it->second, "--offset", 0, LLONG_MAX));
        if (l.offset > l.file.size())
            throw std::runtime_error("--offset " + it->second + " lies past the end of " + tool::input_name(path) +
                                     " (" + std::to_string(l.file.size()) + " bytes)");
    } else {
        l.offset = only_records ? record_offset_or_refuse(path, l.file) : tool::default_offset(l.file);
    }
    return l;
}

void warn(const command& c, const std::string& text) {
    fprintf(stderr, "rezu-tool: %s: warning: %s\n", c.name, text.c_str());
}

int run_info(const command& c, const parsed& p) {
    if (p.operands.empty()) throw usage_error("give one or more files (- for standard input)");
    int status = 0;
    bool printed = false;
    for (const auto& path : p.operands) {
        try {
            // Nothing is printed for a file that cannot be read.
            const located l = locate(path, p);
            // The empty line goes between two reports, so it depends on a report having been
            // printed and not on the position in the list; a first file that fails leaves no blank
            // line at the top.
            if (printed) printf("\n");
            print_info(path, l);
            printed = true;
        } catch (const usage_error&) {
            // A bad --offset value would fail for each file alike, so it ends the command with
            // status 2 instead of being reported file by file.
            throw;
        } catch (const std::exception& e) {
            // Standard output may be buffered while standard error is not. Flushing first keeps
            // the error after the reports that came before it when both go to the same place.
            fflush(stdout);
            fprintf(stderr, "rezu-tool: %s: %s\n", c.name, e.what());
            // One failed file makes the status 1 for good, but the files after it are still shown.
            status = 1;
        }
    }
    return status;
}

// Checks come first and the writer last: options, then the file, then the plan worked out from the
// header. A record that is refused therefore stops the command before the WAV writer is made.
int run_render(const command& c, const parsed& p) {
    const std::string& path = the_input(c, p);
    const std::string out = the_output(c, p, {path}, true);
    tool::render_settings s;
    s.once = p.has("once");
    s.speaker.small_speaker = p.has("small-speaker");
    if (const auto it = p.opt.find("level"); it != p.opt.end()) {
        char* end = nullptr;
        const double level = strtod(it->second.c_str(), &end);
        // The end pointer must have reached the end of the text, which refuses "0.5x". The range
        // is written as a negated test so that "nan", which strtod accepts, fails it as well.
        if (it->second.empty() || *end != '\0' || !(level > 0 && level <= 1))
            throw usage_error("--level must be a number above 0 and at most 1, not '" + it->second + "'");
        s.speaker.level = static_cast<float>(level);
    }
    const located l = locate(path, p, true);
    if (l.file.empty()) throw std::runtime_error(tool::input_name(path) + " is empty: no voice record to render");
    const auto rec = l.record();
    const header_fields h = tool::read_header(rec);
    const tool::render_plan plan = tool::plan_render(h, rec.size(), s);
    if (plan.end_ns == 0)
        throw std::runtime_error(tool::input_name(path) + " plays nothing" +
                                 (plan.repetitions == 0 ? " (repetitions " + std::to_string(h.reps) + ")"
                                                        : ": no sample bytes and no pause") +
                                 ": no WAV file to write");
    // A 16-bit mono WAV file holds at most 2^32 bytes.
    const double max_seconds = 4294967295.0 / 2 / render::sample_rate - 1;
    if (plan.end_ns / 1e9 > max_seconds)
        throw std::runtime_error("the playback lasts " + tool::duration_text(plan.end_ns / 1e9) +
                                 ", more than a WAV file holds; try --once");
    if (plan.speed.slowest) {
        char text[160];
        snprintf(text, sizeof text,
                 "the rate %d is below what the run module plays: rendered at %.1f a second, as it plays", h.rate,
                 plan.speed.per_second());
        warn(c, text);
    }
    // Zero repetitions mean an endless playback, which no file can hold. With --once the user has
    // asked for a single one, so there is nothing to warn of.
    if (h.reps == 0 && !s.once) warn(c, "the record repeats until a key; rendering one repetition");
    if (plan.bits == 0) warn(c, "no sample bytes play: the WAV file holds the pauses' silence");

    tool::wav_writer w(out, static_cast<int>(render::sample_rate));
    tool::render_record(rec, s, [&](std::span<const float> x) { w.write(x); });
    // Comes after all samples have been written; an exception while rendering leaves the function
    // without reaching it.
    w.commit();
    return 0;
}

// Checks every option before the sound is read, then makes two versions of the sound, lets one_bit
// turn them into bits and writes these behind a fresh header.
int run_encode(const command& c, const parsed& p) {
    const std::string& in = the_input(c, p);
    const std::string out = the_output(c, p, {in}, true);
    if (!p.has("rate")) throw usage_error("missing the rate: -r R, e.g. -r 9973 (samples a second)");
    const std::string rate_text = p.opt.at("rate");
    // Digits, with a fraction if wished ("9973.6"); only the whole part plays.
    size_t digits = 0;
    while (digits < rate_text.size() && isdigit(static_cast<unsigned char>(rate_text[digits]))) ++digits;
    // Six characters at most, so std::stoll below cannot overflow. A dot needs digits on both
    // sides: "9973.6" passes, "9973." and ".5" do not, and "0.5" fails later because its whole
    // part is 0.
    bool ok = digits > 0 && rate_text.size() <= 6;
    if (ok && digits < rate_text.size()) {
        ok = rate_text[digits] == '.' && digits + 1 < rate_text.size();
        for (size_t i = digits + 1; ok && i < rate_text.size(); ++i)
            ok = isdigit(static_cast<unsigned char>(rate_text[i]));
    }
    const long long rate = ok ? std::stoll(rate_text.substr(0, digits)) : 0;
    if (!ok || rate < 1)
        throw usage_error("--rate must be a positive number of at most six characters, like 9973 or 9973.6, not '" +
                          rate_text + "'");
    const int reps = p.has("reps") ? static_cast<int>(whole_number(p.opt.at("reps"), "--reps", -999, 9999)) : 1;
    const int pause = p.has("pause") ? static_cast<int>(whole_number(p.opt.at("pause"), "--pause", -9999, 99999)) : 0;
    const std::string menu = p.has("menu") ? p.opt.at("menu") : "NM";
    if (menu.size() != 2) throw usage_error("--menu must be two characters");

    tool::method m = tool::method::mel_lifted;
    if (const auto it = p.opt.find("method"); it != p.opt.end()) {
        const auto found = tool::method_by_name(it->second);
        if (!found) throw usage_error("unknown --method '" + it->second + "' (see rezu-tool help encode)");
        m = *found;
    }
    // For a rate of 1000, which plays at about 1220.7 bits a second, the warning gives 1.22 as the
    // factor. The sound is still resampled to the rate asked for.
    if (const tool::bit_speed speed = tool::playing_speed(static_cast<int32_t>(rate)); speed.slowest) {
        char text[200];
        snprintf(text, sizeof text,
                 "the run module plays no rate below 1221 a second: this record will play at %.1f a second, %.2f "
                 "times as fast as the sound",
                 speed.per_second(), speed.per_second() / static_cast<double>(rate));
        warn(c, text);
    }

    const int effort = p.has("effort") ? static_cast<int>(whole_number(p.opt.at("effort"), "--effort",
                                                                       tool::least_effort, tool::most_effort))
                                       : tool::default_effort;
    tool::work w;
    w.jobs = p.has("jobs") ? static_cast<unsigned>(whole_number(p.opt.at("jobs"), "--jobs", 1, 1024))
                           : tool::available_cores();
    tool::progress meter;
    w.meter = &meter;

    const tool::sound s = tool::read_sound(in);
    float peak = 0;
    for (float x : s.samples) peak = std::max(peak, std::fabs(x));
    // An empty sound also leaves peak at 0, so it is tested first to get the message that fits.
    // The bound of the next test, 1/32768, is one step of a 16-bit sample.
    if (s.samples.empty())
        warn(c, "the sound " + tool::input_name(in) + " is empty: the record holds no samples");
    else if (peak < 1.0f / 32768)
        warn(c, "the sound " + tool::input_name(in) + " is silent: the record plays silence");

    tool::output o(out, 0666);
    // Declared after meter, which it is given, so it is destroyed first.
    const tool::progress_line line(meter, "encode", !p.has("quiet"));
    const std::vector<float> x = tool::resample(s.samples, s.rate, static_cast<double>(rate));
    // The header gets the rate as it was typed, fraction included, while the sound is resampled to
    // the whole part: "9973.6" stays in the text and 9973 is used for the samples.
    const std::vector<uint8_t> header = tool::make_header(std::string(rate_text), reps, pause, menu);
    // A second version at twice the rate, 19946 a second for 9973. one_bit draws from it through
    // the callback, which holds it by reference, so it must live until that call returns.
    tool::resampler wide(s.samples, s.rate, 2.0 * static_cast<double>(rate));
    const std::vector<uint8_t> rec = tool::make_record(
        header, tool::one_bit(x, m, static_cast<double>(rate), [&](std::span<float> to) { return wide.read(to); }, w, effort));
    o.write(rec);
    o.commit();
    return 0;
}

// Joins run module and record into one program. The output is compared with both inputs, so the
// run module cannot be named as the output either.
int run_bundle(const command& c, const parsed& p) {
    const std::string& rec_path = the_input(c, p);
    const std::string module = p.has("run-module") ? p.opt.at("run-module") : tool::default_run_module();
    // A stream can be read once, so it cannot serve as both record and run module.
    if (rec_path == "-" && module == "-") throw usage_error("standard input can be only one of the two inputs");
    const std::string out = the_output(c, p, {rec_path, module}, true);
    std::vector<uint8_t> program =
        tool::read_file(module, voice_offset, "not a run module, which is as long as the voice offset");
    // The record is later looked for at exactly this offset. Behind a module one byte too short it
    // would start one byte early, and reading from the offset would miss its first byte.
    if (program.size() != voice_offset)
        throw std::runtime_error("the run module " + tool::input_name(module) + " is " +
                                 std::to_string(program.size()) + " bytes long, not the voice offset " +
                                 std::to_string(voice_offset) + ": the record would not be found");
    const std::vector<uint8_t> rec = tool::read_file(rec_path, tool::largest_input);
    program.insert(program.end(), rec.begin(), rec.end());
    tool::output o(out, 0777);
    o.write(program);
    o.commit();
    // Looked at after the commit. With a kept mode such as 0644 no execute bit is set, so the
    // finished program would not start and the user is given the chmod command.
    if (o.kept_mode() && (*o.kept_mode() & 0111) == 0) {
        char text[64];
        snprintf(text, sizeof text, "it kept the mode %04o of the file it replaced", *o.kept_mode());
        warn(c, tool::output_name(out) + " is not executable: " + text + " (chmod +x " + shell_word(out) + ")");
    }
    return 0;
}

int run_extract(const command& c, const parsed& p) {
    const std::string& path = the_input(c, p);
    const std::string out = the_output(c, p, {path}, true);
    const std::vector<uint8_t> program =
        tool::read_file(path, tool::largest_input, "not a self-playing program");
    const size_t offset = tool::program_voice_offset(program);
    if (!tool::is_program(program))
        throw std::runtime_error(tool::input_name(path) + " is not a program (no ELF or MZ header), so no " +
                                 "self-playing one");
    if (!tool::looks_like_program(program))
        throw std::runtime_error(tool::input_name(path) + " is a program, not a self-playing one: its own code " +
                                 "reaches past the voice offset " + std::to_string(offset));
    // Also makes sure that the subspan below starts inside the file and that at least one byte is
    // written.
    if (program.size() <= offset)
        throw std::runtime_error(tool::input_name(path) + " is " + std::to_string(program.size()) +
                                 " bytes long: a self-playing program is longer than the voice offset " +
                                 std::to_string(offset));
    tool::write_output(out, std::span<const uint8_t>(program).subspan(offset), 0666);
    return 0;
}

// A speed ratio the run module takes as written: a plain decimal above 0 and
// at most 25 (above that it refuses the command line).
std::string ratio_text(const std::string& text) {
    // A second dot is searched for after the first; with no dot at all the search starts at the
    // end and finds nothing. So "1.5" passes and "1.2.3" is refused. Signs and exponents fail the
    // character test, which keeps the text as plain as the run module needs it.
    const size_t dot = text.find('.');
    bool ok = !text.empty() && text.size() <= 25 && text.find_first_not_of("0123456789.") == std::string::npos &&
              text.find('.', dot == std::string::npos ? text.size() : dot + 1) == std::string::npos &&
              text != ".";
    const double r = ok ? strtod(text.c_str(), nullptr) : 0;
    if (!(r > 0 && r <= 25))
        throw usage_error("--ratio must be a number above 0 and at most 25 (2 plays twice as fast), not '" + text +
                          "'");
    return text;
}

// Reads errno when called, so it belongs right behind the call that failed. Being noreturn, it
// lets run_play end without a return value.
[[noreturn]] void sys_fail(const std::string& what) { throw std::runtime_error(what + ": " + strerror(errno)); }

// Hands record, ratio, repetitions and pause to the run module and becomes that program: when all
// goes well execv does not return, and the exit status is the run module's.
int run_play(const command& c, const parsed& p) {
    // Catches "play a.rec 2", where the second word looks like a ratio; the_input would merely
    // complain of two files.
    if (p.operands.size() == 2 && !p.has("ratio") &&
        p.operands[1].find_first_not_of("0123456789.") == std::string::npos)
        throw usage_error("give one file; for a speed ratio, put --ratio before it: rezu-tool play " +
                          shell_word(p.operands[0]) + " --ratio " + p.operands[1]);
    const std::string& path = the_input(c, p);
    const std::string ratio = p.has("ratio") ? ratio_text(p.opt.at("ratio")) : "1";
    // Seen, not read: a regular file is handed over as it is, and a stream
    // as far as the run module would load it.
    const size_t load = tool::run_module_load();
    // The limit is what the run module loads plus the larger of the two voice offsets, so even
    // when the record starts behind a program, as many bytes of it are in view as will be loaded.
    const tool::input_view in(path, load + std::max<size_t>(voice_offset, tool::dos_voice_offset));
    const std::span<const uint8_t> file = in.bytes();
    const size_t offset = record_offset_or_refuse(path, file);
    const std::span<const uint8_t> rec = file.subspan(offset);
    if (rec.empty()) warn(c, tool::input_name(path) + " is empty: nothing plays");
    const header_fields h = tool::read_header(rec);
    // Both values are passed on in any case: those given here, or else those of the header.
    const std::string reps = p.has("reps") ? std::to_string(whole_number(p.opt.at("reps"), "--reps", -999, 9999))
                                           : std::to_string(h.reps);
    const std::string pause = p.has("pause")
                                  ? std::to_string(whole_number(p.opt.at("pause"), "--pause", -9999, 99999))
                                  : std::to_string(h.pause_ms);

    const std::string module = tool::default_run_module();
    if (access(module.c_str(), X_OK) != 0) sys_fail("cannot run the run module '" + module + "'");
    // The record goes to the run module under a name of its own that no
    // other program can change or leave behind: the open file itself, or an
    // unnamed file in memory.
    int fd = -1;
    // The open file can serve as it is when the record starts at its first byte. Otherwise the
    // record, cut to what will be loaded, is copied out, so that the run module finds it at byte
    // 0.
    if (in.whole_file() && offset == 0) {
        fd = dup(in.fd());  // open across exec
        if (fd < 0) sys_fail("cannot hand over " + tool::input_name(path));
    } else {
        // With no flags the descriptor stays open across exec, which the path handed over below
        // depends on.
        fd = memfd_create("rezu-record", 0);
        if (fd < 0) sys_fail("cannot hold the record in memory");
        const size_t length = std::min(rec.size(), load);
        // write may take fewer bytes than asked for, so the loop goes on from where it stopped; a
        // call interrupted by a signal is simply repeated.
        for (size_t done = 0; done < length;) {
            const ssize_t n = write(fd, rec.data() + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) sys_fail("cannot hold the record in memory");
            done += static_cast<size_t>(n);
        }
    }
    if (path == "-") {
        // Standard input held the record; the keys come from the terminal.
        int keys = open("/dev/tty", O_RDONLY | O_NOCTTY);
        // Without a terminal, reading /dev/null gives end of file at once, so the run module does
        // not read on in the stream that held the record.
        if (keys < 0) keys = open("/dev/null", O_RDONLY);
        // If standard input was closed, open may return descriptor 0 itself; closing it after dup2
        // would then take away what was just set up.
        if (keys >= 0 && keys != STDIN_FILENO) {
            dup2(keys, STDIN_FILENO);
            close(keys);
        }
    }
    // Names the descriptor as a path. Opening it on Linux opens the file anew, so reading starts
    // at byte 0 although the writes above left the position at the end.
    std::string voice = "/proc/self/fd/" + std::to_string(fd);
    std::string token = REZU_TOKEN_LONG;
    // execv wants pointers to writable characters, so the values are copied into strings that live
    // until the call. Their order is the run module's: record, ratio, repetitions, pause, token.
    std::string program = module, r = ratio, n = reps, ms = pause;
    char* argv[] = {program.data(), voice.data(), r.data(), n.data(), ms.data(), token.data(), nullptr};
    // execv replaces the process without flushing stdio, so pending output has to go out before
    // it.
    tool::finish_standard_output();
    fflush(stderr);
    // main has the signal ignored, and an ignored signal stays ignored across exec; without this
    // the run module would inherit that.
    tool::restore_file_size_signal();
    execv(module.c_str(), argv);
    sys_fail("cannot run the run module '" + module + "'");
}

int run_help(const command&, const parsed& p) {
    if (p.operands.empty()) {
        fputs(overview().c_str(), stdout);
        return 0;
    }
    if (p.operands.size() > 1) throw usage_error("give one command");
    const command* about = find_command(p.operands[0]);
    if (!about) {
        std::vector<std::string> names;
        for (const command& k : commands) names.push_back(k.name);
        const std::string n = nearest(p.operands[0], names);
        throw usage_error("unknown command '" + p.operands[0] + "'" + (n.empty() ? "" : "; did you mean " + n + "?"));
    }
    fputs(command_help(*about).c_str(), stdout);
    return 0;
}

// Shared by info and render, whose rows copy it; locate reads its value.
const option_spec offset_option = {"offset", 0, "N", "read the record that starts at byte N of the file"};

// The order here is the order in the overview. The run functions ask for options by these long
// names as plain strings, so renaming one here without changing them makes it look as if it had
// not been given. Commands with a null input must not call the_input.
const std::vector<command> commands = {
    {"info", "FILE...", nullptr, "the header's settings, what plays and for how long",
     "Prints, for each file, the header's settings as the run module reads them, the sample bytes that play and "
     "the playing time. A self-playing program (an ELF or MZ program longer than the voice offset, whose own code "
     "ends by it) is read from the voice offset. A rate the run module cannot play is shown with the rate it plays "
     "at. A file larger than 256 MiB is refused.",
     {offset_option},
     run_info},
    {"render", "FILE", "record", "the ideal playback as a 48 kHz WAV file",
     "Renders the ideal playback (every bit at exactly the rate the run module plays, the repetitions and pauses "
     "of the header) as a 48 kHz 16-bit mono WAV file, through the same renderer as the emulated speaker. An empty "
     "file, a sound file, a program that is no self-playing one, a record that plays nothing and a file larger than "
     "256 MiB are refused.",
     {{"output", 'o', "OUT.wav", "the WAV file to write; - for standard output", true},
      {"once", 0, nullptr, "one repetition, without its pause"},
      offset_option,
      {"small-speaker", 0, nullptr, "the band of a small cone and cabinet"},
      {"level", 0, "X", "peak of a full swing, as a fraction of full scale (default 0.25)"}},
     run_render},
    {"play", "FILE", "record or self-playing program", "a record or a self-playing program on the speaker",
     "Plays a voice record, or the record of a self-playing program (made here or on MS-DOS), through the run "
     "module, with the header's repetitions and pause unless given here. It is the run module that plays: a key "
     "stops it (Ctrl-C too, on a terminal), and REZU_SPEAKER and the other settings choose where the sound goes. "
     "The file is handed over, not read first: the run module loads what its memory (REZU_MEMORY) holds.",
     {{"ratio", 0, "R", "speed ratio, above 0 and at most 25; above 1 plays faster (default 1)"},
      {"reps", 0, "N", "repetitions, -999 to 9999; 0 plays until a key (default: the header's)"},
      {"pause", 0, "MS", "pause after each repetition, -9999 to 99999 ms (default: the header's)"}},
     run_play},
    {"encode", "IN", "sound file", "a sound file as a one-bit voice record",
     "Reads any sound file that libsndfile reads, resamples it to the rate's whole part and encodes it as one-bit "
     "samples with a fresh header. A sound from standard input, a pipe or a device is read whole first, up to "
     "256 MiB; give a longer one as a file. REZU_PROGRESS_DELAY sets the ms before the progress line shows (300).",
     {{"output", 'o', "OUT.rec", "the record to write; - for standard output", true},
      {"rate", 'r', "R",
       "samples a second, up to six characters (9973, 9973.6); the run module plays any rate below 1221 at 1220.7",
       true},
      {"reps", 0, "N", "repetitions, -999 to 9999; 0 plays until a key (default 1)"},
      {"pause", 0, "MS", "pause after each repetition, -9999 to 99999 ms (default 0)"},
      {"menu", 0, "XX", "the two-character playback-menu code (default NM)"},
      {"method", 'm', "M", "how each bit is decided (default mellift; see below)"},
      {"jobs", 'j', "N", "threads to encode on (default: one a core); the record is the same for any N"},
      {"effort", 'e', "E",
       "how far the mel methods' search looks: 1 fast (half the time, fewer words), 2 (default), 3 thorough "
       "(runs of up to eight bits flipped together; about ten times the time)"},
      {"quiet", 'q', nullptr, "no progress on standard error"}},
     run_encode},
    {"bundle", "REC", "record", "a self-playing program: run module and record",
     "Writes a self-playing program: the run module byte for byte, then the record. A new program gets the mode "
     "0755 (less the umask); a file it replaces keeps its mode.",
     {{"output", 'o', "PROGRAM", "the program to write; - for standard output", true},
      {"run-module", 0, "PATH", "the run module (default: REZU.EXE beside this tool, else ../lib/rezu/REZU.EXE from the tool's folder)"}},
     run_bundle},
    {"extract", "PROGRAM", "program", "the record of a self-playing program",
     "Writes the record of a self-playing program: its bytes from the voice offset on.",
     {{"output", 'o', "REC", "the record to write; - for standard output", true}},
     run_extract},
    {"help", "[COMMAND]", nullptr, "this overview, or the options of a command",
     "Prints the overview of the commands, or the usage and options of one.", {}, run_help},
};

}  // namespace

// Picks the command, lets parse sort its words and turns the outcome into an exit status: 0 for
// success, 1 for a failed run, 2 for a wrong command line. Messages go to standard error with the
// command's name in front.
int main(int argc, char* argv[]) {
    tool::guard_standard_streams();
    tool::ignore_file_size_signal();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        fputs(overview().c_str(), stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "--version") {
        if (args[0] == "--version")
            printf("rezu-tool %s (voice offset %u)\n", REZU_VERSION, voice_offset);
        else
            fputs(overview().c_str(), stdout);
        try {
            // Output may fail as late as the last flush, for instance on a full disk, so it is
            // finished here, where an error still changes the status.
            tool::finish_standard_output();
        } catch (const std::exception& e) {
            fprintf(stderr, "rezu-tool: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    const command* c = find_command(args[0]);
    if (!c) {
        std::vector<std::string> names;
        for (const command& k : commands) names.push_back(k.name);
        std::string hint = " (see rezu-tool --help)";
        // A first word that names a readable file most likely means the command was left out, so
        // this is tried before looking for a similar command name.
        if (access(args[0].c_str(), R_OK) == 0)
            hint = "; give a command first: rezu-tool play " + shell_word(args[0]) + ", or rezu-tool info " +
                   shell_word(args[0]);
        else if (const std::string n = nearest(args[0], names); !n.empty())
            hint = "; did you mean " + n + "?";
        fprintf(stderr, "rezu-tool: unknown command '%s'%s\n", args[0].c_str(), hint.c_str());
        return 2;
    }
    try {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        // Help is looked for before parse runs, so it is shown even if other words are wrong or a
        // needed option is absent. After "--" the words are operands, and a file named -h can be
        // given there.
        for (const auto& a : rest) {
            if (a == "--") break;
            if (a == "--help" || a == "-h") {
                fputs(command_help(*c).c_str(), stdout);
                tool::finish_standard_output();
                return 0;
            }
        }
        // The parsed words are a temporary that lives until run returns, so references into it,
        // such as the one from the_input, hold for the whole command.
        const int status = c->run(*c, parse(*c, rest));
        tool::finish_standard_output();
        return status;
    } catch (const usage_error& e) {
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
