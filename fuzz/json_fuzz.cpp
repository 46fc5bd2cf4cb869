// Fuzzes the JSON reader: generic values, maps, records, and reading in
// place against reading from a copy.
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
  (void)json::Unmarshal(text, m);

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
  (void)config_err;
  return 0;
}
