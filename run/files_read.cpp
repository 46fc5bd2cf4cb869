// Existence tests, whole-file reading and the listing of every file below a
// directory.
#include "run/files.hpp"

#include <new>

#include "infra/verror/error.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::utils {

using platform::FileType;
using platform::OpenFlags;

Result<bool> PathExists(const platform::Root& root, std::string_view path) {
  auto st = root.Stat(path);
  if (st.ok()) return {true, {}};
  if (st.err.IsNotExist()) return {false, {}};
  return {false, st.err};
}

bool FileIsExisted(const platform::Root& root, std::string_view filename) {
  auto st = root.Stat(filename);
  return st.ok() || !st.err.IsNotExist();
}

Err OutOfMemoryReading(std::string_view filePath) {
  return Err::Text("out of memory reading " + std::string(filePath));
}

Result<std::vector<std::uint8_t>> ReadFile(const platform::Root& root, std::string_view filePath) {
  auto [file, err] = root.OpenFile(filePath, OpenFlags::kRead);
  if (!err.ok()) return {{}, err};
  try {
    return platform::ReadAll(file);
  } catch (const std::bad_alloc&) {
    return {{}, OutOfMemoryReading(filePath)};
  }
}

namespace {

// A directory being listed, with the entries still to visit.
struct ListFrame {
  std::string dir;
  std::vector<platform::DirEntry> entries;
  std::size_t next = 0;
};

// Depth first, without recursion: a tree of any depth lists with one
// directory open at a time.
Err AppendAllFiles(const platform::Root& root, std::string_view top, bool recursion,
                   std::vector<std::string>& out) {
  auto [entries, err] = root.ReadDir(top);
  if (!err.ok()) return err;
  std::vector<ListFrame> stack;
  stack.push_back({std::string(top), std::move(entries)});
  while (!stack.empty()) {
    ListFrame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const platform::DirEntry& entry = frame.entries[frame.next++];
    std::string path;
    path.reserve(frame.dir.size() + 1 + entry.name.size());
    path += frame.dir;
    path += platform::kSeparator;
    path += entry.name;
    if (!entry.is_dir) {
      out.push_back(std::move(path));
    } else if (recursion) {
      auto [sub, sub_err] = root.ReadDir(path);
      if (!sub_err.ok()) return sub_err;
      stack.push_back({std::move(path), std::move(sub)});
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> GetAllFiles(const platform::Root& root, std::string_view dirPth,
                                             bool recursion) {
  std::vector<std::string> files;
  if (Err err = AppendAllFiles(root, dirPth, recursion, files); !err.ok()) return {{}, err};
  return {std::move(files), {}};
}

}  // namespace corvix::utils
