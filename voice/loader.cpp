// Sizes the one buffer from the free memory, allocates it and reads the voice
// record into it in chunks that a 16-bit read count can report.
#include "command_line.h"
#include "pc.h"
#include "voice.h"

int32_t mem_avail;
pc::far_ptr v;
int16_t fileptr_r;
int32_t last_element;

namespace {
constexpr int32_t memory_reserve = 2000;
constexpr int32_t chunk = 30000;
}  // namespace

void how_long_mem() {
    mem_avail = static_cast<int32_t>(pc::coreleft() - static_cast<uint32_t>(memory_reserve));
}

void allocate() {
    v = mem_avail > 0 ? pc::farmalloc(static_cast<uint32_t>(mem_avail)) : pc::far_null;
    if (v == pc::far_null) {
        pc::printf("\n Memory allocation failed!");
        pc::exit(0);
    }
}

void load_v() {
    fileptr_r = pc::open(file_rec_s);
    if (fileptr_r < 0) pc::exit(0);
    if (stand_alone) pc::lseek(fileptr_r, voice_offset);

    int32_t room = mem_avail;
    int32_t loaded = 0;
    // Each chunk goes right after the bytes already loaded: a file gives full
    // chunks up to its end, and a pipe's short reads then never leave a gap
    // that could push a later chunk past the buffer.
    while (room >= chunk) {
        const int16_t got = pc::read(fileptr_r, v, static_cast<uint32_t>(loaded), chunk);
        if (got <= 0) break;
        room -= got;
        loaded += got;
    }
    pc::close(fileptr_r);
    last_element = loaded - static_cast<int32_t>(never_played);

    // Header columns the record did not reach read as NUL bytes.
    const uint32_t buffer = static_cast<uint32_t>(mem_avail);
    for (uint32_t k = static_cast<uint32_t>(loaded); k < header_length && k < buffer; ++k) pc::pokeb(v, k, 0);
}
