#include "utils/platform/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace corvix::platform {

namespace {

// Below this many jobs a thread costs more than it saves.
constexpr std::size_t kMinParallelJobs = 32;
// File-system work stops scaling well before this many threads.
constexpr unsigned kMaxThreads = 8;

// The cores this process may run on; at least one.
unsigned Cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

unsigned WorkThreads() { return std::min(Cores(), kMaxThreads); }

#if !defined(_WIN32)
namespace {

// The soft limit on resource, or the largest value for none.
std::uint64_t SoftLimit(int resource) {
  struct rlimit limit;
  if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<std::uint64_t>(limit.rlim_cur);
  }
  return UINT64_MAX;
}

}  // namespace

std::uint64_t OpenFileLimit() { return SoftLimit(RLIMIT_NOFILE); }
std::uint64_t AddressSpaceLimit() { return SoftLimit(RLIMIT_AS); }
#else
std::uint64_t OpenFileLimit() { return UINT64_MAX; }
std::uint64_t AddressSpaceLimit() { return UINT64_MAX; }
#endif

void ForEachInOrder(std::size_t n, const std::function<void(std::size_t)>& work,
                    const std::function<bool(std::size_t)>& report) {
  const unsigned cores = WorkThreads();
  if (n < kMinParallelJobs || cores < 2) {
    for (std::size_t i = 0; i < n; ++i) {
      work(i);
      if (!report(i)) return;
    }
    return;
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const auto done = std::make_unique<std::atomic<bool>[]>(n);
  // A job that threw (running out of memory, say) hands its exception to
  // the calling thread, which throws it again when that job's turn to be
  // reported comes, once every helper has stopped.
  const auto failed = std::make_unique<std::exception_ptr[]>(n);
  std::mutex mu;
  std::condition_variable finished;
  // Takes the next job and runs it; false when there is none left to take.
  auto run_one = [&]() -> bool {
    if (stop.load(std::memory_order_relaxed)) return false;
    const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= n) return false;
    try {
      work(i);
    } catch (...) {
      failed[i] = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
    }
    done[i].store(true, std::memory_order_release);
    // Taking the lock orders the store before a waiter's check, so the
    // wake-up cannot slip between its check and its wait.
    { const std::lock_guard lock(mu); }
    finished.notify_one();
    return true;
  };

  std::vector<std::thread> helpers;
  // Stops and joins the helpers however the reporting below ends.
  struct Joiner {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;
    ~Joiner() {
      stop.store(true, std::memory_order_relaxed);
      for (auto& t : threads) t.join();
    }
  } joiner{helpers, stop};
  helpers.reserve(cores - 1);
  for (unsigned t = 1; t < cores; ++t) {
    try {
      helpers.emplace_back([&run_one] {
        while (run_one()) {
        }
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had; the ones started do the work
    }
  }

  // The calling thread reports in order and, while the next result is still
  // being made, takes jobs of its own.
  for (std::size_t r = 0; r < n; ++r) {
    while (!done[r].load(std::memory_order_acquire)) {
      if (!run_one()) {
        std::unique_lock lock(mu);
        finished.wait(lock, [&] { return done[r].load(std::memory_order_acquire); });
      }
    }
    // Every job before r was taken before it, so all of them have been
    // reported, as when the jobs run one after the other.
    if (failed[r]) std::rethrow_exception(failed[r]);
    if (!report(r)) break;
  }
}

}  // namespace corvix::platform
