// Uses every field of corvix::RunOptions and corvix::RunOutcome, and prints
// what came back, one line per run, for the driver to compare.
//
// usage: consumer PACKAGE WORKDIR
#include <corvix/corvix.hpp>
#include <corvix/version.hpp>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Print(const char* what, const corvix::RunOutcome& o) {
  std::fflush(stdout);
  std::printf(
      "%s: status=%d printed=%d master=%s backup=%s report=%zu code=%d error=%s log=%s cause=%s\n",
      what, static_cast<int>(o.status), o.printed ? 1 : 0, o.master.c_str(), o.backup.c_str(),
      o.report.size(), o.error_code, o.error_text.c_str(), o.log_path.c_str(), o.cause.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: consumer PACKAGE WORKDIR\n", stderr);
    return 2;
  }
  std::printf("version: %s compiled=%s %d.%d.%d\n", corvix::Version(), corvix::kVersion,
              corvix::kVersionMajor, corvix::kVersionMinor, corvix::kVersionPatch);
  std::fflush(stdout);

  corvix::RunOptions options;
  options.workdir = argv[2];
  options.check = false;
  Print("run", corvix::Run(argv[1], options));

  corvix::RunOptions check;
  check.workdir = argv[2];
  check.check = true;
  Print("check", corvix::Run(std::string(argv[1]), check));

  Print("missing", corvix::Run(std::string(argv[2]) + "/no-such-package.zip", options));
  return std::strcmp(corvix::Version(), corvix::kVersion) == 0 ? 0 : 1;
}
