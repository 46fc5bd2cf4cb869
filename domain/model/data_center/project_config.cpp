#include "domain/model/data_center/fix_config.hpp"
#include "domain/model/device/version_info.hpp"
#include "infra/verror/error.hpp"
#include "run/files.hpp"
#include "run/log/logger.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::data_center {

namespace {

// The version a controller directory is at: from its JSON version file, else
// its TOML one, else V1.2. A file that cannot be read gives what the reading
// left, the empty version at worst; the reading logs its own failure.
std::string StartingVersion(RunContext& ctx, std::string_view srcControllerPath) {
  for (const std::string_view name : {"versionInfoConfig.json", "versionInfoConfig.toml"}) {
    const std::string path = platform::Join({srcControllerPath, "usrconfig", name});
    if (utils::FileIsExisted(ctx.root, path)) {
      device::VersionInfo info;
      (void)utils::ReadConfig(ctx, path, info);
      return info.ConfigVersion;
    }
  }
  return std::string(configInfoList[0].Version);
}

}  // namespace

Err FixConfigManager::FixProjectFiles(std::string_view srcControllerPath) {
  ctx_.info.Printf("FixProjectFiles srcDirPath:%v", srcControllerPath);
  const std::string old_version = StartingVersion(ctx_, srcControllerPath);
  ctx_.info.Printf("FixProjectFiles oldVersion:%v", old_version);

  const std::string parent = platform::Dir(srcControllerPath);
  for (std::size_t i = 1; i < configInfoList.size(); ++i) {
    const fixConfigInfo& step = configInfoList[i];
    // Every step is measured against the starting version.
    if (!VersionLess(old_version, step.Version) || VersionLess(kCurrentVersion, step.Version)) {
      continue;
    }
    preConfigPath = platform::Join({parent, configInfoList[i - 1].ConfigFile});
    configPath = platform::Join({parent, step.ConfigFile});
    fixType = FixConfigType::Project;
    if (Err err = fixConfigPrepare(); !err.ok()) {
      return verror::VexaErr(verror::ErrCodeType::InternalErr, err.Text());
    }
    (void)ConvertToVersion(configInfoList[i - 1].Version, step.Version);
    if (Err err = ctx_.root.RemoveAll(preConfigPath); !err.ok()) {
      ctx_.error.Printf("FixProjectFiles remove file err:%v", err);
    }
  }
  return {};
}

}  // namespace corvix::data_center
