// The platform layer on Windows: the wide (UTF-16) API throughout, so that
// UTF-8 paths of any script work, and the extended-length form for long paths.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// winternl.h and shellapi.h need the types windows.h declares.
#include <shellapi.h>
#include <winternl.h>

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
// or removed while the root lives. Below it every path is opened one element
// at a time, each relative to the handle of the directory before it
// (NtCreateFile with a root directory handle and FILE_OPEN_REPARSE_POINT),
// and what was opened is checked before anything is done with it:
//
// - a link or junction (a reparse point that is a link, by its tag) is
//   refused where the path goes on through it, and whenever it would be
//   followed;
// - where the system follows a link in spite of FILE_OPEN_REPARSE_POINT
//   (Wine opens what a POSIX link names, and shows no reparse point on the
//   handle), the name the system gives the opened file must be its
//   directory's name and the element: a link's target carries a name of
//   its own and is refused as a link. A short 8.3 name, or another letter
//   case, passes when the directory's listing gives the opened name for the
//   element asked.
//
// The operations then act on the opened handles: files are made, deleted,
// renamed and changed through them, and listings are read from them. Nothing
// is created through a name that could be a link: a file is made with
// FILE_CREATE, which never follows one, and truncated through its handle
// once it was checked.

namespace {

// The calls of ntdll that kernel32 does not offer: opening relative to a
// directory handle, renaming by handle to a held directory.
struct NtCalls {
  decltype(&::NtCreateFile) create = nullptr;
  decltype(&::NtSetInformationFile) set_information = nullptr;
  decltype(&::RtlNtStatusToDosError) to_dos_error = nullptr;
};

const NtCalls& Nt() {
  static const NtCalls calls = [] {
    NtCalls c;
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return c;
    c.create = reinterpret_cast<decltype(c.create)>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateFile")));
    c.set_information = reinterpret_cast<decltype(c.set_information)>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtSetInformationFile")));
    c.to_dos_error = reinterpret_cast<decltype(c.to_dos_error)>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    return c;
  }();
  return calls;
}

constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);

DWORD DosError(NTSTATUS status) {
  if (Nt().to_dos_error == nullptr) return ERROR_INVALID_FUNCTION;
  return Nt().to_dos_error(status);
}

