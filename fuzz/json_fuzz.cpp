// Fuzzes the JSON reader: generic values, maps, records, reading in place
// against reading from a copy, and reading that keeps some members only
// against reading that keeps all: both must fail alike and keep alike.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "domain/model/device/backup.hpp"
#include "domain/model/device/project_doc.hpp"
#include "utils/codec/json.hpp"
#include "utils/codec/text_form.hpp"

using namespace corvix;
using namespace corvix::codec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Value v;
  const bool parsed = json::Parse(text, v).ok();
  json::Object m;
  const Err map_err = json::Unmarshal(text, m);
  static constexpr std::string_view kMacs[] = {"MasterMac", "BackupMac"};
  json::Object some;
  const Err some_err = json::Unmarshal(text, some, kMacs);
  if (map_err.Text() != some_err.Text()) std::abort();
  for (const std::string_view key : kMacs) {
    const auto all_it = m.find(std::string(key));
    const auto some_it = some.find(std::string(key));
    if ((all_it == m.end()) != (some_it == some.end())) std::abort();
    if (all_it != m.end() && Sprintf("%v", all_it->second) != Sprintf("%v", some_it->second)) {
      std::abort();
    }
  }
  if (some.size() > 2) std::abort();

  device::BackupConfig config;
  const Err config_err = json::Unmarshal(text, config);
  if (parsed) {
    // A record that was read writes out and reads back the same.
    device::BackupConfig again;
    if (!json::Unmarshal(json::Marshal(config), again).ok()) std::abort();
    if (json::Marshal(again) != json::Marshal(config)) std::abort();
  }

  device::ProjectDocData copied;
  const Err copy_err = json::Unmarshal(text, copied);
  std::vector<char> buf(text.begin(), text.end());
  device::ProjectDocData in_place;
  const Err place_err = json::UnmarshalInPlace(buf, in_place);
  if (copy_err.ok() != place_err.ok()) std::abort();
  if (copy_err.ok() && json::Marshal(copied) != json::Marshal(in_place)) std::abort();

  std::vector<char> kept_buf(text.begin(), text.end());
  static constexpr std::string_view kSender[] = {"SenderConfig"};
  device::ProjectDocData kept;
  const Err kept_err = json::UnmarshalInPlace(kept_buf, kept, kSender);
  if (kept_err.Text() != place_err.Text()) std::abort();
  if (kept.RvCardConfig.has_value()) std::abort();
  if (kept.SenderConfig.present() != in_place.SenderConfig.present()) std::abort();
  if (kept.SenderConfig.present() &&
      !std::ranges::equal(kept.SenderConfig.bytes(), in_place.SenderConfig.bytes())) {
    std::abort();
  }
  (void)config_err;
  return 0;
}
