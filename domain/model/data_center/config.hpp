// Configuration operators: what converts one configuration file of a
// controller directory from one version to the next.
#pragma once

#include <string>
#include <string_view>

#include "infra/verror/err.hpp"
#include "run/context.hpp"
#include "run/files.hpp"
#include "run/log/logger.hpp"
#include "utils/codec/fields.hpp"

namespace corvix::data_center {

// What the controller upgrade drives.
class ConfigOperator {
 public:
  virtual ~ConfigOperator() = default;
  virtual std::string GetConfigFilePath() = 0;
  // Sets the source and destination files and the two versions; touches no file.
  virtual void Init(std::string_view configDirPath, std::string_view dstDirPath,
                    std::string_view oldVersion, std::string_view newVersion) = 0;
  // Runs the conversion the new version selects, on the files of ctx's
  // directory; reports nothing.
  virtual void VersionFix(RunContext& ctx) = 0;
  virtual void VersionFixFinish() = 0;
};

// What every operator has: the file it converts, the file it writes, and the
// versions converted from and to.
class ConfigNode {
 public:
  std::string SrcFilePath;
  std::string DstFilePath;
  std::string OldVersion;
  std::string NewVersion;

  // The source file. The upgrade asks every operator for it before a step
  // moves a directory instead of copying it: the move must leave in place
  // what the operators of earlier steps read again.
  std::string GetConfigFilePath() const { return SrcFilePath; }
  // Nothing is left to finish after a conversion.
  void VersionFixFinish() {}

 protected:
  std::string getConfigDstFilePath() const { return DstFilePath; }

  // Writes value to the destination in the form its extension selects.
  template <codec::Record R>
  Err writeFixConfig(RunContext& ctx, const R& value) {
    ctx.info.Printf("tmpPath %s  c.SrcFilePath %s", DstFilePath, SrcFilePath);
    return utils::WriteConfig(ctx, DstFilePath, value);
  }
};

// Versions order as byte strings: byte by byte by unsigned value, a prefix
// before the longer text ("V1.10" < "V1.4" < "V2.0" < "v1.0").
inline bool VersionLess(std::string_view a, std::string_view b) { return a < b; }

}  // namespace corvix::data_center
