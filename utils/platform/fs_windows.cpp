// The platform layer on Windows: the wide (UTF-16) API throughout, so that
// UTF-8 paths of any script work, and the extended-length form for long paths.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "utils/platform/fs.hpp"
#include "utils/platform/fs_shared.hpp"
#include "utils/platform/parallel.hpp"
#include "utils/platform/root.hpp"
#include "utils/platform/wide_windows.hpp"

namespace corvix::platform {
namespace {

// Paths whose full form is at least this long (in UTF-16 units) go to the
// system in the extended-length form, which lifts the 260-character limit.
// Shorter paths stay as they are, so relative paths keep their usual meaning.
constexpr std::size_t kLongPath = 200;

std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  // Bytes that are not UTF-8 become U+FFFD.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// Whether a UTF-16 path names its volume and root itself (C:\x,
// \\host\share), so its length is its full length.
bool IsFullPath(std::wstring_view w) {
  if (w.starts_with(L"\\\\")) return true;
  return w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
}

// The UTF-16 path handed to the system. The length limit applies to the
// full path, so a short relative path below a long working directory goes
// in the extended form too.
std::wstring SysPath(std::string_view path) {
  std::wstring w = Widen(path);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) return w;
  if (w.size() < kLongPath && IsFullPath(w)) return w;
  const DWORD need = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (need == 0) return w;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return w;
  full.resize(got);
  if (full.size() < kLongPath) return w;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    n = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  std::string text;
  if (n != 0 && buf != nullptr) {
    text = Narrow(std::wstring_view(buf, n));
    ::LocalFree(buf);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

Err PathError(std::string_view op, std::string_view path, DWORD code) {
  ErrKind kind = ErrKind::kOther;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH) {
    kind = ErrKind::kNotExist;
  }
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) kind = ErrKind::kExist;
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += SystemMessage(code);
  return Err::Text(std::move(text), kind);
}

// Symbolic links and junctions are links; other reparse points (cloud and
// deduplicated files) are what they hold. A reparse point without a tag is
// taken for a link: Wine reports POSIX links that way.
bool IsLink(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT ||
          reparse_tag == 0);
}

FileInfo InfoFrom(DWORD attributes, std::uint64_t size, bool link) {
  FileInfo info;
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (link) {
    info.type = FileType::kSymlink;
    info.perm = 0777;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.type = FileType::kDirectory;
    info.perm = read_only ? 0555 : 0777;
  } else {
    info.type = FileType::kRegular;
    info.perm = read_only ? 0444 : 0666;
    info.size = size;
  }
  return info;
}

// What a handle that is no disk file stands for: a DOS device (NUL, CON,
// COM1, ...) is a character device, a pipe a FIFO.
FileInfo DeviceInfo(DWORD kind) {
  FileInfo info;
  if (kind == FILE_TYPE_CHAR) info.type = FileType::kCharDevice;
  if (kind == FILE_TYPE_PIPE) info.type = FileType::kFifo;
  return info;
}

}  // namespace

