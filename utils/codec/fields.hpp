// Field tables: how a record describes its fields once for every codec.
//
// A record is a plain struct with a static Fields() that returns a tuple of
// Field rows in declaration order, and a kRecordName qualified by its package
// ("device.NetPortBackupParam"). The JSON writer and reader, the TOML writer
// and reader and the text form all walk that tuple; the kind of a field
// follows from its member's type:
//
//   std::uint8_t, std::uint16_t, std::uint64_t   unsigned integers (also
//                                                enums over them)
//   std::string                                  text
//   ByteList                                     byte list
//   List<std::uint64_t>                          list of unsigned 64-bit integers
//   List<R>, R a record                          list of records
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvix::codec {

// One row of a field table.
template <class Record, class Member>
struct Field {
  using RecordType = Record;
  using MemberType = Member;

  std::string_view name;      // field name: TOML key and %+v label
  std::string_view json_key;  // JSON member name
  Member Record::*member;
};
template <class R, class M>
Field(std::string_view, std::string_view, M R::*) -> Field<R, M>;

// A list field: absent (nullopt) or present, and a present list may be empty.
template <class T>
using List = std::optional<std::vector<T>>;

// A byte list: absent, or present with its bytes. The bytes are owned, or,
// after a decode in place, borrowed from a buffer that outlives the record.
class ByteList {
 public:
  bool present() const noexcept { return present_; }
  std::span<const std::uint8_t> bytes() const noexcept { return borrowed_ ? view_ : owned_; }

  void SetAbsent() {
    present_ = false;
    borrowed_ = false;
    owned_.clear();
    view_ = {};
  }
  void Assign(std::vector<std::uint8_t> bytes) {
    present_ = true;
    borrowed_ = false;
    owned_ = std::move(bytes);
    view_ = {};
  }
  void Borrow(std::span<const std::uint8_t> bytes) {
    present_ = true;
    borrowed_ = true;
    owned_.clear();
    view_ = bytes;
  }

 private:
  bool present_ = false;
  bool borrowed_ = false;
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> view_;
};

template <class T>
concept Record = requires {
  { T::kRecordName } -> std::convertible_to<std::string_view>;
  T::Fields();
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {
  using Element = T;
};

// An unsigned integer field: uint8/16/64, or an enum over one of them.
template <class T>
struct UnsignedOf {
  using type = T;
};
template <class T>
requires std::is_enum_v<T>
struct UnsignedOf<T> {
  using type = std::underlying_type_t<T>;
};
template <class T>
concept UnsignedField = std::is_same_v<typename UnsignedOf<T>::type, std::uint8_t> ||
    std::is_same_v<typename UnsignedOf<T>::type, std::uint16_t> ||
    std::is_same_v<typename UnsignedOf<T>::type, std::uint64_t>;

// Calls fn(field) for every row of R's table, in declaration order.
template <Record R, class Fn>
constexpr void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, R::Fields());
}

// Calls fn(field) for row i of R's table.
template <Record R, class Fn>
constexpr void VisitField(std::size_t i, Fn&& fn) {
  std::size_t k = 0;
  ForEachField<R>([&](const auto& field) {
    if (k++ == i) fn(field);
  });
}

template <Record R>
constexpr std::size_t FieldCount() {
  return std::tuple_size_v<decltype(R::Fields())>;
}

}  // namespace corvix::codec
