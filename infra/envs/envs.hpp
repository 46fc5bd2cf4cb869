// The process-wide run-time settings. Nothing fills them: the tool has no
// options, and an empty UserdataPath makes the working directory "tmp".
#pragma once

#include <string>

namespace corvix::envs {

struct Args {
  std::string UserdataPath;
};

extern Args GArgs;

}  // namespace corvix::envs
