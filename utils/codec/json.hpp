// The JSON form of records and values.
//
// Writing: a record is an object with every field in declaration order under
// its JSON key, with no white space; texts are escaped so that the output is
// safe inside HTML ("<", ">", "&" as \u003c, \u003e, \u0026, also U+2028 and
// U+2029), each byte that is not UTF-8 becomes \ufffd; byte lists are Base64
// texts; absent lists are null; map keys stand in ascending byte order.
//
// Reading (RFC 8259, strictly): the text must hold exactly one value, or
// nothing is stored. Object members fill fields by JSON key: an exact match,
// else the first field whose key equals the name ignoring letter case;
// unknown members are ignored and a later duplicate wins. A member of the
// wrong kind, a number out of its field's range (judged on the literal:
// unsigned fields take plain digits only) or bad Base64 is an error of that
// member alone: the field keeps its value, the rest is applied, and the first
// such error is returned at the end. null makes a list absent and leaves any
// other field as it was. Nesting deeper than 10,000 levels is refused.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/base/err.hpp"
#include "utils/codec/base64.hpp"
#include "utils/codec/fields.hpp"
#include "utils/codec/json_value.hpp"

namespace corvix::codec::json {

inline constexpr int kMaxDepth = 10000;

// Appends s as a JSON string, in double quotes, with the escapes above.
void AppendString(std::string& out, std::string_view s);

// The indented layout of compact JSON text: a line break and the prefix
// after every opening bracket of a non-empty container and after every
// comma, one indent per level, and one space after each colon.
std::string Indent(std::string_view compact, std::string_view prefix, std::string_view indent);

// Checks that text holds exactly one well-formed JSON value.
Err Validate(std::string_view text);

// Decodes text into a value of any kind.
Err Parse(std::string_view text, Value& out);

// Decodes a JSON object into a map of values: a top-level null gives an
// empty map, any other value that is not an object fails.
Err Unmarshal(std::string_view text, Object& out);

// Decodes a JSON object as Unmarshal does, storing only the members named in
// keep (by exact name). The other members are read and checked as they would
// be stored, so the text fails exactly when Unmarshal fails, with the same
// error, and nothing of them is kept. On failure out is left as it was.
Err Unmarshal(std::string_view text, Object& out, std::span<const std::string_view> keep);

std::string Marshal(const std::map<std::string, std::string>& m);

namespace detail {

enum class Kind : unsigned char { kObject, kArray, kString, kNumber, kBool, kNull };
const char* KindName(Kind k);

// A reader over text that Validate accepted. It trusts the syntax and only
// walks it. In place, strings of byte lists are unescaped and decoded inside
// the buffer it reads.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  explicit Cursor(std::span<char> buf)
      : p_(buf.data()), end_(buf.data() + buf.size()), buf_(buf.data()) {}

  bool in_place() const { return buf_ != nullptr; }
  const char* position() const { return p_; }
  Kind Peek();
  // Enters an object or array; then Next* tell whether another member or
  // element follows (and read the member's name).
  void Enter() { ++p_; }
  bool NextMember(std::string& name);
  bool NextElement();
  std::string ReadString();
  // In place only: the unescaped bytes of the string, inside the buffer.
  std::span<std::uint8_t> ReadStringInPlace();
  std::string_view ReadNumber();
  bool ReadBool();
  void Skip();  // any value, iteratively

 private:
  void SkipSpace();
  const char* p_;
  const char* end_;
  char* buf_ = nullptr;  // the same bytes as p_..end_, writable, when in place
};

// The first member error of a decoding.
struct Errors {
  Err first;
  void Add(Err e) {
    if (first.ok()) first = std::move(e);
  }
};

// Where a value goes, for error texts: "device.BackupConfig field Mode".
struct Place {
  std::string_view record;
  std::string_view field;
};

Err TypeError(Kind found, const Place& at, std::string_view type);
Err RangeError(std::string_view literal, const Place& at, std::string_view type);
Err Base64Error(const Err& err, const Place& at);

// Parses a plain decimal integer literal up to max; false for anything else
// (sign, fraction, exponent, too large).
bool ParseUnsigned(std::string_view literal, std::uint64_t max, std::uint64_t& out);

// Index of the field whose key matches name exactly, else the first that
// matches ignoring case; -1 for none.
int MatchKey(std::span<const std::string_view> keys, std::string_view name);

template <class T>
constexpr std::string_view TypeName() {
  using U = typename UnsignedOf<T>::type;
  if constexpr (std::is_same_v<U, std::uint8_t>) return "uint8";
  if constexpr (std::is_same_v<U, std::uint16_t>) return "uint16";
  if constexpr (std::is_same_v<U, std::uint64_t>) return "uint64";
  return "";
}

template <Record R>
const auto& JsonKeys() {
  static const auto keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.json_key...}; },
      R::Fields());
  return keys;
}

template <class M>
void AppendJsonValue(std::string& out, const M& v);

