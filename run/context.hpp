// What one run of the pipeline works with, handed down to every step that
// needs it: the directory it works in, its log, where its report goes, what
// its host sees of it, and the cause of a failure for the user. Nothing of it is shared with
// another run, so runs in different directories can go on side by side in one process.
//
//   RunContext ctx(std::move(root));
//   ctx.info.Printf("setDeviceData tmpPath:%s", tmp);
//   auto [file, err] = ctx.root.OpenFile("tmp/x", platform::OpenFlags::kRead);
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "run/log/logger.hpp"
#include "run/watch.hpp"
#include "utils/base/err.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/root.hpp"

namespace corvix {

class RunContext {
 public:
  explicit RunContext(platform::Root dir) : root(std::move(dir)) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // The working directory; every file of the run is reached through it.
  platform::Root root;
  // The run's log and its two loggers.
  log::Sink log;
  log::Logger info{"INFO ", log};
  log::Logger error{"ERROR ", log};
  // Where the report goes: standard output unless told otherwise.
  Err (*report)(std::string_view text) = &platform::WriteStdout;
  // News of the run's progress for its host, and the host's way to stop it.
  RunWatch watch;
  // Copy every version's controller tree instead of moving it where that
  // ends the same (tests compare the two).
  bool force_copy = false;
  // Unpack on this thread alone (tests compare it with unpacking on
  // several).
  bool unpack_on_one_thread = false;

  // The cause behind a failure whose error value keeps a fixed text ("copy
  // user controller failed"): the step keeps the path and the platform's
  // reason here, and the run tells the user. A later note replaces it.
  void Note(std::string text) {
    std::lock_guard lock(mu_);
    note_ = std::move(text);
  }
  // The last note, which is cleared; empty when there is none.
  std::string TakeNote() {
    std::lock_guard lock(mu_);
    return std::exchange(note_, std::string());
  }

 private:
  std::mutex mu_;
  std::string note_;
};

}  // namespace corvix
