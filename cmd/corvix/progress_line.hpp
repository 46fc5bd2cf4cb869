// The line that shows a person at a terminal how far a long run got:
//
//   corvix: unpacking  1234/20000 entries  512.0/1600.0 MiB  32%
//
// written to standard error once the run has lasted a while, rewritten in
// place with a carriage return, and wiped (spaces over it, the cursor back
// at the start of the line) before anything else is written: the report on
// standard output, which the terminal may show on the same screen, or the
// line that says how the run ended. Only for a standard error that is a
// terminal; nothing is ever written to standard output.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "corvix/corvix.hpp"

namespace corvix::cmd {

class ProgressLine {
 public:
  // Shows nothing until the run has lasted `delay` from now.
  explicit ProgressLine(std::chrono::milliseconds delay);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { Clear(); }

  // Shows p, once the delay is over. The upgrade is the last phase before
  // the report: the line is wiped then and shows nothing more.
  void Show(const Progress& p);
  // Wipes the line, if one is shown.
  void Clear();

  // The text shown for p, for the tests.
  static std::string Text(const Progress& p);

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::milliseconds delay_;
  std::size_t shown_ = 0;  // the length of the line on the screen
  bool done_ = false;      // the report may come: nothing more is shown
};

}  // namespace corvix::cmd
