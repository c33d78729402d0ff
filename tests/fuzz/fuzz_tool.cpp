// rezu-tool info, extract and render on arbitrary files, run in-process
// through the tool's own main. The input:
//   byte 0   the command: info, info --offset, extract, render, render --once
//            --small-speaker, render --level
//   byte 1   bit 0: the file is a self-playing program (ELF, the record at the
//            voice offset); bit 1: an MZ program instead (the record after
//            the DOS run module)
//   bytes 2-5  the --offset or --level value
//   the rest is the record.
// Besides crashes: an output appears whole or not at all, never a leftover
// temporary file, and extract writes exactly the bytes after the voice offset.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_expect.h"
#include "record.h"
#include "tool_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const int command = data[0] % 6;
    const bool program = data[1] & 3;
    uint32_t value;
    memcpy(&value, data + 2, 4);
    const uint8_t* rec = data + 6;
    const size_t rec_size = size - 6;

    const bool elf = data[1] & 1;
    const size_t at = elf ? voice_offset : tool::dos_voice_offset;  // where a program's record lies
    const std::string dir = fuzz::work_dir("tool", {"in", "out"});
    const std::string in = dir + "/in", out = dir + "/out";
    {
        const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) abort();
        if (program) {
            // Sparse up to the voice offset: a program's bytes are never looked at.
            static const uint8_t elf_magic[4] = {0x7f, 'E', 'L', 'F'};
            static const uint8_t mz_magic[2] = {'M', 'Z'};
            if (elf) {
                if (write(fd, elf_magic, 4) != 4) abort();
            } else if (write(fd, mz_magic, 2) != 2) {
                abort();
            }
            if (ftruncate(fd, static_cast<off_t>(at)) != 0) abort();
            if (rec_size && pwrite(fd, rec, rec_size, static_cast<off_t>(at)) != static_cast<ssize_t>(rec_size)) abort();
        } else if (rec_size && write(fd, rec, rec_size) != static_cast<ssize_t>(rec_size)) {
            abort();
        }
        close(fd);
    }
    const size_t file_size = program ? at + rec_size : rec_size;
    // The whole file, sparse part and all.
    std::vector<uint8_t> whole(file_size, 0);
    if (program) memcpy(whole.data(), elf ? "\x7f" "ELF" : "MZ", elf ? 4 : 2);
    if (rec_size) memcpy(whole.data() + (program ? at : 0), rec, rec_size);

    std::vector<std::string> args = {"rezu-tool"};
    switch (command) {
    case 0: args.insert(args.end(), {"info", in}); break;
    case 1: args.insert(args.end(), {"info", in, "--offset", std::to_string(value % (file_size + 16))}); break;
    case 2: args.insert(args.end(), {"extract", in, "-o", out}); break;
    default: {
        // Rendering costs what the sound lasts: only short ones, or the first repetition.
        const auto record = std::span<const uint8_t>(whole).subspan(tool::default_offset(whole));
        const tool::header_fields h = tool::read_header(record);
        const tool::bit_speed speed = tool::playing_speed(h.rate);
        const double bits = 8.0 * static_cast<double>(tool::played_bytes(record.size()));
        if (bits * static_cast<double>(speed.ns_num) / static_cast<double>(speed.ns_den) / 1e9 > 0.5) return 0;
        const double whole_seconds = tool::repetition_seconds(h, record.size()) * (h.reps > 0 ? h.reps : 1);
        args.insert(args.end(), {"render", in, "-o", out});
        if (command == 4 || whole_seconds > 0.5) args.insert(args.end(), {"--once", "--small-speaker"});
        if (command == 5) args.insert(args.end(), {"--level", std::to_string((value % 1200) / 1000.0)});
    }
    }

    const int rc = fuzz::run_quietly(args);
    FUZZ_EXPECT(rc == 0 || rc == 1 || rc == 2);
    if (command == 0) {
        // Every file is shown but what holds no record: nothing, or a header of NUL bytes.
        const auto record = std::span<const uint8_t>(whole).subspan(tool::default_offset(whole));
        const auto head = record.first(std::min<size_t>(record.size(), 100));
        const bool no_record =
            whole.empty() || (!head.empty() && std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0; }));
        FUZZ_EXPECT(rc == (no_record ? 1 : 0));
    }

    std::vector<std::string> left = fuzz::listing(dir);
    const bool wrote = std::find(left.begin(), left.end(), "out") != left.end();
    FUZZ_EXPECT(left.size() == (wrote ? 2u : 1u));  // "in", and "out" when it succeeded
    FUZZ_EXPECT(wrote == (command >= 2 && rc == 0));
    if (command == 2) {
        const size_t from = tool::program_voice_offset(whole);
        FUZZ_EXPECT((rc == 0) == (file_size > from));
        if (rc == 0) FUZZ_EXPECT(fuzz::slurp(out) == std::vector<uint8_t>(whole.begin() + static_cast<ptrdiff_t>(from), whole.end()));
    }
    if (wrote) unlink(out.c_str());
    return 0;
}
