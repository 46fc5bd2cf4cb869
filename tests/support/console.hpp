// Starting the command in a console of its own, the way Explorer starts a
// program when a file is dropped onto it, and pressing a key in that console.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvix::testing {

struct OwnConsoleRun {
  // False where programs get no console of their own (POSIX), or when this
  // test's own output is a console it would have to leave to read another
  // one; `why` says which.
  bool supported = false;
  std::string why;
  // The process was still running `settle_ms` after its last log record
  // appeared: it waited.
  bool waited = false;
  // The console's text once the run had logged its outcome.
  std::string screen;
  // With an answer: the console's text when it was typed.
  std::string question_screen;
  // The process ended after the key press (or on its own).
  bool ended = false;
  int exit_code = -1;
};

// What RunInOwnConsole does besides pressing a key at the end.
struct ConsoleSteps {
  // Typed once `question` shows on the screen (looked for from settle_ms
  // after the start on), before the run is followed any further; the screen
  // is read just before.
  std::wstring answer;
  std::string question = "[y/N]";
  // Called while the run waits for its closing key.
  std::function<void()> while_waiting;
  // Whether to press the closing key at all; without it the run is left to
  // end by itself.
  bool press_key = true;
  // Start the run on a window station of its own that nobody sees, as a
  // service or a task that runs whether or not a user is logged on. The run
  // is not supported where a console there would get no window.
  bool unseen_station = false;
};

// Runs args in cwd in a new console of its own. Once `log` (a file the run
// appends to last) holds `log_lines` lines, waits settle_ms, notes whether
// the process still runs, reads the console's text, presses a key in it and
// waits (up to three minutes) for the process to end.
OwnConsoleRun RunInOwnConsole(const std::vector<std::string>& args, const std::string& cwd,
                              const std::string& log, int log_lines, int settle_ms,
                              const ConsoleSteps& steps = {});

// The application manifest built into the executable at exe, or empty where
// it has none (and on POSIX).
std::string ExeManifest(const std::string& exe);

// Runs args in cwd in a new console of its own with standard input from the
// null device and standard output and error into files, pressing no key, and
// waits up to a minute for it to end (ended, exit_code).
OwnConsoleRun RunRedirectedInOwnConsole(const std::vector<std::string>& args,
                                        const std::string& cwd);

}  // namespace corvix::testing
