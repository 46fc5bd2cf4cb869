#include "domain/model/data_center/backup_config.hpp"

#include <vector>

#include "domain/model/data_center/backup.hpp"
#include "domain/model/data_center/fix_config.hpp"
#include "domain/model/device/backup.hpp"
#include "run/convert.hpp"
#include "utils/platform/path.hpp"

namespace corvix::data_center {
namespace {

// The first configuration version whose backup file is JSON (backup.json);
// the versions before it keep backup.toml.
constexpr std::string_view kFirstJsonBackupVersion = "V1.4";

// How the ports of the converted sub-card back each other up, decided by its
// first legacy pair.
constexpr device::NetPortBackupMode kNoPortPairs{0};
constexpr device::NetPortBackupMode kPortPairsApart{1};     // the backup port is elsewhere
constexpr device::NetPortBackupMode kPortPairsAdjacent{2};  // the backup port follows its master

// The backup file's name in a configuration of the given version.
std::string_view BackupFileName(std::string_view version) {
  return VersionLess(version, kFirstJsonBackupVersion) ? "backup.toml" : "backup.json";
}

}  // namespace

std::uint16_t GenerateOutputID(std::uint8_t cardID, int portIndex) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(cardID) << 8) |
                                    static_cast<std::uint16_t>(portIndex));
}

void BackupConfigOperator::Init(std::string_view configDirPath, std::string_view dstDirPath,
                                std::string_view oldVersion, std::string_view newVersion) {
  SrcFilePath = platform::Join({configDirPath, BackupFileName(oldVersion)});
  DstFilePath = platform::Join({dstDirPath, BackupFileName(newVersion)});
  OldVersion = oldVersion;
  NewVersion = newVersion;
}

void BackupConfigOperator::VersionFix(RunContext& ctx) {
  for (const fixConfigInfo& row : configInfoList) {
    if (row.Version == NewVersion) {
      if (row.Step != nullptr) (this->*row.Step)(ctx);
      return;
    }
  }
}

void BackupConfigOperator::VersionFix1Dot4(RunContext& ctx) {
  device::BackupConfig config;
  utils::ConvertTomlToJson(ctx, config, SrcFilePath, DstFilePath);
}

void BackupConfigOperator::VersionFix1Dot3(RunContext& ctx) {
  if (!utils::PathExists(ctx.root, SrcFilePath).value) {
    ctx.info.Printf("BackupConfigOperator file not found filePath %s", SrcFilePath);
    return;
  }
  // The conversion goes on with whatever the reading left in the record; the
  // reading logs its own failure.
  BackupConfig old_config;
  (void)utils::ReadConfig(ctx, SrcFilePath, old_config);
  ctx.info.Printf("BackupConfigOperator oldConfig [%+v]", old_config);

  device::BackupConfig config;
  config.Mode = old_config.Mode;
  config.MasterMac = old_config.MasterMac;
  config.BackupMac = old_config.BackupMac;

  const std::vector<device::NetPortBackupParam> no_pairs;
  const auto& pairs = old_config.NetPortBackupInfo ? *old_config.NetPortBackupInfo : no_pairs;
  device::NetPortBackupMode mode = kNoPortPairs;
  if (!pairs.empty()) {
    // The difference wraps, as the 16-bit ports do.
    const auto step = static_cast<std::uint16_t>(pairs[0].BackupPort - pairs[0].MasterPort);
    mode = step == 1 ? kPortPairsAdjacent : kPortPairsApart;
  }
  codec::List<device::NetPortBackupParam> ports;
  if (!pairs.empty()) {
    ports.emplace();
    ports->reserve(pairs.size());
    for (const auto& pair : pairs) {
      ports->push_back({GenerateOutputID(OutputCardID, pair.MasterPort),
                        GenerateOutputID(OutputCardID, pair.BackupPort)});
    }
  }
  config.NetPortBackupInfo =
      std::vector<device::NetPortBackupInfo>{{OutputCardID, mode, std::move(ports)}};
  ctx.info.Printf("BackupConfigOperator newConfig [%+v]", config);
  (void)writeFixConfig(ctx, config);
}

}  // namespace corvix::data_center
