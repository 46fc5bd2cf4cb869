// A run reaches its files from the directory it holds: links swapped in
// below tmp by another process, a tmp another user makes in a shared
// directory, a log that is a link, a FIFO or a directory, a package turned
// into a FIFO while the run goes on, a log removed or held by a reader while
// runs take turns. Nothing outside the working directory changes, and every
// run ends in bounded time with a report or an error record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/system.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using e2e::NativePath;
using e2e::Package;
using testing::Child;
using testing::ReadText;
using testing::TempDir;

constexpr int kLimitMs = 60000;

testing::ChildSetup Unprivileged() {
  testing::ChildSetup setup;
  setup.unprivileged = true;
  return setup;
}

// A directory outside the working directory that no run may touch.
std::string MakeVictim(const TempDir& base) {
  const std::string victim = base.Sub("victim");
  EXPECT_TRUE(testing::WriteFile(platform::Join({victim, "secret"}), "secret\n"));
  EXPECT_TRUE(
      testing::WriteFile(platform::Join({victim, "usrconfig", "backup.toml"}), "Mode = 7\n"));
  EXPECT_TRUE(testing::WriteFile(platform::Join({victim, "usrconfig", "backup.json"}), "{}"));
  testing::SetMode(platform::Join({victim, "secret"}), 0600);
  testing::SetMode(platform::Join({victim, "usrconfig", "backup.toml"}), 0600);
  testing::SetMode(platform::Join({victim, "usrconfig"}), 0700);
  return victim;
}

// The records a run added to the log of cwd since `seen` records.
std::vector<std::string> NewRecords(const std::string& cwd, std::size_t& seen) {
  const auto all = testing::MaskedRecords(ReadText(platform::Join({cwd, "backupfile.log"})));
  std::vector<std::string> added(
      all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
  seen = all.size();
  return added;
}

bool HasError(const std::vector<std::string>& records) {
  for (const auto& r : records) {
    if (r.starts_with("ERROR ")) return true;
  }
  return false;
}

// Runs corvix in cwd again and again for about `seconds` while `race`
// changes things; every run must end, with the report or an error record.
int RunWhileRacing(const std::string& cwd, const std::string& package, const std::string& report,
                   int seconds, const testing::ChildSetup& setup = {}) {
  std::size_t seen = 0;
  int runs = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    Child child({testing::CorvixExe(), package}, cwd, setup);
    if (!child.started()) {
      ADD_FAILURE() << "corvix did not start";
      break;
    }
    auto r = child.Wait(kLimitMs);
    if (!r.has_value()) {
      ADD_FAILURE() << "a run did not end";
      break;
    }
    ++runs;
    EXPECT_EQ(r->exit_code, 0) << r->err;
    const auto records = NewRecords(cwd, seen);
    const bool reported = r->out.ends_with(report);
    EXPECT_TRUE(reported || HasError(records)) << "run " << runs << ": " << r->out << r->err;
    EXPECT_TRUE(r->out.empty() || reported || r->out.starts_with("open log file failed")) << r->out;
  }
  return runs;
}

TEST(HeldDirectoryTest, LinksSwappedInBelowTmpLeadNowhere) {
  TempDir base;
  const std::string victim = MakeVictim(base);
  if (!testing::MakeSymlink(victim, base.Sub("probe"), true)) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  const auto before = testing::SnapshotTree(victim);
  const std::string cwd = base.Sub("work");
  ASSERT_TRUE(platform::MkdirAll(cwd, 0755).ok());
  const std::string report = e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01");

  std::atomic<bool> stop{false};
  std::thread racer([&] {
    const char* kTargets[] = {"tmp",
                              "tmp/userdata",
                              "tmp/userdata/controller",
                              "tmp/userdata/controller/usrconfig",
                              "tmp/userdata/controller2.0",
                              "tmp/userdata/controller2.0/usrconfig",
                              "tmp/userdata/controller2.0/usrconfig/backup.toml",
                              "tmp/userdata/controller3.0",
                              "tmp/userdata/controller3.0/usrconfig/tmp"};
    // The racer itself must not reach the victim through a link it made.
    const auto through_link = [&](std::string_view rel) {
      for (std::size_t at = rel.find('/'); at != std::string_view::npos;
           at = rel.find('/', at + 1)) {
        auto st = platform::Lstat(platform::Join({cwd, NativePath(rel.substr(0, at))}));
        if (!st.ok() || st.value.type != platform::FileType::kDirectory) return true;
      }
      return false;
    };
    for (unsigned i = 0; !stop.load(); ++i) {
      const std::string_view rel = kTargets[i % std::size(kTargets)];
      if (through_link(rel)) continue;
      const std::string target = platform::Join({cwd, NativePath(rel)});
      if (platform::Rename(target, target + ".gone").ok()) {
        (void)testing::MakeSymlink(victim, target, true);
      }
      (void)platform::RemoveAll(target + ".gone");
    }
  });
  const int runs = RunWhileRacing(cwd, Package("v12.zip"), report, 4);
  stop = true;
  racer.join();
  EXPECT_GT(runs, 3);
  EXPECT_EQ(testing::SnapshotTree(victim), before) << "a run changed a directory outside its own";
}

