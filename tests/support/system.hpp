// System conditions the end-to-end tests set up: a small file system that
// fills up, a run stopped half-way, runs side by side, closed or broken
// standard streams, an unprivileged user, special files and a working
// directory deeper than the system's path limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace corvix::testing {

// Mounts an empty file system of about `bytes` at dir (an existing empty
// directory). Returns false where that is not possible (no privileges, not
// POSIX).
bool MountSmallFilesystem(const std::string& dir, std::size_t bytes);
void Unmount(const std::string& dir);
// Creates file with `bytes` of space set aside beyond its end, so appends to
// it go on when its file system is full.
bool ReserveSpace(const std::string& file, std::size_t bytes);

// A device on which every write fails for want of space ("/dev/full"), or
// empty where the system has none (Windows).
std::string FullDevice();

// Runs args in cwd and kills the process once `path` exists (or after
// `limit_ms`). Returns whether it was killed before it ended on its own.
bool RunAndKillWhenExists(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& path, int limit_ms);

// Sets (value not null) or clears an environment variable of this process;
// processes started afterwards inherit it.
void SetEnv(const std::string& name, const char* value);
// Makes depth nested directories named "d" below dir, however long their
// paths grow. Returns false on failure.
bool MakeDeepTree(const std::string& dir, int depth);

// How a child's standard output or error is set up.
enum class Stream {
  kCaptured,    // a file the test reads afterwards
  kClosed,      // POSIX: the descriptor is closed; Windows: a handle value open nowhere
  kBrokenPipe,  // a pipe whose reading end is already closed
};

// Limits set on a child process; 0 leaves a limit as it is.
struct RunLimits {
  std::size_t address_space = 0;  // bytes of virtual memory (RLIMIT_AS)
  long cpu_seconds = 0;           // processor time (RLIMIT_CPU)
  std::size_t file_size = 0;      // bytes any one file may grow to (RLIMIT_FSIZE)
};

// Whether a child can be given a limit on the size of the files it writes
// (RunLimits::file_size): POSIX.
bool CanLimitFileSize();

// A signal that ends a process, by name, as Child::Signal sends it.
struct EndingSignal {
  std::string name;  // "SIGINT"
  int number;
};
// SIGINT, SIGTERM, SIGHUP and SIGQUIT on POSIX; none on Windows, whose
// console control events reach a whole console rather than one child.
std::vector<EndingSignal> EndingSignals();

struct ChildSetup {
  Stream out = Stream::kCaptured;
  Stream err = Stream::kCaptured;
  // With out captured: an existing file (a device such as /dev/full) that
  // standard output goes to instead, unread by Wait.
  std::string out_file;
  // POSIX: run as the user nobody; the child ends with status 126 when it
  // cannot become that user.
  bool unprivileged = false;
  // POSIX: limits set in the child before it starts; it ends with status
  // 126 when one cannot be set. Windows sets none.
  RunLimits limits;
};

// How often starting a child is tried before the test is told it failed.
inline constexpr int kStartTries = 5;

// A child process started in cwd (which may be longer than the system's path
// limit) with standard input empty. A child still running when the object
// goes is killed.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& cwd, const ChildSetup& setup = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return handle_ != 0; }
  // Why the child did not start (started() false), after the tries a busy
  // system gets: the system's reason, or the setup this system cannot make.
  const std::string& start_error() const { return start_error_; }
  // Whether the child has started and not ended yet. Never waits, and
  // leaves an ended child for Wait to collect.
  bool Running() const;
  // What the child has written to a captured standard error so far.
  std::string ErrSoFar() const;
  // Sends the child one of EndingSignals(); false when it cannot be sent.
  bool Signal(int number);
  // Waits up to limit_ms (kForever: for as long as it takes) for the child
  // to end and collects what it wrote to the captured streams and, on POSIX,
  // its peak memory; nullopt, with the child killed, when it did not end.
  static constexpr int kForever = -1;
  std::optional<RunResult> Wait(int limit_ms);

 private:
  TempDir io_;
  std::intptr_t handle_ = 0;  // a process id, or a process handle on Windows
  std::string start_error_;
};

// Whether children can run as an unprivileged user here (POSIX, as root).
bool CanRunUnprivileged();
// Makes path belong to the user unprivileged children run as.
bool GiveToUnprivileged(const std::string& path);
// Sets the permission bits of path (POSIX); false where there are none.
bool SetMode(const std::string& path, unsigned mode);

// A named pipe (FIFO) or a listening-socket file at path; false where the
// system makes none.
bool MakeFifo(const std::string& path);
bool MakeSocket(const std::string& path);

// The short 8.3 name the file system gave the last element of path (an
// existing file or directory), or empty where it gave none or has none
// (POSIX).
std::string ShortName(const std::string& path);

// A chain of directories below root whose absolute path is longer than
// min_length characters, past the system's path limit. Its files are reached
// through an open directory, since a path that long names nothing. ok() is
// false where that cannot be made (Windows).
class DeepDir {
 public:
  DeepDir(const std::string& root, std::size_t min_length);
  ~DeepDir();
  DeepDir(const DeepDir&) = delete;
  DeepDir& operator=(const DeepDir&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // rel is a name or "dir/name"; missing directories are made.
  bool Write(const std::string& rel, const std::string& content);
  bool Mkdir(const std::string& rel);
  bool Symlink(const std::string& target, const std::string& rel);
  // The whole file, or nullopt when it does not exist.
  std::optional<std::string> Read(const std::string& rel) const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Runs args in cwd as RunCommand does, the child under the given limits.
// *peak_kib gets the child's peak resident memory in KiB. Returns false
// where this cannot be done (Windows, or the child did not start).
bool RunMeasured(const std::vector<std::string>& args, const std::string& cwd,
                 const RunLimits& limits, RunResult& result, long* peak_kib);

}  // namespace corvix::testing