template <Record R>
void AppendRecord(std::string& out, const R& record) {
  out += '{';
  bool first = true;
  ForEachField<R>([&](const auto& field) {
    if (!first) out += ',';
    first = false;
    AppendString(out, field.json_key);
    out += ':';
    AppendJsonValue(out, record.*(field.member));
  });
  out += '}';
}

template <class M>
void AppendJsonValue(std::string& out, const M& v) {
  if constexpr (UnsignedField<M>) {
    char buf[24];
    const auto res =
        std::to_chars(buf, buf + sizeof buf,
                      static_cast<std::uint64_t>(static_cast<typename UnsignedOf<M>::type>(v)));
    out.append(buf, res.ptr);
  } else if constexpr (std::is_same_v<M, std::string>) {
    AppendString(out, v);
  } else if constexpr (std::is_same_v<M, ByteList>) {
    if (v.present()) {
      AppendString(out, base64::Encode(v.bytes()));
    } else {
      out += "null";
    }
  } else if constexpr (IsList<M>::value) {
    if (!v) {
      out += "null";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonValue(out, (*v)[i]);
    }
    out += ']';
  } else if constexpr (Record<M>) {
    AppendRecord(out, v);
  } else {
    static_assert(!sizeof(M), "no JSON form for this field type");
  }
}

template <class M>
void DecodeJsonValue(Cursor& c, M& v, const Place& at, Errors& errors);
template <class M>
void CheckJsonValue(Cursor& c, const Place& at, Errors& errors);

// Whether a field is stored: every field when keep is empty, else the fields
// it names.
inline bool Keeps(std::span<const std::string_view> keep, std::string_view field) {
  if (keep.empty()) return true;
  for (const std::string_view k : keep) {
    if (k == field) return true;
  }
  return false;
}

// Walks the object at c and hands visit each member whose key names a field
// of R (through VisitField); members that name no field are skipped.
template <Record R, class Visit>
void ForEachFieldMember(Cursor& c, Visit&& visit) {
  const auto& keys = JsonKeys<R>();
  c.Enter();
  std::string name;
  while (c.NextMember(name)) {
    const int i = MatchKey(keys, name);
    if (i < 0) {
      c.Skip();
      continue;
    }
    VisitField<R>(static_cast<std::size_t>(i), visit);
  }
}

// Fills record from the object at c. With keep, the fields it does not name
// are read and checked alone: they give the same errors and keep nothing.
template <Record R>
void DecodeRecord(Cursor& c, R& record, Errors& errors,
                  std::span<const std::string_view> keep = {}) {
  ForEachFieldMember<R>(c, [&](const auto& field) {
    using M = typename std::remove_cvref_t<decltype(field)>::MemberType;
    const Place at{R::kRecordName, field.name};
    if (Keeps(keep, field.name)) {
      DecodeJsonValue(c, record.*(field.member), at, errors);
    } else {
      CheckJsonValue<M>(c, at, errors);
    }
  });
}

// Reads the object at c as DecodeRecord reads one into an R, with the same
// checks in the same order (kinds, ranges, Base64), and keeps nothing of it.
template <Record R>
void CheckRecord(Cursor& c, Errors& errors) {
  ForEachFieldMember<R>(c, [&](const auto& field) {
    using M = typename std::remove_cvref_t<decltype(field)>::MemberType;
    CheckJsonValue<M>(c, Place{R::kRecordName, field.name}, errors);
  });
}

