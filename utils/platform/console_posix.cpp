// A POSIX terminal outlives the process that writes to it: nothing to keep open.
#include "utils/platform/console.hpp"

namespace corvix::platform {

void WaitForKeyIfOwnConsole() {}

}  // namespace corvix::platform
