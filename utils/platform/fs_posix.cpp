// The platform layer on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

Result<std::vector<DirEntry>> ReadDir(std::string_view path) {
  const std::string p = NulTerminated(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {{}, PathError("open", path, errno)};
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int e = errno;
    ::close(fd);
    return {{}, PathError("readdir", path, e)};
  }
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir);
    if (d == nullptr) break;
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
  const int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) return {{}, PathError("readdir", path, read_errno)};
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return {std::move(entries), {}};
}

Err Mkdir(std::string_view path, std::uint32_t perm) {
  if (::mkdir(NulTerminated(path).c_str(), static_cast<mode_t>(perm | 0700)) != 0) {
    return PathError("mkdir", path, errno);
  }
  return {};
}

Err MkdirAll(std::string_view path, std::uint32_t perm) {
  if (auto st = Stat(path); st.ok()) {
    if (st.value.type == FileType::kDirectory) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  // Make the parent first; the parent of a rooted path ends at the root.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t slash = end;
  while (slash > 0 && path[slash - 1] != '/') --slash;
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash > 0) {
    if (Err err = MkdirAll(path.substr(0, slash), perm); !err.ok()) return err;
  }
  Err err = Mkdir(path, perm);
  if (!err.ok()) {
    // Something else may have made it meanwhile, or path names "a/.".
    if (auto st = Lstat(path); st.ok() && st.value.type == FileType::kDirectory) return {};
    return err;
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

// Empties the directory open as dir_fd (shown as dir_path in failures),
// descending into subdirectories but never through links.
void RemoveChildren(int dir_fd, const std::string& dir_path, Err& first) {
  struct stat self;
  if (::fstat(dir_fd, &self) == 0 && (self.st_mode & 0700) != 0700) {
    // A read-only directory: its entries cannot be unlinked until it is writable.
    ::fchmod(dir_fd, (self.st_mode & 07777) | 0700);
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
  std::vector<std::string> dirs;
  while (const struct dirent* d = ::readdir(dir)) {
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    (is_dir ? dirs : files).emplace_back(name);
  }
  ::closedir(dir);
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
  for (const std::string& name : dirs) {
    const std::string child_path = dir_path + "/" + name;
    int child_fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child_fd < 0 && errno == EACCES) {
      struct stat st;
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ::fchmodat(dir_fd, name.c_str(), (st.st_mode & 07777) | 0700, 0);
      }
      child_fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (child_fd < 0) {
      Keep(first, PathError("open", child_path, errno));
      continue;
    }
    RemoveChildren(child_fd, child_path, first);
    ::close(child_fd);
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      Keep(first, PathError("unlinkat", child_path, errno));
    }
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
  ::close(fd);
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

Mapping::Mapping(Mapping&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

Mapping::~Mapping() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

Result<Mapping> Map(const File& file) {
  auto st = file.Stat();
  if (!st.ok()) return {{}, st.err};
  Mapping m;
  if (st.value.size == 0) return {std::move(m), {}};
  if (st.value.size > SIZE_MAX) return {{}, PathError("mmap", file.path_, EFBIG)};
  const auto size = static_cast<std::size_t>(st.value.size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd_, 0);
  if (p == MAP_FAILED) return {{}, PathError("mmap", file.path_, errno)};
  m.data_ = static_cast<const std::uint8_t*>(p);
  m.size_ = size;
  return {std::move(m), {}};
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
  std::string abs;
  if (!IsAbs(path)) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {{}, PathError("getcwd", path, errno)};
    abs = Join({cwd, path});
  } else {
    abs = Clean(path);
  }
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

}  // namespace corvix::platform