// A handle closed when it goes.
class Held {
 public:
  Held() = default;
  explicit Held(HANDLE h) : h_(h) {}
  Held(Held&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the one element name relative to the directory dir (name empty: dir
// itself again), never following a reparse point there.
NTSTATUS OpenAt(HANDLE dir, std::wstring_view name, ACCESS_MASK access, ULONG disposition,
                ULONG options, ULONG attributes, Held& out) {
  if (Nt().create == nullptr) return static_cast<NTSTATUS>(0xC0000002L);  // not implemented
  UNICODE_STRING us;
  us.Buffer = const_cast<wchar_t*>(name.data());
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status =
      Nt().create(&h, access | SYNCHRONIZE, &oa, &io, nullptr, attributes, kShareAll, disposition,
                  options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                      FILE_OPEN_FOR_BACKUP_INTENT,
                  nullptr, 0);
  if (status >= 0) out = Held(h);
  return status;
}

// The name the system gives the file h is open on, below its volume.
bool NameOf(HANDLE h, std::wstring& name) {
  static thread_local std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) +
                                                        32768 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return false;
  }
  name.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
  while (name.size() > 1 && name.back() == L'\\') name.pop_back();
  return true;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// One entry of a directory listing read from its handle.
struct Listed {
  std::wstring name;
  DWORD attributes = 0;
  std::wstring short_name;  // the 8.3 name, where the system gives one
  DWORD tag = 0;            // the reparse tag of a reparse point
  std::uint64_t size = 0;
};

// Reads the listing of the open directory dir: calls each(entry) for every
// entry but "." and "..". 0 or the system's error.
template <class Each>
DWORD ListHandle(HANDLE dir, Each each) {
  static thread_local std::vector<unsigned char> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(dir, cls, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
      const DWORD code = ::GetLastError();
      return code == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : code;
    }
    cls = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // A reparse point's tag stands where the extended attributes' size
        // would.
        Listed entry{std::wstring(name),
                     e->FileAttributes,
                     {e->ShortName, e->ShortNameLength / sizeof(wchar_t)},
                     (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? e->EaSize : 0,
                     static_cast<std::uint64_t>(e->EndOfFile.QuadPart)};
        each(entry);
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
}

// Whether the directory dir lists asked as the entry held
// (another spelling of it: a short name, another letter case).
bool ListsAs(HANDLE dir, std::wstring_view asked, std::wstring_view held) {
  Held again;
  if (OpenAt(dir, L"", FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE, 0, again) < 0) {
    return false;
  }
  // The listing tells the long name and the short name of every entry.
  bool found = false;
  (void)ListHandle(again.get(), [&](const Listed& l) {
    found = found ||
            (SameName(l.name, held) && (SameName(l.name, asked) || SameName(l.short_name, asked)));
  });
  return found;
}

// What an opened element turned out to be.
enum class Opened { kEntry, kLink, kElsewhere };

// Whether the system opens what a link names in spite of
// FILE_OPEN_REPARSE_POINT: Wine does for the host's links, and shows no
// reparse point on the handle. There only the opened file's name tells a
// link; Windows itself opens the link, and its reparse tag tells.
bool FollowsLinksWhenOpening() {
  static const bool follows = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return follows;
}

// The system's name for the directory dir, where names tell links; empty
// elsewhere. 0 or the system's error.
DWORD DirName(HANDLE dir, std::wstring& name) {
  if (!FollowsLinksWhenOpening() || NameOf(dir, name)) return ERROR_SUCCESS;
  return ::GetLastError();
}

// Checks the handle h, opened for the element asked of the directory dir
// (its system name dir_name, where DirName gives one): kEntry when it is the
// entry itself and no link, with its system name in name where names tell
// links; kLink for a link or junction opened itself; kElsewhere when the
// system followed the entry to another file.
Opened Check(HANDLE h, HANDLE dir, const std::wstring& dir_name, std::wstring_view asked,
             std::wstring& name, DWORD& attributes) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  attributes = 0;
  if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    attributes = tag.FileAttributes;
  }
  if (!FollowsLinksWhenOpening()) {
    return IsLink(tag.FileAttributes, tag.ReparseTag) ? Opened::kLink : Opened::kEntry;
  }
  if (!NameOf(h, name)) return Opened::kElsewhere;
  const std::size_t sep = name.find_last_of(L'\\');
  const std::wstring_view head =
      sep == 0 ? std::wstring_view(L"\\") : std::wstring_view(name).substr(0, sep);
  const std::wstring_view last = std::wstring_view(name).substr(sep + 1);
  if (sep == std::wstring::npos || !SameName(head, dir_name)) return Opened::kElsewhere;
  if (!SameName(last, asked) && !ListsAs(dir, asked, last)) return Opened::kElsewhere;
  if (IsLink(tag.FileAttributes, tag.ReparseTag)) return Opened::kLink;
  return Opened::kEntry;
}

// rel's elements, checked: relative, no volume, no "..". Empty elements and
// "." are left out. With ends, where each element ends in rel. 0 or
// ERROR_ACCESS_DENIED.
DWORD Elements(std::string_view rel, std::vector<std::wstring>& out, bool& trailing,
               std::vector<std::size_t>* ends = nullptr) {
  std::string native(rel);
  std::replace(native.begin(), native.end(), '/', '\\');
  if (native.empty() || native.front() == '\\' || VolumeNameLength(native) > 0) {
    return ERROR_ACCESS_DENIED;
  }
  trailing = native.back() == '\\';
  std::size_t start = 0;
  while (start <= native.size()) {
    std::size_t end = native.find('\\', start);
    if (end == std::string::npos) end = native.size();
    const std::string_view element = std::string_view(native).substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") return ERROR_ACCESS_DENIED;
    out.push_back(Widen(element));
    if (ends != nullptr) ends->push_back(end);
  }
  return ERROR_SUCCESS;
}

// A path below the root, walked to the directory that holds its last
// element.
struct Walked {
  Held dir;               // that directory, when it is not the root itself
  HANDLE at = nullptr;    // that directory's handle (dir's or the root's)
  std::wstring at_name;   // the system's name for it
  std::wstring last;      // the last element; empty when rel is the root itself
  bool trailing = false;  // rel ends in a separator: it names a directory
};

constexpr ACCESS_MASK kWalkAccess = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

// Opens the directory named element of w.at, checked, and makes it w.at.
// 0 or the system's error; a link is ERROR_CANT_RESOLVE_FILENAME, a missing
// directory ERROR_PATH_NOT_FOUND, as the system reports one on a path.
DWORD Descend(Walked& w, std::wstring_view element) {
  Held next;
  const NTSTATUS status =
      OpenAt(w.at, element, kWalkAccess, FILE_OPEN, FILE_DIRECTORY_FILE, 0, next);
  if (status == kStatusObjectNameNotFound) return ERROR_PATH_NOT_FOUND;
  if (status == kStatusNotADirectory) {
    // A file, or a link to one, on the way.
    Held self;
    std::wstring name;
    DWORD attributes = 0;
    if (OpenAt(w.at, element, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, 0, self) >= 0 &&
        Check(self.get(), w.at, w.at_name, element, name, attributes) != Opened::kEntry) {
      return ERROR_CANT_RESOLVE_FILENAME;
    }
    return ERROR_PATH_NOT_FOUND;
  }
  if (status < 0) return DosError(status);
  std::wstring name;
  DWORD attributes = 0;
  if (Check(next.get(), w.at, w.at_name, element, name, attributes) != Opened::kEntry) {
    return ERROR_CANT_RESOLVE_FILENAME;
  }
  w.dir = std::move(next);
  w.at = w.dir.get();
  w.at_name = std::move(name);
  return ERROR_SUCCESS;
}

// Walks rel below root to the directory of its last element. 0 or the
// system's error.
DWORD Walk(HANDLE root, std::string_view rel, Walked& w) {
  std::vector<std::wstring> elements;
  if (const DWORD code = Elements(rel, elements, w.trailing); code != ERROR_SUCCESS) return code;
  w.at = root;
  if (const DWORD code = DirName(root, w.at_name); code != ERROR_SUCCESS) return code;
  if (elements.empty()) return ERROR_SUCCESS;
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
    if (const DWORD code = Descend(w, elements[i]); code != ERROR_SUCCESS) return code;
  }
  w.last = std::move(elements.back());
  return ERROR_SUCCESS;
}

