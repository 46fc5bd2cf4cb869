// The platform layer on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "utils/platform/fs.hpp"
#include "utils/platform/fs_shared.hpp"
#include "utils/platform/parallel.hpp"
#include "utils/platform/process.hpp"
#include "utils/platform/root.hpp"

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

// What st says of a file; mine against the effective user me.
FileInfo InfoFrom(const struct stat& st, uid_t me) {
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
  info.mine = st.st_uid == me;
  return info;
}

FileInfo InfoFrom(const struct stat& st) { return InfoFrom(st, ::geteuid()); }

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

// Lists the directory open as fd (named path in failures), which it takes
// over: calls each(fd, entry) for every entry but "." and "..", until each
// returns a failure. Returns the first failure, the listing's or each's.
template <class Each>
Err ForEachEntryOf(int fd, std::string_view path, Each each) {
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

// A descriptor at 3 or above: a file opened while a standard stream is
// closed must not take its place. Takes fd over; -1 (errno set) on failure.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int e = errno;
  ::close(fd);
  errno = e;
  return moved;
}

// Lists the directory at path as ForEachEntryOf does.
template <class Each>
Err ForEachEntry(std::string_view path, Each each) {
  const std::string p = NulTerminated(path);
  const int fd = AboveStandardStreams(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return PathError("open", path, errno);
  return ForEachEntryOf(fd, path, each);
}

}  // namespace

namespace {

// The listings, from a directory open as fd (-1: open path) and taken over.
Result<std::vector<DirEntry>> ReadDirAt(int fd, std::string_view path) {
  std::vector<DirEntry> entries;
  const auto each = [&](int dir_fd, const struct dirent& d) {
    bool is_dir = d.d_type == DT_DIR;
    if (d.d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(dir_fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(d.d_name), is_dir});
    return Err{};
  };
  Err err = fd < 0 ? ForEachEntry(path, each) : ForEachEntryOf(fd, path, each);
  if (!err.ok()) return {{}, err};
  shared::SortByName(entries);
  return {std::move(entries), {}};
}

Result<std::vector<DirEntryStatus>> ReadDirStatusAt(int fd, std::string_view path) {
  const uid_t me = ::geteuid();
  std::vector<DirEntryStatus> entries;
  const auto each = [&](int dir_fd, const struct dirent& d) {
    struct stat st;
    if (::fstatat(dir_fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return PathError("lstat", std::string(path) + "/" + d.d_name, errno);
    }
    DirEntryStatus entry{std::string(d.d_name), InfoFrom(st, me), false};
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
      const bool is_dir = S_ISDIR(st.st_mode);
      // The owner's bits decide for the owner; anyone else is left to the
      // system (groups, access lists, privileges).
      const mode_t need = is_dir ? S_IRUSR | S_IXUSR : S_IRUSR;
      entry.readable = (st.st_uid == me && (st.st_mode & need) == need) ||
                       ::faccessat(dir_fd, d.d_name, is_dir ? R_OK | X_OK : R_OK, AT_EACCESS) == 0;
    }
    entries.push_back(std::move(entry));
    return Err{};
  };
  Err err = fd < 0 ? ForEachEntry(path, each) : ForEachEntryOf(fd, path, each);
  if (!err.ok()) return {{}, err};
  shared::SortByName(entries);
  return {std::move(entries), {}};
}

}  // namespace

Result<std::vector<DirEntry>> ReadDir(std::string_view path) { return ReadDirAt(-1, path); }

Result<std::vector<DirEntryStatus>> ReadDirStatus(std::string_view path) {
  return ReadDirStatusAt(-1, path);
}