template <class M>
void CheckJsonValue(Cursor& c, const Place& at, Errors& errors) {
  const Kind kind = c.Peek();
  if (kind == Kind::kNull) return c.Skip();
  if constexpr (UnsignedField<M>) {
    if (kind != Kind::kNumber) {
      errors.Add(TypeError(kind, at, TypeName<M>()));
      return c.Skip();
    }
    const std::string_view literal = c.ReadNumber();
    std::uint64_t n = 0;
    if (!ParseUnsigned(literal, std::numeric_limits<typename UnsignedOf<M>::type>::max(), n)) {
      errors.Add(RangeError(literal, at, TypeName<M>()));
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (kind != Kind::kString) errors.Add(TypeError(kind, at, "string"));
    c.Skip();
  } else if constexpr (std::is_same_v<M, ByteList>) {
    if (kind != Kind::kString) {
      errors.Add(TypeError(kind, at, "[]uint8"));
      return c.Skip();
    }
    Err err;
    if (c.in_place()) {
      err = base64::DecodeInPlace(c.ReadStringInPlace()).err;
    } else {
      err = base64::Decode(c.ReadString()).err;
    }
    if (!err.ok()) errors.Add(Base64Error(err, at));
  } else if constexpr (IsList<M>::value) {
    if (kind != Kind::kArray) {
      errors.Add(TypeError(kind, at, "slice"));
      return c.Skip();
    }
    c.Enter();
    while (c.NextElement()) CheckJsonValue<typename IsList<M>::Element>(c, at, errors);
  } else if constexpr (Record<M>) {
    if (kind != Kind::kObject) {
      errors.Add(TypeError(kind, at, M::kRecordName));
      return c.Skip();
    }
    CheckRecord<M>(c, errors);
  } else {
    static_assert(!sizeof(M), "no JSON reading for this field type");
  }
}

template <class M>
void DecodeJsonValue(Cursor& c, M& v, const Place& at, Errors& errors) {
  const Kind kind = c.Peek();
  if constexpr (UnsignedField<M>) {
    if (kind == Kind::kNull) return c.Skip();
    if (kind != Kind::kNumber) {
      errors.Add(TypeError(kind, at, TypeName<M>()));
      return c.Skip();
    }
    const std::string_view literal = c.ReadNumber();
    using U = typename UnsignedOf<M>::type;
    std::uint64_t n = 0;
    if (!ParseUnsigned(literal, std::numeric_limits<U>::max(), n)) {
      errors.Add(RangeError(literal, at, TypeName<M>()));
      return;
    }
    v = static_cast<M>(static_cast<U>(n));
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (kind == Kind::kNull) return c.Skip();
    if (kind != Kind::kString) {
      errors.Add(TypeError(kind, at, "string"));
      return c.Skip();
    }
    v = c.ReadString();
  } else if constexpr (std::is_same_v<M, ByteList>) {
    if (kind == Kind::kNull) {
      c.Skip();
      v.SetAbsent();
      return;
    }
    if (kind != Kind::kString) {
      errors.Add(TypeError(kind, at, "[]uint8"));
      return c.Skip();
    }
    if (c.in_place()) {
      const std::span<std::uint8_t> text = c.ReadStringInPlace();
      auto [n, err] = base64::DecodeInPlace(text);
      if (!err.ok()) return errors.Add(Base64Error(err, at));
      v.Borrow(text.first(n));
    } else {
      const std::string text = c.ReadString();
      auto [bytes, err] = base64::Decode(text);
      if (!err.ok()) return errors.Add(Base64Error(err, at));
      v.Assign(std::move(bytes));
    }
  } else if constexpr (IsList<M>::value) {
    using E = typename IsList<M>::Element;
    if (kind == Kind::kNull) {
      c.Skip();
      v.reset();
      return;
    }
    if (kind != Kind::kArray) {
      errors.Add(TypeError(kind, at, "slice"));
      return c.Skip();
    }
    std::vector<E> elements;
    c.Enter();
    while (c.NextElement()) {
      E element{};
      DecodeJsonValue(c, element, at, errors);
      elements.push_back(std::move(element));
    }
    v = std::move(elements);
  } else if constexpr (Record<M>) {
    if (kind == Kind::kNull) return c.Skip();
    if (kind != Kind::kObject) {
      errors.Add(TypeError(kind, at, M::kRecordName));
      return c.Skip();
    }
    DecodeRecord(c, v, errors);
  } else {
    static_assert(!sizeof(M), "no JSON reading for this field type");
  }
}

template <Record R>
Err DecodeTop(Cursor& c, R& out, std::span<const std::string_view> keep) {
  Errors errors;
  const Kind kind = c.Peek();
  if (kind == Kind::kNull) return {};
  if (kind != Kind::kObject) return TypeError(kind, Place{R::kRecordName, ""}, R::kRecordName);
  DecodeRecord(c, out, errors, keep);
  return errors.first;
}

// The error of a decoding that ran out of memory.
Err OutOfMemory(std::string_view what);

}  // namespace detail

template <Record R>
std::string Marshal(const R& record) {
  std::string out;
  detail::AppendRecord(out, record);
  return out;
}

// Running out of memory while decoding fails with "json: out of memory
// decoding <record>", values applied before it staying in out.
template <Record R>
Err Unmarshal(std::string_view text, R& out) {
  try {
    if (Err err = Validate(text); !err.ok()) return err;
    detail::Cursor c(text);
    return detail::DecodeTop(c, out, {});
  } catch (const std::bad_alloc&) {
    return detail::OutOfMemory(R::kRecordName);
  }
}

// Reads buf as Unmarshal reads text, changing buf: strings of byte lists are
// unescaped and Base64-decoded where they stand, and byte list fields
// borrow their bytes from buf, which must outlive out. With keep, only the
// top-level fields it names (by field name) are stored; the others are read
// and checked as they would be stored (the same errors, in the same order),
// and nothing of them is kept.
template <Record R>
Err UnmarshalInPlace(std::span<char> buf, R& out, std::span<const std::string_view> keep = {}) {
  try {
    if (Err err = Validate(std::string_view(buf.data(), buf.size())); !err.ok()) return err;
    detail::Cursor c(buf);
    return detail::DecodeTop(c, out, keep);
  } catch (const std::bad_alloc&) {
    return detail::OutOfMemory(R::kRecordName);
  }
}

}  // namespace corvix::codec::json
