// A decoded JSON value of any kind, for documents read without a record
// (the master/backup report reads "backup.json" this way).
#pragma once

#include <map>
#include <string>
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

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
};

}  // namespace corvix::codec::json
