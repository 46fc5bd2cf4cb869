// Converting a configuration file from one form to the other.
#pragma once

#include <string_view>

#include "run/context.hpp"
#include "run/files.hpp"
#include "run/log/logger.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::utils {

// Reads srcPath into value and writes value to dstPath, each in the form its
// extension selects, then deletes srcPath. Stops at the first failure, which
// it logs; srcPath is deleted only after dstPath was written without error.
template <codec::Record R>
void ConvertTomlToJson(RunContext& ctx, R& value, std::string_view srcPath,
                       std::string_view dstPath) {
  if (!PathExists(ctx.root, srcPath).value) {
    ctx.error.Printf("src file not found filePath %s", srcPath);
    return;
  }
  if (Err err = ReadConfig(ctx, srcPath, value); !err.ok()) {
    ctx.error.Printf("ReadConfig %v error:%v", srcPath, err);
    return;
  }
  if (Err err = WriteConfig(ctx, dstPath, value); !err.ok()) {
    ctx.error.Printf("WriteConfig %v error:%v", dstPath, err);
    return;
  }
  if (Err err = ctx.root.Remove(srcPath); !err.ok()) {
    ctx.error.Printf("Remove %v error:%v", srcPath, err);
  }
}

}  // namespace corvix::utils
