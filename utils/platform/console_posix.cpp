// A POSIX terminal outlives the process that writes to it: nothing to keep
// open, and nobody to ask.
#include "utils/platform/console.hpp"

#include <unistd.h>

namespace corvix::platform {

bool InOwnConsole() { return false; }

void WaitForKeyIfOwnConsole() {}

bool AskOnConsole(std::string_view /*question*/) { return false; }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace corvix::platform
