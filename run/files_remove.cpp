// Removing a tree, or emptying a directory another file system is mounted on.
#include "run/files.hpp"

#include "infra/verror/error.hpp"
#include "run/log/logger.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::utils {

namespace {

// Removes path with everything below it; a directory on which another file
// system is mounted cannot go, and is emptied instead.
Err ClearTree(const platform::Root& root, std::string_view path) {
  if (!root.IsMountPoint(path)) return root.RemoveAll(path);
  auto [entries, err] = root.ReadDir(path);
  if (!err.ok()) return err;
  Err first;
  for (const auto& entry : entries) {
    Err sub = root.RemoveAll(platform::Join({path, entry.name}));
    if (first.ok() && !sub.ok()) first = std::move(sub);
  }
  return first;
}

}  // namespace

Err RemoveAll(RunContext& ctx, std::string_view path) {
  if (Err err = ClearTree(ctx.root, path); !err.ok()) {
    Err e = verror::VexaErr(verror::ErrCodeType::InternalErr, "RemoveAll path err");
    ctx.error.Printf("RemoveAll path err,path is %s,err is %v", path, err);
    ctx.Note(codec::Sprint("cannot remove ", path, ": ", err));
    return e;
  }
  return {};
}

}  // namespace corvix::utils
