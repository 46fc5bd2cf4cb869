// The UTF-16 forms of texts and paths that the Windows files of the platform
// layer share.
#pragma once

#include <string>
#include <string_view>

namespace corvix::platform::wide {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring Widen(std::string_view s);
// UTF-16 to UTF-8.
std::string Narrow(std::wstring_view w);
// The path as handed to the system: backslashes, and the extended-length
// form where the full path is long.
std::wstring SysPath(std::string_view path);

}  // namespace corvix::platform::wide
