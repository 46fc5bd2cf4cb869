#include "utils/codec/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "utils/codec/text_form.hpp"
#include "utils/codec/utf8.hpp"

namespace corvix::codec::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string Quote(char c) {
  std::string out;
  AppendQuoted(out, std::string_view(&c, 1));
  return out;
}

Err SyntaxError(std::string_view text, std::size_t pos, std::string_view what) {
  if (pos >= text.size()) return Err::Text("json: unexpected end of input");
  return Err::Text("json: invalid character " + Quote(text[pos]) + " " + std::string(what) +
                   " at offset " + std::to_string(pos));
}

// Reads four hex digits at s; -1 when they are not.
long Hex4(const char* s) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = HexValue(s[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Decodes the escape at p (just after the backslash) into a code point and
// advances p past it. Lone surrogates read as U+FFFD.
std::uint32_t ReadEscape(const char*& p, const char* end) {
  const char e = *p++;
  switch (e) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'u':
      break;
    default:
      return static_cast<unsigned char>(e);  // " \ /
  }
  auto cp = static_cast<std::uint32_t>(Hex4(p));
  p += 4;
  if (cp >= 0xD800 && cp < 0xDC00) {
    if (end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
      const long lo = Hex4(p + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        p += 6;
        return 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
      }
    }
    return 0xFFFD;
  }
  if (cp >= 0xDC00 && cp < 0xE000) return 0xFFFD;
  return cp;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(d[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t len = Utf8SequenceLength(s, i);
      if (len == 3 && static_cast<unsigned char>(d[i]) == 0xE2 &&
          static_cast<unsigned char>(d[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(d[i + 2]) == 0xA8 ||
           static_cast<unsigned char>(d[i + 2]) == 0xA9)) {
        out.append(d + run, i - run);
        out += static_cast<unsigned char>(d[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
        run = i;
        continue;
      }
      if (len > 0) {
        i += len;
        continue;
      }
      out.append(d + run, i - run);
      out += "\\ufffd";
      ++i;
      run = i;
      continue;
    }
    out.append(d + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
    run = i;
  }
  out.append(d + run, n - run);
  out += '"';
}

std::string Marshal(const std::map<std::string, std::string>& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : m) {
    if (!first) out += ',';
    first = false;
    AppendString(out, key);
    out += ':';
    AppendString(out, value);
  }
  out += '}';
  return out;
}

std::string Indent(std::string_view src, std::string_view prefix, std::string_view indent) {
  std::string out;
  out.reserve(src.size() * 2);
  int depth = 0;
  bool need_indent = false;  // an opening bracket waits to see if its container is empty
  const auto newline = [&](int level) {
    out += '\n';
    out += prefix;
    for (int i = 0; i < level; ++i) out += indent;
  };
  for (std::size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (IsSpace(c)) continue;
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      newline(depth);
    }
    if (c == '"') {
      const std::size_t start = i++;
      while (i < src.size() && src[i] != '"') i += src[i] == '\\' ? 2 : 1;
      out.append(src.substr(start, i - start + 1));
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++depth;
        need_indent = true;
        break;
      case ',':
        out += c;
        newline(depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        --depth;
        if (need_indent) {
          need_indent = false;  // empty container: "{}" or "[]"
        } else {
          newline(depth);
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// Checks the syntax of one JSON text, one method per kind of value. The
// nesting is kept as a stack of open brackets, so depth costs no native stack.
class Validator {
 public:
  explicit Validator(std::string_view text) : text_(text), s_(text.data()), n_(text.size()) {}

  Err Run() {
    SkipSpace();
    for (;;) {
      if (Err err = Value(); !err.ok()) return err;
      if (done_) return {};
    }
  }

 private:
  // One value, or the opening of a container: its first member's name or
  // element then comes next. After a complete value, moves on past the
  // brackets it closes to the next member or element.
  Err Value() {
    if (p_ >= n_) return SyntaxError(text_, p_, "");
    const char c = s_[p_];
    Err err;
    if (c == '{' || c == '[') {
      return Open(c);
    } else if (c == '"') {
      err = String();
    } else if (c == '-' || IsDigit(c)) {
      err = Number();
    } else if (c == 't') {
      err = Literal("true");
    } else if (c == 'f') {
      err = Literal("false");
    } else if (c == 'n') {
      err = Literal("null");
    } else {
      return SyntaxError(text_, p_, "looking for beginning of value");
    }
    if (!err.ok()) return err;
    return AfterValue();
  }

  Err Open(char c) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return Err::Text("json: nesting deeper than " + std::to_string(kMaxDepth) +
                       " levels at offset " + std::to_string(p_));
    }
    stack_ += c;
    ++p_;
    SkipSpace();
    const char close = c == '{' ? '}' : ']';
    if (p_ < n_ && s_[p_] == close) {
      stack_.pop_back();
      ++p_;
      return AfterValue();
    }
    if (c == '{') return MemberKey();
    return {};
  }

  // Closes containers, or goes on to the next member or element.
  Err AfterValue() {
    for (;;) {
      SkipSpace();
      if (stack_.empty()) {
        if (p_ < n_) return SyntaxError(text_, p_, "after top-level value");
        done_ = true;
        return {};
      }
      if (p_ >= n_) return SyntaxError(text_, p_, "");
      const char top = stack_.back();
      if (s_[p_] == ',') {
        ++p_;
        SkipSpace();
        if (top == '{') return MemberKey();
        return {};
      }
      if ((top == '{' && s_[p_] == '}') || (top == '[' && s_[p_] == ']')) {
        stack_.pop_back();
        ++p_;
        continue;
      }
      return SyntaxError(text_, p_,
                         top == '{' ? "after object key:value pair" : "after array element");
    }
  }

  // A member's name and its colon, up to the start of its value.
  Err MemberKey() {
    if (p_ >= n_ || s_[p_] != '"')
      return SyntaxError(text_, p_, "looking for beginning of object key string");
    if (Err err = String(); !err.ok()) return err;
    SkipSpace();
    if (p_ >= n_ || s_[p_] != ':') return SyntaxError(text_, p_, "after object key");
    ++p_;
    SkipSpace();
    return {};
  }

  // A string starting at s_[p_] == '"'; moves past it.
  Err String() {
    ++p_;
    for (;;) {
      if (p_ >= n_) return SyntaxError(text_, p_, "");
      const auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return {};
      }
      if (c < 0x20) return SyntaxError(text_, p_, "in string literal");
      if (c != '\\') {
        ++p_;
        continue;
      }
      ++p_;
      if (p_ >= n_) return SyntaxError(text_, p_, "");
      const char e = s_[p_];
      if (e == 'u') {
        if (n_ - p_ < 5) return SyntaxError(text_, n_, "");
        for (int k = 1; k <= 4; ++k) {
          if (HexValue(s_[p_ + k]) < 0) return SyntaxError(text_, p_ + k, "in \\u escape");
        }
        p_ += 5;
        continue;
      }
      if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
        return SyntaxError(text_, p_, "in string escape code");
      }
      ++p_;
    }
  }

  Err Number() {
    if (s_[p_] == '-') {
      ++p_;
      if (p_ >= n_ || !IsDigit(s_[p_])) return SyntaxError(text_, p_, "in numeric literal");
    }
    if (s_[p_] == '0') {
      ++p_;
    } else {
      SkipDigits();
    }
    if (p_ < n_ && s_[p_] == '.') {
      ++p_;
      if (p_ >= n_ || !IsDigit(s_[p_]))
        return SyntaxError(text_, p_, "after decimal point in numeric literal");
      SkipDigits();
    }
    if (p_ < n_ && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < n_ && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= n_ || !IsDigit(s_[p_]))
        return SyntaxError(text_, p_, "in exponent of numeric literal");
      SkipDigits();
    }
    return {};
  }

  Err Literal(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k, ++p_) {
      if (p_ >= n_ || s_[p_] != word[k]) return SyntaxError(text_, p_, "in literal");
    }
    return {};
  }

  void SkipSpace() {
    while (p_ < n_ && IsSpace(s_[p_])) ++p_;
  }
  void SkipDigits() {
    while (p_ < n_ && IsDigit(s_[p_])) ++p_;
  }

  std::string_view text_;
  const char* s_;
  std::size_t n_;
  std::size_t p_ = 0;
  std::string stack_;  // open containers, '{' or '['
  bool done_ = false;  // the top-level value is complete
};

}  // namespace

Err Validate(std::string_view text) { return Validator(text).Run(); }

namespace detail {

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kObject:
      return "object";
    case Kind::kArray:
      return "array";
    case Kind::kString:
      return "string";
    case Kind::kNumber:
      return "number";
    case Kind::kBool:
      return "bool";
    case Kind::kNull:
      return "null";
  }
  return "value";
}

