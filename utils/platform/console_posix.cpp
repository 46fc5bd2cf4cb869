// A POSIX terminal outlives the process that writes to it: nothing to keep
// open, and nobody to ask.
#include "utils/platform/console.hpp"

namespace corvix::platform {

bool InOwnConsole() { return false; }

void WaitForKeyIfOwnConsole() {}

bool AskOnConsole(std::string_view /*question*/) { return false; }

}  // namespace corvix::platform