// The last element of w opened and checked. With the root itself (no last
// element) it is opened again.
struct Entry {
  Held h;
  Opened what = Opened::kEntry;
  DWORD attributes = 0;
};

// Opens w's last element with access, options and disposition FILE_OPEN. 0
// or the system's error (a missing entry ERROR_FILE_NOT_FOUND).
DWORD OpenLast(const Walked& w, ACCESS_MASK access, ULONG options, Entry& e) {
  const NTSTATUS status = OpenAt(w.at, w.last, access | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                 options | (w.trailing ? FILE_DIRECTORY_FILE : 0), 0, e.h);
  if (status < 0) return DosError(status);
  if (w.last.empty()) return ERROR_SUCCESS;
  std::wstring name;
  e.what = Check(e.h.get(), w.at, w.at_name, w.last, name, e.attributes);
  return ERROR_SUCCESS;
}

// As OpenLast, and a link is refused: what it names is never reached.
DWORD OpenLastFollowed(const Walked& w, ACCESS_MASK access, ULONG options, Entry& e) {
  if (const DWORD code = OpenLast(w, access, options, e); code != ERROR_SUCCESS) return code;
  if (e.what != Opened::kEntry) {
    e.h.reset();
    return ERROR_CANT_RESOLVE_FILENAME;
  }
  return ERROR_SUCCESS;
}

// Walks rel below root and opens its last element as OpenLastFollowed does
// (or as OpenLast does, links given back, with links_refused false).
DWORD OpenEntry(HANDLE root, std::string_view rel, ACCESS_MASK access, ULONG options,
                bool links_refused, Entry& e) {
  Walked w;
  const DWORD code = Walk(root, rel, w);
  if (code != ERROR_SUCCESS) return code;
  return links_refused ? OpenLastFollowed(w, access, options, e) : OpenLast(w, access, options, e);
}

// Sets or clears the read-only attribute of the open file h.
DWORD SetReadOnly(HANDLE h, bool read_only) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    return ::GetLastError();
  }
  const DWORD want = read_only ? basic.FileAttributes | FILE_ATTRIBUTE_READONLY
                               : basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
  if (want == basic.FileAttributes) return ERROR_SUCCESS;
  FILE_BASIC_INFO change{};
  change.FileAttributes = want == 0 ? FILE_ATTRIBUTE_NORMAL : want;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof change)) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

