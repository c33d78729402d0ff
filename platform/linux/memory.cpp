// The emulated PC's memory on Linux: the voice buffer from the C heap, as
// much free as REZU_MEMORY says.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_services.h"
#include "linux_host.h"
#include "memory_text.h"
#include "pc.h"
#include "quote_name.h"

namespace linux_host {

uint32_t memory_setting() {
    static bool read = false;
    static uint32_t value = default_memory;
    if (read) return value;
    read = true;
    const char* s = getenv("REZU_MEMORY");
    if (!s) return value;
    if (!memory_from_text(s, value)) {
        // Shown whole up to a length no number reaches.
        char shown[quoted_room(64)];
        quote_name(s, strlen(s), shown, sizeof shown);
        fprintf(stderr, "rezu: REZU_MEMORY=%s is not a number of bytes (0 to 4294967295); using %u\n", shown,
                default_memory);
    }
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
