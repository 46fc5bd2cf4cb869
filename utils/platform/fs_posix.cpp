// The platform layer on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "utils/platform/fs.hpp"
#include "utils/platform/parallel.hpp"

namespace corvix::platform {
namespace {

// "op path: message", with the kind a caller may need to tell apart.
Err PathError(std::string_view op, std::string_view path, int errnum) {
  ErrKind kind = ErrKind::kOther;
  if (errnum == ENOENT || errnum == ENOTDIR) kind = ErrKind::kNotExist;
  if (errnum == EEXIST) kind = ErrKind::kExist;
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(errnum);
  return Err::Text(std::move(text), kind);
}

// A NUL-terminated copy of path, as POSIX calls want it.
std::string NulTerminated(std::string_view path) { return std::string(path); }

FileInfo InfoFrom(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = FileType::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileType::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = FileType::kSymlink;
  } else if (S_ISFIFO(st.st_mode)) {
    info.type = FileType::kFifo;
  } else if (S_ISSOCK(st.st_mode)) {
    info.type = FileType::kSocket;
  } else if (S_ISCHR(st.st_mode)) {
    info.type = FileType::kCharDevice;
  } else if (S_ISBLK(st.st_mode)) {
    info.type = FileType::kBlockDevice;
  }
  info.perm = st.st_mode & 0777;
  info.size = static_cast<std::uint64_t>(st.st_size);
  return info;
}

Result<FileInfo> StatWith(std::string_view op, std::string_view path, bool follow) {
  struct stat st;
  const std::string p = NulTerminated(path);
  if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) {
    return {{}, PathError(op, path, errno)};
  }
  return {InfoFrom(st), {}};
}

}  // namespace

Result<FileInfo> Stat(std::string_view path) { return StatWith("stat", path, true); }
Result<FileInfo> Lstat(std::string_view path) { return StatWith("lstat", path, false); }

namespace {

// Lists the directory at path: calls each(fd, entry) for every entry but "."
// and "..", fd being the open directory, until each returns a failure.
// Returns the first failure, the listing's or each's.
template <class Each>
Err ForEachEntry(std::string_view path, Each each) {
  const std::string p = NulTerminated(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int e = errno;
    ::close(fd);
    return PathError("readdir", path, e);
  }
  Err err;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) err = PathError("readdir", path, errno);
      break;
    }
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    err = each(fd, *d);
    if (!err.ok()) break;
  }
  ::closedir(dir);
  return err;
}

template <class Entry>
void SortByName(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

}  // namespace

Result<std::vector<DirEntry>> ReadDir(std::string_view path) {
  std::vector<DirEntry> entries;
  Err err = ForEachEntry(path, [&](int fd, const struct dirent& d) {
    bool is_dir = d.d_type == DT_DIR;
    if (d.d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(d.d_name), is_dir});
    return Err{};
  });
  if (!err.ok()) return {{}, err};
  SortByName(entries);
  return {std::move(entries), {}};
}

Result<std::vector<DirEntryStatus>> ReadDirStatus(std::string_view path) {
  const uid_t me = ::geteuid();
  std::vector<DirEntryStatus> entries;
  Err err = ForEachEntry(path, [&](int fd, const struct dirent& d) {
    struct stat st;
    if (::fstatat(fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return PathError("lstat", std::string(path) + "/" + d.d_name, errno);
    }
    DirEntryStatus entry{std::string(d.d_name), InfoFrom(st), false};
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
      const bool is_dir = S_ISDIR(st.st_mode);
      // The owner's bits decide for the owner; anyone else is left to the
      // system (groups, access lists, privileges).
      const mode_t need = is_dir ? S_IRUSR | S_IXUSR : S_IRUSR;
      entry.readable = (st.st_uid == me && (st.st_mode & need) == need) ||
                       ::faccessat(fd, d.d_name, is_dir ? R_OK | X_OK : R_OK, AT_EACCESS) == 0;
    }
    entries.push_back(std::move(entry));
    return Err{};
  });
  if (!err.ok()) return {{}, err};
  SortByName(entries);
  return {std::move(entries), {}};
}

Err Mkdir(std::string_view path, std::uint32_t perm) {
  if (::mkdir(NulTerminated(path).c_str(), static_cast<mode_t>(perm | 0700)) != 0) {
    return PathError("mkdir", path, errno);
  }
  return {};
}

