// Runs under hostile or unlucky conditions: a package the guard cannot see
// clearly, a package that is no regular file, a report written into a pipe
// nobody reads, closed standard streams, runs side by side in one directory,
// and names that try to forge log records. Each run ends in an orderly way,
// loses nothing it did not make and leaves a log of whole records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/system.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using testing::Child;
using testing::ChildSetup;
using testing::ReadText;
using testing::RunResult;
using testing::Stream;
using testing::TempDir;

// Generous: a loaded machine (Wine on two busy cores) is slow, not wrong.
constexpr int kLimitMs = 300000;

std::string InsideRefusal(const std::string& given) {
  return "backup package " + given +
         " lies inside the working directory tmp, which every run clears; move it elsewhere";
}

// The records a refused run leaves.
std::vector<std::string> Refused(const std::string& given, const std::string& text) {
  return {"INFO SetDeviceBackupData start", "INFO setDeviceData tmpPath:tmp", "ERROR " + text,
          "ERROR input arg:" + given + " err:" + text};
}

void ExpectWholeRecords(const std::vector<std::string>& records) {
  for (const auto& r : records) EXPECT_EQ(r.rfind("BAD FORMAT", 0), std::string::npos) << r;
}

// Runs corvix on package in cwd as setup says; fails the test when the run
// does not end within the limit.
std::optional<RunResult> RunWith(const TempDir& cwd, const std::string& package,
                                 const ChildSetup& setup = {}) {
  Child child({testing::CorvixExe(), package}, cwd.path(), setup);
  EXPECT_TRUE(child.started());
  auto result = child.Wait(kLimitMs);
  EXPECT_TRUE(result.has_value()) << "the run on " << package << " did not end";
  return result;
}

TEST(PackageGuardTest, TmpTheUserCannotSearchStillGuardsThePackage) {
  if (!testing::CanRunUnprivileged()) GTEST_SKIP() << "needs root to run as another user";
  const std::string bytes = ReadText(e2e::Package("v14.zip"));
  struct Case {
    std::string given;
    std::vector<std::string> records;  // empty: the run reports
  };
  const std::vector<Case> kCases = {
      {"tmp/x.zip", Refused("tmp/x.zip", InsideRefusal("tmp/x.zip"))},
      {"alias/x.zip", Refused("alias/x.zip",
                              "cannot tell whether backup package alias/x.zip lies inside the "
                              "working directory tmp, which every run clears (lstat alias/x.zip: "
                              "Permission denied); nothing was removed")},
      {"pkg.zip", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.given);
    TempDir cwd;
    ASSERT_TRUE(testing::WriteFile(cwd.Sub("tmp/x.zip"), bytes));
    ASSERT_TRUE(testing::WriteFile(cwd.Sub("pkg.zip"), bytes));
    ASSERT_TRUE(testing::MakeSymlink("tmp", cwd.Sub("alias"), true));
    for (const char* p : {"", "tmp", "tmp/x.zip", "pkg.zip", "alias"}) {
      ASSERT_TRUE(testing::GiveToUnprivileged(cwd.Sub(p))) << p;
    }
    ASSERT_TRUE(testing::SetMode(cwd.Sub("tmp"), 0));
    ChildSetup setup;
    setup.unprivileged = true;
    auto run = RunWith(cwd, c.given, setup);
    ASSERT_TRUE(run.has_value());
    if (run->exit_code == 126 || run->exit_code == 127) GTEST_SKIP() << "cannot run as nobody";
    ASSERT_TRUE(testing::SetMode(cwd.Sub("tmp"), 0700));
    EXPECT_EQ(run->exit_code, 0);
    const auto records = testing::MaskedRecords(ReadText(cwd.Sub("backupfile.log")));
    if (c.records.empty()) {
      EXPECT_EQ(run->out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
      EXPECT_EQ(records.back(), "INFO input arg:pkg.zip");
    } else {
      EXPECT_EQ(run->out, "");
      EXPECT_EQ(ReadText(cwd.Sub("tmp/x.zip")), bytes) << "the package was lost";
      EXPECT_EQ(records, c.records);
      EXPECT_NE(run->err.find(c.records[2].substr(6)), std::string::npos) << run->err;
    }
  }
}

TEST(PackageGuardTest, WorkingDirectoryPastThePathLimit) {
  const std::string bytes = ReadText(e2e::Package("v14.zip"));
  struct Case {
    std::string given;
    bool refused;
  };
  const Case kCases[] = {
      {"tmp/x.zip", true},
      {"alias/x.zip", true},
      {"./alias/../tmp/x.zip", true},
      {"pkg.zip", false},
      {e2e::Package("v14.zip"), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.given);
    TempDir root;
    testing::DeepDir cwd(root.path(), 4200);
    if (!cwd.ok()) GTEST_SKIP() << "no working directory past the path limit here";
    ASSERT_TRUE(cwd.Write("tmp/x.zip", bytes));
    ASSERT_TRUE(cwd.Write("pkg.zip", bytes));
    ASSERT_TRUE(cwd.Symlink("tmp", "alias"));
    Child child({testing::CorvixExe(), c.given}, cwd.path());
    auto run = child.Wait(kLimitMs);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 0);
    const auto records = testing::MaskedRecords(cwd.Read("backupfile.log").value_or(""));
    ExpectWholeRecords(records);
    if (c.refused) {
      EXPECT_EQ(run->out, "");
      EXPECT_EQ(cwd.Read("tmp/x.zip"), bytes) << "the package was lost";
      EXPECT_EQ(records, Refused(c.given, InsideRefusal(c.given)));
    } else {
      EXPECT_EQ(run->out, e2e::Report("B", "M\\u003c\\u0026\\u003e")) << run->err;
      EXPECT_FALSE(cwd.Read("tmp/x.zip").has_value()) << "tmp was not cleared";
      EXPECT_TRUE(cwd.Read("tmp/userdata/controller3.0/usrconfig/backup.json").has_value());
    }
  }
}

