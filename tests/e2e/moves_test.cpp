// Runs whose controller directories are moved rather than copied and removed
// end exactly as runs that copy them, and runs that write the files they
// unpack on several threads as runs that write them one after the other; clearing ./tmp works at
// any depth, with few files open, and on a file system mounted at ./tmp; a long working directory
// takes the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run/files.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "tests/support/system.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using testing::TempDir;

constexpr const char* kForceCopy = "CORVIX_FORCE_TREE_COPY";
constexpr const char* kOneThread = "CORVIX_UNPACK_ON_ONE_THREAD";

struct Both {
  e2e::Outcome outcome;
  std::vector<std::string> tree;
};

Both RunIn(const TempDir& cwd, const std::string& package, bool force_copy) {
  testing::SetEnv(kForceCopy, force_copy ? "1" : nullptr);
  Both r{e2e::RunOn(cwd, package), testing::SnapshotTree(cwd.Sub("tmp"))};
  testing::SetEnv(kForceCopy, nullptr);
  return r;
}

// A run in cwd that unpacks on one thread or on several; with open_files,
// under that limit on its descriptors (POSIX).
Both UnpackIn(const TempDir& cwd, const std::string& package, bool one_thread, int open_files = 0) {
  testing::SetEnv(kOneThread, one_thread ? "1" : nullptr);
  Both r;
  r.outcome =
      open_files == 0 ? e2e::RunOn(cwd, package) : e2e::RunWithOpenFiles(cwd, package, open_files);
  r.tree = testing::SnapshotTree(cwd.Sub("tmp"));
  testing::SetEnv(kOneThread, nullptr);
  return r;
}

void ExpectSameRun(const Both& moved, const Both& copied) {
  EXPECT_EQ(moved.outcome.run.exit_code, copied.outcome.run.exit_code)
      << moved.outcome.run.err << copied.outcome.run.err;
  EXPECT_EQ(moved.outcome.run.out, copied.outcome.run.out);
  EXPECT_EQ(moved.outcome.records, copied.outcome.records);
  EXPECT_EQ(moved.tree, copied.tree);
}

// Whether the log holds a record that begins with prefix.
bool HasRecord(const std::vector<std::string>& records, std::string_view prefix) {
  return std::any_of(records.begin(), records.end(),
                     [&](const std::string& r) { return r.starts_with(prefix); });
}

TEST(MovesTest, MovedChainsEndAsCopiedOnes) {
  for (const char* package :
       {"v12.zip", "v12-noversion.zip", "v13.zip", "v14.zip", "legacy.doc", "legacy-oneline.doc",
        "readonly.zip", "v12-readonly.zip", "unicode.zip", "deep.zip", "two-controllers.zip",
        "v12-two-controllers.zip", "v12-shipped.zip", "v12-no-backup.zip", "v12-broken-backup.zip",
        "big.zip", "no-userdata.zip", "usrconfig-file.zip", "not-base64.doc"}) {
    SCOPED_TRACE(package);
    TempDir a;
    TempDir b;
    const Both copied = RunIn(a, e2e::Package(package), true);
    const Both moved = RunIn(b, e2e::Package(package), false);
    ExpectSameRun(moved, copied);
    // Each upgraded chain logs its copies, and only controller3.0 is left.
    if (std::string_view(package).starts_with("v12")) {
      EXPECT_TRUE(HasRecord(moved.outcome.records, "INFO copy file success, src: "));
      EXPECT_FALSE(testing::Exists(b.Sub(e2e::NativePath("tmp/userdata/controller2.0"))));
    }
  }
}

TEST(MovesTest, UnderADefaultAccessListMovedChainsEndAsCopiedOnes) {
  // New entries of a directory with a default access list take their bits
  // and entries from it, not from the umask: the move must end as the copy.
  if (platform::kPathStyle == platform::PathStyle::kWindows) {
    GTEST_SKIP() << "default access lists of this kind are a POSIX feature";
  }
  TempDir probe;
  const auto set = testing::RunCommand(
      {"/bin/sh", "-c", "setfacl -d -m u::rwx,g::r-x,o::---,m::rwx . 2>&1"}, probe.path());
  if (set.exit_code != 0) GTEST_SKIP() << "no default access lists here: " << set.out;
  for (const char* package : {"v12.zip", "readonly.zip", "v12-readonly.zip", "deep.zip"}) {
    SCOPED_TRACE(package);
    TempDir a;
    TempDir b;
    for (const TempDir* d : {&a, &b}) {
      ASSERT_EQ(testing::RunCommand(
                    {"/bin/sh", "-c", "setfacl -d -m u::rwx,g::r-x,o::---,m::rwx ."}, d->path())
                    .exit_code,
                0);
    }
    const Both copied = RunIn(a, e2e::Package(package), true);
    const Both moved = RunIn(b, e2e::Package(package), false);
    ExpectSameRun(moved, copied);
    // The access entries themselves, not only the bits they show.
    const auto acl = [](const TempDir& d) {
      return testing::RunCommand(
          {"/bin/sh", "-c", "getfacl -R -p tmp | grep -v '^# owner\\|^# group'"}, d.path());
    };
    const auto acl_copied = acl(a);
    EXPECT_EQ(acl_copied.exit_code, 0);
    EXPECT_NE(acl_copied.out.find("default:other::---"), std::string::npos) << acl_copied.out;
    EXPECT_EQ(acl(b).out, acl_copied.out);
  }
}