Err MkdirAll(std::string_view path, std::uint32_t perm) {
  // Climb to the deepest directory that exists, then make the rest on the
  // way down: no recursion, however many elements the path has.
  std::vector<std::string_view> missing;
  std::string_view at = path;
  for (;;) {
    if (auto st = Stat(at); st.ok()) {
      if (st.value.type == FileType::kDirectory) break;
      return PathError("mkdir", at, ENOTDIR);
    }
    missing.push_back(at);
    // The parent of a rooted path ends at the root.
    std::size_t end = at.size();
    while (end > 0 && at[end - 1] == '/') --end;
    std::size_t slash = end;
    while (slash > 0 && at[slash - 1] != '/') --slash;
    while (slash > 0 && at[slash - 1] == '/') --slash;
    if (slash == 0) break;
    at = at.substr(0, slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (Err err = Mkdir(*it, perm); !err.ok()) {
      // Something else may have made it meanwhile, or path names "a/.".
      if (auto st = Lstat(*it); st.ok() && st.value.type == FileType::kDirectory) continue;
      return err;
    }
  }
  return {};
}

Err Remove(std::string_view path) {
  const std::string p = NulTerminated(path);
  if (::unlink(p.c_str()) == 0) return {};
  const int unlink_errno = errno;
  if (::rmdir(p.c_str()) == 0) return {};
  const int rmdir_errno = errno;
  // Report whichever failure fits what stands at the path.
  return PathError("remove", path, rmdir_errno == ENOTDIR ? unlink_errno : rmdir_errno);
}

namespace {

void Keep(Err& first, Err err) {
  if (first.ok() && !err.ok()) first = std::move(err);
}

// One directory on the way down a removal: its entry name in its parent
// (empty at the root), its identity, and the subdirectories still to remove.
struct RemoveLevel {
  int fd = -1;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> dirs;  // removed from the back
};

// Directories a removal holds open at once: the deepest ones. A deeper tree
// reopens an ancestor through ".." when it climbs back to it, so the number
// of open files stays bounded at any depth.
constexpr std::size_t kHeldDirs = 32;

// The path of stack[0..depth] (and child below it), for failures.
std::string LevelPath(const std::string& root, const std::vector<RemoveLevel>& stack,
                      std::size_t depth, std::string_view child = {}) {
  std::string out = root;
  for (std::size_t i = 1; i <= depth && i < stack.size(); ++i) {
    out += '/';
    out += stack[i].name;
  }
  if (!child.empty()) {
    out += '/';
    out += child;
  }
  return out;
}

// Opens the subdirectory name of dir_fd without following links, making it
// searchable first when it is not.
int OpenSubdir(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A chmod that fails shows in the open that follows.
      [[maybe_unused]] const int chmod = ::fchmodat(dir_fd, name, (st.st_mode & 07777) | 0700, 0);
    }
    fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd;
}

// Unlinks the files and links of the directory level.fd (shown as dir_path
// in failures) and notes its subdirectories in level.dirs.
void RemoveFiles(RemoveLevel& level, const std::string& dir_path, Err& first) {
  const int dir_fd = level.fd;
  struct stat self;
  if (::fstat(dir_fd, &self) == 0) {
    level.dev = self.st_dev;
    level.ino = self.st_ino;
    if ((self.st_mode & 0700) != 0700) {
      // A read-only directory: its entries cannot be unlinked until it is writable.
      ::fchmod(dir_fd, (self.st_mode & 07777) | 0700);
    }
  }
  const int list_fd = ::dup(dir_fd);
  DIR* dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (dir == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
    Keep(first, PathError("readdir", dir_path, errno));
    return;
  }
  // Files and links are unlinked first, many at a time: on a tree of small
  // files the removal is almost all unlinking. Subdirectories follow.
  std::vector<std::string> files;
  while (const struct dirent* d = ::readdir(dir)) {
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    (is_dir ? level.dirs : files).emplace_back(name);
  }
  ::closedir(dir);
  std::reverse(level.dirs.begin(), level.dirs.end());
  std::vector<int> errors(files.size());
  ForEachInOrder(
      files.size(),
      [&](std::size_t i) {
        errors[i] = ::unlinkat(dir_fd, files[i].c_str(), 0) != 0 && errno != ENOENT ? errno : 0;
      },
      [&](std::size_t i) {
        if (errors[i] != 0)
          Keep(first, PathError("unlinkat", dir_path + "/" + files[i], errors[i]));
        return true;
      });
}

// Empties the directory open as root_fd (named root in failures), depth
// first, without recursion and with at most kHeldDirs directories open.
// Takes root_fd over.
void RemoveChildren(int root_fd, const std::string& root, Err& first) {
  std::vector<RemoveLevel> stack;
  stack.push_back({root_fd, {}, 0, 0, {}});
  RemoveFiles(stack.back(), root, first);
  while (!stack.empty()) {
    RemoveLevel& top = stack.back();
    if (!top.dirs.empty()) {
      std::string name = std::move(top.dirs.back());
      top.dirs.pop_back();
      const int fd = OpenSubdir(top.fd, name.c_str());
      if (fd < 0) {
        Keep(first, PathError("open", LevelPath(root, stack, stack.size() - 1, name), errno));
        continue;
      }
      if (stack.size() >= kHeldDirs) {
        RemoveLevel& far = stack[stack.size() - kHeldDirs];
        if (far.fd >= 0) {
          ::close(far.fd);
          far.fd = -1;
        }
      }
      stack.push_back({fd, std::move(name), 0, 0, {}});
      RemoveFiles(stack.back(), LevelPath(root, stack, stack.size() - 1), first);
      continue;
    }
    if (stack.size() == 1) {
      ::close(top.fd);
      stack.pop_back();
      break;
    }
    RemoveLevel& parent = stack[stack.size() - 2];
    if (parent.fd < 0) {
      // Climb back through ".." and make sure it is still the directory
      // walked down from: a tree moved meanwhile is left alone.
      const int up = ::openat(top.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      if (up < 0 || ::fstat(up, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino) {
        const int e = up < 0 ? errno : ESTALE;
        if (up >= 0) ::close(up);
        Keep(first, PathError("open", LevelPath(root, stack, stack.size() - 2), e));
        for (RemoveLevel& level : stack) {
          if (level.fd >= 0) ::close(level.fd);
        }
        return;
      }
      parent.fd = up;
    }
    ::close(top.fd);
    if (::unlinkat(parent.fd, top.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      Keep(first, PathError("unlinkat", LevelPath(root, stack, stack.size() - 1), errno));
    }
    stack.pop_back();
  }
}

}  // namespace

Err RemoveAll(std::string_view path) {
  const std::string p = NulTerminated(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return PathError("lstat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return PathError("unlink", path, errno);
    return {};
  }
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    ::chmod(p.c_str(), (st.st_mode & 07777) | 0700);
    fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return PathError("open", path, errno);
  Err first;
  RemoveChildren(fd, p, first);
  if (::rmdir(p.c_str()) != 0 && errno != ENOENT) Keep(first, PathError("rmdir", path, errno));
  return first;
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { (void)Close(); }

bool File::is_open() const noexcept { return fd_ >= 0; }

Result<std::size_t> File::Read(std::span<std::uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    if (errno != EINTR) return {0, PathError("read", path_, errno)};
  }
}

Result<std::size_t> File::ReadAt(std::span<std::uint8_t> buf, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    if (errno != EINTR) return {0, PathError("read", path_, errno)};
  }
}

Err File::Write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    if (n == 0) return PathError("write", path_, EIO);
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<FileInfo> File::Stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return {{}, PathError("stat", path_, errno)};
  return {InfoFrom(st), {}};
}

Err File::Close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
  return {};
}

Result<File> Open(std::string_view path, OpenFlags flags, std::uint32_t perm) {
  int oflags = O_CLOEXEC;
  const bool read = Has(flags, OpenFlags::kRead);
  const bool write = Has(flags, OpenFlags::kWrite) || Has(flags, OpenFlags::kAppend);
  oflags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (Has(flags, OpenFlags::kCreate)) oflags |= O_CREAT;
  if (Has(flags, OpenFlags::kTruncate)) oflags |= O_TRUNC;
  if (Has(flags, OpenFlags::kAppend)) oflags |= O_APPEND;
  if (Has(flags, OpenFlags::kSync)) oflags |= O_SYNC;
  const std::string p = NulTerminated(path);
  int fd;
  do {
    fd = ::open(p.c_str(), oflags, static_cast<mode_t>((perm & 0777) | 0400));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {{}, PathError("open", path, errno)};
  File file;
  file.fd_ = fd;
  file.path_ = p;
  return {std::move(file), {}};
}

Result<std::uint64_t> Copy(File& dst, File& src, std::uint64_t size) {
  std::uint64_t written = 0;
  // The kernel copies without the data passing through the process.
  while (written < size) {
    const ssize_t n = ::copy_file_range(src.fd_, nullptr, dst.fd_, nullptr, 1 << 30, 0);
    if (n > 0) {
      written += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return {written, {}};
    if (errno == EINTR) continue;
    if (written > 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
                        errno != EOPNOTSUPP && errno != EPERM && errno != EBADF)) {
      return {written, PathError("copy", src.path_, errno)};
    }
    break;  // fall back to the buffer
  }
  if (written >= size && size != kUnknownSize) return {written, {}};
  static thread_local std::vector<std::uint8_t> buffer(256 * 1024);
  for (;;) {
    auto [n, err] = src.Read(buffer);
    if (!err.ok()) return {written, err};
    if (n == 0) return {written, {}};
    if (Err werr = dst.Write(std::span(buffer).first(n)); !werr.ok()) return {written, werr};
    written += n;
  }
}

namespace {

Err WriteFd(int fd, std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", name, errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Err WriteStdout(std::string_view text) { return WriteFd(STDOUT_FILENO, text, "/dev/stdout"); }
Err WriteStderr(std::string_view text) { return WriteFd(STDERR_FILENO, text, "/dev/stderr"); }

std::vector<std::string> CommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

LocalTime Now() {
  const std::time_t t = std::time(nullptr);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

Result<std::string> Canonical(std::string_view path) {
  auto [abs, abs_err] = Absolute(path);
  if (!abs_err.ok()) return {{}, abs_err};
  // Resolve the longest leading part that exists; keep the rest as written.
  std::string head = abs;
  std::string tail;
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(head.c_str(), resolved) != nullptr) {
      return {tail.empty() ? std::string(resolved) : Join({resolved, tail}), {}};
    }
    if (errno != ENOENT && errno != ENOTDIR) return {{}, PathError("realpath", head, errno)};
    const std::size_t slash = head.find_last_of('/');
    if (slash == std::string::npos || head == "/") return {abs, {}};
    tail = tail.empty() ? head.substr(slash + 1) : head.substr(slash + 1) + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

Result<std::string> Getwd() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return {std::move(buf), {}};
    }
    if (errno != ERANGE) return {{}, PathError("getcwd", ".", errno)};
    buf.resize(buf.size() * 2);
  }
}

Err Chdir(std::string_view dir) {
  const std::string p(dir);
  if (::chdir(p.c_str()) != 0) return PathError("chdir", dir, errno);
  return {};
}

Result<std::string> MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = Join({base != nullptr && *base != '\0' ? base : "/tmp", "corvix-XXXXXX"});
  if (::mkdtemp(pattern.data()) == nullptr) return {{}, PathError("mkdtemp", pattern, errno)};
  return {std::move(pattern), {}};
}

Err Rename(std::string_view from, std::string_view to) {
  if (::rename(NulTerminated(from).c_str(), NulTerminated(to).c_str()) != 0)
    return PathError("rename", from, errno);
  return {};
}

namespace {

// Sets the bits of name (relative to dirfd) to perm. A directory keeps the
// set-group-ID bit it inherited from its parent, as one made there anew
// would have it; only an entry that may be a directory is looked at for it.
// Returns 0 or the errno of the failure.
int ChmodAt(int dirfd, const char* name, std::uint32_t perm, bool may_be_dir) {
  auto mode = static_cast<mode_t>(perm & 07777);
  struct stat st;
  if (may_be_dir && ::fstatat(dirfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    mode |= st.st_mode & S_ISGID;
  }
  return ::fchmodat(dirfd, name, mode, 0) == 0 ? 0 : errno;
}

}  // namespace

Err Chmod(std::string_view path, std::uint32_t perm) {
  if (const int e = ChmodAt(AT_FDCWD, NulTerminated(path).c_str(), perm, true); e != 0) {
    return PathError("chmod", path, e);
  }
  return {};
}

Err ChmodEntries(std::string_view dir, std::span<const EntryPerm> entries) {
  if (entries.empty()) return {};
  const std::string p = NulTerminated(dir);
#if defined(O_PATH)
  const int fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  if (fd < 0) return PathError("open", dir, errno);
  Err err;
  for (const EntryPerm& entry : entries) {
    const std::string name(entry.name);
    if (const int e = ChmodAt(fd, name.c_str(), entry.perm, entry.is_dir); e != 0) {
      err = PathError("chmod", p + "/" + name, e);
      break;
    }
  }
  ::close(fd);
  return err;
}

std::uint32_t CreationMask() {
  // Linux tells the umask without changing it; elsewhere it is set and put back.
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        std::fclose(f);
        return static_cast<std::uint32_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
      }
    }
    std::fclose(f);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<std::uint32_t>(mask) & 0777;
}

