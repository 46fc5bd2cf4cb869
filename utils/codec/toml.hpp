// The TOML form of records: the writer that produces the configuration
// files' exact text, and the reader that maps a parsed document onto a
// record through its field table.
//
// Written form: the record is the top level, with no header. Each record is
// written in two passes over its fields: first one key line per plain field
// (integers, texts, lists of plain values, and present lists of records that
// hold no element, written as "[]"), then one "[[path]]" section per element
// of each non-empty list of records, its own fields following by the same
// two passes. An absent list writes nothing. Key lines and headers are
// indented two spaces per level below the top; a blank line precedes every
// section. Texts are double-quoted with the escapes \b \t \n \f \r \" \\ and
// \u00xx (lower-case hex) for the other control characters and U+007F;
// everything else is written unchanged.
//
// Reading: keys match fields by exact name, else the first field in table
// order whose name equals the key ignoring case; other keys are ignored with
// everything below them. Integer fields take TOML integers within their
// width, text fields strings, list fields arrays (present with exactly the
// array's length, even when empty); elements of a list of records must be
// tables. Keys apply in document order and the first failure ends decoding,
// leaving what was applied before it. Error texts:
//   toml: line N (last key "a.b"): 300 is out of range for uint8
//   toml: line N (last key "a.b"): incompatible types: TOML value has type
//       <kind>; destination has type integer|string|slice
//   toml: line N (last key "a"): type mismatch for device.X: expected table
//       but found <kind>
//   toml: line N: <syntax message>
// where the key path is the document's own spelling of the keys down to the
// failing value (list elements add no part), N the last line at which the
// document sets that path, and <kind> one of the names of KindName().
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "utils/base/err.hpp"
#include "utils/codec/fields.hpp"
#include "utils/codec/toml_document.hpp"

namespace corvix::codec::toml {

namespace internal {

// Appends key bare when it consists only of A-Z a-z 0-9 _ -, else as a
// quoted text ("" for an empty key).
void AppendKey(std::string& out, std::string_view key);
// Appends text in double quotes with the escapes of the written form.
void AppendText(std::string& out, std::string_view text);
// The field a key names: the index of the name equal to key, else of the
// first name equal to it ignoring case; -1 when none is.
int MatchField(std::string_view key, std::span<const std::string_view> names);

// Error values of the reader. root is the document and path the keys down to
// the failing value, for the line and the "last key" part.
Err OutOfRange(ValueRef root, std::span<const std::string_view> path, std::int64_t value,
               std::string_view type);
Err Incompatible(ValueRef root, std::span<const std::string_view> path, Kind found,
                 std::string_view destination);
Err NotTable(ValueRef root, std::span<const std::string_view> path, std::string_view record,
             Kind found);

template <Record R>
constexpr auto FieldNames() {
  std::array<std::string_view, FieldCount<R>()> names{};
  std::size_t i = 0;
  ForEachField<R>([&](const auto& field) { names[i++] = field.name; });
  return names;
}

template <class T>
struct IsRecordList : std::false_type {};
template <Record R>
struct IsRecordList<List<R>> : std::true_type {};

template <UnsignedField T>
constexpr std::string_view UnsignedName() {
  using U = typename UnsignedOf<T>::type;
  if constexpr (std::is_same_v<U, std::uint8_t>) {
    return "uint8";
  } else if constexpr (std::is_same_v<U, std::uint16_t>) {
    return "uint16";
  } else {
    return "uint64";
  }
}

class Writer {
 public:
  template <Record R>
  void WriteRecord(const R& record) {
    ForEachField<R>([&](const auto& field) { WritePlain(field.name, record.*(field.member)); });
    ForEachField<R>([&](const auto& field) { WriteSections(field.name, record.*(field.member)); });
  }

  std::string Take() { return std::move(out_); }

 private:
  void KeyLine(std::string_view name) {
    out_.append(2 * path_.size(), ' ');
    AppendKey(out_, name);
    out_ += " = ";
  }

  template <class T>
  void AppendPlain(const T& value) {
    if constexpr (UnsignedField<T>) {
      out_ += std::to_string(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
      AppendText(out_, value);
    } else {
      static_assert(!sizeof(T), "no TOML form for this field type");
    }
  }

  template <class Range>
  void AppendInline(const Range& values) {
    out_ += '[';
    bool first = true;
    for (const auto& v : values) {
      if (!first) out_ += ", ";
      first = false;
      AppendPlain(v);
    }
    out_ += ']';
  }

  template <class T>
  void WritePlain(std::string_view name, const T& value) {
    if constexpr (IsRecordList<T>::value) {
      if (value && value->empty()) {
        KeyLine(name);
        out_ += "[]\n";
      }
    } else if constexpr (IsList<T>::value) {
      if (value) {
        KeyLine(name);
        AppendInline(*value);
        out_ += '\n';
      }
    } else if constexpr (std::is_same_v<T, ByteList>) {
      if (value.present()) {
        KeyLine(name);
        AppendInline(value.bytes());
        out_ += '\n';
      }
    } else {
      KeyLine(name);
      AppendPlain(value);
      out_ += '\n';
    }
  }

  template <class T>
  void WriteSections(std::string_view name, const T& value) {
    if constexpr (IsRecordList<T>::value) {
      if (!value || value->empty()) return;
      path_.push_back(name);
      for (const auto& element : *value) {
        if (!out_.empty()) out_ += '\n';
        out_.append(2 * (path_.size() - 1), ' ');
        out_ += "[[";
        for (std::size_t i = 0; i < path_.size(); ++i) {
          if (i > 0) out_ += '.';
          AppendKey(out_, path_[i]);
        }
        out_ += "]]\n";
        WriteRecord(element);
      }
      path_.pop_back();
    }
  }

  std::string out_;
  // Names of the lists of records that enclose the record being written.
  std::vector<std::string_view> path_;
};

// Maps the parsed tree straight onto a record's field table.
class Decoder {
 public:
  explicit Decoder(ValueRef root) : root_(root) {}

