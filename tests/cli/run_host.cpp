// A program that hosts the library the way a service would: it runs one
// package with corvix::Run and says on standard error how the run ended.
// The tests start it with its standard output closed or a pipe nobody reads,
// and with the broken-pipe signal left at its default, which ends a process.
//
//   run_host PACKAGE WORKDIR
#include <csignal>
#include <string>

#include "corvix/corvix.hpp"
#include "utils/platform/fs.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    (void)corvix::platform::WriteStderr("usage: run_host PACKAGE WORKDIR\n");
    return 2;
  }
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_DFL);
#endif
  const corvix::RunOutcome o = corvix::Run(argv[1], {.workdir = argv[2], .report_to_stdout = true});
  std::string line = "status=" + std::to_string(static_cast<int>(o.status)) +
                     " printed=" + (o.printed ? "1" : "0") + " master=" + o.master + "\n";
  (void)corvix::platform::WriteStderr(line);
  return 0;
}
