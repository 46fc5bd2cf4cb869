// Temporary directories that go with the process when a signal ends it.
//
// A check unpacks the package into a temporary directory of its own and
// removes it when it ends. A signal that ends the process on the way
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on Windows Ctrl-C, Ctrl-Break and the
// console window being closed) would leave that directory behind, with the
// whole unpacked package in it. The command asks, once, at its start, that
// such directories be removed first; the run lists each one for as long as
// it exists. A program that does not ask keeps its own handling of these
// signals, untouched, and the list does nothing.
//
//   platform::RemoveListedOnInterrupt();   // the command, before any thread starts
//   auto [dir, err] = platform::MakeListedTempDir();
//   ...
//   (void)platform::RemoveAll(dir);
//   platform::Unlist(dir);
//   platform::HoldForInterrupt();          // the command, before it reports
#pragma once

#include <string>

#include "utils/platform/fs.hpp"

namespace corvix::platform {

// From now on, a signal of those above that ends the process first removes
// every listed directory, then ends the process as the signal would have
// (the same status a parent sees). POSIX: blocks these signals in the
// calling thread, which threads started later inherit, and waits for them
// on a thread of its own; a signal that the process was started with
// ignored (nohup) stays ignored. Windows: a console control handler. Call
// at most once, from the program's main thread before it starts others.
void RemoveListedOnInterrupt();

// Makes a temporary directory as MakeTempDir does and lists it, in one step
// that an interrupt cannot split. Returns the directory's path, or the
// failure to make it.
Result<std::string> MakeListedTempDir();

// Takes dir off the list, once the run has removed it or no longer needs it
// removed. While an interrupt is being handled, waits for the process to
// end.
void Unlist(const std::string& dir);

// Returns at once, unless an interrupt is being handled: then waits for the
// process to end by it, so that a run whose directory went from under it
// neither says so nor ends with a status of its own.
void HoldForInterrupt();

}  // namespace corvix::platform
