#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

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
bool GiveToUnprivileged(const std::string&) { return false; }
bool SetMode(const std::string&, unsigned) { return false; }
bool MakeFifo(const std::string&) { return false; }
bool MakeSocket(const std::string&) { return false; }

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
