// Fuzzes the TOML reading path: parsing, the depth bound that guards the
// reader's stack, and the mapping onto every record read from TOML. Whatever
// a record reads must also write out as text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/model/data_center/backup.hpp"
#include "domain/model/device/backup.hpp"
#include "domain/model/device/version_info.hpp"
#include "utils/codec/toml.hpp"

namespace {

using namespace corvix::codec::toml;

template <class R>
void ReadAndRewrite(std::string_view text) {
  R record;
  if (!Unmarshal(text, record).ok()) return;
  const std::string written = Marshal(record);
  R again;
  if (!Unmarshal(written, again).ok()) __builtin_trap();
  if (Marshal(again) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto [root, err] = ParseDocument(text);
  // No tree the reader gives nests deeper than kMaxNesting.
  if (err.ok() && internal::TreeDepth(root) > kMaxNesting) __builtin_trap();
  if (Parse(text).ok() != err.ok()) __builtin_trap();

  ReadAndRewrite<corvix::device::BackupConfig>(text);
  ReadAndRewrite<corvix::data_center::BackupConfig>(text);
  ReadAndRewrite<corvix::device::VersionInfo>(text);
  return 0;
}
