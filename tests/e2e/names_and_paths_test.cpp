// What packages from the field carry: names in Chinese and accented Latin,
// deep controller trees, read-only entries, and package paths that are not
// ASCII. The tool behaves the same on Windows and Linux.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using testing::ReadText;
using testing::TempDir;

TEST(NamesAndPathsTest, UnicodeNamesAreUnpackedUpgradedAndReported) {
  TempDir cwd;
  const std::string pkg = e2e::Package("unicode.zip");
  const e2e::Outcome o = e2e::RunOn(cwd, pkg);
  EXPECT_EQ(o.run.exit_code, 0);
  // UTF-8 bytes unchanged, no carriage return.
  EXPECT_EQ(o.run.out, e2e::Report("备份-ü", "主控-é"));
  EXPECT_EQ(o.tree, (std::vector<std::string>{
                        "d userdata/",
                        "d userdata/controller3.0/",
                        "d userdata/controller3.0/usrconfig/",
                        "d userdata/controller3.0/usrconfig/tmp/",
                        "f userdata/controller3.0/usrconfig/tmp/backup.json 305",
                        "f userdata/controller3.0/usrconfig/tmp/backup.toml 368",
                        "f userdata/controller3.0/usrconfig/versionInfoConfig.json 24",
                        "d userdata/controller3.0/屏幕配置/",
                        "f userdata/controller3.0/屏幕配置/布局-é.dat 7",
                        "f 项目-Ångström.txt 8",
                    }));
  const std::string c = e2e::NativePath("tmp/userdata/controller");
  const std::string c2 = e2e::NativePath("tmp/userdata/controller2.0");
  const std::string file = e2e::NativePath("/屏幕配置/布局-é.dat");
  const std::string copied = "INFO copy file success, src: " + c + file + ", dst: " + c2 + file;
  EXPECT_NE(std::find(o.records.begin(), o.records.end(), copied), o.records.end()) << copied;
  EXPECT_NE(
      std::find(o.records.begin(), o.records.end(),
                "INFO BackupConfigOperator oldConfig [{Mode:1 MasterMac:主控-é BackupMac:备份-ü "
                "NetPortBackupInfo:[{MasterPort:1 BackupPort:2} {MasterPort:3 BackupPort:4}]}]"),
      o.records.end());
}

TEST(NamesAndPathsTest, NonAsciiPackagePath) {
  TempDir cwd;
  const std::string dir = cwd.Sub("客户-Müller");
  ASSERT_TRUE(platform::MkdirAll(dir, 0777).ok());
  const std::string pkg = platform::Join({dir, "备份 包.zip"});
  ASSERT_TRUE(testing::WriteFile(pkg, ReadText(e2e::Package("v14.zip"))));
  const e2e::Outcome o = e2e::RunOn(cwd, pkg);
  EXPECT_EQ(o.run.out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  ASSERT_FALSE(o.records.empty());
  EXPECT_EQ(o.records[2], "INFO setDeviceDataV2 filePath=" + pkg);
  EXPECT_EQ(o.records.back(), "INFO input arg:" + pkg);
}

TEST(NamesAndPathsTest, DeepControllerTree) {
  TempDir cwd;
  const e2e::Outcome o = e2e::RunOn(cwd, e2e::Package("deep.zip"));
  EXPECT_EQ(o.run.out, e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"));
  std::string leaf = "tmp/userdata/controller3.0";
  for (int i = 0; i < 10; ++i) leaf += "/level-0" + std::to_string(i) + "-" + std::string(24, 'x');
  leaf += "/leaf.dat";
  const std::string full = platform::Join({cwd.path(), e2e::NativePath(leaf)});
  EXPECT_GT(full.size(), 300u);
  EXPECT_EQ(ReadText(full), "deep\n");
  // The next run removes the deep tree.
  const e2e::Outcome again = e2e::RunOn(cwd, e2e::Package("v14.zip"));
  EXPECT_FALSE(testing::Exists(full));
}

TEST(NamesAndPathsTest, ReadOnlyEntriesAreRemovedByTheNextRun) {
  TempDir cwd;
  const e2e::Outcome o = e2e::RunOn(cwd, e2e::Package("readonly.zip"));
  EXPECT_EQ(o.run.out, e2e::Report("RW", "RO"));
  for (const char* rel : {"tmp/dos.txt", "tmp/locked/unix.txt"}) {
    auto st = platform::Stat(cwd.Sub(e2e::NativePath(rel)));
    ASSERT_TRUE(st.ok()) << rel;
    EXPECT_EQ(st.value.perm & 0222, 0u) << rel << " is not read-only";
    EXPECT_EQ(st.value.perm & 0400, 0400u) << rel << " cannot be read";
  }
  const e2e::Outcome again = e2e::RunOn(cwd, e2e::Package("v14.zip"));
  EXPECT_EQ(again.run.out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_FALSE(testing::Exists(cwd.Sub(e2e::NativePath("tmp/dos.txt"))));
  EXPECT_FALSE(testing::Exists(cwd.Sub(e2e::NativePath("tmp/locked"))));
}

TEST(NamesAndPathsTest, NamesDifferingOnlyInLetterCase) {
  // Two files on Linux; one file on Windows, where the later entry would
  // overwrite the earlier one's data: refused there.
  TempDir cwd;
  const e2e::Outcome o = e2e::RunOn(cwd, e2e::Package("case-twins.zip"));
  EXPECT_EQ(o.run.exit_code, 0);
  if (platform::kSeparator == '/') {
    EXPECT_EQ(o.run.out, e2e::Report("1", "lower"));
    return;
  }
  EXPECT_EQ(o.run.out, "");
  const std::string refused =
      "INFO projectDoc v1,err:zip: refused entry "
      "\"userdata/controller3.0/usrconfig/BACKUP.JSON\": its name differs only in letter case "
      "from \"userdata/controller3.0/usrconfig/backup.json\"";
  EXPECT_NE(std::find(o.records.begin(), o.records.end(), refused), o.records.end())
      << testing::ReadText(cwd.Sub("backupfile.log"));
  EXPECT_EQ(ReadText(cwd.Sub(e2e::NativePath("tmp/userdata/controller3.0/usrconfig/backup.json"))),
            "{\"Mode\":1,\"NetPortBackupInfo\":null,\"SubCardBackupInfo\":null,\"MasterMac\":"
            "\"lower\",\"BackupMac\":\"1\"}");
}

TEST(NamesAndPathsTest, CharactersWindowsCannotHoldInANameBecomeUnderscores) {
  TempDir cwd;
  const e2e::Outcome o = e2e::RunOn(cwd, e2e::Package("odd-characters.zip"));
  EXPECT_EQ(o.run.exit_code, 0);
  // Reported on both systems, from the same files.
  EXPECT_EQ(o.run.out, e2e::Report("B", "M"));
  const std::string name = platform::kSeparator == '/' ? "a<b.dat" : "a_b.dat";
  EXPECT_NE(
      std::find(o.tree.begin(), o.tree.end(), "f userdata/controller3.0/screens/" + name + " 7"),
      o.tree.end());
  EXPECT_EQ(o.records.back(), "INFO input arg:" + e2e::Package("odd-characters.zip"));
}

}  // namespace
}  // namespace corvix
