// corvix: reads one device backup package and reports its master and backup
// devices. The work happens in the library; this entry takes the argument,
// runs the pipeline and turns the outcome into log records and an exit status.
#include <string>
#include <string_view>

#include "corvix/version.hpp"
#include "domain/model/back_up_file/back_file.hpp"
#include "utils/log/logger.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/process.hpp"

namespace {

using namespace corvix;

constexpr std::string_view kUsage = "usage: corvix PACKAGE    (corvix --help for more)\n";

constexpr std::string_view kHelp =
    "usage: corvix PACKAGE\n"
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
    "Standard output carries only that report. Every step is recorded in\n"
    "./backupfile.log, which each run extends. WARNING: each run first deletes\n"
    "./tmp in the current directory and everything in it, then refills it.\n"
    "\n"
    "Exit status: 0 for every run given a package, whether or not it produced a\n"
    "report (a run without a report says why on standard error and in the log);\n"
    "2 when no package is given.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareStandardStreams();
  platform::IgnoreBrokenPipe();
  log::Init();
  const std::vector<std::string> args = platform::CommandLine(argc, argv);
  if (args.size() < 2) {
    log::Error.Print("no backup package path given");
    (void)platform::WriteStderr(kUsage);
    return 2;
  }
  const std::string& path = args[1];
  if (path == "--help") {
    (void)platform::WriteStdout(kHelp);
    return 0;
  }
  if (path == "--version") {
    (void)platform::WriteStdout(std::string("corvix ") + kVersion + "\n");
    return 0;
  }

  bool reported = false;
  const Err err = back_up_file::GetDeviceDataV2(path, &reported);
  if (!err.ok()) {
    log::Error.Printf("input arg:%s err:%+v", path, err);
    (void)platform::WriteStderr("corvix: " + err.Text() + " (see ./backupfile.log)\n");
  } else {
    log::Info.Printf("input arg:%s", path);
    if (!reported) {
      (void)platform::WriteStderr(
          "corvix: no report: the package holds no readable backup.json (see ./backupfile.log)\n");
    }
  }
  return 0;
}
