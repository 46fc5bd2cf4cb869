#include <gtest/gtest.h>

#include "domain/model/data_center/backup_config.hpp"
#include "domain/model/device/backup.hpp"
#include "run/files.hpp"
#include "run/log/logger.hpp"
#include "tests/support/test_support.hpp"
#include "utils/codec/text_form.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::data_center {
namespace {

using platform::Join;
using testing::MaskedRecords;
using testing::ReadText;
using testing::TempDir;
using testing::WriteFile;

TEST(GenerateOutputIDTest, SetsBitElevenForTheOutputCard) {
  const struct {
    int port;
    std::uint16_t want;
  } kCases[] = {{0, 0x0800},      {1, 0x0801},    {2, 0x0802},     {2048, 2048},
                {0xF001, 0xF801}, {65535, 65535}, {0x07FF, 0x0FFF}};
  for (const auto& c : kCases) EXPECT_EQ(GenerateOutputID(OutputCardID, c.port), c.want) << c.port;
}

TEST(BackupConfigOperatorTest, InitChoosesFilesByVersion) {
  const struct {
    const char* old_version;
    const char* new_version;
    const char* src;
    const char* dst;
  } kCases[] = {
      {"V1.2", "V1.3", "backup.toml", "backup.toml"},
      {"V1.3", "V1.4", "backup.toml", "backup.json"},
      {"V1.4", "V1.4", "backup.json", "backup.json"},
      {"", "V1.10", "backup.toml", "backup.toml"},
      {"V2.0", "V2.0", "backup.json", "backup.json"},
      {"v1.3", "1.4", "backup.json", "backup.toml"},
  };
  for (const auto& c : kCases) {
    BackupConfigOperator op;
    op.Init("cfg", "cfg/tmp", c.old_version, c.new_version);
    EXPECT_EQ(op.SrcFilePath, Join({"cfg", c.src})) << c.old_version;
    EXPECT_EQ(op.DstFilePath, Join({"cfg", "tmp", c.dst})) << c.new_version;
    EXPECT_EQ(op.OldVersion, c.old_version);
    EXPECT_EQ(op.NewVersion, c.new_version);
  }
}

class OperatorTest : public testing::LoggedTest {
 protected:
  // An operator from V1.2 to V1.3 on dir_/usrconfig.
  BackupConfigOperator V13() const {
    BackupConfigOperator op;
    op.Init(usrconfig_, Join({usrconfig_, "tmp"}), "V1.2", "V1.3");
    return op;
  }

