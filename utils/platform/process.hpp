// Setting up the process before it opens anything: the standard streams and
// the signals a write to a closed pipe or past the file-size limit raises.
//
//   platform::PrepareStandardStreams();   // first, before any file is opened
//   platform::IgnoreBrokenPipe();
//   platform::IgnoreFileSizeLimit();
//   platform::KeepFreedMemory();
#pragma once

namespace corvix::platform {

// POSIX: opens each of descriptors 0, 1 and 2 that is closed on the null
// device (or, where that cannot be opened, on the root directory, which takes
// no writes), so a file opened later never takes the place of a standard
// stream and the report never lands in it. Windows: a standard handle that
// names no open object is set to none, so writes to that stream are skipped
// instead of reaching a file that later gets the same handle value.
// Either way a write to standard output or error that was closed then
// fails (WriteStdout, WriteStderr) rather than vanishing unnoticed.
void PrepareStandardStreams();

// Whether PrepareStandardStreams found the standard stream fd (1 for
// output, 2 for error) closed (POSIX; always false on Windows, where such a
// handle is set to none).
bool StandardStreamWasClosed(int fd);

// POSIX: a write to a pipe whose reader has gone fails with EPIPE instead of
// ending the process with SIGPIPE. Windows has no such signal: nothing to do.
void IgnoreBrokenPipe();

// POSIX: a write past the file-size limit (ulimit -f) fails with EFBIG
// instead of ending the process with SIGXFSZ, so the run can say what it
// could not write. Windows has no such signal: nothing to do.
void IgnoreFileSizeLimit();

// Whether both IgnoreBrokenPipe and IgnoreFileSizeLimit have run in this
// process: its writes then fail with EPIPE or EFBIG without raising a
// signal, and need not hold the signals off around each write. Always true
// on Windows.
bool WriteSignalsIgnored();

// For a process that runs one job and ends: memory the program frees is kept
// for its next allocations instead of going back to the system. Large buffers
// (a file's text, the text written for it, a long record) are taken and
// freed one after another; given back each time, every one of them has to be
// faulted in again page by page, which on some machines costs more than the
// work done in them. The peak stays that of the largest buffers alive at one
// time. glibc: large blocks come from the heap, which is never trimmed;
// elsewhere nothing changes.
void KeepFreedMemory();

}  // namespace corvix::platform
