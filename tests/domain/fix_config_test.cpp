#include <gtest/gtest.h>

#include "domain/model/back_up_file/back_file.hpp"
#include "domain/model/data_center/fix_config.hpp"
#include "run/log/logger.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::data_center {
namespace {

using platform::Join;
using testing::ListTree;
using testing::MaskedRecords;
using testing::ReadText;
using testing::TempDir;
using testing::WriteFile;

constexpr std::string_view kLegacy =
    "Mode = 1\nMasterMac = \"M\"\nBackupMac = \"B\"\n"
    "[[NetPortBackupInfo]]\nMasterPort = 1\nBackupPort = 2\n";

class FixConfigTest : public testing::LoggedTest {
 protected:
  std::string Ctl(std::string_view name) const { return dir_.Sub(name); }
  // Which controller directories are left.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& e : platform::ReadDir(dir_.path()).value) names.push_back(e.name);
    return names;
  }
};

TEST_F(FixConfigTest, VersionOrderIsByteOrder) {
  EXPECT_TRUE(VersionLess("", "1.2"));
  EXPECT_TRUE(VersionLess("1.2", "V1.2"));
  EXPECT_TRUE(VersionLess("V1.3", "V1.3.1"));
  EXPECT_TRUE(VersionLess("V1.3.1", "V1.4"));
  EXPECT_TRUE(VersionLess("V1.10", "V1.4"));
  EXPECT_TRUE(VersionLess("V2.0", "v1.0"));
  EXPECT_TRUE(VersionLess("V1.4", "V1.4\xC3\xA9"));
  EXPECT_FALSE(VersionLess("V1.4", "V1.4"));
}

TEST_F(FixConfigTest, ChainRowsAscendAndEachLaterRowHasAStep) {
  ASSERT_FALSE(configInfoList.empty());
  EXPECT_EQ(configInfoList[0].Step, nullptr);
  EXPECT_EQ(kCurrentVersion, configInfoList.back().Version);
  for (std::size_t i = 1; i < configInfoList.size(); ++i) {
    const fixConfigInfo& row = configInfoList[i];
    EXPECT_TRUE(VersionLess(configInfoList[i - 1].Version, row.Version)) << row.Version;
    EXPECT_NE(row.Step, nullptr) << row.Version;
    EXPECT_NE(row.ConfigFile, configInfoList[i - 1].ConfigFile) << row.Version;
  }
}

TEST_F(FixConfigTest, StepsFollowTheStartingVersion) {
  // The starting version, how it is stored, and the directory left at the end.
  const struct {
    const char* version_file;
    const char* content;
    const char* want_left;
  } kCases[] = {
      {"versionInfoConfig.json", "{\"configVersion\":\"V1.2\"}", "controller3.0"},
      {"versionInfoConfig.json", "{\"configVersion\":\"\"}", "controller3.0"},
      {"versionInfoConfig.json", "{\"configVersion\":\"1.2\"}", "controller3.0"},
      {"versionInfoConfig.toml", "ConfigVersion = \"V1.10\"\n", "controller3.0"},
      {"versionInfoConfig.toml", "configversion = \"V1.2\"\n", "controller3.0"},
      {"versionInfoConfig.json", "not json", "controller3.0"},
      {"versionInfoConfig.json", "{\"configVersion\":\"v1.3\"}", "controller"},
      {"versionInfoConfig.json", "{\"configVersion\":\"V2.0\"}", "controller"},
      {"versionInfoConfig.json", "{\"configVersion\":\"V1.4\"}", "controller"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(platform::RemoveAll(dir_.path()).ok());
    ASSERT_TRUE(WriteFile(Join({Ctl("controller"), "usrconfig", "backup.toml"}), kLegacy));
    ASSERT_TRUE(WriteFile(Join({Ctl("controller"), "usrconfig", c.version_file}), c.content));
    auto manager = NewFixConfigManager(ctx());
    EXPECT_TRUE(manager->FixProjectFiles(Ctl("controller")).ok());
    EXPECT_EQ(Left(), std::vector<std::string>{c.want_left});
  }
}

TEST_F(FixConfigTest, StartingFromV13RunsOneStep) {
  const std::string src = Ctl("controller2.0");
  ASSERT_TRUE(WriteFile(Join({src, "usrconfig", "versionInfoConfig.toml"}),
                        "ConfigVersion = \"V1.3.1\"\n"));
  ASSERT_TRUE(WriteFile(Join({src, "usrconfig", "backup.toml"}), "Mode = 2\nMasterMac = \"X\"\n"));
  // A controller3.0 that came with the package is replaced.
  ASSERT_TRUE(WriteFile(Join({Ctl("controller3.0"), "old"}), "old"));
  auto manager = NewFixConfigManager(ctx());
  ASSERT_TRUE(manager->FixProjectFiles(src).ok());
  EXPECT_EQ(manager->operators().size(), 1u);
  EXPECT_EQ(manager->fix_type(), FixConfigType::Project);
  EXPECT_EQ(ListTree(dir_.path()),
            (std::vector<std::string>{"d controller3.0/", "d controller3.0/usrconfig/",
                                      "d controller3.0/usrconfig/tmp/",
                                      "f controller3.0/usrconfig/tmp/backup.json 165",
                                      "f controller3.0/usrconfig/versionInfoConfig.toml 25"}));
}

TEST_F(FixConfigTest, NoStepTouchesNothing) {
  const std::string src = Ctl("controller");
  ASSERT_TRUE(WriteFile(Join({src, "usrconfig", "versionInfoConfig.json"}),
                        "{\"configVersion\":\"V1.4\"}"));
  auto manager = NewFixConfigManager(ctx());
  ASSERT_TRUE(manager->FixProjectFiles(src).ok());
  EXPECT_TRUE(manager->operators().empty());
  EXPECT_EQ(manager->fix_type(), FixConfigType::Upgrade);
  EXPECT_EQ(Records(), (std::vector<std::string>{"INFO FixProjectFiles srcDirPath:" + src,
                                                 "INFO FixProjectFiles oldVersion:V1.4"}));
}

TEST_F(FixConfigTest, JsonVersionFileWinsOverToml) {
  const std::string src = Ctl("controller2.0");
  ASSERT_TRUE(WriteFile(Join({src, "usrconfig", "versionInfoConfig.json"}), "{}"));
  ASSERT_TRUE(
      WriteFile(Join({src, "usrconfig", "versionInfoConfig.toml"}), "ConfigVersion = \"V1.4\"\n"));
  auto manager = NewFixConfigManager(ctx());
  // Empty version: both steps, and the first finds no controller to copy.
  const Err err = manager->FixProjectFiles(src);
  EXPECT_EQ(err.Text(), "copy user controller failed");
  ASSERT_NE(err.AsError(), nullptr);
  EXPECT_EQ(err.AsError()->GetCode(), verror::ErrCodeType::InternalErr);
  const auto records = Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1], "INFO FixProjectFiles oldVersion:");
  EXPECT_EQ(records[2], "INFO start remove controller file:" + Ctl("controller2.0"));
  EXPECT_EQ(records[3], "INFO start copy controller file:" + Ctl("controller"));
  EXPECT_EQ(records[4].rfind("INFO copy user controller failed:", 0), 0u) << records[4];
  // The step removed its target before the copy failed.
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

