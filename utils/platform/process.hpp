// Setting up the process before it opens anything: the standard streams and
// the signal a write to a closed pipe raises.
//
//   platform::PrepareStandardStreams();   // first, before any file is opened
//   platform::IgnoreBrokenPipe();
#pragma once

namespace corvix::platform {

// POSIX: opens each of descriptors 0, 1 and 2 that is closed on the null
// device (or, where that cannot be opened, on the root directory, which takes
// no writes), so a file opened later never takes the place of a standard
// stream and the report never lands in it. Windows: a standard handle that
// names no open object is set to none, so writes to that stream are skipped
// instead of reaching a file that later gets the same handle value.
void PrepareStandardStreams();

// POSIX: a write to a pipe whose reader has gone fails with EPIPE instead of
// ending the process with SIGPIPE. Windows has no such signal: nothing to do.
void IgnoreBrokenPipe();

}  // namespace corvix::platform
