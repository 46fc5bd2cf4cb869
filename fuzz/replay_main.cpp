// Replays saved inputs through a fuzz target: calls the target's
// LLVMFuzzerTestOneInput once for every file of each folder named on the
// command line, in name order. Linked in place of libFuzzer, it turns a fuzz
// target into an ordinary test, so the inputs fuzzing once found interesting
// are rechecked by every test run. The target reports a fault as libFuzzer
// would see it (abort, trap, sanitizer report); a missing or empty folder
// fails too, so a replay of nothing never passes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/platform/fs.hpp"
#include "utils/platform/path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace corvix;

int Fail(const std::string& what) {
  (void)platform::WriteStderr("replay: " + what + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::CommandLine(argc, argv);
  if (args.size() < 2) return Fail("usage: " + args[0] + " FOLDER...");
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& dir = args[i];
    auto [entries, err] = platform::ReadDir(dir);
    if (!err.ok()) return Fail(err.Text());
    std::size_t replayed = 0;
    for (const auto& e : entries) {
      if (e.is_dir) continue;
      const std::string path = platform::Join({dir, e.name});
      auto [file, open_err] = platform::Open(path, platform::OpenFlags::kRead);
      if (!open_err.ok()) return Fail(open_err.Text());
      auto [bytes, read_err] = platform::ReadAll(file);
      if (!read_err.ok()) return Fail(read_err.Text());
      // The target may keep no pointer into the input; an exact-size copy
      // lets the sanitizers see any read past its end.
      const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
      (void)LLVMFuzzerTestOneInput(input.data(), input.size());
      ++replayed;
    }
    if (replayed == 0) return Fail("no inputs in " + dir);
    (void)platform::WriteStdout("replayed " + std::to_string(replayed) + " inputs from " + dir +
                                "\n");
  }
  return 0;
}
