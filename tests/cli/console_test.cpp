// corvix.exe started in a console of its own, as Explorer starts it for a
// package dropped onto it: the console stays open until a key is pressed or
// a minute has passed, a tmp with something in it is only cleared when the
// user says so, and none of this happens when a caller redirected the
// streams.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/console.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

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

// The screen's text with its rows joined, so a line the window wrapped reads
// whole.
std::string Unwrapped(std::string screen) {
  std::erase(screen, '\n');
  return screen;
}

// The log of a run of args with redirected streams in a fresh directory.
std::string ExpectedLog(const std::vector<std::string>& args) {
  TempDir plain;
  (void)testing::RunCommand(args, plain.path());
  return ReadText(plain.Sub("backupfile.log"));
}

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
  // stay readable as well, and the directory is free for other runs while
  // the window waits.
  TempDir cwd;
  bool lock_free = false;
  testing::ConsoleSteps steps;
  steps.while_waiting = [&] {
    auto [log, err] = platform::Open(cwd.Sub("backupfile.log"),
                                     platform::OpenFlags::kWrite | platform::OpenFlags::kAppend);
    if (!err.ok()) return;
    auto held = log.LockExclusive(false);
    lock_free = held.ok() && held.value;
    (void)log.Close();
  };
  const auto run = testing::RunInOwnConsole({testing::CorvixExe()}, cwd.path(),
                                            cwd.Sub("backupfile.log"), 1, kSettleMs, steps);
  if (!run.supported) GTEST_SKIP() << run.why;
  EXPECT_TRUE(run.waited);
  EXPECT_TRUE(lock_free) << "the waiting run still held the directory's lock";
  EXPECT_NE(run.screen.find("usage: corvix PACKAGE"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find(kPrompt), std::string::npos) << run.screen;
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 2);
}

TEST(ConsoleTest, HelpInOwnConsoleWaits) {
  for (const char* option : {"/?", "--help"}) {
    SCOPED_TRACE(option);
    TempDir cwd;
    const auto run = testing::RunInOwnConsole({testing::CorvixExe(), option}, cwd.path(),
                                              cwd.Sub("backupfile.log"), 0, kSettleMs);
    if (!run.supported) GTEST_SKIP() << run.why;
    EXPECT_TRUE(run.waited) << "the help text went with its window";
    EXPECT_NE(run.screen.find("Exit status:"), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find(kPrompt), std::string::npos) << run.screen;
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(testing::Exists(cwd.Sub("backupfile.log")));
  }
}

TEST(ConsoleTest, ThePauseEndsByItself) {
  // Nobody presses a key (a launcher that gave corvix a console of its
  // own): the window closes after a minute.
  TempDir cwd;
  testing::ConsoleSteps steps;
  steps.press_key = false;
  const auto started = std::chrono::steady_clock::now();
  const auto run = testing::RunInOwnConsole(
      {testing::CorvixExe(), Sample()}, cwd.path(), cwd.Sub("backupfile.log"),
      Lines(ExpectedLog({testing::CorvixExe(), Sample()})), kSettleMs, steps);
  if (!run.supported) GTEST_SKIP() << run.why;
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(run.waited);
  EXPECT_NE(run.screen.find(kPrompt), std::string::npos) << run.screen;
  EXPECT_TRUE(run.ended) << "the pause did not end by itself";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_GE(took, std::chrono::seconds(55)) << "the pause ended before its minute";
}

TEST(ConsoleTest, ASessionNobodySeesNeverWaits) {
  // A service, or a task run whether or not anyone is logged on: nobody
  // could press the key.
  TempDir cwd;
  testing::ConsoleSteps steps;
  steps.unseen_station = true;
  steps.press_key = false;
  const auto run = testing::RunInOwnConsole(
      {testing::CorvixExe(), Sample()}, cwd.path(), cwd.Sub("backupfile.log"),
      Lines(ExpectedLog({testing::CorvixExe(), Sample()})), kSettleMs, steps);
  if (!run.supported) GTEST_SKIP() << run.why;
  EXPECT_FALSE(run.waited) << "the run waited for a key nobody can press";
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0);
}

