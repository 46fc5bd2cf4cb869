// corvix: reads one device backup package and reports its master and backup
// devices. The work happens in the library (corvix/corvix.hpp); this entry
// reads the options, runs the job and turns the outcome into one line on
// standard error and an exit status.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvix/corvix.hpp"
#include "corvix/version.hpp"
#include "progress_line.hpp"
#include "run/log/logger.hpp"
#include "utils/platform/console.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/interrupt.hpp"
#include "utils/platform/process.hpp"
#include "utils/platform/root.hpp"

namespace {

using namespace corvix;

constexpr std::string_view kUsage = "usage: corvix PACKAGE    (corvix --help for more)\n";

constexpr std::string_view kHelp =
    "usage: corvix PACKAGE\n"
    "       corvix [-C DIR] [--check] [--strict] [--] PACKAGE\n"
    "\n"
    "Unpacks the device backup package PACKAGE (a ZIP archive or a legacy project\n"
    "document) into ./tmp, upgrades its controller configuration to V1.4 and prints\n"
    "the MAC addresses of the master and backup devices as a JSON object:\n"
    "\n"
    "    {\n"
    "        \"backup\": \"AA:BB:CC:00:00:02\",\n"
    "        \"master\": \"AA:BB:CC:00:00:01\"\n"
    "    }\n"
    "\n"
    "Standard output carries only that report, after the line \"open log file\n"
    "failed, err: ...\" when the log cannot be opened. Every step is recorded in\n"
    "./backupfile.log, which each run extends. WARNING: each run first deletes\n"
    "./tmp in the current directory and everything in it, then refills it.\n"
    "\n"
    "Options come before PACKAGE; arguments after it are ignored (an option\n"
    "among them is named on standard error). A first argument that names an\n"
    "existing file is always taken as PACKAGE.\n"
    "\n"
    "  -C DIR, --workdir DIR, --workdir=DIR\n"
    "                         run in DIR as if started there (DIR/tmp,\n"
    "                         DIR/backupfile.log); a relative PACKAGE is still\n"
    "                         taken from the current directory\n"
    "  --check                unpack and upgrade in a private temporary directory,\n"
    "                         print the report and remove that directory: ./tmp\n"
    "                         and ./backupfile.log are left untouched\n"
    "  --strict               exit with 1 when the run printed no report\n"
    "  --                     end of options: the next argument is PACKAGE\n"
    "  -h, -?, /?, --help     show this text\n"
    "  --version              show the version\n"
    "\n"
    "Exit status:\n"
    "  0  the report was printed; without --strict or --check also every other\n"
    "     run given a package (a run without a report says why on standard\n"
    "     error and in the log)\n"
    "  1  with --strict or --check: the run ended without a report\n"
    "  2  usage error: no package, an unknown option, or a -C DIR that is empty\n"
    "     or no directory; or, in a console window of its own, the answer to\n"
    "     \"Delete ...\\tmp and everything in it?\" was not y; nothing is removed\n";

struct Command {
  enum class Action : unsigned char { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::string package;
  RunOptions options;
  bool strict = false;
  std::string problem;  // what is wrong with the command line (kUsageError)
  // Options given after PACKAGE: ignored like every argument there, but told.
  std::vector<std::string> late_options;
};

Command UsageError(std::string problem) {
  Command c;
  c.action = Command::Action::kUsageError;
  c.problem = std::move(problem);
  return c;
}

bool NamesAFile(const std::string& path) { return platform::Lstat(path).ok(); }

// The option an argument would be before PACKAGE, as the line about it names
// it: "--workdir=" without its directory, which may be any text; empty for an
// argument that is no option of ours.
std::string OptionNamed(const std::string& a) {
  for (const char* option :
       {"--check", "--strict", "-C", "--workdir", "--help", "-h", "-?", "/?", "--version", "--"}) {
    if (a == option) return a;
  }
  if (a.starts_with("--workdir=")) return "--workdir=";
  return {};
}

// c with the package args[at] and the options among the arguments after it.
Command WithPackage(Command c, const std::vector<std::string>& args, std::size_t at) {
  c.package = args[at];
  for (std::size_t i = at + 1; i < args.size(); ++i) {
    if (std::string option = OptionNamed(args[i]); !option.empty()) {
      c.late_options.push_back(std::move(option));
    }
  }
  return c;
}

// An empty DIR (an unset variable in a script) would run in the current
// directory and clear its tmp.
Command EmptyWorkdir(const std::string& option) {
  return UsageError(option + " needs a directory, not an empty name");
}

Command Parse(const std::vector<std::string>& args) {
  Command c;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (NamesAFile(a)) return WithPackage(std::move(c), args, i);
    if (a == "--") {
      if (i + 1 == args.size()) return UsageError("no backup package given after --");
      return WithPackage(std::move(c), args, i + 1);
    }
    if (a == "--help" || a == "-h" || a == "-?" || a == "/?") {
      c.action = Command::Action::kHelp;
      return c;
    }
    if (a == "--version") {
      c.action = Command::Action::kVersion;
      return c;
    }
    if (a == "--check") {
      c.options.check = true;
    } else if (a == "--strict") {
      c.strict = true;
    } else if (a == "-C" || a == "--workdir") {
      if (i + 1 == args.size()) return UsageError(a + " needs a directory");
      c.options.workdir = args[++i];
      if (c.options.workdir.empty()) return EmptyWorkdir(a);
    } else if (a.starts_with("--workdir=")) {
      c.options.workdir = a.substr(a.find('=') + 1);
      if (c.options.workdir.empty()) return EmptyWorkdir(a);
    } else if (a.starts_with("-")) {
      return UsageError("unknown option " + a + " (no file of that name either)");
    } else {
      return WithPackage(std::move(c), args, i);
    }
  }
  return UsageError("no backup package given");
}

// The one line that tells the user what happened, or nothing for a run that
// printed its report.
std::string Tell(const RunOutcome& o) {
  std::string line;
  switch (o.status) {
    case RunStatus::kReported:
      if (o.cause.empty()) return {};
      line = o.cause;
      break;
    case RunStatus::kNoBackupFile:
    case RunStatus::kBackupFileUnreadable:
      line = "no report: " + o.cause;
      break;
    case RunStatus::kReportNotWritten:
    case RunStatus::kFailed:
    case RunStatus::kNotStarted:
    case RunStatus::kCancelled:
      line = o.cause;
      break;
  }
  // A failed write of the report leaves no record; a check keeps no log.
  if (o.status != RunStatus::kReportNotWritten && o.status != RunStatus::kNotStarted &&
      o.status != RunStatus::kReported) {
    line += o.log_path.empty() ? "" : " (see " + o.log_path + ")";
  }
  // A line feed or an escape sequence in a path, an entry name or a value
  // would start a second line or act on the terminal: written as the log
  // writes them.
  return "corvix: " + log::EscapeControls(line) + "\n";
}

// Started in a console of its own (a package dropped onto corvix.exe), the
// working directory is whatever Explorer chose, often the user's profile
// folder: says which tmp the run clears and, when something is in it, asks
// first. False when the user did not say yes. Runs from a shell, a script
// or another program are not asked.
bool MayClearTmp(const RunOptions& options) {
  if (options.check || !platform::InOwnConsole()) return true;
  auto [cwd, err] = platform::Getwd();
  if (!err.ok()) return true;  // the run says what is wrong
  std::string dir = cwd;
  if (!options.workdir.empty()) {
    dir =
        platform::IsAbs(options.workdir) ? options.workdir : platform::Join({cwd, options.workdir});
  }
  const std::string tmp = platform::Join({dir, "tmp"});
  (void)platform::WriteStderr("corvix: unpacking into " + log::EscapeControls(tmp) +
                              ", which is emptied first\n");
  auto st = platform::Lstat(tmp);
  if (!st.ok()) return true;
  if (st.value.type == platform::FileType::kDirectory) {
    auto [entries, list_err] = platform::ReadDir(tmp);
    if (list_err.ok() && entries.empty()) return true;
  }
  return platform::AskOnConsole("Delete " + tmp + " and everything in it? [y/N] ");
}

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareStandardStreams();
  platform::IgnoreBrokenPipe();
  platform::IgnoreFileSizeLimit();
  platform::KeepFreedMemory();
  const std::vector<std::string> args = platform::CommandLine(argc, argv);
  if (args.size() < 2) {
    {
      // The record is written and the log closed before the window waits.
      log::Sink sink;
      log::Logger error("ERROR ", sink);
      auto [here, root_err] = platform::Root::Open(".");
      Err err = root_err.ok() ? sink.OpenIn(here, "backupfile.log", "./backupfile.log") : root_err;
      if (!err.ok()) (void)platform::WriteStdout(log::OpenFailedLine(err));
      error.Print("no backup package path given");
    }
    (void)platform::WriteStderr(kUsage);
    platform::WaitForKeyIfOwnConsole();
    return 2;
  }
  Command command = Parse(args);
  if (command.action == Command::Action::kRun && !command.options.workdir.empty()) {
    auto st = platform::Stat(command.options.workdir);
    if (!st.ok()) {
      command = UsageError("-C " + command.options.workdir + ": " + st.err.Text());
    } else if (st.value.type != platform::FileType::kDirectory) {
      command = UsageError("-C " + command.options.workdir + ": not a directory");
    }
  }
  switch (command.action) {
    case Command::Action::kHelp:
      (void)platform::WriteStdout(kHelp);
      platform::WaitForKeyIfOwnConsole();
      return 0;
    case Command::Action::kVersion:
      (void)platform::WriteStdout(std::string("corvix ") + kVersion + "\n");
      return 0;
    case Command::Action::kUsageError:
      (void)platform::WriteStderr("corvix: " + log::EscapeControls(command.problem) + "\n" +
                                  std::string(kUsage));
      platform::WaitForKeyIfOwnConsole();
      return 2;
    case Command::Action::kRun:
      break;
  }
  for (const std::string& option : command.late_options) {
    (void)platform::WriteStderr("corvix: " + option +
                                " after PACKAGE is ignored; options come before PACKAGE\n");
  }

