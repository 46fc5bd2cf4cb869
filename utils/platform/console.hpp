// The console window a run may leave behind.
//
// Started from Explorer (a package dropped onto corvix.exe, or a double
// click), Windows gives the process a console of its own and closes it the
// moment the process ends, taking the report with it. Started from a shell,
// the console belongs to the shell as well and stays open.
#pragma once

#include <string_view>

namespace corvix::platform {

// How long a question or the closing pause waits for a key before it goes
// on by itself.
inline constexpr int kConsoleWaitSeconds = 60;

// Whether a person may be sitting before a console window that this process
// alone owns: standard input, output and error are all this console, no
// other process is attached to it, it has a window, and the session is an
// interactive one. False in every other case: redirected streams, a console
// shared with a shell, a console without a window, a service or other
// non-interactive session, no console at all, and always on POSIX.
bool InOwnConsole();

// Waits for a key press, after saying so on the console, when InOwnConsole();
// goes on by itself after kConsoleWaitSeconds. Returns at once in every other
// case. Writes nothing to standard output.
void WaitForKeyIfOwnConsole();

// Writes question to the console and waits up to kConsoleWaitSeconds for a
// key: true for "y" or "Y", false for any other key and when none came. For
// a process that InOwnConsole() found in a console of its own; false at once
// on POSIX.
bool AskOnConsole(std::string_view question);

// Whether standard error is a terminal (a console on Windows) that a person
// may read: false when it is redirected to a file or a pipe, or closed.
bool StderrIsTerminal();

}  // namespace corvix::platform
