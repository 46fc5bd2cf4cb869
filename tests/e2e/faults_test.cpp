// Runs that meet a full disk or are stopped half-way; the next run is clean.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvix
