// corvix for programs: runs the whole job for one device backup package and
// says how it ended, so a program need not parse standard output or the log.
//
//   corvix::RunOutcome o = corvix::Run("site-backup.zip", {.workdir = "/srv/corvix"});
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
#pragma once

#include <string>
#include <string_view>

namespace corvix {

// How a run ended.
enum class RunStatus : unsigned char {
  kReported,              // the report was printed on standard output
  kReportNotWritten,      // the report was made; writing it to standard output failed
  kNoBackupFile,          // the package holds no file whose name ends in "backup.json"
  kBackupFileUnreadable,  // that file could not be read or is no JSON object
  kFailed,                // the package could not be unpacked or upgraded
  kNotStarted,            // the working or temporary directory could not be used;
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
  // The failure that ended the pipeline (kFailed): its code (1 for a package
  // that cannot be read, 3 for the other failures) and its text, as the last
  // log record gives them. 0 and empty otherwise.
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

struct RunOptions {
  // The directory to run in, holding tmp and backupfile.log; empty for the
  // current directory. A relative package path is taken from the current
  // directory of the caller, not from this one.
  std::string workdir;
  // Run in a private temporary directory instead, without a log, and remove
  // it afterwards: workdir's tmp and backupfile.log are left untouched. The
  // report is printed as in a normal run.
  bool check = false;
  // Copy every version's controller tree instead of moving it where the
  // move ends the same. Only for comparing the two; the result does not
  // change.
  bool force_copy = false;
};

// Runs the whole job for the package at the path `package`.
RunOutcome Run(std::string_view package, const RunOptions& options = {});

}  // namespace corvix
