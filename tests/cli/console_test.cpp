// corvix.exe started in a console of its own, as Explorer starts it for a
// package dropped onto it: the console stays open until a key is pressed,
// and never when a caller redirected the streams.
#include <gtest/gtest.h>

#include "tests/support/console.hpp"
#include "tests/support/test_support.hpp"

namespace corvix {
namespace {

using testing::MaskedRecords;
using testing::ReadText;
using testing::TempDir;

constexpr char kPrompt[] = "Press any key to close";
// Time a run gets, after its last record, to end or to start waiting.
constexpr int kSettleMs = 3000;

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

std::string Sample() { return testing::SourceDir() + "/examples/sample-v1.4.zip"; }

TEST(ConsoleTest, OwnConsoleWaitsForAKeyAfterTheReport) {
  // The same run with redirected streams gives the records to expect.
  TempDir plain;
  const auto expected = testing::RunCommand({testing::CorvixExe(), Sample()}, plain.path());
  ASSERT_NE(expected.out.find("\"master\": \"AA:BB:CC:00:00:21\""), std::string::npos)
      << expected.out;
  const std::string expected_log = ReadText(plain.Sub("backupfile.log"));

  TempDir cwd;
  const auto run =
      testing::RunInOwnConsole({testing::CorvixExe(), Sample()}, cwd.path(),
                               cwd.Sub("backupfile.log"), Lines(expected_log), kSettleMs);
  if (!run.supported) GTEST_SKIP() << run.why;
  EXPECT_TRUE(run.waited) << "the run ended without waiting for a key";
  EXPECT_NE(run.screen.find("\"master\": \"AA:BB:CC:00:00:21\""), std::string::npos) << run.screen;
  const auto report = run.screen.find("\"master\"");
  const auto prompt = run.screen.find(kPrompt);
  EXPECT_NE(prompt, std::string::npos) << run.screen;
  EXPECT_LT(report, prompt) << "the prompt comes after the report:\n" << run.screen;
  EXPECT_TRUE(run.ended) << "a key press did not end the run";
  EXPECT_EQ(run.exit_code, 0);
  // Waiting changes nothing the run leaves behind.
  EXPECT_EQ(MaskedRecords(ReadText(cwd.Sub("backupfile.log"))), MaskedRecords(expected_log));
  EXPECT_EQ(testing::ListTree(cwd.Sub("tmp")), testing::ListTree(plain.Sub("tmp")));
}

TEST(ConsoleTest, UsageErrorInOwnConsoleWaitsToo) {
  // A double click starts corvix.exe with no package: the usage line must
  // stay readable as well.
  TempDir cwd;
  const auto run = testing::RunInOwnConsole({testing::CorvixExe()}, cwd.path(),
                                            cwd.Sub("backupfile.log"), 1, kSettleMs);
  if (!run.supported) GTEST_SKIP() << run.why;
  EXPECT_TRUE(run.waited);
  EXPECT_NE(run.screen.find("usage: corvix PACKAGE"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find(kPrompt), std::string::npos) << run.screen;
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 2);
}

TEST(ConsoleTest, RedirectedStreamsNeverWait) {
  // A console of its own, but a caller reads the streams: no key will come.
  TempDir cwd;
  const auto run = testing::RunRedirectedInOwnConsole({testing::CorvixExe(), Sample()}, cwd.path());
  if (!run.supported) GTEST_SKIP() << run.why;
  EXPECT_TRUE(run.ended) << "the run waited although its streams were redirected";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(ReadText(cwd.Sub("backupfile.log")).find("input arg:"), std::string::npos);
}

}  // namespace
}  // namespace corvix
