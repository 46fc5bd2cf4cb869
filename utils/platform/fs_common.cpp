// The parts of the platform layer that only use the layer itself.
#include <string>
#include <vector>

#include "utils/platform/fs.hpp"
#include "utils/platform/fs_shared.hpp"
#include "utils/platform/path.hpp"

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

Err MkdirAll(std::string_view path, std::uint32_t perm) {
  // Climb to the deepest directory that exists, then make the rest on the
  // way down: no recursion, however many elements the path has.
  std::vector<std::string_view> missing;
  std::string_view at = path;
  for (;;) {
    if (auto st = Stat(at); st.ok()) {
      if (st.value.type == FileType::kDirectory) break;
      return shared::NotADirectory("mkdir", at);
    }
    missing.push_back(at);
    // The parent of a rooted path ends at its root (and volume).
    const std::size_t vol = VolumeNameLength(at);
    std::size_t end = at.size();
    while (end > vol && IsSeparator(at[end - 1])) --end;
    std::size_t sep = end;
    while (sep > vol && !IsSeparator(at[sep - 1])) --sep;
    while (sep > vol && IsSeparator(at[sep - 1])) --sep;
    if (sep <= vol) break;
    at = at.substr(0, sep);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (Err err = Mkdir(*it, perm); !err.ok()) {
      // Something else may have made it meanwhile, or path names "a/.".
      if (auto st = Lstat(*it); st.ok() && st.value.type == FileType::kDirectory) continue;
      return err;
    }
  }
  return {};
}

Result<std::string> Canonical(std::string_view path) {
  auto [abs, abs_err] = Absolute(path);
  if (!abs_err.ok()) return {{}, abs_err};
  // Resolve the longest leading part that exists; keep the rest as written.
  std::string head = abs;
  std::string tail;
  for (;;) {
    auto resolved = shared::ResolveExisting(head);
    if (!resolved.err.ok()) return {{}, resolved.err};
    if (resolved.found) {
      return {tail.empty() ? std::move(resolved.path) : Join({resolved.path, tail}), {}};
    }
    const std::size_t vol = VolumeNameLength(head);
    const std::size_t sep = head.find_last_of(kSeparator);
    if (sep == std::string::npos || sep < vol || head.size() <= vol + 1) return {abs, {}};
    const std::string element = head.substr(sep + 1);
    tail = tail.empty() ? element : element + kSeparator + tail;
    head = sep == vol ? head.substr(0, vol + 1) : head.substr(0, sep);
  }
}

}  // namespace corvix::platform
