// The process-wide run-time settings. Nothing fills them: the command's
// options reach the run through corvix::RunOptions (include/corvix/corvix.hpp),
// and -C and --check move the run by changing the working directory. So
// UserdataPath stays empty, and the pipeline unpacks into "tmp" of the
// working directory.
#pragma once

#include <string>

namespace corvix::envs {

struct Args {
  std::string UserdataPath;
};

extern Args GArgs;

}  // namespace corvix::envs