Result<FileInfo> Stat(std::string_view path) {
  // Opening the path follows links to what they name.
  HANDLE h = ::CreateFileW(SysPath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {{}, PathError("stat", path, ::GetLastError())};
  if (const DWORD kind = ::GetFileType(h); kind != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return {DeviceInfo(kind), {}};
  }
  BY_HANDLE_FILE_INFORMATION fi;
  const BOOL ok = ::GetFileInformationByHandle(h, &fi);
  const DWORD code = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) return {{}, PathError("stat", path, code)};
  const std::uint64_t size = (static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  return {InfoFrom(fi.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, size, false), {}};
}

Result<FileInfo> Lstat(std::string_view path) {
  const std::wstring w = SysPath(path);
  WIN32_FILE_ATTRIBUTE_DATA fa;
  if (!::GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &fa)) {
    return {{}, PathError("lstat", path, ::GetLastError())};
  }
  DWORD tag = 0;
  if ((fa.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAW fd;
    HANDLE fh = ::FindFirstFileW(w.c_str(), &fd);
    if (fh != INVALID_HANDLE_VALUE) {
      tag = fd.dwReserved0;
      ::FindClose(fh);
    }
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow;
  return {InfoFrom(fa.dwFileAttributes, size, IsLink(fa.dwFileAttributes, tag)), {}};
}

namespace {

// Lists the directory at path: calls each(data) for every entry but "." and
// "..". Returns the listing's failure.
template <class Each>
Err ForEachEntry(std::string_view path, Each each) {
  std::wstring pattern = SysPath(path);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // A plain file reads as "not a directory", like the POSIX listing.
    if (code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) {
      if (auto st = Lstat(path); st.ok() && st.value.type != FileType::kDirectory) {
        code = ERROR_DIRECTORY;
      }
    }
    return PathError("open", path, code);
  }
  do {
    const std::wstring_view name(fd.cFileName);
    if (name == L"." || name == L"..") continue;
    each(fd);
  } while (::FindNextFileW(h, &fd));
  const DWORD code = ::GetLastError();
  ::FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return PathError("readdir", path, code);
  return {};
}

}  // namespace

Result<std::vector<DirEntry>> ReadDir(std::string_view path) {
  std::vector<DirEntry> entries;
  Err err = ForEachEntry(path, [&](const WIN32_FIND_DATAW& fd) {
    const bool is_dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        !IsLink(fd.dwFileAttributes, fd.dwReserved0);
    entries.push_back({Narrow(fd.cFileName), is_dir});
  });
  if (!err.ok()) return {{}, err};
  shared::SortByName(entries);
  return {std::move(entries), {}};
}

Err Mkdir(std::string_view path, std::uint32_t /*perm*/) {
  if (!::CreateDirectoryW(SysPath(path).c_str(), nullptr)) {
    return PathError("mkdir", path, ::GetLastError());
  }
  return {};
}

namespace {

// Deletes one file or link, or one empty directory, clearing a read-only
// attribute that stands in the way.
DWORD DeleteOne(const std::wstring& w, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(w.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  const BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(w.c_str())
                                                               : ::DeleteFileW(w.c_str());
  return ok ? ERROR_SUCCESS : ::GetLastError();
}

void Keep(Err& first, Err err) {
  if (first.ok() && !err.ok()) first = std::move(err);
}

// Whether attributes describe a directory that is no reparse point of any
// kind: removal descends only into these, never through a link.
bool IsPlainDir(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Deletes one entry that removal does not descend into (a file, a link), or
// a directory emptied already.
void DeleteEntry(const std::string& path, DWORD attributes, Err& first) {
  // A link, file or emptied directory: remove the entry itself, never what
  // a link names.
  const DWORD code = DeleteOne(SysPath(path), attributes);
  if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
    Keep(first, PathError("remove", path, code));
  }
}

// One directory on the way down a removal, with the subdirectories still to
// remove (taken from the back).
struct RemoveLevel {
  std::string path;
  DWORD attributes = 0;
  std::vector<std::pair<std::string, DWORD>> dirs;
};

// Deletes the files and links of level.path and notes its subdirectories.
void RemoveFiles(RemoveLevel& level, Err& first) {
  std::wstring pattern = SysPath(level.path) + L"\\*";
  WIN32_FIND_DATAW fd;
  HANDLE h =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    Keep(first, PathError("open", level.path, ::GetLastError()));
    return;
  }
  // Files and links are deleted first, many at a time: on a tree of small
  // files the removal is almost all deleting. Subdirectories follow.
  std::vector<std::pair<std::string, DWORD>> files;
  do {
    const std::wstring_view name(fd.cFileName);
    if (name == L"." || name == L"..") continue;
    (IsPlainDir(fd.dwFileAttributes) ? level.dirs : files)
        .emplace_back(Narrow(name), fd.dwFileAttributes);
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  std::reverse(level.dirs.begin(), level.dirs.end());
  std::vector<Err> errors(files.size());
  ForEachInOrder(
      files.size(),
      [&](std::size_t i) {
        DeleteEntry(level.path + "\\" + files[i].first, files[i].second, errors[i]);
      },
      [&](std::size_t i) {
        Keep(first, std::move(errors[i]));
        return true;
      });
}

// Removes path and everything below it, depth first, without recursion. No
// handle stays open from one directory to the next.
void RemoveTree(const std::string& path, DWORD attributes, Err& first) {
  if (!IsPlainDir(attributes)) {
    DeleteEntry(path, attributes, first);
    return;
  }
  std::vector<RemoveLevel> stack;
  stack.push_back({path, attributes, {}});
  RemoveFiles(stack.back(), first);
  while (!stack.empty()) {
    RemoveLevel& top = stack.back();
    if (!top.dirs.empty()) {
      auto [name, attrs] = std::move(top.dirs.back());
      top.dirs.pop_back();
      std::string child = top.path + "\\" + name;
      stack.push_back({std::move(child), attrs, {}});
      RemoveFiles(stack.back(), first);
      continue;
    }
    DeleteEntry(top.path, top.attributes, first);
    stack.pop_back();
  }
}

}  // namespace

Err Remove(std::string_view path) {
  const std::wstring w = SysPath(path);
  const DWORD attributes = ::GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathError("remove", path, ::GetLastError());
  const DWORD code = DeleteOne(w, attributes);
  if (code != ERROR_SUCCESS) return PathError("remove", path, code);
  return {};
}

Err RemoveAll(std::string_view path) {
  const DWORD attributes = ::GetFileAttributesW(SysPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return PathError("remove", path, code);
  }
  Err first;
  RemoveTree(std::string(path), attributes, first);
  return first;
}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = nullptr;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = nullptr;
  }
  return *this;
}