void Cursor::SkipSpace() {
  while (p_ < end_ && IsSpace(*p_)) ++p_;
}

Kind Cursor::Peek() {
  SkipSpace();
  switch (*p_) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
    case 'f':
      return Kind::kBool;
    case 'n':
      return Kind::kNull;
    default:
      return Kind::kNumber;
  }
}

bool Cursor::NextMember(std::string& name) {
  SkipSpace();
  if (*p_ == ',') {
    ++p_;
    SkipSpace();
  }
  if (*p_ == '}') {
    ++p_;
    return false;
  }
  name = ReadString();
  SkipSpace();
  ++p_;  // ':'
  return true;
}

bool Cursor::NextElement() {
  SkipSpace();
  if (*p_ == ',') {
    ++p_;
    SkipSpace();
  }
  if (*p_ == ']') {
    ++p_;
    return false;
  }
  return true;
}

std::string Cursor::ReadString() {
  SkipSpace();
  ++p_;  // opening quote
  std::string out;
  const char* run = p_;
  const auto flush = [&] { out.append(run, static_cast<std::size_t>(p_ - run)); };
  for (;;) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') break;
    if (c == '\\') {
      flush();
      ++p_;
      AppendUtf8(out, ReadEscape(p_, end_));
      run = p_;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t len =
          Utf8SequenceLength(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
      if (len == 0) {
        // A byte that is not UTF-8 reads as U+FFFD.
        flush();
        out += kReplacement;
        ++p_;
        run = p_;
        continue;
      }
      p_ += len;
      continue;
    }
    ++p_;
  }
  flush();
  ++p_;  // closing quote
  return out;
}