TEST(HeldDirectoryTest, TmpMadeByAnotherUserInASharedDirectoryIsRefused) {
  if (!testing::CanRunUnprivileged()) GTEST_SKIP() << "needs root to run as another user";
  TempDir base;
  ASSERT_TRUE(testing::SetMode(base.path(), 0711));
  const std::string victim = MakeVictim(base);
  const auto before = testing::SnapshotTree(victim);
  const std::string shared = base.Sub("shared");
  ASSERT_TRUE(platform::MkdirAll(shared, 0777).ok());
  ASSERT_TRUE(testing::SetMode(shared, 01777));
  const std::string report = e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01");

  // The other user makes tmp whenever it is missing and plants links in it.
  const std::string script =
      "end=$(($(date +%s)+5)); while [ $(date +%s) -lt $end ]; do "
      "mkdir tmp 2>/dev/null; mkdir -p tmp/userdata 2>/dev/null; "
      "ln -s " +
      victim +
      " tmp/userdata/controller2.0 2>/dev/null; "
      "ln -s " +
      victim +
      " tmp/userdata/controller3.0 2>/dev/null; "
      "chmod 777 tmp tmp/userdata 2>/dev/null; done";
  Child attacker({"/bin/sh", "-c", script}, shared, Unprivileged());
  ASSERT_TRUE(attacker.started());
  const int runs = RunWhileRacing(shared, Package("v12.zip"), report, 4);
  (void)attacker.Wait(kLimitMs);
  EXPECT_GT(runs, 3);
  EXPECT_EQ(testing::SnapshotTree(victim), before) << "a run changed a directory outside its own";
}

TEST(HeldDirectoryTest, ALogThatIsNoFileIsRefusedWithoutWaiting) {
  const std::string report = e2e::Report("B", "M\\u003c\\u0026\\u003e");
  const bool posix = platform::kPathStyle == platform::PathStyle::kPosix;
  enum class Kind { kLinkToFile, kDanglingLink, kFifo, kDirectory };
  const struct {
    Kind kind;
    const char* reason;  // the platform's reason on POSIX
  } kCases[] = {
      {Kind::kLinkToFile, "Too many levels of symbolic links"},
      {Kind::kDanglingLink, "Too many levels of symbolic links"},
      {Kind::kFifo, "No such device or address"},
      {Kind::kDirectory, "Is a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason + std::string(" ") + std::to_string(static_cast<int>(c.kind)));
    TempDir base;
    const std::string cwd = base.Sub("work");
    ASSERT_TRUE(platform::MkdirAll(cwd, 0755).ok());
    const std::string log = platform::Join({cwd, "backupfile.log"});
    const std::string target = base.Sub("elsewhere.txt");
    bool made = false;
    switch (c.kind) {
      case Kind::kLinkToFile:
        ASSERT_TRUE(testing::WriteFile(target, "not a log\n"));
        testing::SetMode(target, 0600);
        made = testing::MakeSymlink(target, log, false);
        break;
      case Kind::kDanglingLink:
        made = testing::MakeSymlink(target, log, false);
        break;
      case Kind::kFifo:
        made = testing::MakeFifo(log);
        break;
      case Kind::kDirectory:
        made = platform::Mkdir(log, 0755).ok();
        break;
    }
    if (!made) continue;  // no such thing on this system
    const auto outside = testing::SnapshotTree(base.path());
    Child run({testing::CorvixExe(), Package("v14.zip")}, cwd);
    auto r = run.Wait(kLimitMs);
    ASSERT_TRUE(r.has_value()) << "the run did not end";
    EXPECT_EQ(r->exit_code, 0);
    const std::string line = "open log file failed, err: open ./backupfile.log: ";
    EXPECT_TRUE(r->out.starts_with(line)) << r->out;
    EXPECT_TRUE(r->out.ends_with("\n" + report)) << r->out;
    if (posix) {
      EXPECT_EQ(r->out, line + c.reason + "\n" + report);
    }
    // Nothing beside the working directory changed, and nothing was created
    // where a link pointed.
    auto after = testing::SnapshotTree(base.path());
    std::erase_if(after, [](const std::string& l) {
      return l.starts_with("d work/tmp") || l.starts_with("f work/tmp/") ||
             l.starts_with("f work/corvix.lock");
    });
    auto want = outside;
    std::erase_if(want, [](const std::string& l) { return l.starts_with("f work/corvix.lock"); });
    EXPECT_EQ(after, want);
    EXPECT_FALSE(c.kind == Kind::kDanglingLink && testing::Exists(target));
  }
}

TEST(HeldDirectoryTest, APackageTurnedIntoAFifoMidRunNeverHoldsTheRun) {
  TempDir base;
  const std::string cwd = base.Sub("work");
  ASSERT_TRUE(platform::MkdirAll(cwd, 0755).ok());
  const std::string pkg = base.Sub("pkg.zip");
  const std::string fifo = base.Sub("fifo");
  const std::string held = base.Sub("held.zip");
  ASSERT_TRUE(testing::WriteFile(pkg, ReadText(Package("v12.zip"))));
  if (!testing::MakeFifo(fifo)) GTEST_SKIP() << "this system makes no FIFOs";
  const std::string report = e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01");
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    while (!stop.load()) {
      // The package's name names the FIFO for a moment, then the archive.
      (void)platform::Rename(pkg, held);
      (void)platform::Rename(fifo, pkg);
      std::this_thread::yield();
      (void)platform::Rename(pkg, fifo);
      (void)platform::Rename(held, pkg);
    }
  });
  std::size_t seen = 0;
  int runs = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    Child child({testing::CorvixExe(), pkg}, cwd);
    auto r = child.Wait(kLimitMs);
    ASSERT_TRUE(r.has_value()) << "a run waited on the FIFO";
    ++runs;
    const auto records = NewRecords(cwd, seen);
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records.back().starts_with("INFO input arg:") ||
                records.back().starts_with("ERROR input arg:"))
        << records.back();
    EXPECT_TRUE(r->out == report || (r->out.empty() && HasError(records))) << r->out;
  }
  stop = true;
  racer.join();
  EXPECT_GT(runs, 3);
}

