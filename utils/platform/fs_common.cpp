// The parts of the platform layer that only use the layer itself.
#include "utils/platform/fs.hpp"

namespace corvix::platform {

Result<std::vector<std::uint8_t>> ReadAll(File& file) {
  // A regular file's size is known: one byte more lets the first read reach
  // the end, and the buffer never grows.
  std::size_t capacity = 65536;
  if (auto st = file.Stat(); st.ok() && st.value.type == FileType::kRegular) {
    capacity = static_cast<std::size_t>(st.value.size) + 1;
  }
  std::vector<std::uint8_t> out(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    auto [n, err] = file.Read(std::span(out).subspan(used));
    if (!err.ok()) {
      out.resize(used);
      return {std::move(out), err};
    }
    if (n == 0) break;
    used += n;
  }
  out.resize(used);
  return {std::move(out), {}};
}

}  // namespace corvix::platform
