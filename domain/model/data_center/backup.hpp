// The backup configuration as version V1.2 stores it in "backup.toml": port
// pairs directly, with no sub-card level. Only ever read.
#pragma once

#include <string>
#include <tuple>

#include "domain/model/device/backup.hpp"
#include "utils/codec/fields.hpp"

namespace corvix::data_center {

struct BackupConfig {
  device::BackupMode Mode{};
  std::string MasterMac;
  std::string BackupMac;
  // Same field name as the current record, but a list of port pairs.
  codec::List<device::NetPortBackupParam> NetPortBackupInfo;

  static constexpr std::string_view kRecordName = "data_center.BackupConfig";
  static constexpr auto Fields() {
    using codec::Field;
    return std::tuple{
        Field{"Mode", "Mode", &BackupConfig::Mode},
        Field{"MasterMac", "MasterMac", &BackupConfig::MasterMac},
        Field{"BackupMac", "BackupMac", &BackupConfig::BackupMac},
        Field{"NetPortBackupInfo", "NetPortBackupInfo", &BackupConfig::NetPortBackupInfo},
    };
  }
};

}  // namespace corvix::data_center
