// Starting a child process on Windows, for the test support: the one call of
// CreateProcessW, and the platform layer's UTF-16 conversion for the rest of
// the test support.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "utils/platform/wide_windows.hpp"

namespace corvix::testing {

using platform::wide::Widen;

// Starts args[0] with the arguments args in the directory cwd. startup
// carries the window flags and, with STARTF_USESTDHANDLES, the standard
// handles, which the child inherits when inherit_handles. creation_flags go
// to CreateProcessW as they are. Returns false when the process did not
// start (GetLastError says why); otherwise process holds its process and
// thread handles, which the caller closes.
bool Launch(const std::vector<std::string>& args, const std::string& cwd, STARTUPINFOW& startup,
            bool inherit_handles, DWORD creation_flags, PROCESS_INFORMATION& process);

}  // namespace corvix::testing
