#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "tests/support/launch_windows.hpp"
#include "tests/support/system.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::testing {

bool MountSmallFilesystem(const std::string&, std::size_t) { return false; }

void Unmount(const std::string&) {}

bool ReserveSpace(const std::string&, std::size_t) { return false; }

std::string FullDevice() { return {}; }

void SetEnv(const std::string& name, const char* value) {
  ::SetEnvironmentVariableA(name.c_str(), value);
}

bool MakeDeepTree(const std::string& dir, int depth) {
  std::string path = dir;
  for (int i = 0; i < depth; ++i) path += "\\d";
  return platform::MkdirAll(path, 0755).ok() && WriteFile(path + "\\leaf.txt", "");
}

bool CanRunUnprivileged() { return false; }
bool CanLimitFileSize() { return false; }
std::vector<EndingSignal> EndingSignals() { return {}; }
bool GiveToUnprivileged(const std::string&) { return false; }
bool SetMode(const std::string&, unsigned) { return false; }
bool MakeFifo(const std::string&) { return false; }
bool MakeSocket(const std::string&) { return false; }

std::string ShortName(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD need = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (need == 0) return {};
  std::wstring short_path(need, L'\0');
  const DWORD got = ::GetShortPathNameW(wide.c_str(), short_path.data(), need);
  if (got == 0 || got >= need) return {};
  short_path.resize(got);
  const std::wstring last = short_path.substr(short_path.find_last_of(L"\\/") + 1);
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, last.data(), static_cast<int>(last.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, last.data(), static_cast<int>(last.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

DeepDir::DeepDir(const std::string& root, std::size_t) : path_(root) {}
DeepDir::~DeepDir() {}
bool DeepDir::Write(const std::string&, const std::string&) { return false; }
bool DeepDir::Mkdir(const std::string&) { return false; }
bool DeepDir::Symlink(const std::string&, const std::string&) { return false; }
std::optional<std::string> DeepDir::Read(const std::string&) const { return std::nullopt; }

bool RunMeasured(const std::vector<std::string>&, const std::string&, const RunLimits&, RunResult&,
                 long*) {
  return false;
}

}  // namespace corvix::testing