TEST(SpecialPackageTest, RefusedBeforeAnythingIsRemoved) {
  struct Case {
    std::string given;  // relative names are made in the working directory
    std::string kind;
  };
  const std::vector<Case> kCases = platform::kPathStyle == platform::PathStyle::kWindows
                                       ? std::vector<Case>{{"NUL", "a character device"},
                                                           {"nul.txt", "a character device"},
                                                           {"aux.zip", "a character device"},
                                                           {"COM1", "a character device"}}
                                       : std::vector<Case>{{"fifo", "a FIFO"},
                                                           {"sock", "a socket"},
                                                           {"/dev/null", "a character device"},
                                                           {"/dev/zero", "a character device"},
                                                           {"/dev/urandom", "a character device"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.given);
    TempDir cwd;
    ASSERT_TRUE(testing::WriteFile(cwd.Sub(e2e::NativePath("tmp/keep/mine.txt")), "mine"));
    if (c.given == "fifo") {
      ASSERT_TRUE(testing::MakeFifo(cwd.Sub("fifo")));
    }
    if (c.given == "sock") {
      ASSERT_TRUE(testing::MakeSocket(cwd.Sub("sock")));
    }
    if (!platform::Stat(cwd.Sub(c.given)).ok() && !platform::Stat(c.given).ok()) {
      std::cerr << "not on this system, left out: " << c.given << "\n";  // a port, say
      continue;
    }
    auto run = RunWith(cwd, c.given);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->out, "");
    const std::string text =
        "backup package " + c.given + " is not a regular file (" + c.kind + ")";
    EXPECT_EQ(testing::MaskedRecords(ReadText(cwd.Sub("backupfile.log"))), Refused(c.given, text));
    EXPECT_NE(run->err.find(text), std::string::npos) << run->err;
    EXPECT_EQ(ReadText(cwd.Sub(e2e::NativePath("tmp/keep/mine.txt"))), "mine") << "tmp was cleared";
  }
}

TEST(StreamsTest, ReportIntoAPipeNobodyReadsEndsTheRunNormally) {
  TempDir ref;
  TempDir cwd;
  const std::string pkg = e2e::Package("v14.zip");
  const e2e::Outcome want = e2e::RunOn(ref, pkg);
  ChildSetup setup;
  setup.out = Stream::kBrokenPipe;
  auto run = RunWith(cwd, pkg, setup);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exit_code, 0) << "the run died of a signal";
  const auto records = testing::MaskedRecords(ReadText(cwd.Sub("backupfile.log")));
  EXPECT_EQ(records, want.records);
  EXPECT_EQ(records.back(), "INFO input arg:" + pkg);
  EXPECT_EQ(testing::ListTree(cwd.Sub("tmp")), want.tree);
}

