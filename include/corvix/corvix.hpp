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
// it goes on without a log and says why in the outcome), deletes WORKDIR/tmp
// with everything in it, unpacks the package there, upgrades its controller
// configuration, makes the four-line report and appends its records to the
// log, which it closes before it returns. The options choose otherwise:
// the report also on standard output as the command prints it
// (report_to_stdout), the records to a callback or nowhere (records), news
// of how far the run got (on_progress) and a way to stop it (cancel,
// cancelled).
//
// The working directory is opened once and every file of the run is reached
// from it without following links; the current directory of the process is
// neither used (but for a relative package path) nor changed. A run keeps
// its log, its state and its report to itself: Run is thread-safe. Calls on
// different working directories may overlap and end as separate processes
// would; calls on one directory take turns. The files a run opens never take
// descriptors 0-2, and writing the report to a closed pipe fails the write
// (kReportNotWritten) without raising SIGPIPE; a write past the file-size
// limit (ulimit -f) fails without raising SIGXFSZ.
//
// Nothing here throws; every failure comes back in the outcome. The
// callbacks are called on the thread that called Run, never after Run has
// returned, and must not throw.
//
// The header needs C++17. Programs link corvix::corvix_static (libcorvix.a)
// or corvix::corvix_shared (libcorvix.so.0, corvix.dll); <corvix/corvix.h>
// offers the same call to C and to other languages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "corvix/export.h"
#include "corvix/version.hpp"

namespace corvix {

// How a run ended. The values are those of corvix_status in <corvix/corvix.h>.
enum class RunStatus : unsigned char {
  kReported = 0,              // the report was made (and printed, when asked)
  kReportNotWritten = 1,      // the report was made; writing it to standard output failed
  kNoBackupFile = 2,          // the package holds no file whose name ends in "backup.json"
  kBackupFileUnreadable = 3,  // that file could not be read or is no JSON object
  kFailed = 4,                // the package could not be unpacked or upgraded
  kNotStarted = 5,            // the working or temporary directory could not be used;
                              // nothing was removed and no log was written
  kCancelled = 6,             // the run was cancelled (RunOptions::cancel, cancelled)
                              // and ended with its error and closing records
};

struct RunOutcome {
  RunStatus status = RunStatus::kNotStarted;
  // Whether the report reached standard output (status kReported with
  // RunOptions::report_to_stdout).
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
  // platform's reasons; empty for kReported, unless a write to the log
  // failed: "records are missing from the log: " and the failure then end
  // the line (alone in it for kReported).
  std::string cause;
  // The log the run appended to ("./backupfile.log", or the same name in
  // options.workdir); empty when no log was kept: it could not be opened,
  // the records went elsewhere (RunOptions::records), or the run was a
  // check.
  std::string log_path;
  // Why the log could not be opened: the line "open log file failed, err:
  // ...", ended by a line feed, that the run also wrote to standard output
  // when it printed its report there. Empty when the log was opened or none
  // was asked for.
  std::string log_error;
};

// Where the records of a run go.
enum class RecordSink : unsigned char {
  kLogFile = 0,   // appended to backupfile.log in the working directory
  kNone = 1,      // nowhere; no log file is made, opened or changed
  kCallback = 2,  // to RunOptions::on_record, one line at a time; no log file
};

// How far a run got, for RunOptions::on_progress.
struct Progress {
  enum class Phase : unsigned char {
    kClearing = 0,   // removing the previous tmp directory
    kUnpacking = 1,  // unpacking the package into tmp
    kUpgrading = 2,  // upgrading the controller configuration
  };
  Phase phase = Phase::kClearing;
  // Entries of the package unpacked so far and in all (kUnpacking); 0 in
  // the other phases, which count nothing.
  std::uint64_t entries_done = 0;
  std::uint64_t entries_total = 0;
  // Bytes of the entries' contents written so far and in all, as the
  // package declares them (kUnpacking); 0 in the other phases.
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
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
  // report is made (and printed) as in a normal run. The command also removes that
  // directory when SIGINT, SIGTERM, SIGHUP or SIGQUIT (Windows: Ctrl-C,
  // Ctrl-Break, the console closed) ends it; a program that wants the same
  // handles these signals itself. Default: false.
  bool check = false;
  // Copy every version's controller tree instead of moving it where the
  // move ends the same. Only for comparing the two; the result does not
  // change.
  bool force_copy = false;
  // Unpack on the calling thread, one entry after another, instead of
  // writing the small files of a large package on several threads. Only for
  // comparing the two; the result does not change. Default: false.
  bool unpack_on_one_thread = false;
  // Also write the report to standard output, as the command does (and,
  // when the log cannot be opened, the line "open log file failed, err:
  // ..." before it). Default: false, the report is only in the outcome.
  bool report_to_stdout = false;
  // Where the records go. Default: kLogFile, backupfile.log in the working
  // directory (none in a check). With kNone or kCallback no log file is
  // made, opened or changed; corvix.lock still keeps other runs out of the
  // directory while this one works there.
  RecordSink records = RecordSink::kLogFile;
  // With records = kCallback: called with each record as the log would hold
  // it ("INFO 2024/05/01 12:00:00 back_file.cpp:312: message"), without its
  // line feed, in order, a check's records included. Default: empty (the
  // records are dropped).
  std::function<void(std::string_view line)> on_record{};
  // Called with how far the run got: at most about ten times a second while
  // a phase goes on, and once when a phase is over (then with done equal to
  // total); a phase that fails or is cancelled gets no such last call. The
  // phases come in order and their counts only grow. Default: empty, none.
  std::function<void(const Progress& progress)> on_progress{};
  // Cancels the run when it points to true, or when cancelled returns true.
  // Both are asked between the steps of the run, between the entries of the
  // package and after every MiB written of a long entry. A cancelled run stops
  // where it is, writes the error record "run cancelled" and its closing
  // record, and ends with kCancelled; what it unpacked so far stays in tmp,
  // as after a package that fails part way. Defaults: null and empty.
  const std::atomic<bool>* cancel = nullptr;
  std::function<bool()> cancelled{};
};

// Runs the whole job for the package at the path `package`.
CORVIX_EXPORT RunOutcome Run(std::string_view package, const RunOptions& options = {});

// Runs the whole job for a package held in memory (an upload, say): `bytes`
// holds the whole package, a ZIP archive or a legacy project document, and
// is read in place, neither copied nor changed, for the length of the call.
// `name` stands for the package in the records and texts, where Run gives
// its path: the records are those of Run on a file at the path `name` with
// the same contents. It is taken as it stands (no file of that name is
// looked at).
CORVIX_EXPORT RunOutcome RunBytes(std::string_view bytes, std::string_view name,
                                  const RunOptions& options = {});

}  // namespace corvix
