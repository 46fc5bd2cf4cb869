// The configuration version of a controller directory, read from
// "versionInfoConfig.json" or "versionInfoConfig.toml".
#pragma once

#include <string>
#include <tuple>

#include "utils/codec/fields.hpp"

namespace corvix::device {

struct VersionInfo {
  std::string ConfigVersion;  // "V1.3", "V1.4", ...

  static constexpr std::string_view kRecordName = "device.VersionInfo";
  static constexpr auto Fields() {
    using codec::Field;
    return std::tuple{Field{"ConfigVersion", "configVersion", &VersionInfo::ConfigVersion}};
  }
};

}  // namespace corvix::device
