#include "record.h"

#include <stdio.h>
#include <string.h>

#include <stdexcept>

namespace tool {

bool looks_like_program(std::span<const uint8_t> file) {
    if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') return true;
    return file.size() >= 4 && file[0] == 0x7f && file[1] == 'E' && file[2] == 'L' && file[3] == 'F';
}

size_t default_offset(std::span<const uint8_t> file) {
    return looks_like_program(file) && file.size() > voice_offset ? voice_offset : 0;
}

std::optional<double> repetition_seconds(const header_fields& h, size_t loaded_length) {
    if (h.rate <= 0) return std::nullopt;
    const double bits = 8.0 * static_cast<double>(played_bytes(loaded_length));
    return bits / h.rate + pause_waited_ms(h.pause_ms) / 1000.0;
}

namespace {
void right_aligned(std::vector<uint8_t>& header, size_t first, size_t width, const std::string& text,
                   const char* what) {
    if (text.size() > width)
        throw std::invalid_argument(std::string(what) + " '" + text + "' does not fit its " + std::to_string(width) +
                                    " columns");
    memcpy(header.data() + first + (width - text.size()), text.data(), text.size());
}
}  // namespace

std::vector<uint8_t> make_header(const std::string& rate_text, int reps, int pause_ms, const std::string& menu) {
    std::vector<uint8_t> header(header_length, ' ');
    right_aligned(header, 0, 6, rate_text, "the sample rate");
    if (menu.size() != 2) throw std::invalid_argument("the playback-menu code must be two characters");
    memcpy(header.data() + 40, menu.data(), 2);
    if (reps < -999 || reps > 9999) throw std::invalid_argument("repetitions must be -999 to 9999");
    right_aligned(header, 43, 4, std::to_string(reps), "the repetition count");
    if (pause_ms < -9999 || pause_ms > 99999) throw std::invalid_argument("the pause must be -9999 to 99999 ms");
    right_aligned(header, 48, 5, std::to_string(pause_ms), "the pause");
    return header;
}

std::string printable(const std::string& column) {
    std::string out;
    for (unsigned char c : column) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

}  // namespace tool
