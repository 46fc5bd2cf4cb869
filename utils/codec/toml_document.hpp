// A parsed TOML document, seen two ways: as references into the compact tree
// the reader builds (toml_tree.hpp), which the record mapping of toml.hpp
// walks while the tree lives, and as a tree of Nodes made from it, which is
// simpler to hold and compare but costs far more memory per value.
//
// Tables give their keys in document order (the order in which each key is
// first spelled), so a record mapping applies them as the file lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/base/err.hpp"

namespace corvix::codec::toml {

// The kinds of TOML values.
enum class Kind : std::uint8_t {
  kString,
  kInteger,
  kFloat,
  kBoolean,
  kOffsetDateTime,
  kLocalDateTime,
  kLocalDate,
  kLocalTime,
  kArray,
  kTable,
};

// The name an error text gives a kind: "string", "integer", "float",
// "boolean", "offset date-time", "local date-time", "local date",
// "local time", "array", "table".
std::string_view KindName(Kind kind);

struct Member;

struct Node {
  Kind kind = Kind::kTable;
  // A table written inline ({...}) rather than opened by a header line or
  // made by a dotted key.
  bool is_inline = false;
  // The line the value starts on; for a table opened by a header line, the
  // line of that header. 1-based.
  std::uint32_t line = 0;

  std::int64_t integer = 0;  // kInteger
  double number = 0;         // kFloat
  bool boolean = false;      // kBoolean
  // kString: the text. Dates and times: their RFC 3339 form with "T" and "Z",
  // fractional seconds without trailing zeros.
  std::string text;
  std::vector<Node> elements;   // kArray
  std::vector<Member> members;  // kTable, in document order
};

struct Member {
  std::string key;
  Node value;
};

// Tables and arrays nested deeper than this are refused on the line where
// the reader first goes deeper (unless the document broke TOML before), so
// no document can exhaust the stack of the reader or of the code that walks
// the tree. The reader counts each inline array or table one level below
// what holds it, each name of a key one level below the table the key is
// in, and each name of a header two levels, as if each were an array of
// tables, whose elements lie one level further down; so a header's count
// is never below the depth of the table it opens.
inline constexpr std::size_t kMaxNesting = 512;

// Parses a whole document: a leading byte-order mark (UTF-8 or either UTF-16
// mark) is skipped, a NUL among the first six bytes after it is refused with
// the text that names the likely cause, and so is nesting beyond
// kMaxNesting; anything else that breaks TOML 1.0.0 fails as
// "toml: line N: <message>". The root is always a table.
Result<Node> ParseDocument(std::string_view text);

// Whether c may stand in a bare key: A-Z, a-z, 0-9, '_' and '-'.
constexpr bool IsBareKeyChar(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

namespace internal {
struct Tree;
}  // namespace internal

// One value of a parsed document; valid while the visit of VisitDocument
// that gave it runs.
struct ValueRef {
  const internal::Tree* tree = nullptr;
  std::uint32_t index = 0;
};

struct MemberRef {
  std::string_view key;
  ValueRef value;
};

namespace internal {
// The member at position of the tree's list of children.
MemberRef MemberAt(const Tree* tree, std::uint32_t position);
}  // namespace internal

// The members of a table, in document order: a range of MemberRefs.
class Members {
 public:
  class Iterator {
   public:
    Iterator(const internal::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
    MemberRef operator*() const { return internal::MemberAt(tree_, index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const internal::Tree* tree_;
    std::uint32_t index_;
  };

  Members(const internal::Tree* tree, std::uint32_t begin, std::uint32_t end)
      : tree_(tree), begin_(begin), end_(end) {}
  Iterator begin() const { return Iterator(tree_, begin_); }
  Iterator end() const { return Iterator(tree_, end_); }
  std::size_t size() const { return end_ - begin_; }

 private:
  const internal::Tree* tree_;
  std::uint32_t begin_;
  std::uint32_t end_;
};

// What a Node holds, read from a ValueRef: the kind, the line the value
// starts on (as Node::line), the integer of an integer, the text of a
// string, the elements of an array, and the members of a table in document
// order (none for anything but a table).
Kind KindOf(ValueRef v);
std::uint32_t LineOf(ValueRef v);
std::int64_t IntegerOf(ValueRef v);
std::string_view TextOf(ValueRef v);
std::size_t ElementCount(ValueRef v);
ValueRef ElementAt(ValueRef v, std::size_t i);
Members MembersOf(ValueRef table);

// Checks and parses text as ParseDocument does and, when it parses, calls
// visit with its root table while the tree lives. Returns the failure of the
// parsing, or what visit returns. Running out of memory, in the parsing or
// in visit, fails as "toml: out of memory".
// With release, the buffer that holds text is emptied and freed once visit
// has returned (the tree keeps views into the text while visit runs).
Err VisitDocument(std::string_view text, const std::function<Err(ValueRef)>& visit,
                  std::vector<std::uint8_t>* release = nullptr);

// The line at which the document last sets the dotted key path: the lines of
// every value found under it (list elements add no part to a path), and for
// an array of tables the lines of its headers. 0 when the path names nothing.
std::uint32_t LastLineOf(ValueRef root, std::span<const std::string_view> path);

namespace internal {

// text without its leading byte-order mark, if it has one.
std::string_view SkipByteOrderMark(std::string_view text);

// Whether a table was written inline ({...}).
bool IsInline(ValueRef table);

// The depth of a parsed tree: the root alone is 0, each table or array level
// below it adds one.
std::size_t TreeDepth(const Node& node);

// The slots of the readers' member index visited so far in this process, in
// lookups and insertions: about one per member of a large table when keys
// spread over the index, up to the number of members when they share a slot.
std::uint64_t IndexProbes();

}  // namespace internal
}  // namespace corvix::codec::toml
