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

// A device on which every write fails for want of space ("/dev/full"), or
// empty where the system has none (Windows).
std::string FullDevice();

// Runs args in cwd and kills the process once `path` exists (or after
// `limit_ms`). Returns whether it was killed before it ended on its own.
bool RunAndKillWhenExists(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& path, int limit_ms);

// Makes a FIFO at path. Returns false where there are none (Windows).
bool MakeFifo(const std::string& path);
// Sets (value not null) or clears an environment variable of this process;
// processes started afterwards inherit it.
void SetEnv(const std::string& name, const char* value);
// Makes depth nested directories named "d" below dir, however long their
// paths grow. Returns false on failure.
bool MakeDeepTree(const std::string& dir, int depth);

}  // namespace corvix::testing
