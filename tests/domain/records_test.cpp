#include <gtest/gtest.h>

#include "domain/model/data_center/backup.hpp"
#include "domain/model/device/backup.hpp"
#include "domain/model/device/project_doc.hpp"
#include "domain/model/device/version_info.hpp"
#include "utils/codec/json.hpp"
#include "utils/codec/text_form.hpp"
#include "utils/codec/toml.hpp"

namespace corvix {
namespace {

using codec::Sprintf;

TEST(RecordsTest, TextFormsOfEmptyRecords) {
  EXPECT_EQ(Sprintf("%+v", device::BackupConfig{}),
            "{Mode:0 MasterMac: BackupMac: MasterName: BackupName: MasterDeviceKey: "
            "BackupDeviceKey: NetPortBackupInfo:[] SubCardBackupInfo:[]}");
  EXPECT_EQ(Sprintf("%v", device::BackupConfig{}), "{0       [] []}");
  EXPECT_EQ(Sprintf("%+v", data_center::BackupConfig{}),
            "{Mode:0 MasterMac: BackupMac: NetPortBackupInfo:[]}");
  EXPECT_EQ(Sprintf("%+v", device::VersionInfo{"V1.3"}), "{ConfigVersion:V1.3}");
  EXPECT_EQ(Sprintf("%+v", device::ProjectDocData{}), "{SenderConfig:[] RvCardConfig:[]}");
}

TEST(RecordsTest, TextFormOfAConvertedRecord) {
  device::BackupConfig c;
  c.Mode = device::BackupMode{1};
  c.MasterMac = "AA:BB:CC:00:00:01";
  c.BackupMac = "AA:BB:CC:00:00:02";
  c.NetPortBackupInfo = std::vector<device::NetPortBackupInfo>{
      {8, device::NetPortBackupMode{2},
       std::vector<device::NetPortBackupParam>{{2049, 2050}, {2051, 2052}}}};
  EXPECT_EQ(Sprintf("%+v", c),
            "{Mode:1 MasterMac:AA:BB:CC:00:00:01 BackupMac:AA:BB:CC:00:00:02 MasterName: "
            "BackupName: MasterDeviceKey: BackupDeviceKey: NetPortBackupInfo:[{SubCardId:8 "
            "NetPortBackupMode:2 NetPortBackupList:[{MasterPort:2049 BackupPort:2050} "
            "{MasterPort:2051 BackupPort:2052}]}] SubCardBackupInfo:[]}");
}

TEST(RecordsTest, FieldTablesFollowDeclarationOrder) {
  std::vector<std::string> names;
  std::vector<std::string> keys;
  codec::ForEachField<device::ProjectDocData>([&](const auto& f) {
    names.emplace_back(f.name);
    keys.emplace_back(f.json_key);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"SenderConfig", "RvCardConfig"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"senderConfig", "projectCabinetData"}));
}

// The codecs see only what the field table lists: a member left out of it
// would silently vanish from the files. Every member, set to a value of its
// own, must come back from both file forms.
TEST(RecordsTest, EveryMemberOfTheBackupConfigurationReachesBothFileForms) {
  device::BackupConfig c;
  c.Mode = device::BackupMode{1};
  c.MasterMac = "AA:BB:CC:00:00:01";
  c.BackupMac = "AA:BB:CC:00:00:02";
  c.MasterName = "left";
  c.BackupName = "right";
  c.MasterDeviceKey = "k1";
  c.BackupDeviceKey = "k2";
  c.NetPortBackupInfo = std::vector<device::NetPortBackupInfo>{
      {8, device::NetPortBackupMode{2}, std::vector<device::NetPortBackupParam>{{2049, 2050}}}};
  c.SubCardBackupInfo = std::vector<device::SubcardBackupInfo>{{3, 4}};

  const auto check = [](const device::BackupConfig& got, const std::string& form) {
    EXPECT_EQ(got.Mode, device::BackupMode{1}) << form;
    EXPECT_EQ(got.MasterMac, "AA:BB:CC:00:00:01") << form;
    EXPECT_EQ(got.BackupMac, "AA:BB:CC:00:00:02") << form;
    EXPECT_EQ(got.MasterName, "left") << form;
    EXPECT_EQ(got.BackupName, "right") << form;
    EXPECT_EQ(got.MasterDeviceKey, "k1") << form;
    EXPECT_EQ(got.BackupDeviceKey, "k2") << form;
    ASSERT_TRUE(got.NetPortBackupInfo.has_value()) << form;
    ASSERT_EQ(got.NetPortBackupInfo->size(), 1u) << form;
    const device::NetPortBackupInfo& port = got.NetPortBackupInfo->front();
    EXPECT_EQ(port.SubCardId, 8) << form;
    EXPECT_EQ(port.NetPortBackupMode, device::NetPortBackupMode{2}) << form;
    ASSERT_TRUE(port.NetPortBackupList.has_value()) << form;
    ASSERT_EQ(port.NetPortBackupList->size(), 1u) << form;
    EXPECT_EQ(port.NetPortBackupList->front().MasterPort, 2049) << form;
    EXPECT_EQ(port.NetPortBackupList->front().BackupPort, 2050) << form;
    ASSERT_TRUE(got.SubCardBackupInfo.has_value()) << form;
    ASSERT_EQ(got.SubCardBackupInfo->size(), 1u) << form;
    EXPECT_EQ(got.SubCardBackupInfo->front().MasterOutputCardId, 3) << form;
    EXPECT_EQ(got.SubCardBackupInfo->front().BackupOutputCardId, 4) << form;
  };

  const std::string json_text = codec::json::Marshal(c);
  device::BackupConfig from_json;
  ASSERT_TRUE(codec::json::Unmarshal(json_text, from_json).ok()) << json_text;
  check(from_json, json_text);

  const std::string toml_text = codec::toml::Marshal(c);
  device::BackupConfig from_toml;
  ASSERT_TRUE(codec::toml::Unmarshal(toml_text, from_toml).ok()) << toml_text;
  check(from_toml, toml_text);
}

}  // namespace
}  // namespace corvix