std::span<std::uint8_t> Cursor::ReadStringInPlace() {
  SkipSpace();
  ++p_;
  char* const start = buf_ + (p_ - buf_);
  char* w = start;
  while (*p_ != '"') {
    if (*p_ == '\\') {
      ++p_;
      std::string bytes;
      AppendUtf8(bytes, ReadEscape(p_, end_));
      // An escape is never shorter than what it stands for.
      std::memcpy(w, bytes.data(), bytes.size());
      w += bytes.size();
      continue;
    }
    *w++ = *p_++;
  }
  ++p_;
  return {reinterpret_cast<std::uint8_t*>(start), static_cast<std::size_t>(w - start)};
}

std::string_view Cursor::ReadNumber() {
  SkipSpace();
  const char* start = p_;
  while (p_ < end_ &&
         (IsDigit(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
    ++p_;
  }
  return {start, static_cast<std::size_t>(p_ - start)};
}

bool Cursor::ReadBool() {
  SkipSpace();
  const bool v = *p_ == 't';
  p_ += v ? 4 : 5;
  return v;
}

void Cursor::Skip() {
  SkipSpace();
  int depth = 0;
  do {
    const char c = *p_;
    if (c == '"') {
      ++p_;
      while (*p_ != '"') p_ += *p_ == '\\' ? 2 : 1;
      ++p_;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++p_;
    } else if (c == '}' || c == ']') {
      --depth;
      ++p_;
    } else if (c == ',' || c == ':' || IsSpace(c)) {
      ++p_;
    } else {
      // A number or literal: up to the next delimiter.
      while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && !IsSpace(*p_)) ++p_;
    }
  } while (depth > 0);
}

Err TypeError(Kind found, const Place& at, std::string_view type) {
  std::string text = "json: cannot unmarshal ";
  text += KindName(found);
  text += " into ";
  if (at.field.empty()) {
    text += "value";
  } else {
    text += at.record;
    text += " field ";
    text += at.field;
  }
  text += " of type ";
  text += type;
  return Err::Text(std::move(text));
}

Err RangeError(std::string_view literal, const Place& at, std::string_view type) {
  return Err::Text("json: cannot unmarshal number " + ShowInput(literal) + " into " +
                   std::string(at.record) + " field " + std::string(at.field) + " of type " +
                   std::string(type));
}

Err Base64Error(const Err& err, const Place& at) {
  return Err::Text("json: " + err.Text() + " in " + std::string(at.record) + " field " +
                   std::string(at.field));
}

bool ParseUnsigned(std::string_view literal, std::uint64_t max, std::uint64_t& out) {
  if (literal.empty()) return false;
  std::uint64_t v = 0;
  const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), v);
  if (res.ec != std::errc() || res.ptr != literal.data() + literal.size() || v > max) return false;
  out = v;
  return true;
}