bool CanRead(std::string_view path, bool is_dir) {
  return ::faccessat(AT_FDCWD, NulTerminated(path).c_str(), is_dir ? R_OK | X_OK : R_OK,
                     AT_EACCESS) == 0;
}

bool IsMountPoint(std::string_view path) {
  struct stat self;
  struct stat parent;
  const std::string p = NulTerminated(path);
  if (::lstat(p.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  if (::stat((p + "/..").c_str(), &parent) != 0) return false;
  // Another device, or its own parent: the root of a file system.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

Result<bool> File::LockExclusive(bool wait) {
  for (;;) {
    if (::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return {true, {}};
    if (errno == EINTR) continue;
    if (!wait && errno == EWOULDBLOCK) return {false, {}};
    return {false, PathError("lock", path_, errno)};
  }
}

namespace {

// The working directory, however long: glibc's getcwd finds paths longer
// than PATH_MAX when the buffer is large enough.
Result<std::string> WorkingDirectory() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return {std::string(buf.data()), {}};
    if (errno != ERANGE || buf.size() >= (std::size_t{1} << 20)) {
      return {{}, PathError("getcwd", ".", errno)};
    }
    buf.resize(buf.size() * 2);
  }
}

// The path less its last element, as the system would read it: ".." and
// links stay for the system to resolve. "a/b" gives "a", "b" gives ".",
// "/b" and "/" give "/".
std::string RawParent(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::size_t slash = path.substr(0, end).rfind('/');
  if (slash == std::string_view::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The text a link holds.
Result<std::string> ReadLink(const std::string& path) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return {{}, PathError("readlink", path, errno)};
    if (static_cast<std::size_t>(n) < buf.size()) return {std::string(buf.data(), n), {}};
    buf.resize(buf.size() * 2);
  }
}

// A directory is opened only to be looked at and climbed from: O_PATH needs
// no read permission on the directory itself, only search permission on the
// way to it.
#if defined(O_PATH)
constexpr int kLookOnly = O_PATH;
#else
constexpr int kLookOnly = O_RDONLY;
#endif

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

}  // namespace

Result<std::string> Absolute(std::string_view path) {
  if (IsAbs(path)) return {Clean(path), {}};
  auto [cwd, err] = WorkingDirectory();
  if (!err.ok()) return {{}, err};
  return {Join({cwd, path}), {}};
}

// Decided by file identity (device and inode) rather than by path texts, so
// no path is ever built longer than the ones given: the directories above
// the package are climbed through "..", one open descriptor at a time.
Result<bool> ResolvesWithin(std::string_view path, std::string_view dir) {
  struct stat st;
  const std::string d(dir);
  if (::stat(d.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {false, {}};
    return {false, PathError("stat", dir, errno)};
  }
  const FileId dir_id = IdOf(st);
  // Climbing ends early at dir's own parent: dir can only stand right below
  // it. Without search permission on dir the climb goes on to the root.
  std::optional<FileId> stop;
  if (::stat((d + "/..").c_str(), &st) == 0) stop = IdOf(st);

  // Follow links at the last element; the system follows the others.
  std::string cur(path);
  bool missing = false;
  for (int hops = 0;; ++hops) {
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return {false, PathError("lstat", cur, errno)};
      missing = true;
      break;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hops == 40) return {false, PathError("resolve", path, ELOOP)};
    auto [target, err] = ReadLink(cur);
    if (!err.ok()) return {false, err};
    cur = !target.empty() && target[0] == '/' ? target : RawParent(cur) + "/" + target;
  }
  if (!missing && IdOf(st) == dir_id) return {true, {}};

  // The directory to climb from: the path itself when it is a directory,
  // else the nearest directory above it that exists.
  std::string start = !missing && S_ISDIR(st.st_mode) ? cur : RawParent(cur);
  int fd;
  for (;;) {
    fd = ::open(start.c_str(), kLookOnly | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno != ENOENT && errno != ENOTDIR) return {false, PathError("open", start, errno)};
    std::string up = RawParent(start);
    if (up == start) return {false, PathError("open", start, errno)};
    start = std::move(up);
  }
  for (;;) {
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      return {false, PathError("resolve", path, e)};
    }
    const FileId here = IdOf(st);
    if (here == dir_id) {
      ::close(fd);
      return {true, {}};
    }
    if (stop && here == *stop) break;
    const int up = ::openat(fd, "..", kLookOnly | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) {
      const int e = errno;
      ::close(fd);
      return {false, PathError("resolve", path, e)};
    }
    ::close(fd);
    fd = up;
    struct stat above;
    if (::fstat(fd, &above) == 0 && IdOf(above) == here) break;  // the root
  }
  ::close(fd);
  return {false, {}};
}

}  // namespace corvix::platform
