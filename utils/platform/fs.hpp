// The operating system as the tool sees it: files, directories, standard
// streams, the command line and the local clock.
//
// Everything above this layer speaks UTF-8 texts and error values; only the
// two implementations (fs_posix.cpp, fs_windows.cpp) talk to the system. On
// Windows every path is turned into UTF-16, and into the extended-length form
// when it is long, right before the call that needs it.
//
// Failures carry the platform's message and name the path:
// "open tmp/x: No such file or directory". A failure that means the path or
// a directory on its way is missing has ErrKind::kNotExist.
//
// Creating: directories always get at least owner rwx and files at least
// owner read (and the umask applies on POSIX), so later steps can read what
// was made. On Windows, permission bits only decide the read-only attribute
// of a new file: it is set when the owner's write bit (0200) is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/base/err.hpp"
#include "utils/platform/path.hpp"

namespace corvix::platform {

// kFifo, kSocket, kCharDevice and kBlockDevice name what a POSIX status
// reports; on Windows a handle that is no disk file is a kCharDevice (a DOS
// device such as NUL, CON or COM1), a kFifo (a pipe) or kOther.
enum class FileType : std::uint8_t {
  kRegular,
  kDirectory,
  kSymlink,
  kFifo,
  kSocket,
  kCharDevice,
  kBlockDevice,
  kOther,
};

struct FileInfo {
  FileType type = FileType::kOther;
  std::uint32_t perm = 0;  // permission bits, 0777 at most
  std::uint64_t size = 0;
  bool mine = true;  // owned by this process's user (POSIX; always on Windows)
};

// Status of path, following links.
Result<FileInfo> Stat(std::string_view path);
// Status of path itself; a link is reported as kSymlink.
Result<FileInfo> Lstat(std::string_view path);

struct DirEntry {
  std::string name;
  bool is_dir = false;  // the entry itself is a directory; links are not followed
};

// The entries of a directory except "." and "..", sorted ascending by name as
// byte strings. Fails on a path that is not a readable directory.
Result<std::vector<DirEntry>> ReadDir(std::string_view path);

// An entry of a directory with its own status (a link is reported as a
// link) and whether this process may read it, and search it when it is a
// directory, as CanRead would answer.
struct DirEntryStatus {
  std::string name;
  FileInfo info;
  bool readable = false;
};

// The entries of a directory except "." and "..", with their status, sorted
// as ReadDir sorts them. Each entry is looked up from the open directory, not
// along its whole path; where an entry's status alone shows that this process
// may read it (its owner, with the owner's read bit, and search bit for a
// directory), the system is not asked again. Fails on a path that is not a
// readable directory, and when an entry's status cannot be taken.
Result<std::vector<DirEntryStatus>> ReadDirStatus(std::string_view path);

// Creates one directory. When anything stands at path already the failure's
// kind is ErrKind::kExist.
Err Mkdir(std::string_view path, std::uint32_t perm);
// Creates path with every missing parent. An existing directory is no failure.
Err MkdirAll(std::string_view path, std::uint32_t perm);

// Deletes a file, a link or an empty directory.
Err Remove(std::string_view path);
// Removes path and everything below it, read-only entries included. Links
// are removed, never followed. A missing path counts as removed. Removes
// what it can and reports the first failure met. The files of a directory go
// several at a time.
Err RemoveAll(std::string_view path);

enum class OpenFlags : unsigned {
  kRead = 1,
  kWrite = 2,
  kCreate = 4,
  kTruncate = 8,
  kAppend = 16,
  kSync = 32,
  // Opening a FIFO or a device does not wait for the other end (POSIX).
  kNonBlock = 64,
  // The last element of the path is not followed when it is a link.
  kNoFollow = 128,
};
constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
  return static_cast<OpenFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool Has(OpenFlags set, OpenFlags flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

class File;
Result<std::uint64_t> Copy(File& dst, File& src, std::uint64_t size);

// An open file, closed when the handle is destroyed (close failures ignored).
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const noexcept;
  const std::string& path() const noexcept { return path_; }

  // Reads up to buf.size() bytes; 0 at the end of the file.
  Result<std::size_t> Read(std::span<std::uint8_t> buf);
  // Reads up to buf.size() bytes at offset, without moving the file position.
  Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::uint64_t offset);
  // Writes all of data; a short write that makes no progress is a failure.
  Err Write(std::span<const std::uint8_t> data);
  Err Write(std::string_view text) {
    return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  Result<FileInfo> Stat() const;
  // Takes an exclusive lock on the file that other processes taking it on
  // the same file respect; reading and appending are not blocked by it. With
  // wait false the answer is false at once when another process holds the
  // lock; with wait true the call returns once the lock is taken. The lock
  // goes when the file is closed.
  Result<bool> LockExclusive(bool wait);
  // Closes the file; later calls do nothing.
  Err Close();

 private:
  friend Result<File> Open(std::string_view path, OpenFlags flags, std::uint32_t perm);
  friend class Root;
  friend Result<std::uint64_t> Copy(File& dst, File& src, std::uint64_t size);
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::string path_;
};

// Opens path. perm applies to a file that kCreate makes.
Result<File> Open(std::string_view path, OpenFlags flags, std::uint32_t perm = 0666);

// Reads from the current position to the end. After a failure the bytes read
// before it come with the failure.
Result<std::vector<std::uint8_t>> ReadAll(File& file);

// Copies the rest of src to dst, through the kernel where it can and a fixed
// buffer otherwise. Returns the bytes written, also with a failure. When the
// caller knows how many bytes remain (size), the copy stops there without
// asking the system once more for the end.
inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
Result<std::uint64_t> Copy(File& dst, File& src, std::uint64_t size = kUnknownSize);

// Writes bytes to standard output or standard error unchanged (no line-end
// translation).
Err WriteStdout(std::string_view text);
Err WriteStderr(std::string_view text);

// The command-line arguments as UTF-8 texts, the program name first. On
// Windows they come from the wide command line, whatever argv holds.
std::vector<std::string> CommandLine(int argc, char** argv);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
// The local date and time now, in whole seconds.
LocalTime Now();

// The absolute, cleaned form of path, with symbolic links of its existing
// leading directories resolved.
Result<std::string> Canonical(std::string_view path);

// The current directory of the process, absolute.
Result<std::string> Getwd();
// Makes dir the current directory of the process (for every thread).
Err Chdir(std::string_view dir);
// Makes a new, empty directory with a name of its own below the system's
// directory for temporary files, open to its owner alone, and returns its
// path. The caller removes it.
Result<std::string> MakeTempDir();
// Renames from to to within one file system; fails when to exists (Windows)
// or is a non-empty directory (POSIX), across volumes, and where the system
// refuses (a sharing violation, a permission). Never copies.
Err Rename(std::string_view from, std::string_view to);

// Sets the permission bits of path (links followed). On Windows only the
// read-only attribute changes: set when the owner's write bit is missing.
Err Chmod(std::string_view path, std::uint32_t perm);

// New permission bits for one entry of a directory, named in it.
// is_dir tells that the entry is a directory, whose set-group-ID bit Chmod
// keeps; for other entries the system is not asked what they are.
struct EntryPerm {
  std::string_view name;
  std::uint32_t perm = 0;
  bool is_dir = false;
};

// Sets the permission bits of entries of the directory dir as Chmod of each
// entry's path would, looked up from the open directory rather than along
// their whole paths. Stops at the first failure and returns it.
Err ChmodEntries(std::string_view dir, std::span<const EntryPerm> entries);

// The bits that creating a file or directory takes away from the permission
// asked for: the umask on POSIX, none on Windows.
std::uint32_t CreationMask();

// Whether this process may open path for reading (and, for a directory,
// search it), as the system decides for this process's user.
bool CanRead(std::string_view path, bool is_dir);

// Whether path is a directory on which another file system is mounted (it
// cannot be removed, only emptied). False where it cannot be told.
bool IsMountPoint(std::string_view path);

// The absolute, cleaned form of path, made from the working directory alone:
// no link is resolved and nothing below the working directory is looked at.
Result<std::string> Absolute(std::string_view path);

// Whether path, with all its links resolved, is dir or lies below it (dir's
// links resolved too). A missing path is judged by the part of it that
// exists; nothing lies inside a missing dir. Fails when that cannot be told:
// a directory on the way that cannot be searched, a status that cannot be
// read. No length limit applies to the paths involved.
Result<bool> ResolvesWithin(std::string_view path, std::string_view dir);

}  // namespace corvix::platform