  const std::string usrconfig_ = dir_.Sub("usrconfig");
};

TEST_F(OperatorTest, VersionFixIgnoresOtherVersions) {
  ASSERT_TRUE(WriteFile(Join({usrconfig_, "backup.toml"}), "Mode = 1\n"));
  for (const char* version : {"V1.5", "V1.2", "V1.4 ", "v1.3", ""}) {
    BackupConfigOperator op;
    op.Init(usrconfig_, Join({usrconfig_, "tmp"}), "V1.2", version);
    op.VersionFix(ctx());
  }
  EXPECT_TRUE(Records().empty());
  EXPECT_FALSE(testing::Exists(Join({usrconfig_, "tmp"})));
}

TEST_F(OperatorTest, ConvertsPortPairs) {
  const struct {
    const char* pairs;  // the legacy file's port pairs, as TOML
    std::string want;   // the converted NetPortBackupInfo, %+v
  } kCases[] = {
      {"[[NetPortBackupInfo]]\nMasterPort = 1\nBackupPort = 2\n"
       "[[NetPortBackupInfo]]\nMasterPort = 3\nBackupPort = 4\n",
       "[{SubCardId:8 NetPortBackupMode:2 NetPortBackupList:[{MasterPort:2049 BackupPort:2050} "
       "{MasterPort:2051 BackupPort:2052}]}]"},
      {"NetPortBackupInfo = [{MasterPort = 2, BackupPort = 1}]\n",
       "[{SubCardId:8 NetPortBackupMode:1 NetPortBackupList:[{MasterPort:2050 BackupPort:2049}]}]"},
      {"NetPortBackupInfo = [{masterport = 65535, BACKUPPORT = 0}]\n",
       "[{SubCardId:8 NetPortBackupMode:2 NetPortBackupList:[{MasterPort:65535 "
       "BackupPort:2048}]}]"},
      {"NetPortBackupInfo = [{MasterPort = 1, BackupPort = 3}, {MasterPort = 5, BackupPort = 6}]\n",
       "[{SubCardId:8 NetPortBackupMode:1 NetPortBackupList:[{MasterPort:2049 BackupPort:2051} "
       "{MasterPort:2053 BackupPort:2054}]}]"},
      {"NetPortBackupInfo = [{MasterPort = 2048, BackupPort = 0xF001}]\n",
       "[{SubCardId:8 NetPortBackupMode:1 NetPortBackupList:[{MasterPort:2048 "
       "BackupPort:63489}]}]"},
      {"NetPortBackupInfo = []\n", "[{SubCardId:8 NetPortBackupMode:0 NetPortBackupList:[]}]"},
      {"", "[{SubCardId:8 NetPortBackupMode:0 NetPortBackupList:[]}]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pairs);
    ASSERT_TRUE(
        WriteFile(Join({usrconfig_, "backup.toml"}),
                  std::string("Mode = 3\nMasterMac = \"M\"\nBackupMac = \"B\"\n") + c.pairs));
    BackupConfigOperator op = V13();
    op.VersionFix(ctx());
    device::BackupConfig got;
    ASSERT_TRUE(utils::ReadConfig(ctx(), op.DstFilePath, got).ok());
    EXPECT_EQ(codec::Sprintf("%+v", got.NetPortBackupInfo), c.want);
    EXPECT_EQ(static_cast<int>(got.Mode), 3);
    EXPECT_EQ(got.MasterMac, "M");
    EXPECT_EQ(got.BackupMac, "B");
    EXPECT_FALSE(got.SubCardBackupInfo.has_value());
    EXPECT_TRUE(testing::Exists(op.SrcFilePath)) << "the source stays";
  }
}

TEST_F(OperatorTest, EmptyLegacyListWritesNoPortSection) {
  ASSERT_TRUE(
      WriteFile(Join({usrconfig_, "backup.toml"}), "MasterMac = \"M\"\nNetPortBackupInfo = []\n"));
  BackupConfigOperator op = V13();
  op.VersionFix(ctx());
  EXPECT_EQ(ReadText(op.DstFilePath),
            "Mode = 0\nMasterMac = \"M\"\nBackupMac = \"\"\nMasterName = \"\"\nBackupName = \"\"\n"
            "MasterDeviceKey = \"\"\nBackupDeviceKey = \"\"\n\n[[NetPortBackupInfo]]\n"
            "  SubCardId = 8\n  NetPortBackupMode = 0\n");
}

TEST_F(OperatorTest, MissingAndBrokenSources) {
  BackupConfigOperator missing = V13();
  missing.VersionFix(ctx());
  EXPECT_EQ(Records(),
            std::vector<std::string>{"INFO BackupConfigOperator file not found filePath " +
                                     missing.SrcFilePath});
  EXPECT_FALSE(testing::Exists(missing.DstFilePath));

  // Not TOML: the destination still gets a record built from nothing.
  ASSERT_TRUE(WriteFile(Join({usrconfig_, "backup.toml"}), "MasterMac = \"unterminated\n"));
  BackupConfigOperator broken = V13();
  broken.VersionFix(ctx());
  device::BackupConfig got;
  ASSERT_TRUE(utils::ReadConfig(ctx(), broken.DstFilePath, got).ok());
  EXPECT_EQ(codec::Sprintf("%+v", got),
            "{Mode:0 MasterMac: BackupMac: MasterName: BackupName: MasterDeviceKey: "
            "BackupDeviceKey: NetPortBackupInfo:[{SubCardId:8 NetPortBackupMode:0 "
            "NetPortBackupList:[]}] SubCardBackupInfo:[]}");
  const auto records = Records();
  ASSERT_GE(records.size(), 5u);
  EXPECT_EQ(
      records[1].rfind(
          "ERROR toml.DecodeFile file path " + broken.SrcFilePath + ", verror: toml: line 1", 0),
      0u)
      << records[1];
  EXPECT_EQ(
      records[2],
      "INFO BackupConfigOperator oldConfig [{Mode:0 MasterMac: BackupMac: NetPortBackupInfo:[]}]");
}

TEST_F(OperatorTest, UnwritableDestinationIsNotReported) {
  ASSERT_TRUE(WriteFile(Join({usrconfig_, "backup.toml"}), "Mode = 1\n"));
  // A file stands where the destination's directory should be.
  ASSERT_TRUE(WriteFile(Join({usrconfig_, "tmp"}), "in the way"));
  BackupConfigOperator op = V13();
  op.VersionFix(ctx());
  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].rfind("INFO tmpPath ", 0), 0u);
  EXPECT_EQ(records[3], "INFO WriteConfig " + op.DstFilePath);
}

TEST_F(OperatorTest, VersionFix1Dot4ConvertsAndRemovesTheSource) {
  ASSERT_TRUE(WriteFile(Join({usrconfig_, "backup.toml"}),
                        "Mode = 1\nMasterMac = \"M\"\n[[NetPortBackupInfo]]\nSubCardId = 8\n"));
  BackupConfigOperator op;
  op.Init(usrconfig_, Join({usrconfig_, "tmp"}), "V1.3", "V1.4");
  op.VersionFix(ctx());
  EXPECT_FALSE(testing::Exists(op.SrcFilePath));
  EXPECT_EQ(ReadText(op.DstFilePath),
            "{\"Mode\":1,\"MasterMac\":\"M\",\"BackupMac\":\"\",\"MasterName\":\"\",\"BackupName\":"
            "\"\",\"MasterDeviceKey\":\"\",\"BackupDeviceKey\":\"\",\"NetPortBackupInfo\":[{"
            "\"subCardId\":8,\"netPortBackupMode\":0,\"netPortBackupList\":null}],"
            "\"SubCardBackupInfo\":null}");
  EXPECT_EQ(Records(), std::vector<std::string>{"INFO WriteConfig " + op.DstFilePath});
}

}  // namespace
}  // namespace corvix::data_center
