// The library call programs use (corvix/corvix.hpp), run in this process:
// its outcome, the directory it works in, and the current directory it
// puts back.
#include <gtest/gtest.h>

#include "corvix/corvix.hpp"
#include "run/log/logger.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using e2e::NativePath;
using e2e::Package;
using testing::MaskedRecords;
using testing::ReadText;
using testing::TempDir;

struct Captured {
  RunOutcome outcome;
  std::string out;
};

// A run with its report on standard output, which is captured.
Captured RunCaptured(std::string_view package, RunOptions options) {
  options.report_to_stdout = true;
  ::testing::internal::CaptureStdout();
  Captured c;
  c.outcome = Run(package, options);
  c.out = ::testing::internal::GetCapturedStdout();
  return c;
}

std::string Cwd() { return platform::Getwd().value; }

TEST(LibraryTest, RunsInTheGivenDirectoryAndPutsTheCurrentOneBack) {
  TempDir work;
  const std::string before = Cwd();
  ASSERT_FALSE(before.empty());
  const std::string pkg = Package("v14.zip");
  const Captured c = RunCaptured(pkg, {.workdir = work.path()});
  EXPECT_EQ(Cwd(), before);
  const RunOutcome& o = c.outcome;
  EXPECT_EQ(o.status, RunStatus::kReported);
  EXPECT_TRUE(o.printed);
  EXPECT_EQ(o.master, "M<&>");
  EXPECT_EQ(o.backup, "B");
  EXPECT_EQ(o.error_code, 0);
  EXPECT_EQ(o.error_text, "");
  EXPECT_EQ(o.cause, "");
  EXPECT_EQ(o.log_path, work.Sub("backupfile.log"));
  EXPECT_EQ(c.out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_EQ(o.report, c.out);
  const auto records = MaskedRecords(ReadText(work.Sub("backupfile.log")));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), "INFO SetDeviceBackupData start");
  EXPECT_EQ(records.back(), "INFO input arg:" + pkg);
  EXPECT_TRUE(
      testing::Exists(work.Sub(NativePath("tmp/userdata/controller3.0/usrconfig/backup.json"))));
}

TEST(LibraryTest, Outcomes) {
  TempDir scratch;
  const struct {
    std::string package;
    RunStatus status;
    int error_code;
    std::string error_text;  // its start
    std::string cause;       // its start
    std::string logged;      // the last record's error where it is not error_text
  } kCases[] = {
      {Package("v12.zip"), RunStatus::kReported, 0, "", "", ""},
      {Package("no-backup.zip"), RunStatus::kNoBackupFile, 0, "",
       "the package holds no file whose name ends in backup.json", ""},
      {Package("not-base64.doc"), RunStatus::kFailed, 1, "illegal base64 data at input byte 4",
       "not a legacy project document (illegal base64 data at input byte 4), nor a readable ZIP "
       "archive (zip: not a valid zip file)",
       ""},
      {Package("no-userdata.zip"), RunStatus::kFailed, 3, "the package holds no userdata folder",
       "the package holds no userdata folder", "open " + NativePath("tmp/userdata") + ": "},
      {Package("bad-crc.zip"), RunStatus::kFailed, 1,
       "zip: checksum error in entry \"userdata/controller3.0/usrconfig/backup.json\"",
       "not a readable ZIP archive (zip: checksum error in entry "
       "\"userdata/controller3.0/usrconfig/backup.json\")",
       "illegal base64 data at input byte 2"},
      {Package("usrconfig-file.zip"), RunStatus::kFailed, 3, "copy user controller failed",
       "copy user controller failed: cannot copy ", ""},
      {scratch.Sub("missing.zip"), RunStatus::kFailed, 1, "open ", "open ", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.package);
    for (const bool check : {false, true}) {
      SCOPED_TRACE(check ? "check" : "run");
      TempDir work;
      const Captured r = RunCaptured(c.package, {.workdir = work.path(), .check = check});
      const RunOutcome& o = r.outcome;
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.printed, c.status == RunStatus::kReported);
      EXPECT_EQ(r.out.empty(), !o.printed);
      // The outcome holds the report exactly as printed, and nothing without one.
      EXPECT_EQ(o.report, r.out);
      EXPECT_EQ(o.error_code, c.error_code);
      EXPECT_EQ(o.error_text.rfind(c.error_text, 0), 0u) << o.error_text;
      EXPECT_EQ(o.error_text.empty(), c.error_text.empty()) << o.error_text;
      EXPECT_EQ(o.cause.rfind(c.cause, 0), 0u) << o.cause;
      EXPECT_EQ(o.cause.empty(), c.cause.empty()) << o.cause;
      if (o.status == RunStatus::kFailed) {
        // The error value's text is the one the last record carries, unless
        // that record keeps a fixed text for a failure it does not name.
        const auto records = MaskedRecords(ReadText(work.Sub("backupfile.log")));
        if (!check) {
          ASSERT_FALSE(records.empty());
          const std::string logged_start = "ERROR input arg:" + c.package + " err:";
          if (c.logged.empty()) {
            EXPECT_EQ(records.back(), logged_start + o.error_text);
          } else {
            // The record keeps its own text; the outcome names the real cause.
            EXPECT_EQ(records.back().rfind(logged_start + c.logged, 0), 0u) << records.back();
          }
        }
      }
      // A check leaves no trace in the working directory.
      EXPECT_EQ(testing::ListTree(work.path()).empty(), check);
      EXPECT_EQ(o.log_path.empty(), check);
    }
  }
}

TEST(LibraryTest, RelativePackageIsTakenFromTheCallersDirectory) {
  TempDir caller;
  TempDir work;
  ASSERT_TRUE(testing::WriteFile(caller.Sub("pkg.zip"), ReadText(Package("v14.zip"))));
  const std::string before = Cwd();
  ASSERT_TRUE(platform::Chdir(caller.path()).ok());
  const Captured c = RunCaptured("pkg.zip", {.workdir = work.path()});
  const std::string after = Cwd();
  ASSERT_TRUE(platform::Chdir(before).ok());
  EXPECT_EQ(platform::Canonical(after).value, platform::Canonical(caller.path()).value);
  EXPECT_EQ(c.outcome.status, RunStatus::kReported);
  EXPECT_EQ(c.outcome.master, "M<&>");
  EXPECT_FALSE(testing::Exists(caller.Sub("tmp")));
  EXPECT_TRUE(testing::Exists(work.Sub("tmp")));
}

TEST(LibraryTest, WorkdirThatCannotBeEnteredStartsNothing) {
  TempDir scratch;
  const std::string before = Cwd();
  const Captured c = RunCaptured(Package("v14.zip"), {.workdir = scratch.Sub("nowhere")});
  EXPECT_EQ(c.outcome.status, RunStatus::kNotStarted);
  EXPECT_FALSE(c.outcome.printed);
  EXPECT_EQ(
      c.outcome.cause.rfind("cannot enter the working directory " + scratch.Sub("nowhere"), 0), 0u)
      << c.outcome.cause;
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(Cwd(), before);
  EXPECT_EQ(testing::ListTree(scratch.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvix
