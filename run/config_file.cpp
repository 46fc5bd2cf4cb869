// The form a configuration file is written in, and the writing of its text.
#include "run/files.hpp"

#include "run/log/logger.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::utils {

using platform::OpenFlags;

bool IsJsonPath(std::string_view filePath) {
  const std::string_view ext = platform::Ext(filePath);
  return ext == ".json" || ext == ".JSON";
}

namespace detail {

Err WriteText(RunContext& ctx, std::string_view filePath, std::string_view text) {
  ctx.info.Printf("WriteConfig %s", filePath);
  const std::string dir = platform::Dir(filePath);
  if (!PathExists(ctx.root, dir).value) {
    // A failure here shows when the file cannot be opened below.
    (void)ctx.root.MkdirAll(dir, 0777);
  }
  auto [file, err] = ctx.root.OpenFile(filePath,
                                       OpenFlags::kRead | OpenFlags::kWrite | OpenFlags::kCreate |
                                           OpenFlags::kTruncate | OpenFlags::kSync,
                                       0666);
  if (!err.ok()) return err;
  Err write_err = file.Write(text);
  (void)file.Close();
  return write_err;
}

}  // namespace detail

}  // namespace corvix::utils
