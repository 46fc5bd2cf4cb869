// The version chain and the manager that brings a controller directory up to
// the current configuration version.
//
// Each version keeps its controller directory under a name of its own. The
// upgrade never works in place: for every later version it replaces that
// version's directory with a copy of the previous one, converts the copy's
// backup configuration, and removes the previous directory. Where the result
// is the same, the previous directory is moved rather than copied and removed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/model/data_center/backup_config.hpp"
#include "domain/model/data_center/config.hpp"
#include "infra/verror/err.hpp"

namespace corvix::data_center {

// What converts a backup configuration from the version of the row before
// to the version of its own row.
using VersionStep = void (BackupConfigOperator::*)(RunContext& ctx);

struct fixConfigInfo {
  std::string_view Version;     // configuration version
  std::string_view ConfigFile;  // name of its controller directory
  VersionStep Step;             // the conversion that reaches it; none on the first row
};

// The version chain, oldest first. A new version is one more row here and
// the BackupConfigOperator method its row names.
inline constexpr std::array configInfoList{
    fixConfigInfo{"V1.2", "controller", nullptr},
    fixConfigInfo{"V1.3", "controller2.0", &BackupConfigOperator::VersionFix1Dot3},
    fixConfigInfo{"V1.4", "controller3.0", &BackupConfigOperator::VersionFix1Dot4},
};

// The version every upgrade ends at.
inline constexpr std::string_view kCurrentVersion = configInfoList.back().Version;

enum class FixConfigType : std::uint8_t { Upgrade = 0, Project = 1 };

class FixConfigManager {
 public:
  // A manager working on the files of ctx's directory, with its log.
  explicit FixConfigManager(RunContext& ctx) : ctx_(ctx) {}

  // Walks the controller directories beside srcControllerPath along the
  // version chain from the version its version file names (the first row's
  // without one) up to kCurrentVersion. Returns InternalErr when a step
  // cannot prepare its directory; conversion failures are only logged.
  Err FixProjectFiles(std::string_view srcControllerPath);

  // Adds an operator for the step from oldVersion to newVersion on the
  // directory of the current step, then runs every operator added so far,
  // in order. Never fails.
  Err ConvertToVersion(std::string_view oldVersion, std::string_view newVersion);

  const std::vector<std::unique_ptr<ConfigOperator>>& operators() const { return configList; }
  FixConfigType fix_type() const { return fixType; }

 private:
  // Replaces the directory configPath with a copy of preConfigPath, or with
  // preConfigPath itself, moved, where the step's end is the same.
  Err fixConfigPrepare();

  RunContext& ctx_;
  std::vector<std::unique_ptr<ConfigOperator>> configList;
  std::string configPath;
  std::string preConfigPath;
  FixConfigType fixType = FixConfigType::Upgrade;
};

// A new manager with no operators, no paths and the Upgrade kind.
std::unique_ptr<FixConfigManager> NewFixConfigManager(RunContext& ctx);

}  // namespace corvix::data_center
