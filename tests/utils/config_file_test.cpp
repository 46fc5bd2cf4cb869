#include <gtest/gtest.h>

#include "domain/model/device/backup.hpp"
#include "domain/model/device/version_info.hpp"
#include "run/convert.hpp"
#include "run/files.hpp"
#include "run/log/logger.hpp"
#include "run/report.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::utils {
namespace {

using platform::Join;
using testing::MaskedRecords;
using testing::ReadText;
using testing::TempDir;
using testing::WriteFile;

class ConfigFileTest : public testing::LoggedTest {};

TEST_F(ConfigFileTest, ExtensionChoosesTheForm) {
  const struct {
    const char* name;
    bool json;
  } kCases[] = {{"v.json", true}, {"v.JSON", true},    {"v.Json", false},    {"v.toml", false},
                {"v", false},     {"d.json/v", false}, {"v.json.bak", false}};
  for (const auto& c : kCases) {
    EXPECT_EQ(IsJsonPath(c.name), c.json) << c.name;
    const std::string path = Join({dir_.path(), c.name});
    device::VersionInfo info{"V1.3"};
    ASSERT_TRUE(WriteConfig(ctx(), path, info).ok()) << c.name;
    EXPECT_EQ(ReadText(path),
              c.json ? "{\"configVersion\":\"V1.3\"}" : "ConfigVersion = \"V1.3\"\n")
        << c.name;
    device::VersionInfo back;
    EXPECT_TRUE(ReadConfig(ctx(), path, back).ok()) << c.name;
    EXPECT_EQ(back.ConfigVersion, "V1.3");
  }
}

TEST_F(ConfigFileTest, ReadKeepsFieldsTheFileDoesNotName) {
  ASSERT_TRUE(WriteFile(dir_.Sub("b.json"), R"({"masterMAC":"from file"})"));
  device::BackupConfig config;
  config.BackupMac = "kept";
  ASSERT_TRUE(ReadConfig(ctx(), dir_.Sub("b.json"), config).ok());
  EXPECT_EQ(config.MasterMac, "from file");
  EXPECT_EQ(config.BackupMac, "kept");
}

TEST_F(ConfigFileTest, ReadFailuresAreLogged) {
  device::VersionInfo info;
  const std::string missing_json = dir_.Sub("missing.json");
  const Err a = ReadConfig(ctx(), missing_json, info);
  ASSERT_TRUE(WriteFile(dir_.Sub("bad.json"), R"({"configVersion":5})"));
  const Err b = ReadConfig(ctx(), dir_.Sub("bad.json"), info);
  const std::string missing_toml = dir_.Sub("missing.toml");
  const Err c = ReadConfig(ctx(), missing_toml, info);
  ASSERT_TRUE(WriteFile(dir_.Sub("bad.toml"), "ConfigVersion = 5\n"));
  const Err d = ReadConfig(ctx(), dir_.Sub("bad.toml"), info);
  ASSERT_FALSE(a.ok() || b.ok() || c.ok() || d.ok());
  EXPECT_TRUE(a.IsNotExist());
  EXPECT_EQ(info.ConfigVersion, "");
  EXPECT_EQ(Records(),
            (std::vector<std::string>{
                "ERROR read json verror:" + a.Text(),
                "ERROR json.Unmarshal verror:" + b.Text(),
                "ERROR toml.DecodeFile file path " + missing_toml + ", verror: " + c.Text(),
                "ERROR toml.DecodeFile file path " + dir_.Sub("bad.toml") + ", verror: " + d.Text(),
            }));
  EXPECT_EQ(d.Text(),
            "toml: line 1 (last key \"ConfigVersion\"): incompatible types: TOML value has type "
            "integer; destination has type string");
}

TEST_F(ConfigFileTest, WriteMakesDirectoriesAndReplacesLongerFiles) {
  const std::string path = Join({dir_.path(), "a", "b", "backup.json"});
  device::BackupConfig config;
  ASSERT_TRUE(WriteConfig(ctx(), path, config).ok());
  EXPECT_EQ(ReadText(path),
            "{\"Mode\":0,\"MasterMac\":\"\",\"BackupMac\":\"\",\"MasterName\":\"\",\"BackupName\":"
            "\"\",\"MasterDeviceKey\":\"\",\"BackupDeviceKey\":\"\",\"NetPortBackupInfo\":null,"
            "\"SubCardBackupInfo\":null}");
  ASSERT_TRUE(WriteFile(dir_.Sub("v.toml"), std::string(1000, '#')));
  ASSERT_TRUE(WriteConfig(ctx(), dir_.Sub("v.toml"), device::VersionInfo{"V1.4"}).ok());
  EXPECT_EQ(ReadText(dir_.Sub("v.toml")), "ConfigVersion = \"V1.4\"\n");
  EXPECT_EQ(Records(), (std::vector<std::string>{"INFO WriteConfig " + path,
                                                 "INFO WriteConfig " + dir_.Sub("v.toml")}));

  // A directory where the file should be: the open failure comes back.
  ASSERT_TRUE(platform::MkdirAll(dir_.Sub("taken.json"), 0777).ok());
  EXPECT_FALSE(WriteConfig(ctx(), dir_.Sub("taken.json"), config).ok());
}

TEST_F(ConfigFileTest, ConvertTomlToJson) {
  const std::string src = dir_.Sub("backup.toml");
  const std::string dst = Join({dir_.path(), "tmp", "backup.json"});
  device::BackupConfig value;

  ConvertTomlToJson(ctx(), value, src, dst);
  EXPECT_FALSE(testing::Exists(dst));

  ASSERT_TRUE(WriteFile(src, "Mode = 256\n"));
  ConvertTomlToJson(ctx(), value, src, dst);
  EXPECT_FALSE(testing::Exists(dst));
  EXPECT_TRUE(testing::Exists(src));

  ASSERT_TRUE(WriteFile(src, "Mode = 2\nBackupMac = \"B\"\n"));
  device::BackupConfig fresh;
  ConvertTomlToJson(ctx(), fresh, src, dst);
  EXPECT_FALSE(testing::Exists(src));
  EXPECT_NE(ReadText(dst).find("\"Mode\":2,\"MasterMac\":\"\",\"BackupMac\":\"B\""),
            std::string::npos);

  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], "ERROR src file not found filePath " + src);
  EXPECT_EQ(
      records[1].rfind("ERROR toml.DecodeFile file path " + src + ", verror: toml: line 1", 0), 0u);
  EXPECT_EQ(records[2].rfind("ERROR ReadConfig " + src + " error:toml: line 1", 0), 0u)
      << records[2];
  EXPECT_EQ(records[3], "INFO WriteConfig " + dst);
}

