#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <thread>
#include <vector>

#include "utils/platform/parallel.hpp"

namespace corvix::platform {
namespace {

// Job counts on both sides of the point where helpers start.
constexpr std::size_t kCounts[] = {0, 1, 31, 32, 1000, 20000};

TEST(ParallelTest, EveryJobRunsOnceAndReportsComeInOrder) {
  for (const std::size_t n : kCounts) {
    std::vector<int> runs(n, 0);
    std::vector<std::size_t> reported;
    ForEachInOrder(
        n, [&](std::size_t i) { ++runs[i]; },
        [&](std::size_t i) {
          // A report only ever sees its own job finished.
          EXPECT_EQ(runs[i], 1) << i;
          reported.push_back(i);
          return true;
        });
    EXPECT_EQ(runs, std::vector<int>(n, 1)) << n;
    ASSERT_EQ(reported.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(reported[i], i);
  }
}

TEST(ParallelTest, ReportsRunOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> other_thread_reported{false};
  ForEachInOrder(
      5000, [](std::size_t) {},
      [&](std::size_t) {
        if (std::this_thread::get_id() != caller) other_thread_reported = true;
        return true;
      });
  EXPECT_FALSE(other_thread_reported);
}

TEST(ParallelTest, StoppingEndsTheReports) {
  for (const std::size_t n : kCounts) {
    if (n < 2) continue;
    const std::size_t stop_at = n / 2;
    std::atomic<std::size_t> ran{0};
    std::vector<std::size_t> reported;
    ForEachInOrder(
        n, [&](std::size_t) { ran.fetch_add(1); },
        [&](std::size_t i) {
          reported.push_back(i);
          return i != stop_at;
        });
    ASSERT_EQ(reported.size(), stop_at + 1) << n;
    EXPECT_EQ(reported.back(), stop_at);
    EXPECT_GE(ran.load(), stop_at + 1);
  }
}

// A job that throws (a failed allocation in a file copy, say) must not end
// the process from a helper thread: the caller gets the exception once the
// jobs before it are reported, as when the jobs run one after the other.
TEST(ParallelTest, AThrowingJobReachesTheCallerInItsTurn) {
  for (const std::size_t n : kCounts) {
    if (n < 2) continue;
    const std::size_t throw_at = n / 2;
    std::vector<std::size_t> reported;
    bool caught = false;
    try {
      ForEachInOrder(
          n,
          [&](std::size_t i) {
            if (i == throw_at) throw std::bad_alloc();
          },
          [&](std::size_t i) {
            reported.push_back(i);
            return true;
          });
    } catch (const std::bad_alloc&) {
      caught = true;
    }
    EXPECT_TRUE(caught) << n;
    ASSERT_EQ(reported.size(), throw_at) << n;
    for (std::size_t i = 0; i < throw_at; ++i) ASSERT_EQ(reported[i], i);
  }
}

// So does a report that throws; the helpers are stopped and joined first.
TEST(ParallelTest, AThrowingReportStopsTheJobs) {
  bool caught = false;
  try {
    ForEachInOrder(
        20000, [](std::size_t) {},
        [](std::size_t i) -> bool {
          if (i == 100) throw std::bad_alloc();
          return true;
        });
  } catch (const std::bad_alloc&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
}

}  // namespace
}  // namespace corvix::platform
