// The list of directories an interrupt removes, shared by the platform
// files of interrupt.hpp.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace corvix::platform::interrupt {

struct Listed {
  std::mutex mu;
  std::vector<std::string> dirs;
  bool interrupted = false;  // set once the removal has begun
};

Listed& TheList();

// Takes the list's lock, marks the process as interrupted and removes every
// listed directory. A run that goes on meanwhile may still add to one while
// it is removed, so each is tried a few times; once a directory itself is
// gone, nothing more can be made in it. Returns the lock, which the caller
// holds until the process ends: the run, whose files went from under it,
// then waits in Unlist or HoldForInterrupt instead of ending first with a
// status and a message of its own.
std::unique_lock<std::mutex> RemoveAllListed();

}  // namespace corvix::platform::interrupt
