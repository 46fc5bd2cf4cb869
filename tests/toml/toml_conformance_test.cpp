// The TOML 1.0.0 conformance corpus: every valid document parses to exactly
// the values its tagged JSON gives, and every invalid one is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "domain/model/device/backup.hpp"
#include "tests/support/test_support.hpp"
#include "utils/codec/toml.hpp"
#include "utils/codec/utf8.hpp"
#include "utils/platform/path.hpp"

namespace corvix::codec::toml {
namespace {

// The corpus's expected values: JSON holding only objects, arrays and
// strings, read by a reader just big enough for that.
struct Tagged {
  enum class Type { kString, kArray, kObject } type = Type::kString;
  std::string text;
  std::vector<Tagged> elements;
  std::vector<std::pair<std::string, Tagged>> members;
};

class TaggedReader {
 public:
  explicit TaggedReader(std::string_view s) : s_(s) {}

  bool Read(Tagged& out) {
    if (!Value(out)) return false;
    Space();
    return i_ == s_.size();
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool Eat(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Hex4(unsigned& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] != '\\') {
        out += s_[i_++];
        continue;
      }
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            unsigned low = 0;
            if (s_.substr(i_, 2) != "\\u") return false;
            i_ += 2;
            if (!Hex4(low)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          out += e;
      }
    }
    return i_++ < s_.size();
  }
  bool Value(Tagged& out) {
    Space();
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '"') {
      out.type = Tagged::Type::kString;
      return String(out.text);
    }
    if (Eat('[')) {
      out.type = Tagged::Type::kArray;
      if (Eat(']')) return true;
      do {
        out.elements.emplace_back();
        if (!Value(out.elements.back())) return false;
      } while (Eat(','));
      return Eat(']');
    }
    if (Eat('{')) {
      out.type = Tagged::Type::kObject;
      if (Eat('}')) return true;
      do {
        std::pair<std::string, Tagged> m;
        if (!String(m.first) || !Eat(':') || !Value(m.second)) return false;
        out.members.push_back(std::move(m));
      } while (Eat(','));
      return Eat('}');
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

const Tagged* MemberOf(const Tagged& t, std::string_view key) {
  for (const auto& [k, v] : t.members) {
    if (k == key) return &v;
  }
  return nullptr;
}

double FloatOf(std::string text) {
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  if (text == "nan" || text == "-nan") return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(text.c_str(), nullptr);
}

// A date, time or date-time with "T" and "Z" in upper case and the fraction
// of a second cut (not rounded) to three digits, which is all the corpus
// fixes; a time without fraction gets ".000".
std::string NormalTime(std::string text) {
  for (char& c : text) {
    if (c == ' ' || c == 't') c = 'T';
    if (c == 'z') c = 'Z';
  }
  if (text.find(':') == std::string::npos) return text;  // a date alone
  const std::size_t t = text.find('T');
  const std::size_t seconds_end = (t == std::string::npos ? 0 : t + 1) + 8;
  if (seconds_end > text.size()) return text;
  std::size_t end = seconds_end;
  std::string frac;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') frac += text[end++];
  }
  frac.resize(3, '0');
  return text.substr(0, seconds_end) + "." + frac + text.substr(end);
}

// Returns where node and want differ, empty when they agree.
std::string Compare(const Node& node, const Tagged& want, const std::string& at) {
  const Tagged* type = MemberOf(want, "type");
  const Tagged* value = MemberOf(want, "value");
  if (want.type == Tagged::Type::kObject && want.members.size() == 2 && type != nullptr &&
      value != nullptr && type->type == Tagged::Type::kString &&
      value->type == Tagged::Type::kString) {
    const std::string& t = type->text;
    const std::string& v = value->text;
    const struct {
      std::string_view name;
      Kind kind;
    } kKinds[] = {
        {"string", Kind::kString},
        {"integer", Kind::kInteger},
        {"float", Kind::kFloat},
        {"bool", Kind::kBoolean},
        {"datetime", Kind::kOffsetDateTime},
        {"datetime-local", Kind::kLocalDateTime},
        {"date-local", Kind::kLocalDate},
        {"time-local", Kind::kLocalTime},
    };
    bool known = false;
    for (const auto& k : kKinds) {
      if (k.name != t) continue;
      known = true;
      if (node.kind != k.kind) return at + ": kind " + std::string(KindName(node.kind));
    }
    if (!known) return at + ": unknown type " + t;
    switch (node.kind) {
      case Kind::kString:
        return node.text == v ? "" : at + ": text " + node.text;
      case Kind::kInteger:
        return std::to_string(node.integer) == v ? "" : at + ": " + std::to_string(node.integer);
      case Kind::kFloat: {
        const double w = FloatOf(v);
        const bool same = std::isnan(w) ? std::isnan(node.number) : node.number == w;
        return same ? "" : at + ": float " + std::to_string(node.number);
      }
      case Kind::kBoolean:
        return (node.boolean ? "true" : "false") == v ? "" : at + ": boolean";
      default:
        return NormalTime(node.text) == NormalTime(v) ? "" : at + ": time " + node.text;
    }
  }
  if (want.type == Tagged::Type::kArray) {
    if (node.kind != Kind::kArray) return at + ": not an array";
    if (node.elements.size() != want.elements.size()) return at + ": array length";
    for (std::size_t i = 0; i < want.elements.size(); ++i) {
      std::string d =
          Compare(node.elements[i], want.elements[i], at + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  }
  if (want.type != Tagged::Type::kObject) return at + ": expected value is a bare string";
  if (node.kind != Kind::kTable) return at + ": not a table";
  if (node.members.size() != want.members.size()) return at + ": member count";
  for (const auto& [key, w] : want.members) {
    const Node* found = nullptr;
    for (const Member& m : node.members) {
      if (m.key == key) found = &m.value;
    }
    if (found == nullptr) return at + ": missing " + key;
    std::string d = Compare(*found, w, at + "." + key);
    if (!d.empty()) return d;
  }
  return "";
}

class TomlConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CORVIX_FIND_CORPUS(root_, "toml");
    const std::string list = testing::ReadText(platform::Join({root_, "files-toml-1.0.0"}));
    ASSERT_FALSE(list.empty()) << "cannot read the corpus's file list";
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find('\n', start);
      if (end == std::string::npos) end = list.size();
      std::string name = list.substr(start, end - start);
      start = end + 1;
      if (!name.empty() && name.back() == '\r') name.pop_back();
      if (!name.ends_with(".toml")) continue;
      (name.starts_with("valid/") ? valid_ : invalid_).push_back(name.substr(0, name.size() - 5));
    }
  }

