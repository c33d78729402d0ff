// The one platform service the C library probe uses, on the host.
#include <stdio.h>

#include "pc.h"

namespace pc {
void printf(const char* text) { fputs(text, stdout); }
}  // namespace pc
