// Process set-up on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "utils/platform/process.hpp"

namespace corvix::platform {

namespace {

// Set once the process ignores the signal for good (the command does).
std::atomic<bool> g_pipe_ignored{false};
std::atomic<bool> g_size_limit_ignored{false};

// Bit fd is set for each standard stream found closed.
std::atomic<unsigned> closed_streams{0};

}  // namespace

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed_streams.fetch_or(1u << fd);
    // open gives the lowest free descriptor: the closed one, since the ones
    // below it are open by now.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got < 0) got = ::open("/", O_RDONLY | O_DIRECTORY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

bool StandardStreamWasClosed(int fd) {
  return fd >= 0 && fd <= 2 && (closed_streams.load() & (1u << fd)) != 0;
}

void IgnoreBrokenPipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGPIPE, &sa, nullptr) == 0) g_pipe_ignored.store(true);
}

void IgnoreFileSizeLimit() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGXFSZ, &sa, nullptr) == 0) g_size_limit_ignored.store(true);
}

bool WriteSignalsIgnored() { return g_pipe_ignored.load() && g_size_limit_ignored.load(); }

void KeepFreedMemory() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

}  // namespace corvix::platform
