// Rendering the report: a map of texts as indented JSON, and the text of a
// decoded JSON member.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "utils/codec/json_value.hpp"

namespace corvix::utils {

// The map as indented JSON (keys in ascending byte order, four spaces per
// level, no line break at the end).
std::string PrintJson(const std::map<std::string, std::string>& in);

// The default text form of in[key], or the empty text when key is absent.
std::string GetStrByMap(const codec::json::Object& in, std::string_view key);

}  // namespace corvix::utils