TEST(MovesTest, ADeepChainUnderFewOpenFiles) {
  // A controller tree a thousand directories deep: extraction, the move or
  // the copy, the removal and the listing all hold few files open.
  const long before = testing::SetOpenFileLimit(256);
  if (before < 0) GTEST_SKIP() << "no open-file limit to set here";
  TempDir a;
  TempDir b;
  const Both copied = RunIn(a, e2e::Package("v12-deep-chain.zip"), true);
  const Both moved = RunIn(b, e2e::Package("v12-deep-chain.zip"), false);
  testing::SetOpenFileLimit(before);
  EXPECT_EQ(copied.outcome.run.exit_code, 0);
  EXPECT_EQ(copied.outcome.run.out, e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"));
  EXPECT_FALSE(HasRecord(copied.outcome.records, "ERROR"));
  ExpectSameRun(moved, copied);
}

TEST(MovesTest, AChainThatFillsTheDiskOnceStillUpgradesWhenMoved) {
  // big.zip unpacks to about 6 MiB on tmpfs (1,500 files of 2 KiB); 10 MiB
  // hold it once but not twice. A copy runs out of room; a move needs none.
  const std::string pkg = e2e::Package("big.zip");
  Both copied;
  Both moved;
  for (bool force_copy : {true, false}) {
    TempDir cwd;
    if (!testing::MountSmallFilesystem(cwd.path(), 10 << 20)) {
      GTEST_SKIP() << "cannot mount a small file system here (needs root on Linux)";
    }
    ASSERT_TRUE(testing::ReserveSpace(cwd.Sub("backupfile.log"), 256 * 1024));
    (force_copy ? copied : moved) = RunIn(cwd, pkg, force_copy);
    (void)platform::RemoveAll(cwd.Sub("tmp"));
    testing::Unmount(cwd.path());
  }
  EXPECT_EQ(copied.outcome.run.out, "");
  EXPECT_TRUE(HasRecord(copied.outcome.records, "INFO copy user controller failed:"));
  EXPECT_EQ(moved.outcome.run.exit_code, 0);
  EXPECT_EQ(moved.outcome.run.out, e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"));
  EXPECT_FALSE(HasRecord(moved.outcome.records, "ERROR"));
}

TEST(UnpackingTest, OnThreadsEndsAsOnOne) {
  for (const char* package : {"big.zip", "big-damaged.zip", "v12.zip", "legacy.doc"}) {
    SCOPED_TRACE(package);
    TempDir a;
    TempDir b;
    const Both one = UnpackIn(a, e2e::Package(package), true);
    ExpectSameRun(UnpackIn(b, e2e::Package(package), false), one);
  }
}

TEST(UnpackingTest, AFullDiskOnThreadsEndsAsOnOne) {
  // big.zip unpacks to about 6 MiB on tmpfs: 2 MiB run out on the way.
  std::vector<Both> ends;
  for (const bool one_thread : {true, false}) {
    TempDir cwd;
    if (!testing::MountSmallFilesystem(cwd.path(), 2 << 20)) {
      GTEST_SKIP() << "cannot mount a small file system here (needs root on Linux)";
    }
    ASSERT_TRUE(testing::ReserveSpace(cwd.Sub("backupfile.log"), 64 * 1024));
    ends.push_back(UnpackIn(cwd, e2e::Package("big.zip"), one_thread));
    (void)platform::RemoveAll(cwd.Sub("tmp"));
    testing::Unmount(cwd.path());
  }
  EXPECT_TRUE(
      ends[0].outcome.run.err.ends_with(": No space left on device (see ./backupfile.log)\n"))
      << ends[0].outcome.run.err;
  ExpectSameRun(ends[1], ends[0]);
}

TEST(UnpackingTest, FewDescriptorsOnThreadsEndAsOnOne) {
  if (platform::kPathStyle != platform::PathStyle::kPosix) {
    GTEST_SKIP() << "no per-process descriptor limit to set here";
  }
#ifdef CORVIX_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  for (const int limit : {7, 8, 9, 10, 12, 16}) {
    SCOPED_TRACE(limit);
    TempDir a;
    TempDir b;
    const Both one = UnpackIn(a, e2e::Package("big.zip"), true, limit);
    ExpectSameRun(UnpackIn(b, e2e::Package("big.zip"), false, limit), one);
  }
}

TEST(ClearingTest, ADeepTreeInTmpIsClearedUnderFewOpenFiles) {
  const std::string pkg = e2e::Package("v12.zip");
  TempDir plain;
  const e2e::Outcome want = e2e::RunOn(plain, pkg);
  ASSERT_EQ(want.run.exit_code, 0);

  TempDir cwd;
  ASSERT_TRUE(platform::MkdirAll(cwd.Sub(e2e::NativePath("tmp/userdata")), 0755).ok());
  // Deeper than the longest path POSIX systems open; on Windows, where every
  // level costs a walk of the whole path, fewer levels show the same.
  const int depth = platform::kPathStyle == platform::PathStyle::kPosix ? 3000 : 300;
  ASSERT_TRUE(testing::MakeDeepTree(cwd.Sub(e2e::NativePath("tmp/userdata")), depth));
  const long before = testing::SetOpenFileLimit(256);
  const e2e::Outcome o = e2e::RunOn(cwd, pkg);
  if (before >= 0) testing::SetOpenFileLimit(before);
  EXPECT_EQ(o.run.exit_code, 0);
  EXPECT_EQ(o.run.out, want.run.out);
  EXPECT_EQ(o.records, want.records);
  EXPECT_EQ(o.tree, want.tree);
}

TEST(ClearingTest, TmpAsAMountPointIsEmptiedNotRemoved) {
  const std::string pkg = e2e::Package("v12.zip");
  TempDir plain;
  const e2e::Outcome want = e2e::RunOn(plain, pkg);
  ASSERT_EQ(want.run.exit_code, 0);

  TempDir cwd;
  const std::string tmp = cwd.Sub("tmp");
  ASSERT_TRUE(platform::MkdirAll(tmp, 0755).ok());
  if (!testing::MountSmallFilesystem(tmp, 16 << 20)) {
    GTEST_SKIP() << "cannot mount a small file system here (needs root on Linux)";
  }
  ASSERT_TRUE(platform::IsMountPoint(tmp));
  // Twice: the first run empties what the mount held, the second what the
  // first left.
  ASSERT_TRUE(
      testing::WriteFile(cwd.Sub(e2e::NativePath("tmp/old/file.txt")), "left from before\n"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    if (run > 0) {
      ASSERT_TRUE(platform::Remove(cwd.Sub("backupfile.log")).ok());
    }
    const e2e::Outcome o = e2e::RunOn(cwd, pkg);
    EXPECT_EQ(o.run.exit_code, 0);
    EXPECT_EQ(o.run.out, want.run.out);
    EXPECT_EQ(o.records, want.records);
    EXPECT_EQ(o.tree, want.tree);
    EXPECT_TRUE(platform::IsMountPoint(tmp));
  }
  (void)platform::RemoveAll(cwd.Sub("tmp/userdata"));
  testing::Unmount(tmp);
}

TEST(LongPathsTest, AWorkingDirectoryOf240Characters) {
  // Relative paths of the run stay short; with the working directory in
  // front they pass 260 characters, and deep.zip's pass 500.
  const std::string pkg = e2e::Package("deep.zip");
  TempDir plain;
  const e2e::Outcome want = e2e::RunOn(plain, pkg);
  ASSERT_EQ(want.run.exit_code, 0);

  TempDir base;
  std::string long_dir = base.path();
  for (char c = 'a'; long_dir.size() < 240; ++c) {
    const std::size_t room = 240 - long_dir.size() - 1;
    long_dir = platform::Join({long_dir, std::string(std::clamp<std::size_t>(room, 1, 40), c)});
  }
  ASSERT_GE(long_dir.size(), 240u);
  ASSERT_TRUE(platform::MkdirAll(long_dir, 0755).ok()) << long_dir;
  const std::string cwd_path = long_dir;
  testing::RunResult run = testing::RunCommand({testing::CorvixExe(), pkg}, cwd_path);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, want.run.out);
  EXPECT_EQ(testing::MaskedRecords(testing::ReadText(platform::Join({cwd_path, "backupfile.log"}))),
            want.records);
  EXPECT_EQ(testing::ListTree(platform::Join({cwd_path, "tmp"})), want.tree);
}

}  // namespace
}  // namespace corvix
