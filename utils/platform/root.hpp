// A directory held open, and the files below it reached from it alone.
//
//   auto [root, err] = platform::Root::Open("/srv/corvix");
//   auto [file, open_err] = root.OpenFile("tmp/userdata/x.toml", OpenFlags::kRead);
//
// Paths given to a root's operations are relative ("tmp/userdata/x", "/" or,
// on Windows, "\" between elements) and are resolved below the directory
// held, one element at a time: an element that is a symbolic link (on Windows
// a link or junction), "..", or a path that is absolute is refused, so
// nothing swapped in by another process while a run goes on leads it outside
// the directory or to another file inside it. A refused link fails like the
// system refuses one: "open tmp/x: Too many levels of symbolic links".
// Failures name the path as given, as the path-based functions of fs.hpp do.
//
// Root::Process() is the process's own view instead: paths as the system
// takes them, relative to the current directory or absolute, links
// followed. It serves code outside a run (tools, tests).
//
// A root is safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/base/err.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::platform {

class Root {
 public:
  // Opens the directory dir (a path as the system takes it). Fails when dir
  // is no directory or cannot be opened.
  static Result<Root> Open(std::string_view dir);
  // The process's view: no directory held, nothing refused.
  static Root Process() { return Root(); }

  Root(Root&& other) noexcept;
  Root& operator=(Root&& other) noexcept;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root();

  // Whether paths are confined below a held directory.
  bool confined() const noexcept;
  // The directory held, as it was named when opened (made absolute on
  // Windows); empty for the process's view.
  const std::string& path() const noexcept { return path_; }

  // Opens a file; a file that kCreate makes gets perm. Below a confined
  // root the descriptor never takes the place of a standard stream (0-2) and
  // kNonBlock keeps a FIFO or a device from holding the open.
  Result<File> OpenFile(std::string_view rel, OpenFlags flags, std::uint32_t perm = 0666) const;
  // Status of the entry itself; a link below a confined root is a kSymlink.
  Result<FileInfo> Lstat(std::string_view rel) const;
  // Status of the entry; below a confined root a link is refused.
  Result<FileInfo> Stat(std::string_view rel) const;
  Result<std::vector<DirEntry>> ReadDir(std::string_view rel) const;
  Result<std::vector<DirEntryStatus>> ReadDirStatus(std::string_view rel) const;
  Err Mkdir(std::string_view rel, std::uint32_t perm) const;
  Err MkdirAll(std::string_view rel, std::uint32_t perm) const;
  Err Remove(std::string_view rel) const;
  // As platform::RemoveAll; a link is removed, never followed.
  Err RemoveAll(std::string_view rel) const;
  Err Rename(std::string_view from, std::string_view to) const;
  // Sets the bits on the opened entry, never through a link.
  Err Chmod(std::string_view rel, std::uint32_t perm) const;
  Err ChmodEntries(std::string_view dir, std::span<const EntryPerm> entries) const;
  bool CanRead(std::string_view rel, bool is_dir) const;
  bool IsMountPoint(std::string_view rel) const;
  // Whether the directory rel carries a default access list, which gives
  // what is made in it bits of its own rather than the umask's. False where
  // the system has none.
  bool HasDefaultAcl(std::string_view rel) const;
  // Which file the entry rel is (links refused), and whether this process's
  // user owns it (always on Windows).
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool mine = false;
    bool operator==(const Identity& other) const {
      return device == other.device && index == other.index;
    }
  };
  Result<Identity> IdentityOf(std::string_view rel) const;

 private:
  Root() = default;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::string path_;
};

}  // namespace corvix::platform
