// A decoded JSON value of any kind, for documents read without a record
// (the master/backup report reads "backup.json" this way).
#pragma once

#include <map>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvix::codec::json {

struct Value;

using Array = std::vector<Value>;
// Members sorted by name in ascending byte order (std::string compares its
// bytes as unsigned values).
using Object = std::map<std::string, Value>;

// null, truth value, number (64-bit floating point), text, list or object.
struct Value {
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v(b) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Object o) : v(std::move(o)) {}
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Takes nested values apart one by one, so a deeply nested document costs
  // no stack to destroy.
  ~Value();

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
};

// Moves the children of v into out, leaving v's containers empty.
inline void TakeChildren(Value& v, std::vector<Value>& out) {
  if (auto* a = std::get_if<Array>(&v.v)) {
    for (auto& e : *a) out.push_back(std::move(e));
    a->clear();
  } else if (auto* o = std::get_if<Object>(&v.v)) {
    for (auto& [key, e] : *o) out.push_back(std::move(e));
    o->clear();
  }
}

// Frees what a tree holds without allocating anything, for when memory has
// run out. Recursive: no deeper than the tree, which the reader bounds.
inline void FreeWithoutAllocating(Value& v) {
  if (auto* a = std::get_if<Array>(&v.v)) {
    for (Value& e : *a) FreeWithoutAllocating(e);
    Array().swap(*a);
  } else if (auto* o = std::get_if<Object>(&v.v)) {
    for (auto& [key, e] : *o) FreeWithoutAllocating(e);
    o->clear();
  }
}

inline Value::~Value() {
  if (!std::holds_alternative<Array>(v) && !std::holds_alternative<Object>(v)) return;
  // The list of pending values is as long as the widest container. Where
  // there is no memory left for it, the tree is taken apart recursively;
  // the values already moved to the list free themselves the same way.
  try {
    std::vector<Value> pending;
    TakeChildren(*this, pending);
    while (!pending.empty()) {
      Value last = std::move(pending.back());
      pending.pop_back();
      TakeChildren(last, pending);
    }
  } catch (const std::bad_alloc&) {
    FreeWithoutAllocating(*this);
  }
}

}  // namespace corvix::codec::json
