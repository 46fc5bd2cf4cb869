// The default text form of values, and formatted texts built from it.
//
// These texts reach the log, error values and the report, so their exact
// shape is part of the tool's contract:
//   text                 unchanged
//   error value          its text ("<nil>" for success)
//   integer              decimal; enums over integers too
//   64-bit float         shortest digits that read back the same; plain when
//                        the decimal exponent is -4..5, else 1e+06 style
//   truth value          true / false
//   absent value         <nil>
//   list                 [a b c]; an absent list prints as []
//   record               {v1 v2}; under %+v {Name1:v1 Name2:v2}
//   map, JSON object     map[k1:v1 k2:v2], keys in ascending byte order
//
// A type outside the codecs gives itself a form of its own with an overload
//   void AppendTextForm(std::string& out, const T& v);
// declared beside the type, which argument-dependent lookup finds: Err (in
// utils/base/err.hpp) and ErrCodeType (by name, in infra/verror/errorcode.hpp)
// do so.
//
// Sprintf understands %v, %+v, %s, %d, %q and %%. Sprint joins its values,
// putting one space between two neighbours when neither is a text.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "utils/base/err.hpp"
#include "utils/codec/fields.hpp"
#include "utils/codec/json_value.hpp"

namespace corvix::codec {

// Appends the shortest text that reads back as v, in the float form above.
void AppendFloat(std::string& out, double v);
// Appends s in double quotes with backslash escapes, as %q prints it.
void AppendQuoted(std::string& out, std::string_view s);

// How many bytes of one piece of input (a value, a name, a key) an error
// text shows. A file can hold a value of many megabytes; a message that
// quoted it whole would copy it into every record and line that passes the
// failure on.
inline constexpr std::size_t kShownInputBytes = 256;
// The leading part of piece that an error text shows: all of it up to
// kShownInputBytes, else the longest prefix of at most that many bytes that
// ends between two UTF-8 sequences (a byte that starts none counts as one).
std::string_view ShownPart(std::string_view piece);
// piece as an error text quotes it: as %q prints it while it is at most
// kShownInputBytes long; longer, its ShownPart as %q prints it, then "…" and
// " (N bytes)" with its whole length: "12345…" (64000000 bytes).
std::string QuoteInput(std::string_view piece);
// The same for a piece an error text shows without quotes: piece itself, or
// its ShownPart, "…" and " (N bytes)".
std::string ShowInput(std::string_view piece);
void AppendValue(std::string& out, const json::Value& v);

template <class T>
concept TextLike =
    std::convertible_to<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>;

// Appends the default text form of v; plus selects the %+v form of records.
template <class T>
void AppendValue(std::string& out, const T& v, bool plus = false) {
  if constexpr (TextLike<T>) {
    out += std::string_view(v);
  } else if constexpr (requires { AppendTextForm(out, v); }) {
    AppendTextForm(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    out += "<nil>";
  } else if constexpr (std::is_enum_v<T>) {
    AppendValue(out, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char8_t>) {
    static_assert(!sizeof(T), "a lone character has no text form here");
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendFloat(out, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, json::Value>) {
    AppendValue(out, v);
  } else if constexpr (std::is_same_v<T, ByteList>) {
    AppendValue(out, v.bytes(), plus);
  } else if constexpr (IsList<T>::value) {
    if (v) {
      AppendValue(out, *v, plus);
    } else {
      out += "[]";
    }
  } else if constexpr (requires {
                         std::span(v);
                         typename T::value_type;
                       }) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ' ';
      first = false;
      AppendValue(out, e, plus);
    }
    out += ']';
  } else if constexpr (requires {
                         typename T::key_type;
                         typename T::mapped_type;
                       }) {
    out += "map[";
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out += ' ';
      first = false;
      AppendValue(out, key, plus);
      out += ':';
      AppendValue(out, value, plus);
    }
    out += ']';
  } else if constexpr (Record<T>) {
    out += '{';
    bool first = true;
    ForEachField<T>([&](const auto& field) {
      if (!first) out += ' ';
      first = false;
      if (plus) {
        out += field.name;
        out += ':';
      }
      AppendValue(out, v.*(field.member), plus);
    });
    out += '}';
  } else {
    static_assert(!sizeof(T), "no default text form for this type");
  }
}

// A type-erased argument of Sprintf and Sprint.
struct FormatArg {
  const void* value;
  void (*append)(std::string& out, const void* value, bool plus);
  bool is_text;
};

template <class T>
FormatArg MakeFormatArg(const T& v) {
  return FormatArg{
      &v,
      [](std::string& out, const void* p, bool plus) {
        AppendValue(out, *static_cast<const T*>(p), plus);
      },
      TextLike<T>,
  };
}

std::string FormatErased(std::string_view format, std::span<const FormatArg> args);
std::string JoinErased(std::span<const FormatArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const std::array<FormatArg, sizeof...(A)> erased{MakeFormatArg(args)...};
  return FormatErased(format, erased);
}

template <class... A>
std::string Sprint(const A&... args) {
  const std::array<FormatArg, sizeof...(A)> erased{MakeFormatArg(args)...};
  return JoinErased(erased);
}

}  // namespace corvix::codec
