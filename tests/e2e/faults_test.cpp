// Runs that meet a full disk or are stopped half-way; the next run is clean.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/system.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using testing::TempDir;

// A directory where ./backupfile.log should be: the run says so on standard
// output, drops its records and still unpacks and reports.
TEST(FaultsTest, LogThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
  TempDir cwd;
  const std::string log_path = cwd.Sub("backupfile.log");
  ASSERT_TRUE(platform::MkdirAll(log_path, 0755).ok());
  // The reason is the platform's own text for this open; the tool opens the
  // log by its relative name.
  auto probe = platform::Open(
      log_path,
      platform::OpenFlags::kWrite | platform::OpenFlags::kAppend | platform::OpenFlags::kCreate,
      0644);
  ASSERT_FALSE(probe.ok());
  std::string reason = probe.err.Text();
  ASSERT_EQ(reason.rfind("open " + log_path + ":", 0), 0u) << reason;
  reason.replace(5, log_path.size(), "./backupfile.log");

  const e2e::Outcome o = e2e::RunOn(cwd, e2e::Package("v14.zip"));
  EXPECT_EQ(o.run.exit_code, 0);
  EXPECT_EQ(o.run.out, "open log file failed, err: " + reason + "\n" +
                           e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_EQ(o.run.err, "");
  EXPECT_FALSE(o.tree.empty()) << "the package was unpacked";
  EXPECT_EQ(testing::ListTree(log_path), std::vector<std::string>{}) << "no record went anywhere";
}

TEST(FaultsTest, DiskFullWhileUnpackingThenACleanRun) {
  TempDir cwd;
  if (!testing::MountSmallFilesystem(cwd.path(), 256 * 1024)) {
    GTEST_SKIP() << "cannot mount a small file system here (needs root on Linux)";
  }
  // The log shares the small file system; room set aside keeps its records.
  ASSERT_TRUE(testing::ReserveSpace(cwd.Sub("backupfile.log"), 64 * 1024));
  const std::string pkg = e2e::Package("big.zip");
  const e2e::Outcome full = e2e::RunOn(cwd, pkg);
  EXPECT_EQ(full.run.exit_code, 0);
  EXPECT_EQ(full.run.out, "");
  EXPECT_NE(full.run.err.find("backupfile.log"), std::string::npos) << full.run.err;
  // The cause stands in the log: the archive could not be written.
  const bool cause_logged =
      std::any_of(full.records.begin(), full.records.end(), [](const auto& r) {
        return r.rfind("INFO projectDoc v1,err:", 0) == 0 &&
               r.find("No space left") != std::string::npos;
      });
  EXPECT_TRUE(cause_logged);
  EXPECT_EQ(full.records.back().rfind("ERROR input arg:" + pkg + " err:", 0), 0u);

  // Room again: the next run clears what the failed one left and works.
  ASSERT_TRUE(platform::RemoveAll(cwd.Sub("tmp")).ok());
  testing::Unmount(cwd.path());
  const e2e::Outcome next = e2e::RunOn(cwd, e2e::Package("v12.zip"));
  EXPECT_EQ(next.run.out, e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"));
}

TEST(FaultsTest, RunStoppedHalfWayThenACleanRun) {
  TempDir cwd;
  const bool killed = testing::RunAndKillWhenExists(
      {testing::CorvixExe(), e2e::Package("big.zip")}, cwd.path(),
      cwd.Sub(e2e::NativePath("tmp/userdata/controller2.0/data")), 20000);
  EXPECT_TRUE(killed) << "the run ended before it could be stopped";
  const e2e::Outcome next = e2e::RunOn(cwd, e2e::Package("v14.zip"));
  EXPECT_EQ(next.run.out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_EQ(next.tree, (std::vector<std::string>{
                           "d userdata/",
                           "d userdata/controller3.0/",
                           "d userdata/controller3.0/usrconfig/",
                           "f userdata/controller3.0/usrconfig/backup.json 95",
                           "f userdata/controller3.0/usrconfig/versionInfoConfig.json 24",
                       }));
}

// Under a limit on the size of files (ulimit -f) the log reaches the limit
// half-way through a record: the run goes on, reports, and says on standard
// error that records are missing, instead of dying of SIGXFSZ. The next run
// starts its first record on a line of its own.
TEST(FaultsTest, FileSizeLimitCutsARecordThenACleanRun) {
  if (!testing::CanLimitFileSize()) GTEST_SKIP() << "no file-size limit for a child here";
  constexpr std::size_t kLimit = 1024;
  TempDir cwd;
  const std::string log_path = cwd.Sub("backupfile.log");
  // Earlier records fill the log to within 100 bytes of the limit, so the
  // first or second record of the run is cut.
  std::string earlier;
  while (earlier.size() + 100 < kLimit) {
    earlier += "INFO 2024/01/01 00:00:00 main.cpp:1: earlier run\n";
  }
  ASSERT_TRUE(testing::WriteFile(log_path, earlier));
  const std::string pkg = e2e::Package("v14.zip");
  testing::ChildSetup setup;
  setup.limits.file_size = kLimit;
  testing::Child limited({testing::CorvixExe(), pkg}, cwd.path(), setup);
  ASSERT_TRUE(limited.started()) << limited.start_error();
  const auto run = limited.Wait(60000);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exit_code, 0) << "153 is death by SIGXFSZ";
  EXPECT_EQ(run->out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_EQ(run->err,
            "corvix: records are missing from the log: write backupfile.log: File too large\n");
  const std::string cut = testing::ReadText(log_path);
  ASSERT_EQ(cut.size(), kLimit);
  ASSERT_NE(cut.back(), '\n') << "no record was cut";
  EXPECT_EQ(cut.rfind(earlier, 0), 0u);

  const e2e::Outcome next = e2e::RunOn(cwd, pkg);
  EXPECT_EQ(next.run.exit_code, 0);
  EXPECT_EQ(next.run.out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_EQ(next.run.err, "");
  const std::string log = testing::ReadText(log_path);
  ASSERT_EQ(log.rfind(cut + "\n", 0), 0u) << "the cut record is ended by a line feed of its own";
  TempDir ref;
  EXPECT_EQ(testing::MaskedRecords(log.substr(cut.size() + 1)), e2e::RunOn(ref, pkg).records)
      << "the next run's records are whole, each on its own line";
}

// --check interrupted while it unpacks: the temporary directory, with the
// package unpacked in it, goes before the process ends by the signal.
TEST(FaultsTest, InterruptedCheckRemovesItsTemporaryDirectory) {
  const auto signals = testing::EndingSignals();
  if (signals.empty()) GTEST_SKIP() << "no signals to send one child here";
  for (const auto& sig : signals) {
    SCOPED_TRACE(sig.name);
    TempDir cwd;
    TempDir tmpdir;
    const char* former = std::getenv("TMPDIR");
    const std::string kept = former != nullptr ? former : "";
    testing::SetEnv("TMPDIR", tmpdir.path().c_str());
    testing::Child check({testing::CorvixExe(), "--check", e2e::Package("big.zip")}, cwd.path());
    testing::SetEnv("TMPDIR", former != nullptr ? kept.c_str() : nullptr);
    ASSERT_TRUE(check.started()) << check.start_error();

    // Waits until the package is being unpacked in the check's directory.
    bool unpacking = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!unpacking && check.Running() && std::chrono::steady_clock::now() < deadline) {
      auto [entries, err] = platform::ReadDir(tmpdir.path());
      for (const auto& e : entries) {
        unpacking = unpacking ||
                    testing::Exists(platform::Join({tmpdir.path(), e.name, "tmp", "userdata"}));
      }
      if (!unpacking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(unpacking) << "the check ended, or never unpacked, before it could be interrupted";
    ASSERT_TRUE(check.Signal(sig.number));
    const auto run = check.Wait(60000);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 128 + sig.number) << "ended as " << sig.name << " ends a process";
    EXPECT_EQ(run->out, "");
    // Beside the check's directory, TMPDIR holds the files in which the test
    // collects the child's output.
    auto [left, list_err] = platform::ReadDir(tmpdir.path());
    ASSERT_TRUE(list_err.ok()) << list_err.Text();
    for (const auto& e : left) {
      EXPECT_EQ(e.name.rfind("corvix-test-", 0), 0u)
          << "the temporary directory " << e.name << " is left";
    }
    EXPECT_EQ(testing::ListTree(cwd.path()), std::vector<std::string>{})
        << "a check touches nothing where it runs";
  }
}

}  // namespace
}  // namespace corvix
