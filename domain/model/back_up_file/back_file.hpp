// The pipeline for one backup package: unpack it into "tmp", bring its
// controller configuration up to V1.4 and print the master/backup report.
#pragma once

#include <string_view>

#include "infra/verror/err.hpp"

namespace corvix::back_up_file {

// Runs the whole job for the package at filePath. Returns the failure that
// ended the run; a run whose report could not be made still returns no error
// (the log says why). When reported is not null it tells whether the report
// reached standard output.
Err GetDeviceDataV2(std::string_view filePath, bool* reported = nullptr);

}  // namespace corvix::back_up_file
