#include "infra/envs/envs.hpp"

namespace corvix::envs {

Args GArgs;

}  // namespace corvix::envs
