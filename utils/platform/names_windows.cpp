// Windows folds letter case in names and knows files by short 8.3 names too.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "utils/platform/names.hpp"
#include "utils/platform/wide_windows.hpp"

namespace corvix::platform {

std::string NameKey(std::string_view name) {
  std::wstring w = wide::Widen(name);
  if (w.empty()) return std::string(name);
  // The invariant upper case, one character for one, as the file system
  // compares names.
  std::wstring upper(w.size(), L'\0');
  const int n =
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()),
                      upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n <= 0) return wide::Narrow(w);
  upper.resize(static_cast<std::size_t>(n));
  return wide::Narrow(upper);
}

std::string LongNameOfAlias(std::string_view path) {
  // Opens what the element names, a link itself and not its target, and asks
  // the open handle for its name.
  HANDLE h =
      ::CreateFileW(wide::SysPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  const BOOL ok =
      ::GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buffer.size()));
  ::CloseHandle(h);
  if (!ok) return {};
  const std::wstring_view held(info->FileName, info->FileNameLength / sizeof(wchar_t));
  const std::wstring_view held_last = held.substr(held.find_last_of(L"\\/") + 1);
  const std::wstring asked = wide::Widen(path);
  const std::size_t sep = asked.find_last_of(L"\\/");
  const std::wstring_view asked_last =
      std::wstring_view(asked).substr(sep == std::wstring::npos ? 0 : sep + 1);
  if (held_last.empty() || asked_last.empty()) return {};
  if (::CompareStringOrdinal(held_last.data(), static_cast<int>(held_last.size()),
                             asked_last.data(), static_cast<int>(asked_last.size()),
                             TRUE) == CSTR_EQUAL) {
    return {};
  }
  return wide::Narrow(held_last);
}

}  // namespace corvix::platform
