// A decoded JSON value of any kind, for documents read without a record
// (the master/backup report reads "backup.json" this way).
#pragma once

#include <map>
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

inline Value::~Value() {
  if (!std::holds_alternative<Array>(v) && !std::holds_alternative<Object>(v)) return;
  std::vector<Value> pending;
  TakeChildren(*this, pending);
  while (!pending.empty()) {
    Value last = std::move(pending.back());
    pending.pop_back();
    TakeChildren(last, pending);
  }
}

}  // namespace corvix::codec::json
