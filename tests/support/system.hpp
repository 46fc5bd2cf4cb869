// System conditions the end-to-end tests set up: a small file system that
// fills up, and a run stopped half-way.
#pragma once

#include <cstddef>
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

// Runs args in cwd and kills the process once `path` exists (or after
// `limit_ms`). Returns whether it was killed before it ended on its own.
bool RunAndKillWhenExists(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& path, int limit_ms);

// Limits set on a child process; 0 leaves a limit as it is.
struct RunLimits {
  std::size_t address_space = 0;  // bytes of virtual memory (RLIMIT_AS)
  long cpu_seconds = 0;           // processor time (RLIMIT_CPU)
};

// Runs args in cwd as RunCommand does, the child under the given limits.
// *peak_kib gets the child's peak resident memory in KiB. Returns false
// where this cannot be done (Windows).
bool RunMeasured(const std::vector<std::string>& args, const std::string& cwd,
                 const RunLimits& limits, RunResult& result, long* peak_kib);

}  // namespace corvix::testing
