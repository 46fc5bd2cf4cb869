// The backup configuration operator: converts "backup.toml" from V1.2 to V1.3
// (port pairs move under one sub-card, output card 8, and get its port
// numbering) and from V1.3 to V1.4 (TOML becomes JSON).
#pragma once

#include <cstdint>
#include <string_view>

#include "domain/model/data_center/config.hpp"

namespace corvix::data_center {

// The output card whose numbering converted ports get, and its sub-card.
inline constexpr std::uint8_t OutputCardID = 8;

// The output identifier of a port on a card: the port with the card number
// in bits 8 and up, so card 8 sets bit 11 and leaves every other bit as it was.
std::uint16_t GenerateOutputID(std::uint8_t cardID, int portIndex);

class BackupConfigOperator final : public ConfigNode, public ConfigOperator {
 public:
  std::string GetConfigFilePath() override { return ConfigNode::GetConfigFilePath(); }
  void Init(std::string_view configDirPath, std::string_view dstDirPath,
            std::string_view oldVersion, std::string_view newVersion) override;
  // Runs the step of the version chain's row for NewVersion; nothing for a
  // version the chain does not hold or for its first row.
  void VersionFix(RunContext& ctx) override;
  void VersionFixFinish() override { ConfigNode::VersionFixFinish(); }

  // V1.2 to V1.3: reads the legacy record and writes the current one.
  void VersionFix1Dot3(RunContext& ctx);
  // V1.3 to V1.4: converts the TOML source to the JSON destination and
  // deletes the source once that worked.
  void VersionFix1Dot4(RunContext& ctx);
};

}  // namespace corvix::data_center
