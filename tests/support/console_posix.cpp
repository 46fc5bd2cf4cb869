// POSIX has no consoles that belong to a process.
#include "tests/support/console.hpp"

namespace corvix::testing {

OwnConsoleRun RunInOwnConsole(const std::vector<std::string>& /*args*/, const std::string& /*cwd*/,
                              const std::string& /*log*/, int /*log_lines*/, int /*settle_ms*/,
                              const ConsoleSteps& /*steps*/) {
  OwnConsoleRun run;
  run.why = "no console of its own for a process on POSIX";
  return run;
}

std::string ExeManifest(const std::string& /*exe*/) { return {}; }

OwnConsoleRun RunRedirectedInOwnConsole(const std::vector<std::string>& args,
                                        const std::string& cwd) {
  return RunInOwnConsole(args, cwd, "", 0, 0);
}

}  // namespace corvix::testing