TEST(StreamsTest, ClosedStandardStreamsNeverReachTheLog) {
  struct Case {
    const char* what;
    std::string package;
    Stream out;
    Stream err;
  };
  const Case kCases[] = {
      {"stdout closed", e2e::Package("v14.zip"), Stream::kClosed, Stream::kCaptured},
      {"stderr closed", e2e::Package("missing.zip"), Stream::kCaptured, Stream::kClosed},
      {"stderr closed, no report", e2e::Package("no-backup.zip"), Stream::kCaptured,
       Stream::kClosed},
      {"both closed", e2e::Package("v12.zip"), Stream::kClosed, Stream::kClosed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir ref;
    TempDir cwd;
    const e2e::Outcome want = e2e::RunOn(ref, c.package);
    ChildSetup setup;
    setup.out = c.out;
    setup.err = c.err;
    auto run = RunWith(cwd, c.package, setup);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 0);
    if (c.out == Stream::kCaptured) {
      EXPECT_EQ(run->out, want.run.out);
    }
    // Byte for byte what a run with its streams in place writes, masked.
    const std::string log = ReadText(cwd.Sub("backupfile.log"));
    EXPECT_EQ(testing::MaskedRecords(log), want.records) << log;
    ASSERT_EQ(testing::Exists(cwd.Sub("tmp")), testing::Exists(ref.Sub("tmp")));
    if (testing::Exists(ref.Sub("tmp"))) {
      EXPECT_EQ(testing::ListTree(cwd.Sub("tmp")), want.tree);
    }
  }
}

TEST(ConcurrentRunsTest, PairsStartedTogetherEachReportTheirOwnPackage) {
  TempDir cwd;
  const std::string a = e2e::Package("v12.zip");
  const std::string b = e2e::Package("v14.zip");
  const std::string want_a = e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01");
  const std::string want_b = e2e::Report("B", "M\\u003c\\u0026\\u003e");
  for (int pair = 0; pair < 20; ++pair) {
    SCOPED_TRACE(pair);
    Child first({testing::CorvixExe(), a}, cwd.path());
    Child second({testing::CorvixExe(), b}, cwd.path());
    auto ra = first.Wait(kLimitMs);
    auto rb = second.Wait(kLimitMs);
    ASSERT_TRUE(ra.has_value() && rb.has_value()) << "a run did not end";
    EXPECT_EQ(ra->exit_code, 0);
    EXPECT_EQ(rb->exit_code, 0);
    EXPECT_EQ(ra->out, want_a) << ra->err;
    EXPECT_EQ(rb->out, want_b) << rb->err;
  }
  const auto records = testing::MaskedRecords(ReadText(cwd.Sub("backupfile.log")));
  ExpectWholeRecords(records);
  // Each run's records stand together: a run starts only after the one
  // before it has written its last record.
  std::string expect_next = "INFO SetDeviceBackupData start";
  for (const auto& r : records) {
    if (r.rfind("INFO SetDeviceBackupData start", 0) == 0) {
      EXPECT_EQ(expect_next, "INFO SetDeviceBackupData start") << "runs interleaved";
      expect_next = "INFO input arg:";
    } else if (r.rfind("INFO input arg:", 0) == 0) {
      expect_next = "INFO SetDeviceBackupData start";
    }
  }
}

