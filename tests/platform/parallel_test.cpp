#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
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

}  // namespace
}  // namespace corvix::platform