// Two packages with reports of their own, run side by side in one directory
// pair after pair: each run prints its own package's report.
void RunPairs(const std::string& cwd, const testing::ChildSetup& setup, int pairs) {
  const std::string a = Package("v14.zip");
  const std::string b = Package("v12.zip");
  const std::string report_a = e2e::Report("B", "M\\u003c\\u0026\\u003e");
  const std::string report_b = e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01");
  for (int i = 0; i < pairs; ++i) {
    Child first({testing::CorvixExe(), a}, cwd, setup);
    Child second({testing::CorvixExe(), b}, cwd, setup);
    auto ra = first.Wait(kLimitMs);
    auto rb = second.Wait(kLimitMs);
    ASSERT_TRUE(ra.has_value() && rb.has_value()) << "pair " << i << " did not end";
    EXPECT_EQ(ra->exit_code, 0);
    EXPECT_EQ(rb->exit_code, 0);
    EXPECT_TRUE(ra->out.ends_with(report_a)) << "pair " << i << ": " << ra->out << ra->err;
    EXPECT_TRUE(rb->out.ends_with(report_b)) << "pair " << i << ": " << rb->out << rb->err;
  }
}

TEST(HeldDirectoryTest, RunsTakeTurnsWhateverBecomesOfTheLog) {
  {
    SCOPED_TRACE("the log is a directory");
    TempDir cwd;
    ASSERT_TRUE(platform::Mkdir(cwd.Sub("backupfile.log"), 0755).ok());
    RunPairs(cwd.path(), {}, 20);
  }
  {
    SCOPED_TRACE("the log is removed again and again");
    TempDir cwd;
    std::atomic<bool> stop{false};
    std::thread remover([&] {
      while (!stop.load()) {
        (void)platform::Remove(cwd.Sub("backupfile.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    RunPairs(cwd.path(), {}, 20);
    stop = true;
    remover.join();
  }
  if (testing::CanRunUnprivileged()) {
    SCOPED_TRACE("the log is read-only to the user who runs");
    TempDir base;
    ASSERT_TRUE(testing::SetMode(base.path(), 0711));
    const std::string cwd = base.Sub("work");
    ASSERT_TRUE(platform::Mkdir(cwd, 0755).ok());
    ASSERT_TRUE(testing::WriteFile(platform::Join({cwd, "backupfile.log"}), ""));
    ASSERT_TRUE(testing::SetMode(platform::Join({cwd, "backupfile.log"}), 0444));
    ASSERT_TRUE(testing::GiveToUnprivileged(cwd));
    ASSERT_TRUE(testing::GiveToUnprivileged(platform::Join({cwd, "backupfile.log"})));
    RunPairs(cwd, Unprivileged(), 20);
  }
}

TEST(HeldDirectoryTest, AReaderHoldingTheLogCannotStallARun) {
  TempDir cwd;
  ASSERT_TRUE(testing::WriteFile(cwd.Sub("backupfile.log"), ""));
  auto [log, err] = platform::Open(cwd.Sub("backupfile.log"), platform::OpenFlags::kRead);
  ASSERT_TRUE(err.ok()) << err.Text();
  auto held = log.LockExclusive(false);
  ASSERT_TRUE(held.ok() && held.value) << held.err.Text();
  Child run({testing::CorvixExe(), Package("v14.zip")}, cwd.path());
  auto r = run.Wait(kLimitMs);
  ASSERT_TRUE(r.has_value()) << "the run waited for the reader";
  EXPECT_EQ(r->out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_EQ(r->err, "");
}

}  // namespace
}  // namespace corvix
