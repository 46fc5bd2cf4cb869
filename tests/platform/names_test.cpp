// Which spellings the file system takes for one file, and what a short name
// opens.
#include "utils/platform/names.hpp"

#include <gtest/gtest.h>

#include "tests/support/system.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::platform {
namespace {

using testing::TempDir;

TEST(NamesTest, KeysMeetWhereTheFileSystemFoldsCase) {
  const struct {
    const char* a;
    const char* b;
  } kPairs[] = {
      {"usrconfig/backup.toml", "USRCONFIG/BACKUP.TOML"},
      {"Usrconfig", "usrconfig"},
      {"\u00e4.txt", "\u00c4.TXT"},
      {"\u03a9mega", "\u03c9MEGA"},
  };
  for (const auto& p : kPairs) {
    SCOPED_TRACE(p.a);
    EXPECT_EQ(NameKey(p.a) == NameKey(p.b), kSpellingsMeet);
    EXPECT_EQ(NameKey(p.a), NameKey(p.a));
  }
  // Different letters never meet; separators stay where they were.
  EXPECT_NE(NameKey("usrconfig"), NameKey("usrconfjg"));
  EXPECT_NE(NameKey("a/b"), NameKey("ab/"));
  EXPECT_EQ(NameKey("a/b/c").find('/'), 1u);
  if (!kSpellingsMeet) {
    EXPECT_EQ(NameKey("Mixed/Case"), "Mixed/Case");
  }
}

TEST(NamesTest, AShortNameOpensItsLongName) {
  TempDir dir;
  const std::string dir_path = dir.Sub("usrconfig");
  const std::string file_path = dir.Sub("backup-configuration.toml");
  ASSERT_TRUE(Mkdir(dir_path, 0777).ok());
  ASSERT_TRUE(testing::WriteFile(file_path, "x\n"));
  // Names that open what they say, or nothing.
  for (const char* name :
       {"usrconfig", "USRCONFIG", "backup-configuration.toml", "missing~1", "a~1.txt"}) {
    EXPECT_EQ(LongNameOfAlias(dir.Sub(name)), "") << name;
  }
  const std::string short_dir = testing::ShortName(dir_path);
  const std::string short_file = testing::ShortName(file_path);
  if (short_dir.empty() || short_dir == "usrconfig") {
    GTEST_SKIP() << "the file system here gives no short names";
  }
  EXPECT_NE(short_dir.find('~'), std::string::npos) << short_dir;
  EXPECT_EQ(LongNameOfAlias(dir.Sub(short_dir)), "usrconfig") << short_dir;
  ASSERT_FALSE(short_file.empty());
  EXPECT_EQ(LongNameOfAlias(dir.Sub(short_file)), "backup-configuration.toml") << short_file;
}

}  // namespace
}  // namespace corvix::platform