  // The report goes to standard output, the log to ./backupfile.log.
  command.options.report_to_stdout = true;
  // A person at a terminal sees how far a run that lasts got.
  std::chrono::milliseconds progress_delay{1000};
#if defined(CORVIX_TEST_SWITCHES)
  // The tests that compare a moved controller tree with a copied one.
  command.options.force_copy = std::getenv("CORVIX_FORCE_TREE_COPY") != nullptr;
  // The tests that compare unpacking on one thread with unpacking on several.
  command.options.unpack_on_one_thread = std::getenv("CORVIX_UNPACK_ON_ONE_THREAD") != nullptr;
  // The progress tests show the line sooner than a second into the run:
  // CORVIX_PROGRESS_DELAY_MS=0 shows it from the first news on.
  if (const char* delay = std::getenv("CORVIX_PROGRESS_DELAY_MS"); delay != nullptr) {
    progress_delay = std::chrono::milliseconds(std::atoi(delay));
  }
#endif
  // A check interrupted on the way removes its temporary directory, which
  // holds the whole unpacked package, before it ends.
  if (command.options.check) platform::RemoveListedOnInterrupt();
  if (!MayClearTmp(command.options)) {
    (void)platform::WriteStderr("corvix: nothing removed\n");
    return 2;
  }
  std::optional<cmd::ProgressLine> progress;
  if (platform::StderrIsTerminal()) {
    progress.emplace(progress_delay);
    command.options.on_progress = [&progress](const Progress& p) { progress->Show(p); };
  }
  // Run releases the directory (its log and lock) before it returns, so the
  // pause below holds up no other run.
  const RunOutcome outcome = Run(command.package, command.options);
  if (progress) progress->Clear();
  if (command.options.check) platform::HoldForInterrupt();
  if (const std::string line = Tell(outcome); !line.empty()) (void)platform::WriteStderr(line);
  platform::WaitForKeyIfOwnConsole();
  if (!command.strict && !command.options.check) return 0;
  return outcome.printed ? 0 : 1;
}
