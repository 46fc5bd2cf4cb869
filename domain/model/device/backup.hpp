// The backup configuration of versions V1.3 and V1.4: which device is the
// master, which the backup, and how their network ports pair up.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "utils/codec/fields.hpp"

namespace corvix::device {

enum class BackupMode : std::uint8_t {};
enum class NetPortBackupMode : std::uint8_t {};

// One pair of ports.
struct NetPortBackupParam {
  std::uint16_t MasterPort = 0;
  std::uint16_t BackupPort = 0;

  static constexpr std::string_view kRecordName = "device.NetPortBackupParam";
  static constexpr auto Fields() {
    using codec::Field;
    return std::tuple{
        Field{"MasterPort", "masterPort", &NetPortBackupParam::MasterPort},
        Field{"BackupPort", "backupPort", &NetPortBackupParam::BackupPort},
    };
  }
};

// The port backup of one sub-card.
struct NetPortBackupInfo {
  std::uint8_t SubCardId = 0;
  device::NetPortBackupMode NetPortBackupMode{};
  codec::List<NetPortBackupParam> NetPortBackupList;

  static constexpr std::string_view kRecordName = "device.NetPortBackupInfo";
  static constexpr auto Fields() {
    using codec::Field;
    return std::tuple{
        Field{"SubCardId", "subCardId", &NetPortBackupInfo::SubCardId},
        Field{"NetPortBackupMode", "netPortBackupMode", &NetPortBackupInfo::NetPortBackupMode},
        Field{"NetPortBackupList", "netPortBackupList", &NetPortBackupInfo::NetPortBackupList},
    };
  }
};

// One pair of output cards.
struct SubcardBackupInfo {
  std::uint8_t MasterOutputCardId = 0;
  std::uint8_t BackupOutputCardId = 0;

  static constexpr std::string_view kRecordName = "device.SubcardBackupInfo";
  static constexpr auto Fields() {
    using codec::Field;
    return std::tuple{
        Field{"MasterOutputCardId", "masterOutputCardId", &SubcardBackupInfo::MasterOutputCardId},
        Field{"BackupOutputCardId", "backupOutputCardId", &SubcardBackupInfo::BackupOutputCardId},
    };
  }
};

// The pairing of a master and a backup device. Written as "backup.toml" at
// V1.3 and as "backup.json" at V1.4.
struct BackupConfig {
  BackupMode Mode{};
  std::string MasterMac;
  std::string BackupMac;
  std::string MasterName;
  std::string BackupName;
  std::string MasterDeviceKey;
  std::string BackupDeviceKey;
  codec::List<device::NetPortBackupInfo> NetPortBackupInfo;
  // The list field is spelled with a capital C, its element record without.
  codec::List<SubcardBackupInfo> SubCardBackupInfo;

  static constexpr std::string_view kRecordName = "device.BackupConfig";
  static constexpr auto Fields() {
    using codec::Field;
    return std::tuple{
        Field{"Mode", "Mode", &BackupConfig::Mode},
        Field{"MasterMac", "MasterMac", &BackupConfig::MasterMac},
        Field{"BackupMac", "BackupMac", &BackupConfig::BackupMac},
        Field{"MasterName", "MasterName", &BackupConfig::MasterName},
        Field{"BackupName", "BackupName", &BackupConfig::BackupName},
        Field{"MasterDeviceKey", "MasterDeviceKey", &BackupConfig::MasterDeviceKey},
        Field{"BackupDeviceKey", "BackupDeviceKey", &BackupConfig::BackupDeviceKey},
        Field{"NetPortBackupInfo", "NetPortBackupInfo", &BackupConfig::NetPortBackupInfo},
        Field{"SubCardBackupInfo", "SubCardBackupInfo", &BackupConfig::SubCardBackupInfo},
    };
  }
};

}  // namespace corvix::device