  std::string Read(const std::string& rel) const {
    std::string path = root_;
    std::size_t start = 0;
    // The list names files with "/"; join each part in the platform's form.
    while (start <= rel.size()) {
      const std::size_t end = std::min(rel.find('/', start), rel.size());
      path = platform::Join({path, rel.substr(start, end - start)});
      start = end + 1;
    }
    return testing::ReadText(path);
  }

  std::string root_;
  std::vector<std::string> valid_;
  std::vector<std::string> invalid_;
};

TEST_F(TomlConformanceTest, ValidDocumentsParseToTheirValues) {
  ASSERT_FALSE(valid_.empty());
  for (const std::string& name : valid_) {
    const std::string text = Read(name + ".toml");
    auto [root, err] = ParseDocument(text);
    if (!err.ok()) {
      ADD_FAILURE() << name << ": " << err.Text();
      continue;
    }
    Tagged want;
    ASSERT_TRUE(TaggedReader(Read(name + ".json")).Read(want)) << name << ".json";
    EXPECT_EQ(Compare(root, want, "$"), "") << name;
  }
}

TEST_F(TomlConformanceTest, InvalidDocumentsAreRefused) {
  ASSERT_FALSE(invalid_.empty());
  for (const std::string& name : invalid_) {
    const Err err = Parse(Read(name + ".toml"));
    EXPECT_FALSE(err.ok()) << name;
    EXPECT_TRUE(err.Text().starts_with("toml: line ")) << name << ": " << err.Text();
  }
}

// Documents on which TOML readers are known to trip over their own checks
// (a lone "[", "[.]", "[!]"): refused on their line like any other.
TEST_F(TomlConformanceTest, DocumentsThatTripTheParsersChecksAreRefused) {
  for (const char* name :
       {"invalid/key/single-open-bracket", "invalid/table/bare-invalid-character-01",
        "invalid/table/dot", "invalid/table/dotdot", "invalid/table/no-close-04"}) {
    const std::string text = Read(std::string(name) + ".toml");
    ASSERT_FALSE(text.empty()) << name;
    const Err err = Parse(text);
    EXPECT_TRUE(err.Text().starts_with("toml: line 1: ")) << name << ": " << err.Text();
    device::BackupConfig record;
    EXPECT_EQ(Unmarshal(text, record).Text(), err.Text()) << name;
  }
}

}  // namespace
}  // namespace corvix::codec::toml
