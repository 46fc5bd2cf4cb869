// The process's own limits and a few file helpers on POSIX systems, for the
// tests. Children are started by Child (system_posix.cpp).
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/test_support.hpp"

namespace corvix::testing {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

long SetOpenFileLimit(long limit) {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  const long before = static_cast<long>(rl.rlim_cur);
  rl.rlim_cur = static_cast<rlim_t>(limit);
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  return before;
}

bool MakeSymlink(const std::string& target, const std::string& link, bool /*target_is_dir*/) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

std::string HostPath(const std::string& path) { return path; }

bool RunHostShell(const std::string& command) {
  return RunCommand({"/bin/sh", "-c", command}, ".").exit_code == 0;
}

std::vector<std::string> LinkRefusalReasons() {
  return {std::strerror(ELOOP), std::strerror(ENOTDIR)};
}

bool MakeReadOnly(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return ::chmod(path.c_str(), st.st_mode & 07555) == 0;
}

}  // namespace corvix::testing