// Deletes the file, link or empty directory open as h (opened with DELETE),
// its name going at once where the system can.
DWORD DeleteByHandle(HANDLE h, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) (void)SetReadOnly(h, false);
  struct {
    DWORD flags;
  } ex{0x1 | 0x2 | 0x10};  // delete, POSIX semantics, ignore the read-only attribute
  if (::SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &ex, sizeof ex)) {
    return ERROR_SUCCESS;
  }
  const DWORD code = ::GetLastError();
  if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
      code != ERROR_INVALID_FUNCTION) {
    return code;
  }
  FILE_DISPOSITION_INFO plain{TRUE};
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

constexpr ACCESS_MASK kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// Opens the entry name of dir itself for deleting it: 0 or the system's
// error. A read-only attribute that cannot be changed is left to the
// deletion to report.
NTSTATUS OpenForDelete(HANDLE dir, std::wstring_view name, ACCESS_MASK extra, Held& out) {
  NTSTATUS status = OpenAt(dir, name, kDeleteAccess | extra, FILE_OPEN, 0, 0, out);
  if (status == static_cast<NTSTATUS>(0xC0000022L)) {  // access denied
    status = OpenAt(dir, name, DELETE | FILE_READ_ATTRIBUTES | extra, FILE_OPEN, 0, 0, out);
  }
  return status;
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
  HANDLE h = ::CreateFileW(SysPath(abs).c_str(),
                           FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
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

namespace {

// Whether rel, a path below the root, ends in a DOS device name (NUL, CON,
// COM1): the device is no file below the root, and opens by name; nothing
// below the root is reached through it.
bool DeviceBelow(std::string_view rel) {
  return NamesDevice(rel) && !rel.empty() && !IsSeparator(rel.front()) &&
         VolumeNameLength(rel) == 0;
}

template <class Call>
auto ThroughDevice(const std::string& root, std::string_view rel, Call call) {
  const std::string full = root + "\\" + std::string(rel);
  return AsNamed(call(full), full, rel);
}

}  // namespace

Result<File> Root::OpenFile(std::string_view rel, OpenFlags flags, std::uint32_t perm) const {
  if (handle_ == nullptr) return platform::Open(rel, flags, perm);
  if (DeviceBelow(rel)) {
    auto r = ThroughDevice(
        path_, rel, [&](const std::string& full) { return platform::Open(full, flags, perm); });
    if (r.ok()) r.value.path_ = std::string(rel);
    return r;
  }
  Walked w;
  if (const DWORD code = Walk(handle_, rel, w); code != ERROR_SUCCESS) {
    return {{}, PathError("open", rel, code)};
  }
  ACCESS_MASK access = FILE_READ_ATTRIBUTES;
  if (Has(flags, OpenFlags::kRead)) access |= GENERIC_READ;
  if (Has(flags, OpenFlags::kAppend)) {
    // Append-only access: without FILE_WRITE_DATA every write goes to the
    // end of the file, in one piece.
    access |= FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES;
  } else if (Has(flags, OpenFlags::kWrite)) {
    access |= GENERIC_WRITE;
  }
  if (!Has(flags, OpenFlags::kRead) && !Has(flags, OpenFlags::kWrite) &&
      !Has(flags, OpenFlags::kAppend)) {
    access |= GENERIC_READ;
  }
  const bool create = Has(flags, OpenFlags::kCreate);
  const ULONG options = FILE_NON_DIRECTORY_FILE |
                        (Has(flags, OpenFlags::kSync) ? FILE_WRITE_THROUGH : 0) |
                        (w.trailing ? FILE_DIRECTORY_FILE : 0);
  const ULONG attributes =
      create && (perm & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  Entry e;
  bool made = false;
  // An existing file is opened, checked, and only then truncated; a missing
  // one is made with FILE_CREATE, which follows no link. Another process
  // making or removing the file between the two is met by trying again; an
  // entry that is neither there to open nor free to make is a dangling link.
  for (int attempt = 0;; ++attempt) {
    const NTSTATUS status = OpenAt(w.at, w.last, access, FILE_OPEN, options, 0, e.h);
    if (status >= 0) break;
    if (!create || status != kStatusObjectNameNotFound) {
      return {{}, PathError("open", rel, DosError(status))};
    }
    const NTSTATUS made_status =
        OpenAt(w.at, w.last, access, FILE_CREATE, options, attributes, e.h);
    if (made_status >= 0) {
      made = true;
      break;
    }
    if (made_status != kStatusObjectNameCollision) {
      return {{}, PathError("open", rel, DosError(made_status))};
    }
    if (attempt >= 8) return {{}, PathError("open", rel, ERROR_CANT_RESOLVE_FILENAME)};
  }
  std::wstring name;
  if (Check(e.h.get(), w.at, w.at_name, w.last, name, e.attributes) != Opened::kEntry) {
    return {{}, PathError("open", rel, ERROR_CANT_RESOLVE_FILENAME)};
  }
  if (!made && Has(flags, OpenFlags::kTruncate)) {
    FILE_END_OF_FILE_INFO end{};
    if (!::SetFileInformationByHandle(e.h.get(), FileEndOfFileInfo, &end, sizeof end)) {
      return {{}, PathError("open", rel, ::GetLastError())};
    }
  }
  File file;
  file.handle_ = e.h.release();
  file.path_ = std::string(rel);
  return {std::move(file), {}};
}

namespace {

// The status of the open file h.
Result<FileInfo> InfoOf(HANDLE h, std::string_view op, std::string_view rel, bool link) {
  if (const DWORD kind = ::GetFileType(h); kind != FILE_TYPE_DISK) return {DeviceInfo(kind), {}};
  BY_HANDLE_FILE_INFORMATION fi;
  if (!::GetFileInformationByHandle(h, &fi)) return {{}, PathError(op, rel, ::GetLastError())};
  const std::uint64_t size = (static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  if (link) return {InfoFrom(fi.dwFileAttributes, size, true), {}};
  return {InfoFrom(fi.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, size, false), {}};
}

}  // namespace

Result<FileInfo> Root::Lstat(std::string_view rel) const {
  if (handle_ == nullptr) return platform::Lstat(rel);
  if (DeviceBelow(rel)) return ThroughDevice(path_, rel, platform::Lstat);
  Entry e;
  if (const DWORD code = OpenEntry(handle_, rel, 0, 0, false, e); code != ERROR_SUCCESS) {
    return {{}, PathError("lstat", rel, code)};
  }
  // A link opened itself, or one the system followed: the entry is a link.
  return InfoOf(e.h.get(), "lstat", rel, e.what != Opened::kEntry);
}

Result<FileInfo> Root::Stat(std::string_view rel) const {
  if (handle_ == nullptr) return platform::Stat(rel);
  if (DeviceBelow(rel)) return ThroughDevice(path_, rel, platform::Stat);
  Entry e;
  if (const DWORD code = OpenEntry(handle_, rel, 0, 0, true, e); code != ERROR_SUCCESS) {
    return {{}, PathError("stat", rel, code)};
  }
  return InfoOf(e.h.get(), "stat", rel, false);
}

namespace {

// Opens the directory rel below root for listing it; the failure is the
// listing's ("open rel: ...").
Err OpenListed(HANDLE root, std::string_view rel, Entry& e) {
  DWORD code =
      OpenEntry(root, rel, FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_DIRECTORY_FILE, true, e);
  // As a listing by name reports them: a missing directory is a missing
  // path, a file no directory.
  if (code == ERROR_FILE_NOT_FOUND) code = ERROR_PATH_NOT_FOUND;
  if (code != ERROR_SUCCESS) return PathError("open", rel, code);
  return {};
}

}  // namespace

Result<std::vector<DirEntry>> Root::ReadDir(std::string_view rel) const {
  if (handle_ == nullptr) return platform::ReadDir(rel);
  Entry dir;
  if (Err err = OpenListed(handle_, rel, dir); !err.ok()) return {{}, err};
  std::vector<DirEntry> entries;
  const DWORD code = ListHandle(dir.h.get(), [&](const Listed& l) {
    const bool is_dir =
        (l.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLink(l.attributes, l.tag);
    entries.push_back({Narrow(l.name), is_dir});
  });
  if (code != ERROR_SUCCESS) return {{}, PathError("readdir", rel, code)};
  shared::SortByName(entries);
  return {std::move(entries), {}};
}

namespace {

// Whether the entry name of the open directory dir opens for reading (and
// searching, when it is a directory).
bool CanReadAt(HANDLE dir, std::wstring_view name, bool is_dir) {
  Held h;
  return OpenAt(dir, name, is_dir ? FILE_LIST_DIRECTORY : GENERIC_READ, FILE_OPEN,
                is_dir ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, 0, h) >= 0;
}

}  // namespace

Result<std::vector<DirEntryStatus>> Root::ReadDirStatus(std::string_view rel) const {
  if (handle_ == nullptr) return platform::ReadDirStatus(rel);
  Entry dir;
  if (Err err = OpenListed(handle_, rel, dir); !err.ok()) return {{}, err};
  std::vector<DirEntryStatus> entries;
  std::vector<std::wstring> names;
  const DWORD code = ListHandle(dir.h.get(), [&](const Listed& l) {
    entries.push_back(
        {Narrow(l.name), InfoFrom(l.attributes, l.size, IsLink(l.attributes, l.tag)), false});
    names.push_back(l.name);
  });
  if (code != ERROR_SUCCESS) return {{}, PathError("readdir", rel, code)};
  // Access lists decide who may read: only opening tells.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool is_dir = entries[i].info.type == FileType::kDirectory;
    if (is_dir || entries[i].info.type == FileType::kRegular) {
      entries[i].readable = CanReadAt(dir.h.get(), names[i], is_dir);
    }
  }
  shared::SortByName(entries);
  return {std::move(entries), {}};
}

Err Root::Mkdir(std::string_view rel, std::uint32_t perm) const {
  if (handle_ == nullptr) return platform::Mkdir(rel, perm);
  Walked w;
  DWORD code = Walk(handle_, rel, w);
  if (code == ERROR_SUCCESS && w.last.empty()) code = ERROR_ALREADY_EXISTS;
  if (code == ERROR_SUCCESS) {
    Held made;
    const NTSTATUS status =
        OpenAt(w.at, w.last, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE, 0, made);
    if (status < 0) code = DosError(status);
  }
  if (code != ERROR_SUCCESS) return PathError("mkdir", rel, code);
  return {};
}

Err Root::MkdirAll(std::string_view rel, std::uint32_t perm) const {
  if (handle_ == nullptr) return platform::MkdirAll(rel, perm);
  std::vector<std::wstring> elements;
  bool trailing = false;
  std::vector<std::size_t> ends;
  if (const DWORD code = Elements(rel, elements, trailing, &ends); code != ERROR_SUCCESS) {
    return PathError("mkdir", rel, code);
  }
  Walked w;
  w.at = handle_;
  if (const DWORD code = DirName(handle_, w.at_name); code != ERROR_SUCCESS) {
    return PathError("mkdir", rel, code);
  }
  // Down from the root, element by element: each one made where missing,
  // then opened and checked like every directory on a path.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::wstring& element = elements[i];
    const std::string_view so_far = rel.substr(0, ends[i]);
    Held made;
    const NTSTATUS status =
        OpenAt(w.at, element, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE, 0, made);
    if (status < 0 && status != kStatusObjectNameCollision) {
      return PathError("mkdir", so_far, DosError(status));
    }
    made.reset();
    DWORD code = Descend(w, element);
    // Something other than a directory stands there.
    if (code == ERROR_PATH_NOT_FOUND) code = ERROR_DIRECTORY;
    if (code != ERROR_SUCCESS) return PathError("mkdir", so_far, code);
  }
  return {};
}

Err Root::Remove(std::string_view rel) const {
  if (handle_ == nullptr) return platform::Remove(rel);
  Walked w;
  DWORD code = Walk(handle_, rel, w);
  if (code == ERROR_SUCCESS && w.last.empty()) code = ERROR_ACCESS_DENIED;
  Entry e;
  if (code == ERROR_SUCCESS) {
    const NTSTATUS status = OpenForDelete(w.at, w.last, 0, e.h);
    if (status < 0) code = DosError(status);
  }
  if (code == ERROR_SUCCESS) {
    std::wstring name;
    // A link is deleted itself; one the system followed cannot be, and what
    // it names is left alone.
    if (Check(e.h.get(), w.at, w.at_name, w.last, name, e.attributes) == Opened::kElsewhere) {
      code = ERROR_CANT_RESOLVE_FILENAME;
    } else {
      code = DeleteByHandle(e.h.get(), e.attributes);
    }
  }
  if (code != ERROR_SUCCESS) return PathError("remove", rel, code);
  return {};
}

namespace {

// One directory on the way down a removal: its handle, the path shown for
// it, and the subdirectories still to remove (taken from the back).
struct Level {
  Held h;
  std::wstring system_name;
  std::string shown;
  DWORD attributes = 0;
  std::vector<std::wstring> dirs;
};

// Deletes the entry name of the directory `at` (named at_name) that removal
// does not descend into: a file, a link, a reparse point.
void DeleteChild(HANDLE at, const std::wstring& at_name, const std::wstring& name,
                 const std::string& shown, Err& first) {
  Held h;
  const NTSTATUS status = OpenForDelete(at, name, 0, h);
  if (status == kStatusObjectNameNotFound) return;
  if (status < 0) {
    Keep(first, PathError("remove", shown, DosError(status)));
    return;
  }
  std::wstring held;
  DWORD attributes = 0;
  if (Check(h.get(), at, at_name, name, held, attributes) == Opened::kElsewhere) {
    Keep(first, PathError("remove", shown, ERROR_CANT_RESOLVE_FILENAME));
    return;
  }
  const DWORD code = DeleteByHandle(h.get(), attributes);
  if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) {
    Keep(first, PathError("remove", shown, code));
  }
}

// Lists level and deletes its files and links, several at a time; its
// plain subdirectories are noted for the walk.
void EmptyFiles(Level& level, Err& first) {
  std::vector<std::wstring> files;
  const DWORD code = ListHandle(level.h.get(), [&](const Listed& l) {
    (IsPlainDir(l.attributes) ? level.dirs : files).push_back(l.name);
  });
  if (code != ERROR_SUCCESS) {
    Keep(first, PathError("open", level.shown, code));
    return;
  }
  std::reverse(level.dirs.begin(), level.dirs.end());
  std::vector<Err> errors(files.size());
  ForEachInOrder(
      files.size(),
      [&](std::size_t i) {
        DeleteChild(level.h.get(), level.system_name, files[i],
                    level.shown + "\\" + Narrow(files[i]), errors[i]);
      },
      [&](std::size_t i) {
        Keep(first, std::move(errors[i]));
        return true;
      });
}

// Opens the plain directory name of the directory `at` (named at_name) for
// emptying and deleting it. False when it is gone or is no such directory
// any more (a link swapped in is then deleted as an entry).
bool OpenLevel(HANDLE at, const std::wstring& at_name, const std::wstring& name, Level& level,
               Err& first) {
  const NTSTATUS status = OpenForDelete(at, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE, level.h);
  if (status == kStatusObjectNameNotFound) return false;
  if (status < 0) {
    Keep(first, PathError("open", level.shown, DosError(status)));
    return false;
  }
  const Opened what = Check(level.h.get(), at, at_name, name, level.system_name, level.attributes);
  if (what == Opened::kElsewhere) {
    Keep(first, PathError("remove", level.shown, ERROR_CANT_RESOLVE_FILENAME));
    return false;
  }
  if (what == Opened::kLink || !IsPlainDir(level.attributes)) {
    const DWORD code = DeleteByHandle(level.h.get(), level.attributes);
    if (code != ERROR_SUCCESS) Keep(first, PathError("remove", level.shown, code));
    return false;
  }
  return true;
}

}  // namespace

Err Root::RemoveAll(std::string_view rel) const {
  if (handle_ == nullptr) return platform::RemoveAll(rel);
  Walked w;
  DWORD code = Walk(handle_, rel, w);
  if (code == ERROR_PATH_NOT_FOUND) return {};
  if (code == ERROR_SUCCESS && w.last.empty()) code = ERROR_ACCESS_DENIED;
  if (code != ERROR_SUCCESS) return PathError("remove", rel, code);
  // Depth first without recursion, each directory opened from the one
  // above it and checked; a link or any other reparse point is deleted
  // itself, never entered.
  std::string shown(rel);
  std::replace(shown.begin(), shown.end(), '/', '\\');
  while (shown.size() > 1 && shown.back() == '\\') shown.pop_back();
  Err first;
  std::vector<Level> stack;
  stack.emplace_back();
  stack.back().shown = shown;
  if (!OpenLevel(w.at, w.at_name, w.last, stack.back(), first)) return first;
  EmptyFiles(stack.back(), first);
  while (!stack.empty()) {
    Level& top = stack.back();
    if (!top.dirs.empty()) {
      const std::wstring name = std::move(top.dirs.back());
      top.dirs.pop_back();
      Level child;
      child.shown = top.shown + "\\" + Narrow(name);
      if (OpenLevel(top.h.get(), top.system_name, name, child, first)) {
        EmptyFiles(child, first);
        stack.push_back(std::move(child));
      }
      continue;
    }
    const DWORD deleted = DeleteByHandle(top.h.get(), top.attributes);
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
      Keep(first, PathError("remove", top.shown, deleted));
    }
    stack.pop_back();
  }
  return first;
}

Err Root::Rename(std::string_view from, std::string_view to) const {
  if (handle_ == nullptr) return platform::Rename(from, to);
  Walked a;
  Walked b;
  DWORD code = Walk(handle_, from, a);
  if (code == ERROR_SUCCESS) code = Walk(handle_, to, b);
  if (code == ERROR_SUCCESS && (a.last.empty() || b.last.empty())) code = ERROR_ACCESS_DENIED;
  Entry e;
  if (code == ERROR_SUCCESS) {
    const NTSTATUS status =
        OpenAt(a.at, a.last, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, 0, e.h);
    if (status < 0) code = DosError(status);
  }
  if (code == ERROR_SUCCESS) {
    std::wstring name;
    // A link is renamed itself; one the system followed cannot be.
    if (Check(e.h.get(), a.at, a.at_name, a.last, name, e.attributes) == Opened::kElsewhere) {
      code = ERROR_CANT_RESOLVE_FILENAME;
    }
  }
  if (code == ERROR_SUCCESS) {
    // To the last element of `to` in its held directory; an existing entry
    // there is no target.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) +
                                      b.last.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = b.at;
    info->FileNameLength = static_cast<ULONG>(b.last.size() * sizeof(wchar_t));
    std::copy(b.last.begin(), b.last.end(), info->FileName);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        Nt().set_information == nullptr
            ? static_cast<NTSTATUS>(0xC0000002L)
            : Nt().set_information(e.h.get(), &io, info, static_cast<ULONG>(buffer.size()),
                                   FileRenameInformation);
    if (status < 0) code = DosError(status);
  }
  if (code != ERROR_SUCCESS) return PathError("rename", from, code);
  return {};
}

Err Root::Chmod(std::string_view rel, std::uint32_t perm) const {
  if (handle_ == nullptr) return platform::Chmod(rel, perm);
  Entry e;
  DWORD code = OpenEntry(handle_, rel, FILE_WRITE_ATTRIBUTES, 0, true, e);
  if (code == ERROR_SUCCESS) code = SetReadOnly(e.h.get(), (perm & 0200) == 0);
  if (code != ERROR_SUCCESS) return PathError("chmod", rel, code);
  return {};
}

Err Root::ChmodEntries(std::string_view dir, std::span<const EntryPerm> entries) const {
  for (const EntryPerm& entry : entries) {
    if (Err err = Chmod(Join({dir, entry.name}), entry.perm); !err.ok()) return err;
  }
  return {};
}

bool Root::CanRead(std::string_view rel, bool is_dir) const {
  if (handle_ == nullptr) return platform::CanRead(rel, is_dir);
  Entry e;
  return OpenEntry(handle_, rel, is_dir ? FILE_LIST_DIRECTORY : GENERIC_READ,
                   is_dir ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, true,
                   e) == ERROR_SUCCESS;
}

bool Root::IsMountPoint(std::string_view /*rel*/) const { return false; }

bool Root::HasDefaultAcl(std::string_view /*rel*/) const {
  // Inherited access entries are no part of a file's bits here.
  return false;
}

Result<Root::Identity> Root::IdentityOf(std::string_view rel) const {
  Held opened;
  if (handle_ != nullptr) {
    Entry e;
    if (const DWORD code = OpenEntry(handle_, rel, 0, 0, true, e); code != ERROR_SUCCESS) {
      return {{}, PathError("stat", rel, code)};
    }
    opened = std::move(e.h);
  } else {
    opened = Held(
        ::CreateFileW(SysPath(rel).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (opened.get() == INVALID_HANDLE_VALUE) {
      opened.release();
      return {{}, PathError("stat", rel, ::GetLastError())};
    }
  }
  BY_HANDLE_FILE_INFORMATION fi;
  if (!::GetFileInformationByHandle(opened.get(), &fi)) {
    return {{}, PathError("stat", rel, ::GetLastError())};
  }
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