File::~File() { (void)Close(); }

bool File::is_open() const noexcept { return handle_ != nullptr; }

Result<std::size_t> File::Read(std::span<std::uint8_t> buf) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(handle_, buf.data(), want, &n, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, {}};
    return {0, PathError("read", path_, code)};
  }
  return {n, {}};
}

Result<std::size_t> File::ReadAt(std::span<std::uint8_t> buf, std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(handle_, buf.data(), want, &n, &ov)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return {0, {}};
    return {0, PathError("read", path_, code)};
  }
  return {n, {}};
}

Err File::Write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(handle_, data.data(), want, &n, nullptr)) {
      return PathError("write", path_, ::GetLastError());
    }
    if (n == 0) return PathError("write", path_, ERROR_WRITE_FAULT);
    data = data.subspan(n);
  }
  return {};
}

Result<FileInfo> File::Stat() const {
  if (const DWORD kind = ::GetFileType(handle_); kind != FILE_TYPE_DISK) {
    return {DeviceInfo(kind), {}};
  }
  BY_HANDLE_FILE_INFORMATION fi;
  if (!::GetFileInformationByHandle(handle_, &fi)) {
    return {{}, PathError("stat", path_, ::GetLastError())};
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  return {InfoFrom(fi.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, size, false), {}};
}

Err File::Close() {
  if (handle_ == nullptr) return {};
  HANDLE h = handle_;
  handle_ = nullptr;
  if (!::CloseHandle(h)) return PathError("close", path_, ::GetLastError());
  return {};
}

Result<File> Open(std::string_view path, OpenFlags flags, std::uint32_t perm) {
  DWORD access = 0;
  if (Has(flags, OpenFlags::kRead)) access |= GENERIC_READ;
  if (Has(flags, OpenFlags::kAppend)) {
    // Append-only access: without FILE_WRITE_DATA every write goes to the
    // end of the file, in one piece.
    access |= FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
  } else if (Has(flags, OpenFlags::kWrite)) {
    access |= GENERIC_WRITE;
  }
  if (access == 0) access = GENERIC_READ;
  const bool create = Has(flags, OpenFlags::kCreate);
  const bool truncate = Has(flags, OpenFlags::kTruncate);
  DWORD disposition = OPEN_EXISTING;
  if (create && truncate) {
    disposition = CREATE_ALWAYS;
  } else if (create) {
    disposition = OPEN_ALWAYS;
  } else if (truncate) {
    disposition = TRUNCATE_EXISTING;
  }
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (create && (perm & 0200) == 0) attributes = FILE_ATTRIBUTE_READONLY;
  if (Has(flags, OpenFlags::kSync)) attributes |= FILE_FLAG_WRITE_THROUGH;
  const bool no_follow = Has(flags, OpenFlags::kNoFollow);
  if (no_follow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  const std::wstring w = SysPath(path);
  HANDLE h =
      ::CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE && disposition == CREATE_ALWAYS &&
      ::GetLastError() == ERROR_ACCESS_DENIED) {
    // CREATE_ALWAYS refuses an existing file whose attributes differ (hidden,
    // system); truncating the existing file works where the user may write.
    h = ::CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, TRUNCATE_EXISTING, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) ::SetLastError(ERROR_ACCESS_DENIED);
  }
  if (h == INVALID_HANDLE_VALUE) return {{}, PathError("open", path, ::GetLastError())};
  if (no_follow) {
    // The link itself was opened: refuse it, as O_NOFOLLOW does.
    BY_HANDLE_FILE_INFORMATION fi;
    if (::GetFileInformationByHandle(h, &fi) &&
        (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(h);
      return {{}, PathError("open", path, ERROR_CANT_RESOLVE_FILENAME)};
    }
  }
  File file;
  file.handle_ = h;
  file.path_ = std::string(path);
  return {std::move(file), {}};
}

Result<std::uint64_t> Copy(File& dst, File& src, std::uint64_t /*size*/) {
  static thread_local std::vector<std::uint8_t> buffer(256 * 1024);
  std::uint64_t written = 0;
  for (;;) {
    auto [n, err] = src.Read(buffer);
    if (!err.ok()) return {written, err};
    if (n == 0) return {written, {}};
    if (Err werr = dst.Write(std::span(buffer).first(n)); !werr.ok()) return {written, werr};
    written += n;
  }
}

namespace {

Err WriteStd(DWORD which, std::string_view text, std::string_view name) {
  HANDLE h = ::GetStdHandle(which);
  // No stream at all (or one set aside as open nowhere): nothing is written.
  if (h == nullptr || h == INVALID_HANDLE_VALUE)
    return PathError("write", name, ERROR_INVALID_HANDLE);
  DWORD mode;
  if (::GetConsoleMode(h, &mode)) {
    // A console shows UTF-16; files and pipes get the UTF-8 bytes unchanged.
    const std::wstring w = Widen(text);
    DWORD n = 0;
    if (!::WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &n, nullptr)) {
      return PathError("write", name, ::GetLastError());
    }
    return {};
  }
  while (!text.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) {
      return PathError("write", name, ::GetLastError());
    }
    text.remove_prefix(n);
  }
  return {};
}

}  // namespace