namespace {

// Whether name equals the ASCII key ignoring letter case. The long s (U+017F)
// and the Kelvin sign (U+212A) fold to "s" and "k" as Unicode case folding has it.
bool EqualFold(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (const char k : key) {
    const char lower = (k >= 'A' && k <= 'Z') ? static_cast<char>(k + 32) : k;
    if (i >= name.size()) return false;
    const char c = name[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      const char lc = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      if (lc != lower) return false;
      ++i;
    } else if (lower == 's' && name.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (lower == 'k' && name.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == name.size();
}

}  // namespace

int MatchKey(std::span<const std::string_view> keys, std::string_view name) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == name) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (EqualFold(keys[i], name)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace detail

namespace {

// The value of a number literal as a 64-bit float: too small reads as zero
// (or the nearest subnormal); too large fails.
Err NumberValue(std::string_view literal, double& d) {
  const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    d = std::strtod(std::string(literal).c_str(), nullptr);
    if (std::isinf(d)) {
      return Err::Text("json: cannot unmarshal number " + ShowInput(literal) +
                       " into value of type float64");
    }
  }
  return {};
}

// The one failure that decoding adds to the syntax: the first number in text
// (a run of whole, well-formed values) too large for a 64-bit float.
Err CheckNumbers(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i; text[i] != '"'; i += text[i] == '\\' ? 2 : 1) {
      }
      ++i;
    } else if (c == '-' || IsDigit(c)) {
      const std::size_t start = i;
      while (i < text.size() && (IsDigit(text[i]) || text[i] == '-' || text[i] == '+' ||
                                 text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
        ++i;
      }
      double d = 0;
      if (Err err = NumberValue(text.substr(start, i - start), d); !err.ok()) return err;
    } else {
      ++i;
    }
  }
  return {};
}

Err ParseValueAllocating(detail::Cursor& c, Value& out);

// Decodes the one value at c into out. When memory runs out, out is emptied
// and the error says so.
Err ParseValue(detail::Cursor& c, Value& out) {
  try {
    return ParseValueAllocating(c, out);
  } catch (const std::bad_alloc&) {
    FreeWithoutAllocating(out);
    return detail::OutOfMemory("a value");
  }
}

// Decodes the one value at c into out; iterative, so depth costs no stack.
Err ParseValueAllocating(detail::Cursor& c, Value& out) {
  using detail::Kind;
  // Containers being filled.
  std::vector<Value*> open;
  Value* target = &out;
  for (;;) {
    switch (c.Peek()) {
      case Kind::kObject:
        target->v = Object{};
        c.Enter();
        open.push_back(target);
        break;
      case Kind::kArray:
        target->v = Array{};
        c.Enter();
        open.push_back(target);
        break;
      case Kind::kString:
        target->v = c.ReadString();
        break;
      case Kind::kBool:
        target->v = c.ReadBool();
        break;
      case Kind::kNull:
        c.Skip();
        target->v = nullptr;
        break;
      case Kind::kNumber: {
        double d = 0;
        if (Err err = NumberValue(c.ReadNumber(), d); !err.ok()) return err;
        target->v = d;
        break;
      }
    }
    // Find the next place to fill.
    target = nullptr;
    while (!open.empty() && target == nullptr) {
      Value* container = open.back();
      if (auto* object = std::get_if<Object>(&container->v)) {
        std::string name;
        if (c.NextMember(name)) {
          Value& slot = (*object)[name];
          slot = Value{};  // a later duplicate replaces the earlier value
          target = &slot;
        } else {
          open.pop_back();
        }
      } else {
        auto& array = std::get<Array>(container->v);
        if (c.NextElement()) {
          array.emplace_back();
          target = &array.back();
        } else {
          open.pop_back();
        }
      }
    }
    if (target == nullptr) return {};
  }
}

Err NotAnObject(const Value& v) {
  const char* kind = std::holds_alternative<Array>(v.v)         ? "array"
                     : std::holds_alternative<std::string>(v.v) ? "string"
                     : std::holds_alternative<bool>(v.v)        ? "bool"
                                                                : "number";
  return Err::Text(std::string("json: cannot unmarshal ") + kind + " into an object");
}

}  // namespace

