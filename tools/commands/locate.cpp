/*
 * Finds where the voice record starts in an input and turns away, by exception, input that holds
 * none. A start given with --offset is checked only against the file's length; otherwise the start
 * is worked out from the content. The bytes and the offset travel together, so later checks and
 * readers see the same record. A caller that needs a real record must still run a refusal check
 * after locating it, since a given offset skips the content checks.
 */
#include <limits.h>

#include <stdexcept>

#include "commands/commands.h"
#include "files.h"
#include "record.h"
#include "refusal.h"
#include "sound_io.h"

namespace tool {

cli::option_info offset_option() { return {"offset", 0, "N", "read the record that starts at byte N of the file"}; }

size_t record_offset_or_refuse(const std::string& path, std::span<const uint8_t> file) {
    if (const auto format = sound_format(file)) {
        // Builds the suggested output name: "dir/talk.wav" gives "talk.rec". Without a slash, npos
        // + 1 wraps to 0 and the whole path is kept; a leading dot is no extension, so ".wav"
        // gives ".wav.rec".
        std::string stem = path == "-" ? "sound" : path.substr(path.rfind('/') + 1);
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
        throw std::runtime_error(input_name(path) + " is a sound file (" + *format +
                                 "), not a voice record; encode it first: rezu-tool encode " + cli::shell_word(path) +
                                 " -o " + cli::shell_word(stem + ".rec") + " -r 9973");
    }
    const record_place place = place_of_record(file);
    if (place.refusal) throw std::runtime_error(input_name(path) + " " + *place.refusal);
    return place.offset;
}

void refuse_unless_record(const std::string& path, std::span<const uint8_t> file, size_t offset) {
    if (const auto why = refusal_at(file, offset)) throw std::runtime_error(input_name(path) + " " + *why);
}

located locate(const std::string& path, const cli::parsed& p, bool only_records) {
    located l;
    l.file = read_file(path, largest_input);
    if (const auto it = p.opt.find("offset"); it != p.opt.end()) {
        l.offset = static_cast<size_t>(cli::whole_number(it->second, "--offset", 0, LLONG_MAX));
        // An offset equal to the size passes and leaves an empty record: for 100 bytes, 100 is
        // accepted and 101 refused.
        if (l.offset > l.file.size())
            throw std::runtime_error("--offset " + it->second + " lies past the end of " + input_name(path) +
                                     " (" + std::to_string(l.file.size()) + " bytes)");
    } else {
        l.offset = only_records ? record_offset_or_refuse(path, l.file) : default_offset(l.file);
    }
    return l;
}

// Throws only where the record holds no header and refusal_at gives a reason as well.
void refuse_no_record(const std::string& path, const located& l) {
    // In render's words: the rest of what render refuses info shows, noted.
    if (holds_no_header(l.record())) refuse_unless_record(path, l.file, l.offset);
}

}  // namespace tool
