// The emulated PC's memory on Linux: the voice buffer from the C heap, as
// much free as REZU_MEMORY says.
#include <stdio.h>
#include <stdlib.h>

#include "host_services.h"
#include "linux_host.h"
#include "memory_text.h"
#include "pc.h"

namespace linux_host {

uint32_t memory_setting() {
    static bool read = false;
    static uint32_t value = default_memory;
    if (read) return value;
    read = true;
    const char* s = getenv("REZU_MEMORY");
    if (!s) return value;
    if (!memory_from_text(s, value))
        fprintf(stderr, "rezu: REZU_MEMORY='%s' is not a number of bytes (0 to 4294967295); using %u\n", s,
                default_memory);
    return value;
}

}  // namespace linux_host

namespace pc {

uint32_t coreleft() { return linux_host::memory_setting(); }

far_ptr farmalloc(uint32_t size) {
    host_services::check_signals();
    if (size == 0 || size > coreleft()) return far_null;
    return static_cast<far_ptr>(calloc(size, 1));
}

}  // namespace pc
