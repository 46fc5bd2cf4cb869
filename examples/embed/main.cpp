// Runs corvix on one package in a directory of its choosing and says, in a
// line of its own after corvix's report, how the run ended.
//
// usage: corvix_embed PACKAGE WORKDIR
#include <corvix/corvix.hpp>

#include <cstdio>

namespace {

const char* Name(corvix::RunStatus status) {
  switch (status) {
    case corvix::RunStatus::kReported:
      return "reported";
    case corvix::RunStatus::kReportNotWritten:
      return "report-not-written";
    case corvix::RunStatus::kNoBackupFile:
      return "no-backup-file";
    case corvix::RunStatus::kBackupFileUnreadable:
      return "backup-file-unreadable";
    case corvix::RunStatus::kFailed:
      return "failed";
    case corvix::RunStatus::kNotStarted:
      return "not-started";
    case corvix::RunStatus::kCancelled:
      return "cancelled";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: corvix_embed PACKAGE WORKDIR\n", stderr);
    return 2;
  }
  corvix::RunOptions options;
  options.workdir = argv[2];
  options.report_to_stdout = true;  // the report first, as the command prints it
  const corvix::RunOutcome o = corvix::Run(argv[1], options);
  if (o.printed) {
    std::printf("embed: %s master=%s backup=%s log=%s\n", Name(o.status), o.master.c_str(),
                o.backup.c_str(), o.log_path.c_str());
    return 0;
  }
  std::printf("embed: %s code=%d error=%s cause=%s\n", Name(o.status), o.error_code,
              o.error_text.c_str(), o.cause.c_str());
  return 1;
}
