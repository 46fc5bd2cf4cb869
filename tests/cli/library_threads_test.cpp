// corvix::Run called from many threads of one process, each run in a
// directory of its own, against the same runs as separate processes; and
// a program hosting the library whose standard output is closed or a pipe
// nobody reads.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvix/corvix.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "tests/support/system.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using testing::MaskedRecords;
using testing::ReadText;
using testing::TempDir;

std::string Sample(std::string_view name) {
  return platform::Join({testing::SourceDir(), "examples", name});
}

TEST(LibraryThreadsTest, ConcurrentRunsEndAsSeparateProcessesDo) {
  const std::vector<std::string> samples = {Sample("sample-v1.2.zip"), Sample("sample-v1.3.zip"),
                                            Sample("sample-v1.4.zip"), Sample("sample-legacy.doc")};
  // Each sample run once as a process.
  std::vector<e2e::Outcome> want;
  for (const std::string& s : samples) {
    TempDir dir;
    want.push_back(e2e::RunOn(dir, s));
    ASSERT_EQ(want.back().run.exit_code, 0);
    ASSERT_FALSE(want.back().run.out.empty()) << s;
  }

  constexpr int kThreads = 8;
  constexpr int kRunsEach = 25;
  struct Got {
    RunOutcome outcome;
    std::vector<std::string> records;
    std::vector<std::string> tree;
  };
  std::vector<Got> got(kThreads * kRunsEach);
  ::testing::internal::CaptureStdout();
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRunsEach; ++r) {
          const std::size_t i = static_cast<std::size_t>(t * kRunsEach + r);
          TempDir work;
          got[i].outcome = corvix::Run(samples[i % samples.size()],
                                       {.workdir = work.path(), .report_to_stdout = true});
          got[i].records = MaskedRecords(ReadText(work.Sub("backupfile.log")));
          got[i].tree = testing::ListTree(work.Sub("tmp"));
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();

  std::map<std::string, int> reports_expected;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const e2e::Outcome& w = want[i % samples.size()];
    EXPECT_EQ(got[i].outcome.status, RunStatus::kReported) << got[i].outcome.cause;
    EXPECT_TRUE(got[i].outcome.printed);
    EXPECT_EQ(e2e::Report(got[i].outcome.backup, got[i].outcome.master), w.run.out);
    EXPECT_EQ(got[i].records, w.records);
    EXPECT_EQ(got[i].tree, w.tree);
    ++reports_expected[w.run.out];
  }
  // Standard output holds every report whole, each as often as it was made.
  std::size_t total = 0;
  for (const auto& [report, count] : reports_expected) {
    int seen = 0;
    for (std::size_t at = out.find(report); at != std::string::npos;
         at = out.find(report, at + report.size())) {
      ++seen;
    }
    EXPECT_EQ(seen, count) << report;
    total += report.size() * static_cast<std::size_t>(count);
  }
  EXPECT_EQ(out.size(), total);
}

TEST(LibraryThreadsTest, TwoRunsInOneDirectoryTakeTurns) {
  TempDir work;
  const std::string a = e2e::Package("v14.zip");
  const std::string b = e2e::Package("v12.zip");
  RunOutcome oa;
  RunOutcome ob;
  ::testing::internal::CaptureStdout();
  std::thread ta([&] { oa = corvix::Run(a, {.workdir = work.path(), .report_to_stdout = true}); });
  std::thread tb([&] { ob = corvix::Run(b, {.workdir = work.path(), .report_to_stdout = true}); });
  ta.join();
  tb.join();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(oa.status, RunStatus::kReported);
  EXPECT_EQ(oa.master, "M<&>");
  EXPECT_EQ(ob.status, RunStatus::kReported);
  EXPECT_EQ(ob.master, "AA:BB:CC:00:00:01");
  // The records of the two runs do not interleave.
  const auto records = MaskedRecords(ReadText(work.Sub("backupfile.log")));
  std::size_t starts = 0;
  std::string expect_next = "INFO SetDeviceBackupData start";
  for (const auto& r : records) {
    if (r == "INFO SetDeviceBackupData start") {
      EXPECT_EQ(expect_next, r) << "runs interleaved";
      expect_next = "INFO input arg:";
      ++starts;
    } else if (r.starts_with("INFO input arg:")) {
      expect_next = "INFO SetDeviceBackupData start";
    }
  }
  EXPECT_EQ(starts, 2u);
}

TEST(LibraryHostTest, AClosedOrBrokenStandardOutputOnlyFailsTheReport) {
  // On Windows a "closed" standard handle is a value that names nothing, which
  // the process may give to another object later; only the host can set it
  // aside before it opens anything (the command does), so only the broken
  // pipe is tried there.
  std::vector<testing::Stream> streams{testing::Stream::kBrokenPipe};
  if (platform::kPathStyle == platform::PathStyle::kPosix)
    streams.push_back(testing::Stream::kClosed);
  for (const testing::Stream stream : streams) {
    SCOPED_TRACE(stream == testing::Stream::kClosed ? "closed" : "broken pipe");
    TempDir work;
    const std::string pkg = e2e::Package("v14.zip");
    testing::ChildSetup setup;
    setup.out = stream;
    testing::Child host({CORVIX_RUN_HOST_EXE, pkg, work.path()}, work.path(), setup);
    ASSERT_TRUE(host.started());
    auto r = host.Wait(60000);
    ASSERT_TRUE(r.has_value());
    // The host lives on (no SIGPIPE) and learns that the report was not written.
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->err, "status=" + std::to_string(static_cast<int>(RunStatus::kReportNotWritten)) +
                          " printed=0 master=M<&>\n");
    const std::string log = ReadText(work.Sub("backupfile.log"));
    EXPECT_EQ(log.find("\"master\""), std::string::npos) << "the report landed in the log";
    const auto records = MaskedRecords(log);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "INFO input arg:" + pkg);
  }
}

}  // namespace
}  // namespace corvix
