// The pipeline for one backup package: unpack it into "tmp", bring its
// controller configuration up to V1.4 and print the master/backup report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "infra/verror/err.hpp"

namespace corvix::back_up_file {

// Runs the whole job for the package at filePath: clears tmpPath, unpacks
// the package (a ZIP archive, else a legacy project document), upgrades the
// first controller directory below tmpPath/userdata, and prints the report.
// Returns the failure that ended the run (InvalidParam for a package that
// cannot be read, InternalErr otherwise); a run whose report could not be
// made still returns no error, and the log says why. When reported is not
// null it tells whether the report reached standard output.
Err GetDeviceDataV2(std::string_view filePath, bool* reported = nullptr);

// Upgrades the first entry of the userdata directory, in name order, whose
// own listing holds "usrconfig". Returns InternalErr when a listing fails,
// and the upgrade's own failure unchanged.
Err convertProjectFiles(std::string_view userdataPath);

// Prints the master and backup MAC addresses of the first listed path that
// ends in "backup.json". Logs every failure; returns whether it printed.
bool ShowParameter(const std::vector<std::string>& filesList);

}  // namespace corvix::back_up_file
