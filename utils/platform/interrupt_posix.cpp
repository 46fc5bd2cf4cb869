// Interrupts on POSIX: the signals are taken by a thread of their own with
// sigwait, so the removal runs as ordinary code rather than in a signal
// handler, where almost nothing may be called.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "utils/platform/interrupt.hpp"
#include "utils/platform/interrupt_common.hpp"

namespace corvix::platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

[[noreturn]] void Watch(sigset_t set) {
  int sig = 0;
  while (::sigwait(&set, &sig) != 0) {
  }
  const auto held = interrupt::RemoveAllListed();
  // The signal's own default action, on this thread: the process ends as
  // it would have without the watch (a core for SIGQUIT where that is on).
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_kill(::pthread_self(), sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  // Not reached; should the signal not end the process, the status says it.
  ::_exit(128 + sig);
}

}  // namespace

void RemoveListedOnInterrupt() {
  sigset_t set;
  sigemptyset(&set);
  bool any = false;
  for (const int sig : kSignals) {
    struct sigaction former {};
    if (::sigaction(sig, nullptr, &former) != 0 || former.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
    any = true;
  }
  if (!any || ::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  try {
    std::thread(Watch, set).detach();
  } catch (...) {
    // No thread: the signals act as before.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace corvix::platform
