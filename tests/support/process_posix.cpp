// Running a child process on POSIX systems, for the end-to-end tests.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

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

RunResult RunCommand(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& stdout_path) {
  RunResult result;
  TempDir io;
  const std::string out_path = io.Sub("stdout");
  const std::string err_path = io.Sub("stderr");
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = stdout_path.empty()
                        ? ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                        : ::open(stdout_path.c_str(), O_WRONLY);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadText(out_path);
  result.err = ReadText(err_path);
  return result;
}

}  // namespace corvix::testing

#include <sys/stat.h>

namespace corvix::testing {

bool MakeSymlink(const std::string& target, const std::string& link, bool /*target_is_dir*/) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeReadOnly(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return ::chmod(path.c_str(), st.st_mode & 07555) == 0;
}

}  // namespace corvix::testing
