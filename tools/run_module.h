// Where the tool finds the run module when none is named.
#pragma once

#include <string>

namespace tool {

// REZU.EXE beside the tool (a build tree), else in the private program folder
// of the prefix the tool is installed in. Both are taken from the tool's own
// real location, so a moved prefix still works. Throws, naming both places
// and --run-module, when neither exists.
std::string default_run_module();

}  // namespace tool