Err Mkdir(std::string_view path, std::uint32_t perm) {
  if (::mkdir(NulTerminated(path).c_str(), static_cast<mode_t>(perm | 0700)) != 0) {
    return PathError("mkdir", path, errno);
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
      // A chmod that fails shows in the open that follows; a link is never
      // followed.
      if (S_ISDIR(st.st_mode)) {
        [[maybe_unused]] const int chmod =
            ::fchmodat(dir_fd, name, (st.st_mode & 07777) | 0700, AT_SYMLINK_NOFOLLOW);
      }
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

namespace {

// Keeps SIGPIPE and SIGXFSZ off the calling thread while it writes, so a
// write to a pipe whose reader has gone, or past the file-size limit
// (ulimit -f), fails with EPIPE or EFBIG and never ends the process,
// whatever the host program does with these signals. A signal that the
// failed write raised is taken off again before the mask is restored; one
// that was pending before stays pending.
class SignalsHeldOff {
 public:
  SignalsHeldOff() {
    sigemptyset(&pending_);
    // A process that ignores both gets the write's error alone.
    if (WriteSignalsIgnored()) return;
    sigemptyset(&held_);
    sigaddset(&held_, SIGPIPE);
    sigaddset(&held_, SIGXFSZ);
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &held_, &former_) == 0;
    sigemptyset(&pending_);
    if (blocked_) (void)::sigpending(&pending_);
  }
  ~SignalsHeldOff() {
    if (blocked_) ::pthread_sigmask(SIG_SETMASK, &former_, nullptr);
  }
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;

  // Takes off the signal that a write failing with error e raised.
  void TakeRaisedBy(int e) {
    const int sig = e == EPIPE ? SIGPIPE : e == EFBIG ? SIGXFSZ : 0;
    if (sig == 0 || !blocked_ || sigismember(&pending_, sig)) return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigset_t now;
    sigemptyset(&now);
    if (::sigpending(&now) != 0 || !sigismember(&now, sig)) return;
    const struct timespec none {};
    while (::sigtimedwait(&only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t held_;
  sigset_t former_;
  sigset_t pending_;
  bool blocked_ = false;
};

}  // namespace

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
  SignalsHeldOff held;
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      held.TakeRaisedBy(errno);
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

namespace {

int OpenFlagsOf(OpenFlags flags) {
  int oflags = O_CLOEXEC;
  const bool read = Has(flags, OpenFlags::kRead);
  const bool write = Has(flags, OpenFlags::kWrite) || Has(flags, OpenFlags::kAppend);
  oflags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (Has(flags, OpenFlags::kCreate)) oflags |= O_CREAT;
  if (Has(flags, OpenFlags::kTruncate)) oflags |= O_TRUNC;
  if (Has(flags, OpenFlags::kAppend)) oflags |= O_APPEND;
  if (Has(flags, OpenFlags::kSync)) oflags |= O_SYNC;
  if (Has(flags, OpenFlags::kNonBlock)) oflags |= O_NONBLOCK;
  if (Has(flags, OpenFlags::kNoFollow)) oflags |= O_NOFOLLOW;
  return oflags;
}

}  // namespace

Result<File> Open(std::string_view path, OpenFlags flags, std::uint32_t perm) {
  const int oflags = OpenFlagsOf(flags);
  const std::string p = NulTerminated(path);
  int fd;
  do {
    fd = ::open(p.c_str(), oflags, static_cast<mode_t>((perm & 0777) | 0400));
  } while (fd < 0 && errno == EINTR);
  fd = AboveStandardStreams(fd);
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
    SignalsHeldOff held;
    const ssize_t n = ::copy_file_range(src.fd_, nullptr, dst.fd_, nullptr, 1 << 30, 0);
    if (n > 0) {
      written += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return {written, {}};
    if (errno == EINTR) continue;
    held.TakeRaisedBy(errno);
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

// Writes to a standard stream. A pipe whose reader has gone, or a file
// redirected to that has reached the file-size limit, fails the write and
// never ends the process (SignalsHeldOff).
Err WriteFd(int fd, std::string_view text, std::string_view name) {
  // Found closed at the start: the null device standing in takes nothing.
  if (StandardStreamWasClosed(fd)) return PathError("write", name, EBADF);
  SignalsHeldOff held;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      held.TakeRaisedBy(e);
      return PathError("write", name, e);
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

namespace shared {

Err NotADirectory(std::string_view op, std::string_view path) {
  return PathError(op, path, ENOTDIR);
}

Resolved ResolveExisting(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return {true, resolved, {}};
  if (errno == ENOENT || errno == ENOTDIR) return {};
  return {false, {}, PathError("realpath", path, errno)};
}

}  // namespace shared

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

// ---- Root ----

namespace {

// Whether the kernel resolves paths below a directory itself (openat2);
// cleared at the first ENOSYS.
std::atomic<bool> g_have_openat2{true};

// Opens rel below dir_fd without following any link and without leaving
// dir_fd: the kernel's openat2 where it has it, else one element at a time.
// -1 with errno set on failure; a refused link or ".." fails with ELOOP or
// EXDEV.
int OpenBeneath(int dir_fd, std::string_view rel, int oflags, mode_t mode) {
  oflags |= O_CLOEXEC;
  if (rel.empty() || rel.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  if (g_have_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(oflags | O_NOFOLLOW);
    how.mode = (oflags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string p(rel);
    for (int tries = 0;; ++tries) {
      const long fd = ::syscall(SYS_openat2, dir_fd, p.c_str(), &how, sizeof how);
      if (fd >= 0) return AboveStandardStreams(static_cast<int>(fd));
      // EAGAIN: a rename elsewhere raced the lookup; it is safe to retry.
      if (errno == EINTR || (errno == EAGAIN && tries < 64)) continue;
      if (errno != ENOSYS) return -1;
      break;
    }
    g_have_openat2.store(false, std::memory_order_relaxed);
  }
  // Element by element: every directory on the way opened O_NOFOLLOW.
  int at = dir_fd;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = rel.find('/', start);
    const bool last = end == std::string_view::npos;
    if (last) end = rel.size();
    const std::string element(rel.substr(start, end - start));
    start = end + 1;
    if (element == "..") {
      if (at != dir_fd) ::close(at);
      errno = EXDEV;
      return -1;
    }
    while (!last && start < rel.size() && rel[start] == '/') ++start;
    if (element.empty() || element == ".") {
      if (!last) continue;
      const int fd = ::openat(at, ".", oflags & ~(O_CREAT | O_TRUNC), mode);
      if (at != dir_fd) ::close(at);
      return AboveStandardStreams(fd);
    }
    int fd;
    do {
      fd = last ? ::openat(at, element.c_str(), oflags | O_NOFOLLOW, mode)
                : ::openat(at, element.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOTDIR && !last) {
      struct stat st;
      if (::fstatat(at, element.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
      } else {
        errno = ENOTDIR;
      }
    }
    const int e = errno;
    if (at != dir_fd) ::close(at);
    errno = e;
    if (fd < 0 || last) return AboveStandardStreams(fd);
    at = fd;
    if (start >= rel.size()) {
      // "a/b/": the directory itself.
      const int self = ::openat(at, ".", oflags & ~(O_CREAT | O_TRUNC), mode);
      const int e2 = errno;
      ::close(at);
      errno = e2;
      return AboveStandardStreams(self);
    }
  }
}

// rel without trailing separators.
std::string_view TrimTrailing(std::string_view rel) {
  while (rel.size() > 1 && rel.back() == '/') rel.remove_suffix(1);
  return rel;
}

// The directory holding rel's last element, open, and that element's name.
// For the process's view the directory is AT_FDCWD and the name the whole
// path.
struct ParentOf {
  int fd = -1;
  bool owned = false;
  std::string name;
  ParentOf() = default;
  ParentOf(const ParentOf&) = delete;
  ParentOf& operator=(const ParentOf&) = delete;
  ~ParentOf() {
    if (owned) ::close(fd);
  }
};

}  // namespace

Result<Root> Root::Open(std::string_view dir) {
  const std::string p = NulTerminated(dir);
  const int fd =
      AboveStandardStreams(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (fd < 0) return {Root(), PathError("open", dir, errno)};
  Root root;
  root.fd_ = fd;
  root.path_ = p;
  return {std::move(root), {}};
}

Root::Root(Root&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

Root& Root::operator=(Root&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Root::~Root() {
  if (fd_ >= 0) ::close(fd_);
}

bool Root::confined() const noexcept { return fd_ >= 0; }

namespace {

// Opens rel as a root would: below fd when it is one, else as the process
// sees it.
int OpenIn(int root_fd, std::string_view rel, int oflags, mode_t mode) {
  if (root_fd < 0) {
    const std::string p(rel);
    int fd;
    do {
      fd = ::open(p.c_str(), oflags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return AboveStandardStreams(fd);
  }
  return OpenBeneath(root_fd, rel, oflags, mode);
}

// Fills parent for rel; -1 in parent.fd with errno set on failure.
void OpenParent(int root_fd, std::string_view rel, ParentOf& parent) {
  rel = TrimTrailing(rel);
  if (root_fd < 0) {
    parent.fd = AT_FDCWD;
    parent.name = std::string(rel);
    return;
  }
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) {
    parent.fd = root_fd;
    parent.name = std::string(rel);
  } else {
    parent.name = std::string(rel.substr(slash + 1));
    parent.fd = OpenBeneath(root_fd, rel.substr(0, slash), O_PATH | O_DIRECTORY, 0);
    parent.owned = parent.fd >= 0;
  }
  if (parent.fd >= 0 && (parent.name == ".." || parent.name == "." || parent.name.empty())) {
    if (parent.owned) ::close(parent.fd);
    parent.owned = false;
    parent.fd = -1;
    errno = EXDEV;
  }
}

// Sets the bits of the entry name of dir_fd, never through a link, keeping
// the set-group-ID bit of a directory as Chmod does. 0 or an errno.
int ChmodNoFollow(int dir_fd, const char* name, std::uint32_t perm, bool may_be_dir) {
  auto mode = static_cast<mode_t>(perm & 07777);
  struct stat st;
  if (may_be_dir && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    mode |= st.st_mode & S_ISGID;
  }
  // Where the kernel has fchmodat2 (Linux 6.6 on), one call changes the
  // entry and refuses a link in its place. Elsewhere the entry is opened
  // without following a link and changed through the descriptor; an entry
  // that cannot be opened for reading is changed by the system's own
  // no-follow call.
  static std::atomic<bool> no_fchmodat2{false};
  if (!no_fchmodat2.load(std::memory_order_relaxed)) {
    constexpr long kFchmodat2 = 452;  // the same number on every Linux architecture
    if (::syscall(kFchmodat2, dir_fd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    if (errno == EOPNOTSUPP) return ELOOP;  // a link stands there
    if (errno == ENOSYS) no_fchmodat2.store(true, std::memory_order_relaxed);
    // Any other failure (a filter that refuses the call, a permission) is
    // left to the way below to find and name.
  }
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    const int rc = ::fchmod(fd, mode) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
  }
  if (errno == ELOOP) return ELOOP;
  return ::fchmodat(dir_fd, name, mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace

Result<File> Root::OpenFile(std::string_view rel, OpenFlags flags, std::uint32_t perm) const {
  const int fd = OpenIn(fd_, rel, OpenFlagsOf(flags), static_cast<mode_t>((perm & 0777) | 0400));
  if (fd < 0) return {{}, PathError("open", rel, errno)};
  File file;
  file.fd_ = fd;
  file.path_ = std::string(rel);
  return {std::move(file), {}};
}

Result<FileInfo> Root::Lstat(std::string_view rel) const {
  if (fd_ < 0) return platform::Lstat(rel);
  ParentOf parent;
  OpenParent(fd_, rel, parent);
  struct stat st;
  if (parent.fd < 0 || ::fstatat(parent.fd, parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return {{}, PathError("lstat", rel, errno)};
  }
  return {InfoFrom(st), {}};
}

namespace {

// The status of rel, opened as a root opens it (links refused below a
// confined root) and looked at through the descriptor.
Result<struct stat> StatOpened(int root_fd, std::string_view rel) {
  const int fd = OpenIn(root_fd, TrimTrailing(rel), O_PATH | (root_fd < 0 ? 0 : O_NOFOLLOW), 0);
  struct stat st {};
  if (fd < 0) return {st, PathError("stat", rel, errno)};
  const int rc = ::fstat(fd, &st);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return {st, PathError("stat", rel, e)};
  if (root_fd >= 0 && S_ISLNK(st.st_mode)) return {st, PathError("stat", rel, ELOOP)};
  return {st, {}};
}

}  // namespace

Result<FileInfo> Root::Stat(std::string_view rel) const {
  if (fd_ < 0) return platform::Stat(rel);
  auto [st, err] = StatOpened(fd_, rel);
  if (!err.ok()) return {{}, err};
  return {InfoFrom(st), {}};
}

Result<std::vector<DirEntry>> Root::ReadDir(std::string_view rel) const {
  if (fd_ < 0) return platform::ReadDir(rel);
  const int fd = OpenBeneath(fd_, rel, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return {{}, PathError("open", rel, errno)};
  return ReadDirAt(fd, rel);
}

Result<std::vector<DirEntryStatus>> Root::ReadDirStatus(std::string_view rel) const {
  if (fd_ < 0) return platform::ReadDirStatus(rel);
  const int fd = OpenBeneath(fd_, rel, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return {{}, PathError("open", rel, errno)};
  return ReadDirStatusAt(fd, rel);
}

Err Root::Mkdir(std::string_view rel, std::uint32_t perm) const {
  if (fd_ < 0) return platform::Mkdir(rel, perm);
  ParentOf parent;
  OpenParent(fd_, rel, parent);
  if (parent.fd < 0 ||
      ::mkdirat(parent.fd, parent.name.c_str(), static_cast<mode_t>(perm | 0700)) != 0) {
    return PathError("mkdir", rel, errno);
  }
  return {};
}

Err Root::MkdirAll(std::string_view rel, std::uint32_t perm) const {
  if (fd_ < 0) return platform::MkdirAll(rel, perm);
  // Down from the root, element by element: each one made where missing and
  // opened without following a link.
  int at = fd_;
  std::size_t start = 0;
  Err err;
  while (start < rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string element(rel.substr(start, end - start));
    const std::string_view so_far = rel.substr(0, end);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      err = PathError("mkdir", so_far, EXDEV);
      break;
    }
    int fd = ::openat(at, element.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(at, element.c_str(), static_cast<mode_t>(perm | 0700)) != 0 &&
          errno != EEXIST) {
        err = PathError("mkdir", so_far, errno);
        break;
      }
      fd = ::openat(at, element.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      int e = errno;
      struct stat st;
      if (e == ENOTDIR && ::fstatat(at, element.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        e = ELOOP;
      }
      err = PathError("mkdir", so_far, e);
      break;
    }
    if (at != fd_) ::close(at);
    at = fd;
  }
  if (at != fd_) ::close(at);
  return err;
}

Err Root::Remove(std::string_view rel) const {
  if (fd_ < 0) return platform::Remove(rel);
  ParentOf parent;
  OpenParent(fd_, rel, parent);
  if (parent.fd < 0) return PathError("remove", rel, errno);
  if (::unlinkat(parent.fd, parent.name.c_str(), 0) == 0) return {};
  const int unlink_errno = errno;
  if (::unlinkat(parent.fd, parent.name.c_str(), AT_REMOVEDIR) == 0) return {};
  const int rmdir_errno = errno;
  return PathError("remove", rel, rmdir_errno == ENOTDIR ? unlink_errno : rmdir_errno);
}

Err Root::RemoveAll(std::string_view rel) const {
  if (fd_ < 0) return platform::RemoveAll(rel);
  ParentOf parent;
  OpenParent(fd_, rel, parent);
  if (parent.fd < 0) {
    if (errno == ENOENT) return {};
    return PathError("open", rel, errno);
  }
  const char* name = parent.name.c_str();
  struct stat st;
  if (::fstatat(parent.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return PathError("lstat", rel, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent.fd, name, 0) != 0 && errno != ENOENT) {
      return PathError("unlink", rel, errno);
    }
    return {};
  }
  const int fd = AboveStandardStreams(OpenSubdir(parent.fd, name));
  if (fd < 0) return PathError("open", rel, errno);
  Err first;
  const std::string shown(TrimTrailing(rel));
  RemoveChildren(fd, shown, first);
  if (::unlinkat(parent.fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    Keep(first, PathError("rmdir", rel, errno));
  }
  return first;
}

Err Root::Rename(std::string_view from, std::string_view to) const {
  if (fd_ < 0) return platform::Rename(from, to);
  ParentOf a;
  ParentOf b;
  OpenParent(fd_, from, a);
  if (a.fd < 0) return PathError("rename", from, errno);
  OpenParent(fd_, to, b);
  if (b.fd < 0) return PathError("rename", from, errno);
  if (::renameat(a.fd, a.name.c_str(), b.fd, b.name.c_str()) != 0) {
    return PathError("rename", from, errno);
  }
  return {};
}

Err Root::Chmod(std::string_view rel, std::uint32_t perm) const {
  if (fd_ < 0) return platform::Chmod(rel, perm);
  ParentOf parent;
  OpenParent(fd_, rel, parent);
  if (parent.fd < 0) return PathError("chmod", rel, errno);
  if (const int e = ChmodNoFollow(parent.fd, parent.name.c_str(), perm, true); e != 0) {
    return PathError("chmod", rel, e);
  }
  return {};
}

Err Root::ChmodEntries(std::string_view dir, std::span<const EntryPerm> entries) const {
  if (fd_ < 0) return platform::ChmodEntries(dir, entries);
  if (entries.empty()) return {};
  const int fd = OpenBeneath(fd_, dir, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return PathError("open", dir, errno);
  Err err;
  for (const EntryPerm& entry : entries) {
    const std::string name(entry.name);
    if (const int e = ChmodNoFollow(fd, name.c_str(), entry.perm, entry.is_dir); e != 0) {
      err = PathError("chmod", std::string(dir) + "/" + name, e);
      break;
    }
  }
  ::close(fd);
  return err;
}

bool Root::CanRead(std::string_view rel, bool is_dir) const {
  if (fd_ < 0) return platform::CanRead(rel, is_dir);
  ParentOf parent;
  OpenParent(fd_, rel, parent);
  return parent.fd >= 0 && ::faccessat(parent.fd, parent.name.c_str(), is_dir ? R_OK | X_OK : R_OK,
                                       AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

bool Root::IsMountPoint(std::string_view rel) const {
  if (fd_ < 0) return platform::IsMountPoint(rel);
  const int fd = OpenBeneath(fd_, rel, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return false;
  struct stat self;
  struct stat parent;
  const bool mount = ::fstat(fd, &self) == 0 && ::fstatat(fd, "..", &parent, 0) == 0 &&
                     (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
  ::close(fd);
  return mount;
}

bool Root::HasDefaultAcl(std::string_view rel) const {
  const int fd = OpenIn(fd_, rel, O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  const ssize_t n = ::fgetxattr(fd, "system.posix_acl_default", nullptr, 0);
  ::close(fd);
  return n > 0;
}

Result<Root::Identity> Root::IdentityOf(std::string_view rel) const {
  auto [st, err] = StatOpened(fd_, rel);
  if (!err.ok()) return {{}, err};
  return {Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   st.st_uid == ::geteuid()},
          {}};
}

}  // namespace corvix::platform
