// What the copy of a file gives the move of a tree: a copy without records,
// and the record of a file copied, which a move writes for each file it
// moves so that both leave the same lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/log/logger.hpp"
#include "utils/base/err.hpp"
#include "utils/platform/root.hpp"

namespace corvix::utils {

// How a single file copy ended; the records it leaves are written from this
// afterwards, so copies can run on other threads while the records keep the
// walk's order.
struct CopyOutcome {
  enum class Stage : std::uint8_t {
    kDone,
    kStat,
    kNotRegular,
    kOpenSource,
    kMakeDir,
    kCreate,
    kCopy
  };
  Stage stage = Stage::kDone;
  Err err;
  std::uint64_t written = 0;
};

// Copies the regular file src to dst without writing records. dir_exists
// tells that dst's directory is known to exist.
CopyOutcome CopyData(const platform::Root& root, std::string_view src, std::string_view dst,
                     bool dir_exists);

log::Format CopySuccess();

}  // namespace corvix::utils