Err WriteStdout(std::string_view text) { return WriteStd(STD_OUTPUT_HANDLE, text, "stdout"); }
Err WriteStderr(std::string_view text) { return WriteStd(STD_ERROR_HANDLE, text, "stderr"); }

std::vector<std::string> CommandLine(int argc, char** argv) {
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wargv == nullptr) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wargv[i]));
  ::LocalFree(wargv);
  return args;
}

LocalTime Now() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

namespace shared {

Err NotADirectory(std::string_view op, std::string_view path) {
  return PathError(op, path, ERROR_DIRECTORY);
}

Resolved ResolveExisting(const std::string& path) {
  HANDLE h = ::CreateFileW(SysPath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Only what is missing is kept as written; any other failure leaves
    // the path unresolved.
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY) {
      return {};
    }
    return {false, {}, PathError("resolve", path, code)};
  }
  wchar_t buf[32768];
  const DWORD n = ::GetFinalPathNameByHandleW(h, buf, 32768, FILE_NAME_NORMALIZED);
  ::CloseHandle(h);
  if (n == 0 || n >= 32768) return {true, path, {}};
  std::wstring_view resolved(buf, n);
  if (resolved.starts_with(L"\\\\?\\UNC\\")) {
    return {true, Narrow(L"\\\\" + std::wstring(resolved.substr(8))), {}};
  }
  if (resolved.starts_with(L"\\\\?\\")) resolved.remove_prefix(4);
  return {true, Narrow(resolved), {}};
}

}  // namespace shared

