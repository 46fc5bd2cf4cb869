// The console window a run may leave behind.
//
// Started from Explorer (a package dropped onto corvix.exe, or a double
// click), Windows gives the process a console of its own and closes it the
// moment the process ends, taking the report with it. Started from a shell,
// the console belongs to the shell as well and stays open.
#pragma once

namespace corvix::platform {

// Waits for a key press, after saying so on the console, when standard input,
// output and error are all this console, no other process is attached to it
// and it has a window. Returns at once in every other case: redirected
// streams, a console shared with a shell, a console without a window, no
// console at all, and always on POSIX. Writes nothing to standard output.
void WaitForKeyIfOwnConsole();

}  // namespace corvix::platform