TEST(ConsoleTest, StandardErrorShowsEveryCharacterOnTheConsole) {
  // The console shows UTF-16; UTF-8 bytes read in the console's code page
  // would garble the path.
  const std::string package = "caf\u00e9-\u03a9.zip";
  TempDir cwd;
  const auto run = testing::RunInOwnConsole(
      {testing::CorvixExe(), package}, cwd.path(), cwd.Sub("backupfile.log"),
      Lines(ExpectedLog({testing::CorvixExe(), package})), kSettleMs);
  if (!run.supported) GTEST_SKIP() << run.why;
  EXPECT_NE(run.screen.find("corvix: "), std::string::npos) << run.screen;
  EXPECT_NE(Unwrapped(run.screen).find(package), std::string::npos) << run.screen;
  EXPECT_TRUE(run.ended);
}

TEST(ConsoleTest, TheProcessCodePageIsUtf8) {
  // Text that passes through a narrow interface of the system keeps every
  // character.
  const std::string manifest = testing::ExeManifest(testing::CorvixExe());
  if (manifest.empty()) GTEST_SKIP() << "no application manifest on this system";
  EXPECT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                          "WindowsSettings\">UTF-8</activeCodePage>"),
            std::string::npos)
      << manifest;
}

TEST(ConsoleTest, ATmpWithSomethingInItIsOnlyClearedOnYes) {
  for (const wchar_t answer : {L'n', L'x', L'\r', L'y'}) {
    SCOPED_TRACE(static_cast<int>(answer));
    TempDir cwd;
    ASSERT_TRUE(testing::WriteFile(cwd.Sub("tmp/keep.txt"), "mine\n"));
    const bool yes = answer == L'y';
    testing::ConsoleSteps steps;
    steps.answer = std::wstring(1, answer);
    const int log_lines = yes ? Lines(ExpectedLog({testing::CorvixExe(), Sample()})) : 0;
    const auto run =
        testing::RunInOwnConsole({testing::CorvixExe(), Sample()}, cwd.path(),
                                 cwd.Sub("backupfile.log"), log_lines, kSettleMs, steps);
    if (!run.supported) GTEST_SKIP() << run.why;
    const std::string tmp = cwd.Sub("tmp");
    const std::string asked = Unwrapped(run.question_screen);
    EXPECT_NE(asked.find("unpacking into " + tmp), std::string::npos) << run.question_screen;
    EXPECT_NE(asked.find("Delete " + tmp + " and everything in it? [y/N]"), std::string::npos)
        << run.question_screen;
    EXPECT_TRUE(run.ended);
    if (yes) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_FALSE(testing::Exists(cwd.Sub("tmp/keep.txt")));
      EXPECT_NE(run.screen.find("\"master\": \"AA:BB:CC:00:00:21\""), std::string::npos)
          << run.screen;
    } else {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(ReadText(cwd.Sub("tmp/keep.txt")), "mine\n");
      EXPECT_EQ(testing::ListTree(tmp), std::vector<std::string>{"f keep.txt 5"});
      EXPECT_FALSE(testing::Exists(cwd.Sub("backupfile.log")));
    }
  }
}

TEST(ConsoleTest, AnEmptyOrMissingTmpIsNotAskedFor) {
  for (const bool make_tmp : {false, true}) {
    TempDir cwd;
    if (make_tmp) {
      ASSERT_TRUE(platform::Mkdir(cwd.Sub("tmp"), 0777).ok());
    }
    const auto run = testing::RunInOwnConsole(
        {testing::CorvixExe(), Sample()}, cwd.path(), cwd.Sub("backupfile.log"),
        Lines(ExpectedLog({testing::CorvixExe(), Sample()})), kSettleMs);
    if (!run.supported) GTEST_SKIP() << run.why;
    EXPECT_TRUE(run.waited);
    EXPECT_NE(Unwrapped(run.screen).find("unpacking into " + cwd.Sub("tmp")), std::string::npos)
        << run.screen;
    EXPECT_EQ(run.screen.find("Delete "), std::string::npos) << run.screen;
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST(ConsoleTest, RedirectedStreamsNeverWait) {
  // A console of its own, but a caller reads the streams: no key will come.
  // Nor does it ask before clearing tmp.
  TempDir cwd;
  ASSERT_TRUE(testing::WriteFile(cwd.Sub("tmp/keep.txt"), "mine\n"));
  const auto run = testing::RunRedirectedInOwnConsole({testing::CorvixExe(), Sample()}, cwd.path());
  if (!run.supported) GTEST_SKIP() << run.why;
  EXPECT_TRUE(run.ended) << "the run waited although its streams were redirected";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(testing::Exists(cwd.Sub("tmp/keep.txt")));
  EXPECT_NE(ReadText(cwd.Sub("backupfile.log")).find("input arg:"), std::string::npos);
}

}  // namespace
}  // namespace corvix
