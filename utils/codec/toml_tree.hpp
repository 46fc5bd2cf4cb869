// The compact tree a TOML document is read into: one flat vector of small
// value records, with the keys and the strings that need no decoding left as
// views into the document's own text, and everything decoded (escaped
// strings and keys, dates and times in their normal form) in one arena.
//
// The records live in fixed-size blocks, so a growing tree never copies
// them. Once read, the indices of the children of every table and array lie
// side by side in document order in one vector, so a table's members and an
// array's elements are a range of it: nothing is allocated per value, and
// dropping a tree frees its blocks and a few buffers, whatever its shape.
//
// Seen from outside through ValueRef (toml_document.hpp); only the reader
// (toml_reader.cpp) and the document functions include this file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/base/err.hpp"
#include "utils/codec/toml_document.hpp"

namespace corvix::codec::toml::internal {

// Where a record's key or text lies: in the document (a view of its bytes)
// or, with the matching flag set, in the tree's arena.
struct Span {
  std::uint32_t at;
  std::uint32_t size;
};

// One value: 24 bytes.
struct Entry {
  // What a record's flags say about how it came to be.
  enum Flag : std::uint8_t {
    kInline = 1 << 0,      // table or array written inline: closed to any change
    kDefined = 1 << 1,     // table opened by a header, or an element of an array of tables
    kImplicit = 1 << 2,    // table made by a header's leading names, not yet opened itself
    kDotted = 1 << 3,      // table made by a dotted key
    kTableArray = 1 << 4,  // array made by [[...]] headers
    kKeyInArena = 1 << 5,
    kTextInArena = 1 << 6,
  };

  Kind kind = Kind::kTable;
  std::uint8_t flags = 0;
  // While reading: the number of members of a table, stopping at its
  // maximum; a table with kIndexAt members or more is in the hash index.
  std::uint16_t small_count = 0;
  std::uint32_t line = 0;
  Span key{0, 0};  // the key, for a member of a table
  union {
    std::int64_t integer;  // kInteger; kBoolean as 0 or 1
    double number;         // kFloat
    Span text;             // kString and the four date and time kinds
    // kTable, kArray. While reading: the first and last child, linked
    // through the reader's list of next records (0: none; the root, record
    // 0, is nobody's child). Once read: where the children's indices start
    // in Tree::children, and how many there are.
    Span children;
  };

  Entry() : integer(0) {}
};

// A vector of records in blocks of fixed size: growing never moves them.
template <class T>
class Blocks {
 public:
  T& operator[](std::uint32_t i) { return blocks_[i >> kShift][i & kMask]; }
  const T& operator[](std::uint32_t i) const { return blocks_[i >> kShift][i & kMask]; }
  std::uint32_t size() const { return size_; }

  // Appends a default record and returns its index.
  std::uint32_t Add() {
    if ((size_ & kMask) == 0) blocks_.push_back(std::make_unique<T[]>(kMask + 1));
    return size_++;
  }

  void Clear() {
    std::vector<std::unique_ptr<T[]>>().swap(blocks_);
    size_ = 0;
  }

 private:
  static constexpr unsigned kShift = 10;
  static constexpr std::uint32_t kMask = (1u << kShift) - 1;
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::uint32_t size_ = 0;
};

struct Tree {
  std::string_view text;  // the document, without its byte-order mark
  std::string arena;
  Blocks<Entry> entries;  // the root table is entries[0]
  // The children of each table and array, as indices into entries.
  std::vector<std::uint32_t> children;

  std::string_view Key(const Entry& e) const {
    return View(e.key, (e.flags & Entry::kKeyInArena) != 0);
  }
  std::string_view Text(const Entry& e) const {
    return View(e.text, (e.flags & Entry::kTextInArena) != 0);
  }
  // The index of the i-th child of the container e.
  std::uint32_t Child(const Entry& e, std::uint32_t i) const { return children[e.children.at + i]; }

 private:
  std::string_view View(Span s, bool in_arena) const {
    return in_arena ? std::string_view(arena).substr(s.at, s.size) : text.substr(s.at, s.size);
  }
};

// Reads text (its byte-order mark already skipped) into tree, which keeps
// views into text. On a breach of TOML 1.0.0, or nesting deeper than
// kMaxNesting, returns "toml: line N: <message>"; running out of memory
// throws std::bad_alloc, which the caller turns into an error value.
Err ReadTree(std::string_view text, Tree& tree);

}  // namespace corvix::codec::toml::internal
