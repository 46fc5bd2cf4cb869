// The cause behind a failure whose error value keeps a fixed text.
//
// A few steps return a fixed text ("RemoveAll path err", "copy user
// controller failed") and name what really went wrong (the path, the
// platform's reason) only in a log record. They also leave that cause here,
// so the entry can tell the user without reading the log back. The error
// values and records stay exactly as they are.
//
// There is one note for the process, as there is one run at a time: the
// pipeline clears it when a run starts and takes it when the run fails.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace corvix::cause {

namespace internal {
inline std::mutex mu;
inline std::string note;
}  // namespace internal

// Keeps text as the cause of the failure about to be returned; a later note
// replaces it.
inline void Note(std::string text) {
  std::lock_guard lock(internal::mu);
  internal::note = std::move(text);
}

// The last note, which is cleared; empty when there is none.
inline std::string Take() {
  std::lock_guard lock(internal::mu);
  return std::exchange(internal::note, std::string());
}

}  // namespace corvix::cause
