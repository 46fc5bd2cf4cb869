// The pipeline for one backup package: unpack it into "tmp", bring its
// controller configuration up to V1.4 and print the master/backup report.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infra/verror/err.hpp"
#include "run/context.hpp"

namespace corvix::back_up_file {

// How the report of a run came out.
enum class Report : unsigned char {
  kWritten,        // printed on standard output
  kNoBackupFile,   // no listed path ends in "backup.json"
  kUnreadable,     // that file could not be read or decoded as JSON
  kNotWritten,     // made, but writing it to standard output failed
  kPipelineError,  // the pipeline failed before a report could be made
};

// What ShowParameter did.
struct Shown {
  Report report = Report::kNoBackupFile;
  // The two texts of the report, when it was made (kWritten, kNotWritten).
  std::string master;
  std::string backup;
  // For people: what went wrong, with the file and the reason; empty for
  // kWritten.
  std::string cause;
};

// How a run ended.
struct Outcome {
  // The failure that ended the pipeline (report is then kPipelineError);
  // no error otherwise, whatever became of the report.
  Err err;
  Report report = Report::kPipelineError;
  std::string master;
  std::string backup;
  // For people: what went wrong, naming paths and the platform's reasons
  // where err's own text is fixed; empty for kWritten. It never reaches the
  // log, whose records stay as they are.
  std::string cause;
  // The failure the caller is told of where the one logged (err) names
  // another: a write under tmp that failed while the package was unpacked
  // (err is then why the package is no legacy document either), the entry
  // a failure of the archive happened in, a package without a userdata
  // folder. No error where err tells it all.
  Err told;
};

// Runs the whole job for the package at filePath (named as the process
// names it) in ctx's directory: clears tmpPath, unpacks
// the package (a ZIP archive, else a legacy project document), upgrades the
// first controller directory below tmpPath/userdata, and prints the report.
// The outcome's err is the failure that ended the run (InvalidParam for a
// package that cannot be read, InternalErr otherwise); a run whose report
// could not be made or written still has no error, and its report field says
// what became of it.
Outcome GetDeviceDataV2(RunContext& ctx, std::string_view filePath);

// The same for a package held in memory, read in place; name stands for it
// wherever the run above names filePath, so the records are those of a run
// on a file of that name with these bytes. The package is not looked for on
// disk, so the checks of a package file (no FIFO or device, not inside tmp)
// do not apply.
Outcome GetDeviceDataV2(RunContext& ctx, std::string_view name,
                        std::span<const std::uint8_t> package);

// Upgrades the first entry of the userdata directory, in name order, whose
// own listing holds "usrconfig". Returns InternalErr when a listing fails,
// and the upgrade's own failure unchanged.
Err convertProjectFiles(RunContext& ctx, std::string_view userdataPath);

// Prints the master and backup MAC addresses of the first listed path that
// ends in "backup.json". A missing, unreadable or undecodable file is logged
// at error level; a failed write of the report is not logged, only returned.
Shown ShowParameter(RunContext& ctx, const std::vector<std::string>& filesList);

}  // namespace corvix::back_up_file