TEST_F(ConfigFileTest, ConvertKeepsTheSourceWhenTheWriteFails) {
  const std::string src = dir_.Sub("backup.toml");
  ASSERT_TRUE(WriteFile(src, "Mode = 2\n"));
  ASSERT_TRUE(WriteFile(dir_.Sub("tmp"), "a file where the directory should be"));
  const std::string dst = Join({dir_.path(), "tmp", "backup.json"});
  device::BackupConfig value;
  ConvertTomlToJson(ctx(), value, src, dst);
  EXPECT_TRUE(testing::Exists(src));
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].rfind("ERROR WriteConfig " + dst + " error:", 0), 0u) << records[1];
}

TEST(PrintJsonTest, IndentedMapOfTexts) {
  EXPECT_EQ(PrintJson({}), "{}");
  EXPECT_EQ(PrintJson({{"master", "AA:BB:CC:00:00:01"}, {"backup", "AA:BB:CC:00:00:02"}}),
            "{\n    \"backup\": \"AA:BB:CC:00:00:02\",\n    \"master\": \"AA:BB:CC:00:00:01\"\n}");
  EXPECT_EQ(PrintJson({{"k", "<nil>\t\"x\""}}),
            "{\n    \"k\": \"\\u003cnil\\u003e\\t\\\"x\\\"\"\n}");
}

TEST(GetStrByMapTest, DefaultTextForms) {
  codec::json::Object m;
  m["text"] = codec::json::Value{std::string("t")};
  m["num"] = codec::json::Value{123456789.0};
  m["null"] = codec::json::Value{nullptr};
  EXPECT_EQ(GetStrByMap(m, "text"), "t");
  EXPECT_EQ(GetStrByMap(m, "num"), "1.23456789e+08");
  EXPECT_EQ(GetStrByMap(m, "null"), "<nil>");
  EXPECT_EQ(GetStrByMap(m, "absent"), "");
  EXPECT_EQ(GetStrByMap(m, "TEXT"), "");
}

}  // namespace
}  // namespace corvix::utils