Result<std::string> Getwd() {
  const DWORD need = ::GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return {{}, PathError("getcwd", ".", ::GetLastError())};
  std::wstring w(need, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(need, w.data());
  if (got == 0 || got >= need) return {{}, PathError("getcwd", ".", ::GetLastError())};
  w.resize(got);
  return {Narrow(w), {}};
}

Err Chdir(std::string_view dir) {
  if (!::SetCurrentDirectoryW(Widen(dir).c_str())) return PathError("chdir", dir, ::GetLastError());
  return {};
}

Result<std::string> MakeTempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return {{}, PathError("GetTempPath", "", ::GetLastError())};
  const std::string dir = Narrow(std::wstring_view(base, n));
  static std::atomic<unsigned> counter{0};
  for (;;) {
    const std::string path =
        Join({dir, "corvix-" + std::to_string(::GetCurrentProcessId()) + "-" +
                       std::to_string(counter++) + "-" + std::to_string(::GetTickCount())});
    if (::CreateDirectoryW(SysPath(path).c_str(), nullptr)) return {path, {}};
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return {{}, PathError("mkdir", path, code)};
  }
}

Result<std::vector<DirEntryStatus>> ReadDirStatus(std::string_view path) {
  std::vector<DirEntryStatus> entries;
  Err err = ForEachEntry(path, [&](const WIN32_FIND_DATAW& fd) {
    const std::uint64_t size =
        (static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    entries.push_back(
        {Narrow(fd.cFileName),
         InfoFrom(fd.dwFileAttributes, size, IsLink(fd.dwFileAttributes, fd.dwReserved0)), false});
  });
  if (!err.ok()) return {{}, err};
  // Access lists decide who may read: only opening tells.
  for (DirEntryStatus& entry : entries) {
    const bool is_dir = entry.info.type == FileType::kDirectory;
    if (is_dir || entry.info.type == FileType::kRegular) {
      entry.readable = CanRead(Join({path, entry.name}), is_dir);
    }
  }
  shared::SortByName(entries);
  return {std::move(entries), {}};
}

Err Rename(std::string_view from, std::string_view to) {
  // No MOVEFILE_COPY_ALLOWED: a move to another volume fails instead of copying.
  if (!::MoveFileExW(SysPath(from).c_str(), SysPath(to).c_str(), 0)) {
    return PathError("rename", from, ::GetLastError());
  }
  return {};
}

Err Chmod(std::string_view path, std::uint32_t perm) {
  const std::wstring w = SysPath(path);
  const DWORD attributes = ::GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathError("chmod", path, ::GetLastError());
  const DWORD want = (perm & 0200) == 0 ? attributes | FILE_ATTRIBUTE_READONLY
                                        : attributes & ~FILE_ATTRIBUTE_READONLY;
  if (want != attributes && !::SetFileAttributesW(w.c_str(), want)) {
    return PathError("chmod", path, ::GetLastError());
  }
  return {};
}

Err ChmodEntries(std::string_view dir, std::span<const EntryPerm> entries) {
  // Only the read-only attribute changes; there is no directory to hold open.
  for (const EntryPerm& entry : entries) {
    if (Err err = Chmod(Join({dir, entry.name}), entry.perm); !err.ok()) return err;
  }
  return {};
}

std::uint32_t CreationMask() { return 0; }

bool CanRead(std::string_view path, bool is_dir) {
  // Opening is the only sure test on Windows: access lists decide.
  HANDLE h = ::CreateFileW(SysPath(path).c_str(), is_dir ? FILE_LIST_DIRECTORY : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, is_dir ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

bool IsMountPoint(std::string_view /*path*/) {
  // A volume mounted on a folder is a reparse point, which removal deletes
  // as a link without descending: nothing stands in the way there.
  return false;
}

Result<bool> File::LockExclusive(bool wait) {
  // One byte far past any end the log reaches: appends are never blocked by
  // the lock, and every run locks the same byte.
  OVERLAPPED ov{};
  ov.Offset = 0;
  ov.OffsetHigh = 0x40000000;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  for (int attempt = 0;; ++attempt) {
    if (::LockFileEx(handle_, flags, 0, 1, 0, &ov)) return {true, {}};
    const DWORD code = ::GetLastError();
    if (!wait && code == ERROR_LOCK_VIOLATION) return {false, {}};
    if (code != ERROR_ACCESS_DENIED || attempt > 0) return {false, PathError("lock", path_, code)};
    // Windows locks only through a handle with read or write-data access;
    // one opened to append only has neither. The same file opened again
    // with read access as well still writes at the end only.
    HANDLE h = ::ReOpenFile(handle_, FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (h == INVALID_HANDLE_VALUE) return {false, PathError("lock", path_, ::GetLastError())};
    ::CloseHandle(handle_);
    handle_ = h;
  }
}

Result<std::string> Absolute(std::string_view path) {
  const std::wstring w = Widen(path);
  const DWORD need = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (need == 0) return {{}, PathError("abs", path, ::GetLastError())};
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return {{}, PathError("abs", path, ::GetLastError())};
  full.resize(got);
  return {Clean(Narrow(full)), {}};
}

Result<bool> ResolvesWithin(std::string_view path, std::string_view dir) {
  auto p = Canonical(path);
  if (!p.ok()) return {false, p.err};
  auto d = Canonical(dir);
  if (!d.ok()) return {false, d.err};
  // Letter case does not count in Windows names.
  const auto lower = [](std::string& s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  };
  std::string a = std::move(p.value);
  std::string b = std::move(d.value);
  lower(a);
  lower(b);
  if (a == b) return {true, {}};
  if (!b.empty() && IsSeparator(b.back())) b.pop_back();
  return {a.size() > b.size() && a.compare(0, b.size(), b) == 0 && IsSeparator(a[b.size()]), {}};
}

// ---- Root ----
//
// The directory is held open without delete sharing, so it cannot be renamed
// or removed while the root lives. Below it every path is checked element by
// element: one that is a link or a junction (any reparse point that is a
// link) is refused before the operation runs on the full path.

namespace {

// rel with "\" as separator, checked: not absolute, no "..", no volume.
// Empty with a failure when refused.
Result<std::string> Beneath(const std::string& root, std::string_view rel, bool check_last,
                            std::string_view op) {
  std::string native(rel);
  std::replace(native.begin(), native.end(), '/', '\\');
  if (native.empty() || native.front() == '\\' || VolumeNameLength(native) > 0) {
    return {{}, PathError(op, rel, ERROR_ACCESS_DENIED)};
  }
  std::string at = root;
  bool checked_to_end = false;
  std::size_t start = 0;
  while (start < native.size()) {
    std::size_t end = native.find('\\', start);
    if (end == std::string::npos) end = native.size();
    const std::string element = native.substr(start, end - start);
    const bool last =
        end >= native.size() || native.find_first_not_of('\\', end) == std::string::npos;
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") return {{}, PathError(op, rel, ERROR_ACCESS_DENIED)};
    at += '\\';
    at += element;
    if (last && !check_last) continue;
    if (checked_to_end) continue;
    const DWORD attributes = ::GetFileAttributesW(SysPath(at).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // Missing: nothing below it can be a link; the operation tells.
      checked_to_end = true;
      continue;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      WIN32_FIND_DATAW fd;
      DWORD tag = 0;
      HANDLE fh = ::FindFirstFileW(SysPath(at).c_str(), &fd);
      if (fh != INVALID_HANDLE_VALUE) {
        tag = fd.dwReserved0;
        ::FindClose(fh);
      }
      if (IsLink(attributes, tag)) return {{}, PathError(op, rel, ERROR_CANT_RESOLVE_FILENAME)};
    }
  }
  return {std::move(at), {}};
}

// err with the full path in its text given back as rel.
Err AsNamed(Err err, const std::string& full, std::string_view rel) {
  if (err.ok()) return err;
  std::string text = err.Text();
  if (const std::size_t at = text.find(full); at != std::string::npos) {
    text.replace(at, full.size(), rel);
  }
  return Err::Text(std::move(text), err.kind());
}

template <class T>
Result<T> AsNamed(Result<T> r, const std::string& full, std::string_view rel) {
  r.err = AsNamed(std::move(r.err), full, rel);
  return r;
}

}  // namespace

Result<Root> Root::Open(std::string_view dir) {
  auto [abs, abs_err] = Absolute(dir);
  if (!abs_err.ok()) return {Root(), abs_err};
  HANDLE h = ::CreateFileW(SysPath(abs).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {Root(), PathError("open", dir, ::GetLastError())};
  BY_HANDLE_FILE_INFORMATION fi;
  if (!::GetFileInformationByHandle(h, &fi) ||
      (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(h);
    return {Root(), PathError("open", dir, ERROR_DIRECTORY)};
  }
  Root root;
  root.handle_ = h;
  root.path_ = std::move(abs);
  while (root.path_.size() > 3 && IsSeparator(root.path_.back())) root.path_.pop_back();
  return {std::move(root), {}};
}

Root::Root(Root&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = nullptr;
}

Root& Root::operator=(Root&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = nullptr;
  }
  return *this;
}

Root::~Root() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

bool Root::confined() const noexcept { return handle_ != nullptr; }

Result<File> Root::OpenFile(std::string_view rel, OpenFlags flags, std::uint32_t perm) const {
  if (handle_ == nullptr) return platform::Open(rel, flags, perm);
  auto [full, err] = Beneath(path_, rel, true, "open");
  if (!err.ok()) return {{}, err};
  auto r = AsNamed(platform::Open(full, flags, perm), full, rel);
  if (r.ok()) r.value.path_ = std::string(rel);
  return r;
}

Result<FileInfo> Root::Lstat(std::string_view rel) const {
  if (handle_ == nullptr) return platform::Lstat(rel);
  auto [full, err] = Beneath(path_, rel, false, "lstat");
  if (!err.ok()) return {{}, err};
  return AsNamed(platform::Lstat(full), full, rel);
}

Result<FileInfo> Root::Stat(std::string_view rel) const {
  if (handle_ == nullptr) return platform::Stat(rel);
  auto [full, err] = Beneath(path_, rel, true, "stat");
  if (!err.ok()) return {{}, err};
  return AsNamed(platform::Stat(full), full, rel);
}

Result<std::vector<DirEntry>> Root::ReadDir(std::string_view rel) const {
  if (handle_ == nullptr) return platform::ReadDir(rel);
  auto [full, err] = Beneath(path_, rel, true, "open");
  if (!err.ok()) return {{}, err};
  return AsNamed(platform::ReadDir(full), full, rel);
}

Result<std::vector<DirEntryStatus>> Root::ReadDirStatus(std::string_view rel) const {
  if (handle_ == nullptr) return platform::ReadDirStatus(rel);
  auto [full, err] = Beneath(path_, rel, true, "open");
  if (!err.ok()) return {{}, err};
  return AsNamed(platform::ReadDirStatus(full), full, rel);
}

Err Root::Mkdir(std::string_view rel, std::uint32_t perm) const {
  if (handle_ == nullptr) return platform::Mkdir(rel, perm);
  auto [full, err] = Beneath(path_, rel, false, "mkdir");
  if (!err.ok()) return err;
  return AsNamed(platform::Mkdir(full, perm), full, rel);
}

Err Root::MkdirAll(std::string_view rel, std::uint32_t perm) const {
  if (handle_ == nullptr) return platform::MkdirAll(rel, perm);
  auto [full, err] = Beneath(path_, rel, true, "mkdir");
  if (!err.ok()) return err;
  return AsNamed(platform::MkdirAll(full, perm), full, rel);
}

Err Root::Remove(std::string_view rel) const {
  if (handle_ == nullptr) return platform::Remove(rel);
  auto [full, err] = Beneath(path_, rel, false, "remove");
  if (!err.ok()) return err;
  return AsNamed(platform::Remove(full), full, rel);
}

Err Root::RemoveAll(std::string_view rel) const {
  if (handle_ == nullptr) return platform::RemoveAll(rel);
  // The removal itself deletes links without descending into them.
  auto [full, err] = Beneath(path_, rel, false, "remove");
  if (!err.ok()) return err;
  return AsNamed(platform::RemoveAll(full), full, rel);
}

Err Root::Rename(std::string_view from, std::string_view to) const {
  if (handle_ == nullptr) return platform::Rename(from, to);
  auto [a, a_err] = Beneath(path_, from, false, "rename");
  if (!a_err.ok()) return a_err;
  auto [b, b_err] = Beneath(path_, to, false, "rename");
  if (!b_err.ok()) return b_err;
  return AsNamed(platform::Rename(a, b), a, from);
}

Err Root::Chmod(std::string_view rel, std::uint32_t perm) const {
  if (handle_ == nullptr) return platform::Chmod(rel, perm);
  auto [full, err] = Beneath(path_, rel, true, "chmod");
  if (!err.ok()) return err;
  return AsNamed(platform::Chmod(full, perm), full, rel);
}

Err Root::ChmodEntries(std::string_view dir, std::span<const EntryPerm> entries) const {
  for (const EntryPerm& entry : entries) {
    if (Err err = Chmod(Join({dir, entry.name}), entry.perm); !err.ok()) return err;
  }
  return {};
}

bool Root::CanRead(std::string_view rel, bool is_dir) const {
  if (handle_ == nullptr) return platform::CanRead(rel, is_dir);
  auto [full, err] = Beneath(path_, rel, true, "open");
  return err.ok() && platform::CanRead(full, is_dir);
}

bool Root::IsMountPoint(std::string_view /*rel*/) const { return false; }

bool Root::HasDefaultAcl(std::string_view /*rel*/) const {
  // Inherited access entries are no part of a file's bits here.
  return false;
}

Result<Root::Identity> Root::IdentityOf(std::string_view rel) const {
  std::string full(rel);
  if (handle_ != nullptr) {
    auto [checked, err] = Beneath(path_, rel, true, "stat");
    if (!err.ok()) return {{}, err};
    full = std::move(checked);
  }
  HANDLE h =
      ::CreateFileW(SysPath(full).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {{}, PathError("stat", rel, ::GetLastError())};
  BY_HANDLE_FILE_INFORMATION fi;
  const BOOL ok = ::GetFileInformationByHandle(h, &fi);
  const DWORD code = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) return {{}, PathError("stat", rel, code)};
  return {Identity{fi.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow, true},
          {}};
}

}  // namespace corvix::platform

namespace corvix::platform::wide {

std::wstring Widen(std::string_view s) { return platform::Widen(s); }
std::string Narrow(std::wstring_view w) { return platform::Narrow(w); }
std::wstring SysPath(std::string_view path) { return platform::SysPath(path); }

}  // namespace corvix::platform::wide
