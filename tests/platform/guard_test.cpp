// The checks a run makes before it clears its working directory: where a
// path lies once its links are resolved, what kind of file stands at a path,
// and the lock a run holds on its directory's log.
#include <gtest/gtest.h>

#include "tests/support/system.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::platform {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(GuardTest, AbsoluteIsCleanedButNotResolved) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir.Sub("real"), 0777).ok());
  auto abs = Absolute(dir.Sub("real/./x/../y"));
  ASSERT_TRUE(abs.ok()) << abs.err.Text();
  EXPECT_EQ(abs.value, Join({dir.path(), "real", "y"}));
  auto rel = Absolute("a/../b");
  ASSERT_TRUE(rel.ok());
  EXPECT_TRUE(IsAbs(rel.value)) << rel.value;
  EXPECT_EQ(rel.value.substr(rel.value.size() - 2), std::string(1, kSeparator) + "b");
  if (!testing::MakeSymlink(dir.Sub("real"), dir.Sub("alias"), true)) GTEST_SKIP();
  auto linked = Absolute(dir.Sub("alias/x"));
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked.value, Join({dir.path(), "alias", "x"})) << "a link was resolved";
}

TEST(GuardTest, ResolvesWithinFollowsLinksBothWays) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.Sub("work/tmp/x.zip"), "x"));
  ASSERT_TRUE(WriteFile(dir.Sub("work/tmp2/x.zip"), "x"));
  ASSERT_TRUE(WriteFile(dir.Sub("work/pkg.zip"), "x"));
  ASSERT_TRUE(WriteFile(dir.Sub("keep/y.zip"), "y"));
  const bool links = testing::MakeSymlink(dir.Sub("work/tmp"), dir.Sub("alias"), true) &&
                     testing::MakeSymlink(dir.Sub("keep"), dir.Sub("work/linked-tmp"), true) &&
                     testing::MakeSymlink(dir.Sub("work/tmp/x.zip"), dir.Sub("file-link"), false);
  struct Case {
    std::string path;
    std::string dir;
    bool within;
    bool needs_links;
  };
  const std::string tmp = dir.Sub("work/tmp");
  const Case kCases[] = {
      {dir.Sub("work/tmp/x.zip"), tmp, true, false},
      {tmp, tmp, true, false},
      {dir.Sub("work/tmp/missing/deeper.zip"), tmp, true, false},
      {dir.Sub("work/tmp2/x.zip"), tmp, false, false},
      {dir.Sub("work/pkg.zip"), tmp, false, false},
      {dir.Sub("work"), tmp, false, false},
      {dir.Sub("work/missing/x.zip"), tmp, false, false},
      {dir.Sub("work/pkg.zip"), dir.Sub("work/no-such-dir"), false, false},
      {dir.Sub("alias/x.zip"), tmp, true, true},
      {dir.Sub("alias/missing.zip"), tmp, true, true},
      {dir.Sub("file-link"), tmp, true, true},
      {dir.Sub("keep/y.zip"), dir.Sub("work/linked-tmp"), true, true},
      {dir.Sub("work/pkg.zip"), dir.Sub("work/linked-tmp"), false, true},
  };
  for (const Case& c : kCases) {
    if (c.needs_links && !links) continue;
    auto got = ResolvesWithin(c.path, c.dir);
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.err.Text();
    EXPECT_EQ(got.value, c.within) << c.path << " in " << c.dir;
  }
}

TEST(GuardTest, StatTellsSpecialFilesApart) {
  TempDir dir;
  struct Case {
    std::string path;
    FileType type;
  };
  std::vector<Case> cases;
  if (kPathStyle == PathStyle::kWindows) {
    cases = {{"NUL", FileType::kCharDevice}, {"nul.txt", FileType::kCharDevice}};
  } else {
    ASSERT_TRUE(testing::MakeFifo(dir.Sub("fifo")));
    ASSERT_TRUE(testing::MakeSocket(dir.Sub("sock")));
    cases = {{dir.Sub("fifo"), FileType::kFifo},
             {dir.Sub("sock"), FileType::kSocket},
             {"/dev/null", FileType::kCharDevice},
             {"/dev/zero", FileType::kCharDevice}};
  }
  ASSERT_TRUE(WriteFile(dir.Sub("plain"), "x"));
  cases.push_back({dir.Sub("plain"), FileType::kRegular});
  cases.push_back({dir.path(), FileType::kDirectory});
  for (const Case& c : cases) {
    auto st = Stat(c.path);
    ASSERT_TRUE(st.ok()) << c.path << ": " << st.err.Text();
    EXPECT_EQ(static_cast<int>(st.value.type), static_cast<int>(c.type)) << c.path;
  }
}

TEST(GuardTest, LockIsExclusiveAndLeavesAppendsAlone) {
  TempDir dir;
  const std::string path = dir.Sub("backupfile.log");
  const auto flags = OpenFlags::kWrite | OpenFlags::kAppend | OpenFlags::kCreate;
  auto [first, err1] = Open(path, flags, 0644);
  ASSERT_TRUE(err1.ok()) << err1.Text();
  auto [second, err2] = Open(path, flags, 0644);
  ASSERT_TRUE(err2.ok()) << err2.Text();

  auto held = first.LockExclusive(false);
  ASSERT_TRUE(held.ok()) << held.err.Text();
  EXPECT_TRUE(held.value);
  auto refused = second.LockExclusive(false);
  ASSERT_TRUE(refused.ok()) << refused.err.Text();
  EXPECT_FALSE(refused.value) << "two holders at once";
  // Records still reach the file through a handle that has no lock.
  ASSERT_TRUE(second.Write("one\n").ok());
  ASSERT_TRUE(first.Write("two\n").ok());
  EXPECT_EQ(testing::ReadText(path), "one\ntwo\n");

  ASSERT_TRUE(first.Close().ok());
  auto taken = second.LockExclusive(true);
  ASSERT_TRUE(taken.ok()) << taken.err.Text();
  EXPECT_TRUE(taken.value);
  ASSERT_TRUE(second.Write("three\n").ok());
  EXPECT_EQ(testing::ReadText(path), "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace corvix::platform
