#include "utils/file.hpp"

#include "infra/verror/error.hpp"
#include "utils/log/logger.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::utils {

using platform::FileType;
using platform::OpenFlags;

std::shared_mutex fileMapLock;
WaitGroup wg;

void WaitGroup::Add(int delta) {
  std::lock_guard lock(mu_);
  count_ += delta;
  if (count_ <= 0) zero_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [this] { return count_ <= 0; });
}

Result<bool> PathExists(std::string_view path) {
  auto st = platform::Stat(path);
  if (st.ok()) return {true, {}};
  if (st.err.IsNotExist()) return {false, {}};
  return {false, st.err};
}

bool FileIsExisted(std::string_view filename) {
  auto st = platform::Stat(filename);
  return st.ok() || !st.err.IsNotExist();
}

Result<std::vector<std::uint8_t>> ReadFile(std::string_view filePath) {
  auto [file, err] = platform::Open(filePath, OpenFlags::kRead);
  if (!err.ok()) return {{}, err};
  return platform::ReadAll(file);
}

namespace {

Err AppendAllFiles(std::string_view dir, bool recursion, std::vector<std::string>& out) {
  auto [entries, err] = platform::ReadDir(dir);
  if (!err.ok()) return err;
  for (const auto& entry : entries) {
    std::string path;
    path.reserve(dir.size() + 1 + entry.name.size());
    path += dir;
    path += platform::kSeparator;
    path += entry.name;
    if (!entry.is_dir) {
      out.push_back(std::move(path));
    } else if (recursion) {
      if (Err sub = AppendAllFiles(path, recursion, out); !sub.ok()) return sub;
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> GetAllFiles(std::string_view dirPth, bool recursion) {
  std::vector<std::string> files;
  if (Err err = AppendAllFiles(dirPth, recursion, files); !err.ok()) return {{}, err};
  return {std::move(files), {}};
}

Err RemoveAll(std::string_view path) {
  std::unique_lock lock(fileMapLock);
  wg.Wait();
  if (Err err = platform::RemoveAll(path); !err.ok()) {
    Err e = verror::VexaErr(verror::ErrCodeType::InternalErr, "RemoveAll path err");
    log::Error.Printf("RemoveAll path err,path is %s,err is %v", path, err);
    return e;
  }
  return {};
}

namespace {

// CopyFile, told whether the caller already knows dst's directory exists.
Result<std::int64_t> CopyOneFile(std::string_view src, std::string_view dst, bool dir_exists);

// Visits path (whose status is info) and everything below it: a directory is
// listed, made at its target and then walked in name order; anything else is
// copied. rel is path's place below the walk's root.
Err CopyTree(const std::string& path, const platform::FileInfo& info, const std::string& rel,
             std::string_view dest) {
  const std::string target = platform::Join({dest, rel});
  if (info.type != FileType::kDirectory) return CopyOneFile(path, target, false).err;
  auto [entries, err] = platform::ReadDir(path);
  if (!err.ok()) return err;
  if (Err mk = platform::MkdirAll(target, info.perm); !mk.ok()) return mk;
  for (const auto& entry : entries) {
    const std::string child = platform::Join({path, entry.name});
    const std::string child_rel =
        rel.empty() ? entry.name : rel + platform::kSeparator + entry.name;
    if (!entry.is_dir) {
      // The listing already tells the entry is no directory; the copy takes
      // its status itself, and its directory was just made.
      if (Err sub = CopyOneFile(child, platform::Join({dest, child_rel}), true).err; !sub.ok()) {
        return sub;
      }
      continue;
    }
    auto st = platform::Lstat(child);
    if (!st.ok()) return st.err;
    if (Err sub = CopyTree(child, st.value, child_rel, dest); !sub.ok()) return sub;
  }
  return {};
}

}  // namespace

Err CopyDir(std::string_view srcPath, std::string_view destPath) {
  // Walking from the cleaned root keeps every visited path an extension of it.
  const std::string root = platform::Clean(srcPath);
  auto st = platform::Lstat(root);
  if (!st.ok()) return st.err;
  return CopyTree(root, st.value, "", destPath);
}

Result<std::int64_t> CopyFile(std::string_view src, std::string_view dst) {
  return CopyOneFile(src, dst, false);
}

namespace {

Result<std::int64_t> CopyOneFile(std::string_view src, std::string_view dst, bool dir_exists) {
  auto st = platform::Stat(src);
  if (!st.ok()) {
    log::Error.Printf("src file is not exsit, %v", src);
    return {0, st.err};
  }
  if (st.value.type != FileType::kRegular) {
    log::Error.Printf("src file is not regular file, %v", src);
    return {0, Err::Text(codec::Sprintf("%s is not a regular file", src))};
  }
  auto [in, open_err] = platform::Open(src, OpenFlags::kRead);
  if (!open_err.ok()) {
    log::Error.Printf("src file open verror, file: %v, verror: %v", src, open_err);
    return {0, open_err};
  }
  if (!dir_exists) {
    const std::string dir = platform::Dir(dst);
    if (!PathExists(dir).value) {
      if (Err mk = platform::MkdirAll(dir, 0777); !mk.ok()) {
        log::Error.Print(" MakeDir err", mk);
        return {0, mk};
      }
    }
  }
  auto [out, create_err] = platform::Open(
      dst, OpenFlags::kRead | OpenFlags::kWrite | OpenFlags::kCreate | OpenFlags::kTruncate, 0666);
  if (!create_err.ok()) {
    log::Error.Printf("dst file create verror, file: %v, verror: %v", dst, create_err);
    return {0, create_err};
  }
  auto [written, copy_err] = platform::Copy(out, in, st.value.size);
  if (!copy_err.ok()) {
    log::Info.Printf("copy file verror, src: %v, dst: %v", src, dst);
  } else {
    log::Info.Printf("copy file success, src: %v, dst: %v", src, dst);
  }
  (void)out.Close();
  (void)in.Close();
  return {static_cast<std::int64_t>(written), copy_err};
}

}  // namespace

bool IsJsonPath(std::string_view filePath) {
  const std::string_view ext = platform::Ext(filePath);
  return ext == ".json" || ext == ".JSON";
}

namespace detail {

Result<std::string> ReadText(std::string_view filePath) {
  auto [file, err] = platform::Open(filePath, OpenFlags::kRead);
  if (!err.ok()) return {{}, err};
  auto [bytes, read_err] = platform::ReadAll(file);
  (void)file.Close();
  if (!read_err.ok()) return {{}, read_err};
  return {std::string(bytes.begin(), bytes.end()), {}};
}

Err WriteText(std::string_view filePath, std::string_view text) {
  log::Info.Printf("WriteConfig %s", filePath);
  const std::string dir = platform::Dir(filePath);
  if (!PathExists(dir).value) {
    // A failure here shows when the file cannot be opened below.
    (void)platform::MkdirAll(dir, 0777);
  }
  auto [file, err] = platform::Open(filePath,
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