namespace detail {

Err OutOfMemory(std::string_view what) {
  return Err::Text("json: out of memory decoding " + std::string(what));
}

}  // namespace detail

Err Parse(std::string_view text, Value& out) {
  try {
    if (Err err = Validate(text); !err.ok()) return err;
    detail::Cursor c(text);
    return ParseValue(c, out);
  } catch (const std::bad_alloc&) {
    return detail::OutOfMemory("a value");
  }
}

Err Unmarshal(std::string_view text, Object& out) {
  try {
    Value v;
    if (Err err = Parse(text, v); !err.ok()) return err;
    if (v.is_null()) return {};
    auto* object = std::get_if<Object>(&v.v);
    if (object == nullptr) return NotAnObject(v);
    for (auto& [key, value] : *object) out[key] = std::move(value);
    return {};
  } catch (const std::bad_alloc&) {
    return detail::OutOfMemory("an object");
  }
}

Err Unmarshal(std::string_view text, Object& out, std::span<const std::string_view> keep) {
  try {
    if (Err err = Validate(text); !err.ok()) return err;
    detail::Cursor c(text);
    const detail::Kind kind = c.Peek();
    if (kind != detail::Kind::kObject) {
      // A scalar is small; a list is only checked, then refused for its kind.
      if (kind == detail::Kind::kArray) {
        if (Err err = CheckNumbers(text); !err.ok()) return err;
        return NotAnObject(Value(Array{}));
      }
      Value v;
      if (Err err = ParseValue(c, v); !err.ok()) return err;
      return v.is_null() ? Err{} : NotAnObject(v);
    }
    Object kept;
    c.Enter();
    std::string name;
    while (c.NextMember(name)) {
      if (std::find(keep.begin(), keep.end(), name) != keep.end()) {
        Value v;
        if (Err err = ParseValue(c, v); !err.ok()) {
          for (auto& [key, value] : kept) FreeWithoutAllocating(value);
          return err;
        }
        kept[name] = std::move(v);
        continue;
      }
      const char* start = c.position();
      c.Skip();
      const std::string_view member(start, static_cast<std::size_t>(c.position() - start));
      if (Err err = CheckNumbers(member); !err.ok()) return err;
    }
    for (auto& [key, value] : kept) out[key] = std::move(value);
    return {};
  } catch (const std::bad_alloc&) {
    return detail::OutOfMemory("an object");
  }
}

}  // namespace corvix::codec::json