TEST_F(FixConfigTest, CopyFailureLeavesTheSourceAlone) {
  // At V1.3 but named controller, with no controller2.0 beside it.
  const std::string src = Ctl("controller");
  ASSERT_TRUE(
      WriteFile(Join({src, "usrconfig", "versionInfoConfig.toml"}), "ConfigVersion = \"V1.3\"\n"));
  ASSERT_TRUE(WriteFile(Join({Ctl("controller3.0"), "x"}), "x"));
  auto manager = NewFixConfigManager(ctx());
  EXPECT_EQ(manager->FixProjectFiles(src).Text(), "copy user controller failed");
  EXPECT_EQ(Left(), std::vector<std::string>{"controller"});
}

TEST(ConvertProjectFilesTest, FindsTheFirstControllerDirectory) {
  testing::LogCapture log;
  ASSERT_TRUE(log.ok());
  TempDir dir;
  const std::string userdata = dir.Sub("userdata");
  const std::string v14 = "{\"configVersion\":\"V1.4\"}";
  // "A" (no usrconfig) and "B-upper" (USRCONFIG) do not count; "b" does, "c"
  // is never looked at. Upper case sorts first.
  ASSERT_TRUE(WriteFile(Join({userdata, "A", "readme"}), "x"));
  ASSERT_TRUE(WriteFile(Join({userdata, "B-upper", "USRCONFIG", "versionInfoConfig.json"}), v14));
  ASSERT_TRUE(WriteFile(Join({userdata, "b", "usrconfig", "versionInfoConfig.json"}), v14));
  ASSERT_TRUE(WriteFile(Join({userdata, "c", "usrconfig"}), "a file counts too"));
  EXPECT_TRUE(back_up_file::convertProjectFiles(log.ctx(), userdata).ok());
  const auto records = log.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "INFO FixProjectFiles srcDirPath:" + Join({userdata, "b"}));

  // A plain file sorting first ends the scan with a failure.
  ASSERT_TRUE(WriteFile(Join({userdata, "0-file"}), "x"));
  const Err err = back_up_file::convertProjectFiles(log.ctx(), userdata);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.AsError()->GetCode(), verror::ErrCodeType::InternalErr);

  // No userdata at all.
  const Err missing = back_up_file::convertProjectFiles(log.ctx(), dir.Sub("none"));
  EXPECT_EQ(missing.AsError()->GetCode(), verror::ErrCodeType::InternalErr);
  const auto after = log.Records();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[2], "ERROR convertProjectFiles read controller err:" + err.Text());
  EXPECT_EQ(after[3], "ERROR convertProjectFiles ReadDir err:" + missing.Text());

  TempDir empty;
  ASSERT_TRUE(platform::MkdirAll(empty.Sub("userdata"), 0777).ok());
  EXPECT_TRUE(back_up_file::convertProjectFiles(log.ctx(), empty.Sub("userdata")).ok());
}

}  // namespace
}  // namespace corvix::data_center
