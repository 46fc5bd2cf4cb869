#include "domain/model/data_center/fix_config.hpp"

#include "domain/model/data_center/backup_config.hpp"
#include "infra/verror/error.hpp"
#include "run/files.hpp"
#include "run/log/logger.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::data_center {

std::unique_ptr<FixConfigManager> NewFixConfigManager(RunContext& ctx) {
  return std::make_unique<FixConfigManager>(ctx);
}

Err FixConfigManager::ConvertToVersion(std::string_view oldVersion, std::string_view newVersion) {
  auto op = std::make_unique<BackupConfigOperator>();
  const std::string config_dir = platform::Join({configPath, "usrconfig"});
  op->Init(config_dir, platform::Join({config_dir, "tmp"}), oldVersion, newVersion);
  configList.push_back(std::move(op));
  // The operators of earlier steps run again, with their own paths.
  for (const auto& each : configList) each->VersionFix(ctx_);
  return {};
}

Err FixConfigManager::fixConfigPrepare() {
  ctx_.info.Printf("start remove controller file:%v", configPath);
  if (Err err = ctx_.root.RemoveAll(configPath); !err.ok()) {
    ctx_.error.Printf("RemoveAll err:%v", err);
    return err;
  }
  ctx_.info.Printf("start copy controller file:%v", preConfigPath);
  // The step removes preConfigPath once its operators have run, so the tree
  // can move instead of being copied, as long as the operators of earlier
  // steps, which run again, still find there what they read.
  if (!ctx_.force_copy) {
    std::vector<std::string> reread;
    for (const auto& op : configList) reread.push_back(op->GetConfigFilePath());
    if (utils::MoveDir(ctx_, preConfigPath, configPath, reread)) return {};
  }
  if (Err err = utils::CopyDir(ctx_, preConfigPath, configPath); !err.ok()) {
    ctx_.info.Printf("copy user controller failed:%v", err);
    ctx_.Note(codec::Sprint("cannot copy ", preConfigPath, " to ", configPath, ": ", err));
    return verror::VexaErr(verror::ErrCodeType::InternalErr, "copy user controller failed");
  }
  return {};
}

}  // namespace corvix::data_center