  template <Record R>
  Err DecodeTable(ValueRef table, R& out) {
    static constexpr auto kNames = FieldNames<R>();
    for (const MemberRef& member : MembersOf(table)) {
      const int index = MatchField(member.key, kNames);
      if (index < 0) continue;
      path_.push_back(member.key);
      Err err;
      VisitField<R>(static_cast<std::size_t>(index), [&](const auto& field) {
        err = DecodeValue(member.value, out.*(field.member));
      });
      if (!err.ok()) return err;
      path_.pop_back();
    }
    return {};
  }

 private:
  template <class T>
  Err DecodeValue(ValueRef node, T& out) {
    const Kind kind = KindOf(node);
    if constexpr (UnsignedField<T>) {
      using U = typename UnsignedOf<T>::type;
      if (kind != Kind::kInteger) return Incompatible(root_, path_, kind, "integer");
      const std::int64_t integer = IntegerOf(node);
      if (integer < 0 || static_cast<std::uint64_t>(integer) > std::numeric_limits<U>::max()) {
        return OutOfRange(root_, path_, integer, UnsignedName<T>());
      }
      out = static_cast<T>(static_cast<U>(integer));
      return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (kind != Kind::kString) return Incompatible(root_, path_, kind, "string");
      out = TextOf(node);
      return {};
    } else if constexpr (IsList<T>::value) {
      if (kind != Kind::kArray) return Incompatible(root_, path_, kind, "slice");
      // Elements already there take what the document gives them, as any
      // other field does; new ones start from their defaults.
      const std::size_t n = ElementCount(node);
      if (!out) out.emplace();
      out->resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        Err err = DecodeElement(ElementAt(node, i), (*out)[i]);
        if (!err.ok()) return err;
      }
      return {};
    } else if constexpr (std::is_same_v<T, ByteList>) {
      if (kind != Kind::kArray) return Incompatible(root_, path_, kind, "slice");
      const std::size_t n = ElementCount(node);
      std::vector<std::uint8_t> bytes(n);
      for (std::size_t i = 0; i < n; ++i) {
        Err err = DecodeValue(ElementAt(node, i), bytes[i]);
        if (!err.ok()) return err;
      }
      out.Assign(std::move(bytes));
      return {};
    } else {
      static_assert(!sizeof(T), "no TOML form for this field type");
    }
  }

  template <class E>
  Err DecodeElement(ValueRef node, E& out) {
    if constexpr (Record<E>) {
      const Kind kind = KindOf(node);
      if (kind != Kind::kTable) return NotTable(root_, path_, E::kRecordName, kind);
      return DecodeTable(node, out);
    } else {
      return DecodeValue(node, out);
    }
  }

  ValueRef root_;
  // The document's keys down to the value being decoded.
  std::vector<std::string_view> path_;
};

}  // namespace internal

// The written form of a record. Cannot fail.
template <Record R>
std::string Marshal(const R& record) {
  internal::Writer writer;
  writer.WriteRecord(record);
  return writer.Take();
}

// Reads text into out by the reading rules, mapping the parsed document
// straight onto the record. On failure returns the error text; values
// applied before the failure stay in out. Running out of memory fails as
// "toml: out of memory".
template <Record R>
Err Unmarshal(std::string_view text, R& out) {
  return VisitDocument(
      text, [&out](ValueRef root) { return internal::Decoder(root).DecodeTable(root, out); });
}

// Reads the text held in bytes as Unmarshal does, emptying and freeing bytes
// once the values are mapped (the parsed tree keeps views into the text).
template <Record R>
Err UnmarshalReleasing(std::vector<std::uint8_t>& bytes, R& out) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return VisitDocument(
      text, [&out](ValueRef root) { return internal::Decoder(root).DecodeTable(root, out); },
      &bytes);
}

// Checks that text is a TOML document as the reader accepts it, without
// mapping it anywhere. Returns the syntax error, if any.
Err Parse(std::string_view text);

}  // namespace corvix::codec::toml
