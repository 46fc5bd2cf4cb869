// What the host of a run sees of it while it goes on, and how it stops it:
// news of how far the run got, given at a bounded rate, and a question,
// asked between steps, whether to stop.
//
//   RunWatch watch;
//   watch.on_progress = [](RunWatch::Phase phase, const RunWatch::Counts& c) { ... };
//   watch.Update(RunWatch::Phase::kUnpacking, counts);  // at most every 100 ms
//   watch.Finish(RunWatch::Phase::kUnpacking, counts);  // always
//   if (watch.Cancelled()) return stop;
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace corvix {

class RunWatch {
 public:
  enum class Phase : unsigned char { kClearing, kUnpacking, kUpgrading };
  struct Counts {
    std::uint64_t entries_done = 0;
    std::uint64_t entries_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
  };

  // Told how far the run got; may be empty.
  std::function<void(Phase, const Counts&)> on_progress;
  // The run stops when this points to true or stop returns true; either may
  // be missing.
  const std::atomic<bool>* cancel = nullptr;
  std::function<bool()> stop;

  // Whether anyone listens to Update: callers skip the counting otherwise.
  bool watched() const { return static_cast<bool>(on_progress); }
  // Whether the host has a way to stop the run: callers that never ask
  // need not stop to ask.
  bool can_cancel() const { return cancel != nullptr || static_cast<bool>(stop); }

  // Passes counts on unless news went out less than kInterval ago.
  void Update(Phase phase, const Counts& counts) {
    if (!on_progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (told_ && now - last_ < kInterval) return;
    told_ = true;
    last_ = now;
    on_progress(phase, counts);
  }

  // Passes on the counts a phase ended with.
  void Finish(Phase phase, const Counts& counts) {
    if (!on_progress) return;
    told_ = true;
    last_ = std::chrono::steady_clock::now();
    on_progress(phase, counts);
  }

  // Whether the host asks the run to stop; once it did, the answer stays.
  bool Cancelled() {
    if (!cancelled_) {
      cancelled_ =
          (cancel != nullptr && cancel->load(std::memory_order_relaxed)) || (stop && stop());
    }
    return cancelled_;
  }
  // Whether Cancelled has said yes.
  bool was_cancelled() const { return cancelled_; }

 private:
  static constexpr std::chrono::milliseconds kInterval{100};

  bool told_ = false;
  std::chrono::steady_clock::time_point last_{};
  bool cancelled_ = false;
};

}  // namespace corvix
