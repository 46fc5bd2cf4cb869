#include "utils/codec/toml.hpp"

#include "utils/codec/text_form.hpp"

namespace corvix::codec::toml {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Characters outside ASCII that Unicode's simple case folding maps onto an
// ASCII letter, so that "ignoring case" means the same as it does for any
// other Unicode text: KELVIN SIGN folds to k, LATIN SMALL LETTER LONG S to s.
struct FoldsToAscii {
  std::string_view utf8;
  char letter;
};
constexpr FoldsToAscii kFoldsToAscii[] = {
    {"\xE2\x84\xAA", 'k'},
    {"\xC5\xBF", 's'},
};

// Whether key equals name ignoring case; name is ASCII (every field name is).
bool EqualFold(std::string_view key, std::string_view name) {
  std::size_t k = 0;
  for (const char want : name) {
    if (k >= key.size()) return false;
    if (LowerAscii(key[k]) == LowerAscii(want)) {
      ++k;
      continue;
    }
    bool folded = false;
    for (const auto& f : kFoldsToAscii) {
      if (LowerAscii(want) == f.letter && key.substr(k).starts_with(f.utf8)) {
        k += f.utf8.size();
        folded = true;
        break;
      }
    }
    if (!folded) return false;
  }
  return k == key.size();
}

std::string JoinKeyPath(std::span<const std::string_view> path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    internal::AppendKey(out, path[i]);
  }
  return out;
}

// "toml: line N (last key "p"): ", "toml: (last key "p"): " when no line is
// known, "toml: " when no key has been entered.
std::string KeyPrefix(ValueRef root, std::span<const std::string_view> path) {
  if (path.empty()) return "toml: ";
  const std::string joined = JoinKeyPath(path);
  const std::uint32_t line = LastLineOf(root, path);
  if (line == 0) return "toml: (last key " + QuoteInput(joined) + "): ";
  return Sprintf("toml: line %d (last key %s): ", line, QuoteInput(joined));
}

}  // namespace

namespace internal {

void AppendKey(std::string& out, std::string_view key) {
  bool bare = !key.empty();
  for (const char c : key) bare = bare && IsBareKeyChar(c);
  if (bare) {
    out += key;
  } else {
    AppendText(out, key);
  }
}

void AppendText(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
          out += "\\u00";
          out += kHexDigits[u >> 4];
          out += kHexDigits[u & 0xF];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

int MatchField(std::string_view key, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (EqualFold(key, names[i])) return static_cast<int>(i);
  }
  return -1;
}

Err OutOfRange(ValueRef root, std::span<const std::string_view> path, std::int64_t value,
               std::string_view type) {
  return Err::Text(KeyPrefix(root, path) + Sprintf("%v is out of range for %s", value, type));
}

Err Incompatible(ValueRef root, std::span<const std::string_view> path, Kind found,
                 std::string_view destination) {
  return Err::Text(KeyPrefix(root, path) +
                   Sprintf("incompatible types: TOML value has type %s; destination has type %s",
                           KindName(found), destination));
}

Err NotTable(ValueRef root, std::span<const std::string_view> path, std::string_view record,
             Kind found) {
  return Err::Text(
      KeyPrefix(root, path) +
      Sprintf("type mismatch for %s: expected table but found %s", record, KindName(found)));
}

}  // namespace internal

Err Parse(std::string_view text) {
  return VisitDocument(text, [](ValueRef) { return Err{}; });
}

}  // namespace corvix::codec::toml
