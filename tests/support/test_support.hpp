// Helpers shared by the tests: scratch directories, files, running the built
// corvix, masking log records and listing trees.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/context.hpp"

namespace corvix::testing {

// A fresh, empty directory below the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with rel by the platform's join.
  std::string Sub(std::string_view rel) const;

 private:
  std::string path_;
};

// A run context over the process's view of the files (paths as the tests
// name them) whose records go to a file of its own.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whether the file could be opened.
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  RunContext& ctx() { return ctx_; }
  // The records written so far, masked as MaskRecord does.
  std::vector<std::string> Records() const;

 private:
  TempDir dir_;
  std::string path_;
  RunContext ctx_{platform::Root::Process()};
  bool ok_ = false;
};

// A test whose log records go to a file of its own, with a scratch directory.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.ok()); }
  std::vector<std::string> Records() const { return log_.Records(); }
  RunContext& ctx() { return log_.ctx(); }

  LogCapture log_;
  TempDir dir_;
};

// Writes content to path, making missing parent directories. Returns false on
// failure.
bool WriteFile(std::string_view path, std::string_view content);
// The whole file, or empty when it cannot be read.
std::string ReadText(std::string_view path);
bool Exists(std::string_view path);

// The built corvix executable, the repository's root, and the shared folder
// beside it (empty when that folder is absent).
std::string CorvixExe();
std::string SourceDir();
std::string SharedDir();
// Where the build put the test fixtures it generated.
std::string FixtureDir();

// The folder of one public corpus ("json", "toml", "zip") below the corpora
// folder: CORVIX_CORPORA_DIR when the build was given it, otherwise
// ../shared/corpora beside the repository.
std::string CorpusDir(std::string_view name);
// Whether the build was given CORVIX_CORPORA_DIR: a missing corpus then
// fails its test instead of skipping it.
bool CorporaRequired();
bool IsDirectory(std::string_view path);

// Sets dir (a std::string) to the folder of the named corpus. Where that
// folder is missing, the test fails when the build requires the corpora and
// is skipped otherwise; either way it names the folder it looked in.
#define CORVIX_FIND_CORPUS(dir, name)                                                             \
  do {                                                                                            \
    dir = ::corvix::testing::CorpusDir(name);                                                     \
    if (!::corvix::testing::IsDirectory(dir)) {                                                   \
      if (::corvix::testing::CorporaRequired()) {                                                 \
        FAIL() << "the " name " corpus is missing: no folder " << dir << " (CORVIX_CORPORA_DIR)"; \
      }                                                                                           \
      GTEST_SKIP() << "the " name " corpus was not run: no folder " << dir                        \
                   << " (set CORVIX_CORPORA_DIR to the corpora folder to require it)";            \
    }                                                                                             \
  } while (false)

struct RunResult {
  // -1: the process did not start; err then says why.
  int exit_code = -1;
  std::string out;
  std::string err;
  long peak_kib = 0;  // the child's peak resident memory, where the system tells
};
// Runs args[0] with the other arguments in the directory cwd, with standard
// input empty, and collects its exit status and both output streams. A
// process that cannot be started even after a few tries fails the test
// with the system's reason (and gives exit_code -1). With
// stdout_path, standard output goes to that existing file (a device such as
// /dev/full) instead, and out stays empty.
RunResult RunCommand(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& stdout_path = {});
int CurrentProcessId();

// Makes a symbolic link at link that names target (a directory when
// target_is_dir). Returns false where the system refuses.
bool MakeSymlink(const std::string& target, const std::string& link, bool target_is_dir);
// A POSIX shell of the host the tests run on: this system's own, or under
// Wine the one of the system beneath it, which Wine starts as it starts its
// own programs. Links made there are links to that system, and Wine follows
// them for every call of its own (it makes none with CreateSymbolicLinkW).
// HostPath is path as that shell names it (Wine: C:\x as the folder the
// drive maps to), empty where there is no such shell; RunHostShell runs
// command with "sh -c" and says whether it exited with 0.
std::string HostPath(const std::string& path);
bool RunHostShell(const std::string& command);
// The reasons the system gives for a path refused because of a link on it:
// on POSIX "Too many levels of symbolic links", and "Not a directory" where
// the link stands for a directory on the way (it is opened itself, and is
// none).
std::vector<std::string> LinkRefusalReasons();
// Takes away every write permission of path (the read-only attribute on
// Windows).
bool MakeReadOnly(const std::string& path);

// Sets how many files the process may hold open (the soft limit) and
// returns the limit before, or -1 where the system has no such limit to set
// (Windows). Pass the returned value back to restore it.
long SetOpenFileLimit(long limit);

// A log record with its date, time and source location masked:
// "INFO <message>" or "ERROR <message>", or "BAD FORMAT: <line>" when the
// line is not a well-formed record.
std::string MaskRecord(std::string_view line);
// Every record of a log text, masked, one per element.
std::vector<std::string> MaskedRecords(std::string_view log_text);

// One line per entry below root, in name order: "d name/" for a directory,
// "f name <size>" for a file, names relative to root with "/" separators.
std::vector<std::string> ListTree(std::string_view root);

// Every entry below root with its kind, permission bits and, for a file, its
// bytes, sorted: "d rel 0755", "f rel 0644 <bytes>", "? rel" for anything
// else (never read, so a FIFO does not wait for a writer); "! rel missing"
// or "! rel unreadable" for a directory that cannot be listed.
std::vector<std::string> SnapshotTree(const std::string& root);

}  // namespace corvix::testing
