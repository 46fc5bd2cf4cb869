#include "run/report.hpp"

#include "utils/codec/json.hpp"
#include "utils/codec/text_form.hpp"

namespace corvix::utils {

std::string PrintJson(const std::map<std::string, std::string>& in) {
  return codec::json::Indent(codec::json::Marshal(in), "", "    ");
}

std::string GetStrByMap(const codec::json::Object& in, std::string_view key) {
  const auto it = in.find(std::string(key));
  if (it == in.end()) return {};
  std::string out;
  codec::AppendValue(out, it->second);
  return out;
}

}  // namespace corvix::utils
