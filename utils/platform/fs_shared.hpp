// What fs_posix.cpp and fs_windows.cpp give fs_common.cpp, and what they
// share: the one place each system's answer differs is a function here.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "utils/base/err.hpp"

namespace corvix::platform::shared {

// A listing in byte order of the names, as every listing is returned.
template <class Entry>
void SortByName(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

// The system's error for op on path where a directory is needed and a file
// stands (ENOTDIR, ERROR_DIRECTORY).
Err NotADirectory(std::string_view op, std::string_view path);

// The canonical form of an absolute path whose file exists: found is false
// when nothing is there, and err is set for any other failure.
struct Resolved {
  bool found = false;
  std::string path;
  Err err;
};
Resolved ResolveExisting(const std::string& path);

}  // namespace corvix::platform::shared
