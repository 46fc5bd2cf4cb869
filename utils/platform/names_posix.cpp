// POSIX file systems keep every byte of a name and tell every spelling apart.
#include "utils/platform/names.hpp"

namespace corvix::platform {

std::string NameKey(std::string_view name) { return std::string(name); }

std::string LongNameOfAlias(std::string_view /*path*/) { return {}; }

}  // namespace corvix::platform
