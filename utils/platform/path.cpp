#include "utils/platform/path.hpp"

#include <algorithm>

namespace corvix::platform {

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

namespace {

// Length of "\\host\share" counted from prefix_len: up to the second
// separator after it, or the whole text.
std::size_t UncLength(std::string_view path, std::size_t prefix_len) {
  int count = 0;
  for (std::size_t i = prefix_len; i < path.size(); ++i) {
    if (IsSeparator(path[i], PathStyle::kWindows) && ++count == 2) return i;
  }
  return path.size();
}

}  // namespace

std::size_t VolumeNameLength(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return 0;
  if (path.size() >= 2 && path[1] == ':') return 2;  // drive letter
  if (path.size() < 2 || !IsSeparator(path[0], style) || !IsSeparator(path[1], style)) return 0;
  if (path.size() >= 3 && (path[2] == '?' || path[2] == '.') &&
      (path.size() == 3 || IsSeparator(path[3], style))) {
    // "\\?\" and "\\.\" device paths: the volume runs to the next separator.
    if (path.size() <= 4) return path.size();
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (IsSeparator(path[i], style)) return i;
    }
    return path.size();
  }
  return UncLength(path, 2);
}

std::string Clean(std::string_view original, PathStyle style) {
  const char sep = style == PathStyle::kWindows ? '\\' : '/';
  const std::size_t vol_len = VolumeNameLength(original, style);
  std::string vol(original.substr(0, vol_len));
  if (style == PathStyle::kWindows) std::replace(vol.begin(), vol.end(), '/', '\\');
  const std::string_view path = original.substr(vol_len);
  if (path.empty()) {
    // "\\host\share" stays as it is; "C:" becomes "C:.".
    if (vol_len > 1 && IsSeparator(original[0], style) && IsSeparator(original[1], style)) {
      return vol;
    }
    return vol + ".";
  }
  const bool rooted = IsSeparator(path[0], style);
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n + 1);
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out may not be backtracked before here
  if (rooted) {
    out += sep;
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (IsSeparator(path[r], style)) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSeparator(path[r + 1], style))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' &&
               (r + 2 == n || IsSeparator(path[r + 2], style))) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && !IsSeparator(out[w], style)) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += sep;
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
      for (; r < n && !IsSeparator(path[r], style); ++r) out += path[r];
    }
  }
  if (out.empty()) out.push_back('.');
  if (style == PathStyle::kWindows) {
    // A first element such as "c:" left by cleaning would read as a volume.
    if (vol.empty() && !rooted) {
      const std::size_t first_sep = out.find('\\');
      const std::string_view first = std::string_view(out).substr(0, first_sep);
      if (first.find(':') != std::string_view::npos) out.insert(0, ".\\");
    }
    std::replace(out.begin(), out.end(), '/', '\\');
  }
  return vol + out;
}

std::string JoinAs(PathStyle style, std::initializer_list<std::string_view> elements) {
  const char sep = style == PathStyle::kWindows ? '\\' : '/';
  std::string joined;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) joined += sep;
    joined += e;
    any = true;
  }
  if (!any) return {};
  return Clean(joined, style);
}

std::string Dir(std::string_view path, PathStyle style) {
  const std::size_t vol_len = VolumeNameLength(path, style);
  std::size_t i = path.size();
  while (i > vol_len && !IsSeparator(path[i - 1], style)) --i;
  std::string dir = Clean(path.substr(vol_len, i - vol_len), style);
  std::string vol(path.substr(0, vol_len));
  if (style == PathStyle::kWindows) std::replace(vol.begin(), vol.end(), '/', '\\');
  if (dir == "." && vol_len > 2) return vol;  // a UNC volume
  return vol + dir;
}

std::string_view Ext(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

bool IsAbs(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return !path.empty() && path[0] == '/';
  const std::size_t vol_len = VolumeNameLength(path, style);
  if (vol_len > 2) return true;  // UNC and device paths
  const std::string_view rest = path.substr(vol_len);
  return vol_len == 2 && !rest.empty() && IsSeparator(rest[0], style);
}

namespace {

// Whether stem, a name without its extension and trailing spaces, is one of
// the DOS device names, in any letter case.
bool IsDeviceName(std::string_view stem) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  auto is = [&](std::string_view s, std::string_view name) {
    if (s.size() != name.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (upper(s[i]) != name[i]) return false;
    }
    return true;
  };
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (is(stem, name)) return true;
  }
  if (stem.size() < 4 || !(is(stem.substr(0, 3), "COM") || is(stem.substr(0, 3), "LPT"))) {
    return false;
  }
  // COM0 and LPT0 count as well, as the current naming rules of Windows
  // list them; CLOCK$, a device of MS-DOS only, is an ordinary name.
  const std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three in UTF-8.
  return digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

}  // namespace

bool NamesDevice(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return false;
  const auto sep = [style](char c) { return IsSeparator(c, style); };
  if (path.size() > 4 && sep(path[0]) && sep(path[1]) && path[2] == '.' && sep(path[3])) {
    return true;
  }
  std::size_t start = path.size();
  while (start > 0 && !sep(path[start - 1]) && path[start - 1] != ':') --start;
  std::string_view stem = path.substr(start);
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return IsDeviceName(stem);
}

std::string_view ElementProblem(std::string_view element, PathStyle style) {
  if (style == PathStyle::kPosix || element.empty() || element == "." || element == "..") {
    return {};
  }
  if (element.find(':') != std::string_view::npos) return "\":\" names an alternate data stream";
  if (element.back() == '.' || element.back() == ' ') return "name ends in a dot or a space";
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (IsDeviceName(stem)) return "reserved device name";
  return {};
}

}  // namespace corvix::platform
