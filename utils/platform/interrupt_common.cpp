#include <algorithm>

#include "utils/platform/fs.hpp"
#include "utils/platform/interrupt.hpp"
#include "utils/platform/interrupt_common.hpp"

namespace corvix::platform {

namespace interrupt {

Listed& TheList() {
  // Never destroyed: the thread or handler that removes the directories may
  // run while the process is ending.
  static Listed* const list = new Listed;
  return *list;
}

std::unique_lock<std::mutex> RemoveAllListed() {
  Listed& list = TheList();
  std::unique_lock lock(list.mu);
  list.interrupted = true;
  constexpr int kTries = 20;
  for (const std::string& dir : list.dirs) {
    for (int i = 0; i < kTries; ++i) {
      if (RemoveAll(dir).ok() && !Lstat(dir).ok()) break;
    }
  }
  list.dirs.clear();
  return lock;
}

}  // namespace interrupt

Result<std::string> MakeListedTempDir() {
  interrupt::Listed& list = interrupt::TheList();
  std::lock_guard lock(list.mu);
  if (list.interrupted) return {{}, Err::Text("the process is being interrupted")};
  auto made = MakeTempDir();
  if (made.ok()) list.dirs.push_back(made.value);
  return made;
}

void HoldForInterrupt() {
  interrupt::Listed& list = interrupt::TheList();
  std::lock_guard lock(list.mu);
}

void Unlist(const std::string& dir) {
  interrupt::Listed& list = interrupt::TheList();
  std::lock_guard lock(list.mu);
  const auto it = std::find(list.dirs.begin(), list.dirs.end(), dir);
  if (it != list.dirs.end()) list.dirs.erase(it);
}

}  // namespace corvix::platform
