// corvix for programs: runs the whole job for one device backup package and
// says how it ended, so a program need not parse standard output or the log.
//
//   corvix::RunOptions options;
//   options.workdir = "/srv/corvix";
//   corvix::RunOutcome o = corvix::Run("site-backup.zip", options);
//   if (o.status == corvix::RunStatus::kReported) use(o.master, o.backup);
//
// A call does what the command `corvix PACKAGE` does when started in the
// working directory: it locks the directory for the run (through
// WORKDIR/corvix.lock, waiting while another run, in this process or
// another, holds it), opens WORKDIR/backupfile.log for appending (on failure
// it writes "open log file failed, err: ..." to standard output, as the
// command does, and goes on without a log), deletes WORKDIR/tmp with
// everything in it, unpacks the package there, upgrades its controller
// configuration, prints the four-line report on standard output and appends
// its records to the log, which it closes before it returns.
//
// The working directory is opened once and every file of the run is reached
// from it without following links; the current directory of the process is
// neither used (but for a relative package path) nor changed. A run keeps
// its log, its state and its report to itself: Run is thread-safe. Calls on
// different working directories may overlap and end as separate processes
// would; calls on one directory take turns. The files a run opens never take
// descriptors 0-2, and writing the report to a closed pipe fails the write
// (kReportNotWritten) without raising SIGPIPE.
//
// Nothing here throws; every failure comes back in the outcome.
//
// The header needs C++17. Programs link corvix::corvix_static (libcorvix.a)
// or corvix::corvix_shared (libcorvix.so.0, corvix.dll); <corvix/corvix.h>
// offers the same call to C and to other languages.
#pragma once

#include <string>
#include <string_view>

#include "corvix/export.h"
#include "corvix/version.hpp"

namespace corvix {

// How a run ended. The values are those of corvix_status in <corvix/corvix.h>.
enum class RunStatus : unsigned char {
  kReported = 0,              // the report was printed on standard output
  kReportNotWritten = 1,      // the report was made; writing it to standard output failed
  kNoBackupFile = 2,          // the package holds no file whose name ends in "backup.json"
  kBackupFileUnreadable = 3,  // that file could not be read or is no JSON object
  kFailed = 4,                // the package could not be unpacked or upgraded
  kNotStarted = 5,            // the working or temporary directory could not be used;
                              // nothing was removed and no log was written
};

struct RunOutcome {
  RunStatus status = RunStatus::kNotStarted;
  // Whether the report reached standard output (status kReported).
  bool printed = false;
  // The texts the report gives for the master and the backup device, as a
  // JSON reader of the report gets them back ("<" rather than "\u003c"). Set
  // when the report was made (kReported, kReportNotWritten).
  std::string master;
  std::string backup;
  // The report itself, byte for byte as the command prints it: four lines,
  // each ended by a line feed. Set when the report was made (kReported,
  // kReportNotWritten), so a program can pass it on whether or not standard
  // output took it.
  std::string report;
  // The failure that ended the pipeline (kFailed): its code (1 for a package
  // that cannot be read, 3 for the other failures) and its text. Mostly the
  // last log record gives the same; where the record keeps a fixed text,
  // these give the real cause instead: a write under tmp that failed while
  // the package was unpacked ("could not write tmp/...: No space left on
  // device", code 3), the entry a damaged archive failed in ("... in entry
  // \"userdata/...\""), a package without a userdata folder. 0 and empty
  // otherwise.
  int error_code = 0;
  std::string error_text;
  // One line for people saying what went wrong, naming paths and the
  // platform's reasons; empty for kReported.
  std::string cause;
  // The log the run appended to ("./backupfile.log", or the same name in
  // options.workdir); empty when no log was kept: it could not be opened,
  // or the run was a check.
  std::string log_path;
};

// How a run is made. Every path here and the package path given to Run are
// UTF-8 texts, on Windows too (where they are turned into the system's wide
// names); a relative path is taken from the caller's current directory.
struct RunOptions {
  // The directory to run in, holding tmp and backupfile.log. Default: empty,
  // the current directory. A relative package path is taken from the current
  // directory of the caller, not from this one.
  std::string workdir;
  // Run in a private temporary directory instead, without a log, and remove
  // it afterwards: workdir's tmp and backupfile.log are left untouched. The
  // report is printed as in a normal run. Default: false.
  bool check = false;
  // Copy every version's controller tree instead of moving it where the
  // move ends the same. Only for comparing the two; the result does not
  // change.
  bool force_copy = false;
};

// Runs the whole job for the package at the path `package`.
CORVIX_EXPORT RunOutcome Run(std::string_view package, const RunOptions& options = {});

}  // namespace corvix