TEST(ConcurrentRunsTest, ARunWaitsWhileItsDirectoryIsInUseAndOnlyThen) {
  TempDir busy;
  TempDir other;
  const std::string pkg = e2e::Package("v14.zip");
  const std::string want = e2e::Report("B", "M\\u003c\\u0026\\u003e");
  // This test holds the directory as an earlier run would.
  auto [log, open_err] = platform::Open(
      busy.Sub("corvix.lock"),
      platform::OpenFlags::kRead | platform::OpenFlags::kWrite | platform::OpenFlags::kCreate,
      0600);
  ASSERT_TRUE(open_err.ok()) << open_err.Text();
  auto held = log.LockExclusive(false);
  ASSERT_TRUE(held.ok() && held.value);

  Child waiting({testing::CorvixExe(), pkg}, busy.path());
  ASSERT_TRUE(waiting.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waiting.ErrSoFar().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string said = waiting.ErrSoFar();
  EXPECT_EQ(said,
            "corvix: another run is using this directory (it holds ./corvix.lock); waiting for it "
            "to end\n");
  EXPECT_EQ(ReadText(busy.Sub("backupfile.log")), "") << "the waiting run wrote a record";
  EXPECT_FALSE(testing::Exists(busy.Sub("tmp"))) << "the waiting run touched tmp";

  // A run in another directory does not wait.
  auto elsewhere = RunWith(other, pkg);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(elsewhere->out, want);
  EXPECT_EQ(elsewhere->err, "");

  ASSERT_TRUE(log.Close().ok());
  auto run = waiting.Wait(kLimitMs);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, want);
  EXPECT_EQ(run->err, said) << "one line while waiting, nothing more";
  TempDir ref;
  EXPECT_EQ(testing::MaskedRecords(ReadText(busy.Sub("backupfile.log"))),
            e2e::RunOn(ref, pkg).records);
}

TEST(LogForgingTest, NamesWithLineBreaksStayInsideTheirRecord) {
  const std::string fake = "ERROR 2024/01/01 00:00:00 main.cpp:1: input arg:forged.zip err:boom";
  struct Case {
    std::string given;
    std::string escaped;  // how the name must stand in its records
  };
  const Case kCases[] = {
      {"nope.zip\n" + fake, "nope.zip\\n" + fake},
      {"nope.zip\r\n" + fake + "\x1b[2K\t", "nope.zip\\r\\n" + fake + "\\x1b[2K\\t"},
      // The name's "/" makes directories and Windows refuses the ":", so only
      // its first element is sure to stand in a record.
      {e2e::Package("forged-name.zip"), "x\\nERROR 2024"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.escaped);
    TempDir cwd;
    const e2e::Outcome o = e2e::RunOn(cwd, c.given);
    EXPECT_EQ(o.run.exit_code, 0);
    ExpectWholeRecords(o.records);
    const std::string masked_fake = "ERROR input arg:forged.zip err:boom";
    EXPECT_EQ(std::count(o.records.begin(), o.records.end(), masked_fake), 0);
    const bool carried = std::any_of(o.records.begin(), o.records.end(), [&](const auto& r) {
      return r.find(c.escaped) != std::string::npos;
    });
    EXPECT_TRUE(carried) << "no record holds the escaped name";
    const std::string log = ReadText(cwd.Sub("backupfile.log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(o.records.size()));
  }
}

// The one line on standard error carries a hostile package path or entry
// name escaped as the records do: a line feed forges no second "corvix:"
// line, an escape sequence does not clear the terminal.
TEST(LogForgingTest, TheStandardErrorLineIsOneLineThatActsOnNoTerminal) {
  struct Case {
    std::string given;
    std::string escaped;  // how the hostile part must stand on standard error
  };
  const Case kCases[] = {
      {"nope\ncorvix: forged\x1b[2J.zip", "nope\\ncorvix: forged\\x1b[2J.zip"},
      {"nope\r\x1b]0;title\x07\t.zip", "nope\\r\\x1b]0;title\\x07\\t.zip"},
      // An entry name no file system takes, with the same sequence inside.
      {e2e::Package("hostile-name.zip"), "\\x1b[2J\\ncorvix: forged x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.escaped);
    TempDir cwd;
    const e2e::Outcome o = e2e::RunOn(cwd, c.given);
    EXPECT_EQ(o.run.exit_code, 0);
    const std::string& err = o.run.err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.rfind("corvix: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    const bool controls = std::any_of(
        err.begin(), err.end() - 1, [](char ch) { return static_cast<unsigned char>(ch) < 0x20; });
    EXPECT_FALSE(controls) << err;
    EXPECT_NE(err.find(c.escaped), std::string::npos) << err;
    ExpectWholeRecords(o.records);
  }
}

}  // namespace
}  // namespace corvix
