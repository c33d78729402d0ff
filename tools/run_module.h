// Where the tool finds the run module when none is named.
#pragma once

#include <stddef.h>

#include <string>

namespace tool {

// REZU.EXE beside the tool (a build tree), else in the private program folder
// of the prefix the tool is installed in. Both are taken from the tool's own
// real location, so a moved prefix still works. Throws, naming both places
// and --run-module, when neither exists.
std::string default_run_module();

// The most bytes of a record the Linux run module loads: whole chunks of
// 30000 in its buffer, REZU_MEMORY (read as it reads it) less 2000; 0 when
// it would fail to get its memory.
size_t run_module_load();

}  // namespace tool
