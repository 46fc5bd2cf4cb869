#include <gtest/gtest.h>

#include "domain/model/data_center/backup.hpp"
#include "domain/model/device/backup.hpp"
#include "domain/model/device/project_doc.hpp"
#include "domain/model/device/version_info.hpp"
#include "utils/codec/text_form.hpp"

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
  EXPECT_EQ(codec::FieldCount<device::BackupConfig>(), 9u);
}

}  // namespace
}  // namespace corvix
