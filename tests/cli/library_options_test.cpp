// What a host of the library decides (corvix/corvix.hpp): whether the report
// goes to standard output, where the records go, the news of how far a run
// got, cancelling a run, and packages held in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corvix/corvix.h"
#include "corvix/corvix.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using e2e::NativePath;
using e2e::Package;
using testing::ListTree;
using testing::MaskedRecords;
using testing::ReadText;
using testing::TempDir;

struct Captured {
  RunOutcome outcome;
  std::string out;  // what the run wrote to standard output
};

Captured RunCaptured(std::string_view package, const RunOptions& options) {
  ::testing::internal::CaptureStdout();
  Captured c;
  c.outcome = corvix::Run(package, options);
  c.out = ::testing::internal::GetCapturedStdout();
  return c;
}

// The tree below dir as testing::ListTree gives it; empty when dir is
// missing.
std::vector<std::string> Tree(const std::string& dir) {
  return testing::Exists(dir) ? ListTree(dir) : std::vector<std::string>{};
}

std::vector<std::string> Masked(const std::vector<std::string>& lines) {
  std::vector<std::string> masked;
  for (const std::string& line : lines) masked.push_back(testing::MaskRecord(line));
  return masked;
}

TEST(LibraryOptionsTest, TheReportGoesToStandardOutputOnlyWhenAsked) {
  for (const bool to_stdout : {false, true}) {
    SCOPED_TRACE(to_stdout ? "to stdout" : "kept");
    TempDir work;
    const Captured c =
        RunCaptured(Package("v14.zip"), {.workdir = work.path(), .report_to_stdout = to_stdout});
    EXPECT_EQ(c.outcome.status, RunStatus::kReported);
    EXPECT_EQ(c.outcome.printed, to_stdout);
    EXPECT_EQ(c.outcome.report, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
    EXPECT_EQ(c.out, to_stdout ? c.outcome.report : "");
    EXPECT_EQ(c.outcome.master, "M<&>");
  }
}

TEST(LibraryOptionsTest, ALogThatCannotBeOpenedIsToldInTheOutcome) {
  for (const bool to_stdout : {false, true}) {
    SCOPED_TRACE(to_stdout ? "to stdout" : "kept");
    TempDir work;
    // A directory where the log would be.
    ASSERT_TRUE(platform::MkdirAll(work.Sub("backupfile.log"), 0755).ok());
    const Captured c =
        RunCaptured(Package("v14.zip"), {.workdir = work.path(), .report_to_stdout = to_stdout});
    EXPECT_EQ(c.outcome.status, RunStatus::kReported);
    EXPECT_EQ(c.outcome.log_error.rfind("open log file failed, err: ", 0), 0u)
        << c.outcome.log_error;
    EXPECT_EQ(c.outcome.log_error.back(), '\n');
    EXPECT_EQ(c.outcome.log_path, "");
    EXPECT_EQ(c.out, to_stdout ? c.outcome.log_error + c.outcome.report : "");
  }
}

TEST(LibraryOptionsTest, RecordsToACallbackAreTheLinesOfTheLog) {
  for (const char* name : {"v14.zip", "legacy.doc", "no-backup.zip", "not-base64.doc"}) {
    SCOPED_TRACE(name);
    const std::string pkg = Package(name);
    TempDir with_log;
    const Captured file_run = RunCaptured(pkg, {.workdir = with_log.path()});
    const std::string log = ReadText(with_log.Sub("backupfile.log"));
    ASSERT_FALSE(log.empty());

    TempDir with_callback;
    std::vector<std::string> lines;
    RunOptions options{.workdir = with_callback.path(), .records = RecordSink::kCallback};
    options.on_record = [&lines](std::string_view line) { lines.emplace_back(line); };
    const Captured callback_run = RunCaptured(pkg, options);
    EXPECT_EQ(callback_run.outcome.status, file_run.outcome.status);
    EXPECT_EQ(callback_run.outcome.error_text, file_run.outcome.error_text);
    for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(Masked(lines), MaskedRecords(log));
    // Everything but the log is as after the file run.
    EXPECT_FALSE(testing::Exists(with_callback.Sub("backupfile.log")));
    EXPECT_EQ(callback_run.outcome.log_path, "");
    EXPECT_EQ(Tree(with_callback.Sub("tmp")), Tree(with_log.Sub("tmp")));
  }
}

TEST(LibraryOptionsTest, WithoutALogFileTheOneThereIsLeftAlone) {
  for (const RecordSink records : {RecordSink::kNone, RecordSink::kCallback}) {
    SCOPED_TRACE(static_cast<int>(records));
    for (const bool log_there : {false, true}) {
      TempDir work;
      const std::string before = "INFO 2020/01/01 00:00:00 x.cpp:1: an earlier run\n";
      if (log_there) {
        ASSERT_TRUE(testing::WriteFile(work.Sub("backupfile.log"), before));
      }
      // kCallback without a function drops the records.
      const Captured c =
          RunCaptured(Package("v14.zip"), {.workdir = work.path(), .records = records});
      EXPECT_EQ(c.outcome.status, RunStatus::kReported);
      EXPECT_EQ(c.outcome.log_path, "");
      EXPECT_EQ(c.outcome.log_error, "");
      EXPECT_EQ(testing::Exists(work.Sub("backupfile.log")), log_there);
      if (log_there) {
        EXPECT_EQ(ReadText(work.Sub("backupfile.log")), before);
      }
      // The lock still kept the directory for the run.
      EXPECT_TRUE(testing::Exists(work.Sub("corvix.lock")));
      EXPECT_TRUE(testing::Exists(
          work.Sub(NativePath("tmp/userdata/controller3.0/usrconfig/backup.json"))));
    }
  }
}

TEST(LibraryOptionsTest, ProgressGrowsToTheTotalsAtABoundedRate) {
  // big.zip: 1,502 entries, 1,500 of them 2 KiB files.
  TempDir work;
  std::vector<Progress> seen;
  RunOptions options{.workdir = work.path()};
  options.on_progress = [&seen](const Progress& p) { seen.push_back(p); };
  const auto start = std::chrono::steady_clock::now();
  const RunOutcome o = corvix::Run(Package("big.zip"), options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(o.status, RunStatus::kReported) << o.cause;

  ASSERT_GE(seen.size(), 3u);
  // One call at the end of each phase, at most ten a second besides.
  EXPECT_LE(static_cast<double>(seen.size()), 3 + 10 * seconds + 1) << seconds << " s";
  EXPECT_EQ(seen.front().phase, Progress::Phase::kClearing);
  EXPECT_EQ(seen.back().phase, Progress::Phase::kUpgrading);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const Progress& a = seen[i - 1];
    const Progress& b = seen[i];
    ASSERT_LE(static_cast<int>(a.phase), static_cast<int>(b.phase)) << i;
    if (a.phase != b.phase) continue;
    EXPECT_LE(a.entries_done, b.entries_done) << i;
    EXPECT_LE(a.bytes_done, b.bytes_done) << i;
    EXPECT_EQ(a.entries_total, b.entries_total) << i;
    EXPECT_EQ(a.bytes_total, b.bytes_total) << i;
  }
  std::vector<Progress> unpacking;
  std::copy_if(seen.begin(), seen.end(), std::back_inserter(unpacking),
               [](const Progress& p) { return p.phase == Progress::Phase::kUnpacking; });
  ASSERT_FALSE(unpacking.empty());
  const Progress& last = unpacking.back();
  EXPECT_EQ(last.entries_total, 1502u);
  EXPECT_EQ(last.entries_done, last.entries_total);
  // The 1,500 data files and the two configuration files as unpacked.
  std::uint64_t bytes = 0;
  for (const std::string& line : Tree(work.Sub("tmp"))) {
    if (line.starts_with("f ") && line.find("/data/") != std::string::npos) {
      bytes += std::stoull(line.substr(line.rfind(' ')));
    }
  }
  EXPECT_EQ(bytes, 1500u * 2048u);
  EXPECT_GT(last.bytes_total, bytes);
  EXPECT_LT(last.bytes_total, bytes + 4096);
  EXPECT_EQ(last.bytes_done, last.bytes_total);
}

// What a cancelled run must show: its status, its last two records, no
// report, and only what the whole unpacking makes, no file larger.
void ExpectCancelled(const TempDir& work, const RunOutcome& o, const std::string& pkg,
                     const std::vector<std::string>& unpacked) {
  EXPECT_EQ(o.status, RunStatus::kCancelled);
  EXPECT_FALSE(o.printed);
  EXPECT_EQ(o.report, "");
  EXPECT_EQ(o.error_text, "run cancelled");
  EXPECT_EQ(o.error_code, 3);
  EXPECT_EQ(o.cause, "run cancelled");
  const auto records = MaskedRecords(ReadText(work.Sub("backupfile.log")));
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2], "ERROR run cancelled");
  EXPECT_EQ(records.back(), "ERROR input arg:" + pkg + " err:run cancelled");
  const std::set<std::string> full(unpacked.begin(), unpacked.end());
  for (const std::string& line : Tree(work.Sub("tmp"))) {
    if (line.starts_with("d ")) {
      EXPECT_TRUE(full.contains(line)) << line;
    } else {
      const std::string name = line.substr(0, line.rfind(' ') + 1);
      const auto it = full.lower_bound(name);
      ASSERT_TRUE(it != full.end() && it->starts_with(name)) << line;
      EXPECT_LE(std::stoull(line.substr(name.size())), std::stoull(it->substr(name.size())))
          << line;
    }
  }
}

// Cancels the run once its package is unpacked whole: tmp then holds what
// the package holds, before any upgrade.
std::vector<std::string> Unpacked(const std::string& pkg) {
  TempDir work;
  std::atomic<bool> stop{false};
  RunOptions options{.workdir = work.path(), .cancel = &stop};
  options.on_progress = [&stop](const Progress& p) {
    if (p.phase == Progress::Phase::kUnpacking && p.entries_done == p.entries_total) stop = true;
  };
  const RunOutcome o = corvix::Run(pkg, options);
  EXPECT_EQ(o.status, RunStatus::kCancelled);
  return Tree(work.Sub("tmp"));
}

TEST(LibraryOptionsTest, CancelledBetweenEntriesEndsInOrder) {
  const std::string pkg = Package("big.zip");
  const std::vector<std::string> unpacked = Unpacked(pkg);
  EXPECT_EQ(std::count_if(unpacked.begin(), unpacked.end(),
                          [](const std::string& line) { return line.starts_with("f "); }),
            1502);
  TempDir full_run;
  ASSERT_EQ(corvix::Run(pkg, {.workdir = full_run.path()}).status, RunStatus::kReported);
  const std::vector<std::string> full = Tree(full_run.Sub("tmp"));
  for (const bool by_flag : {true, false}) {
    SCOPED_TRACE(by_flag ? "flag" : "function");
    TempDir work;
    std::atomic<bool> stop{false};
    RunOptions options{.workdir = work.path()};
    // The run asks before each entry: stopped after about a hundred of them.
    int asked = 0;
    if (by_flag) {
      options.cancel = &stop;
      // Raises the flag, which the next question finds.
      options.cancelled = [&asked, &stop] {
        if (++asked == 100) stop = true;
        return false;
      };
    } else {
      options.cancelled = [&asked] { return ++asked >= 100; };
    }
    const RunOutcome o = corvix::Run(pkg, options);
    ExpectCancelled(work, o, pkg, unpacked);
    const std::vector<std::string> tree = Tree(work.Sub("tmp"));
    EXPECT_LT(tree.size(), unpacked.size());
    EXPECT_GT(tree.size(), 50u);
    // The directory is free again and a run there goes as usual.
    const RunOutcome again = corvix::Run(pkg, {.workdir = work.path()});
    EXPECT_EQ(again.status, RunStatus::kReported);
    EXPECT_EQ(Tree(work.Sub("tmp")), full);
  }
}

TEST(LibraryOptionsTest, CancelledInsideALongEntryStopsThere) {
  const std::string pkg = Package("long-entry.zip");
  const std::vector<std::string> unpacked = Unpacked(pkg);
  TempDir work;
  const std::string firmware = work.Sub(NativePath("tmp/userdata/controller3.0/firmware.bin"));
  RunOptions options{.workdir = work.path()};
  // Cancelled once the 24 MiB file holds a MiB: only a question asked
  // inside the entry can see that.
  options.cancelled = [&firmware] {
    auto st = platform::Stat(firmware);
    return st.ok() && st.value.size >= (1u << 20);
  };
  const RunOutcome o = corvix::Run(pkg, options);
  ExpectCancelled(work, o, pkg, unpacked);
  auto st = platform::Stat(firmware);
  ASSERT_TRUE(st.ok());
  EXPECT_GE(st.value.size, 1u << 20);
  EXPECT_LT(st.value.size, 24u << 20);
}

TEST(LibraryOptionsTest, CancelledBeforeTheStartRemovesNothing) {
  TempDir work;
  ASSERT_TRUE(testing::WriteFile(work.Sub(NativePath("tmp/earlier.txt")), "kept"));
  const std::atomic<bool> stop{true};
  const std::string pkg = Package("v14.zip");
  const RunOutcome o = corvix::Run(pkg, {.workdir = work.path(), .cancel = &stop});
  ExpectCancelled(work, o, pkg, {"f earlier.txt 4"});
  EXPECT_EQ(Tree(work.Sub("tmp")), std::vector<std::string>{"f earlier.txt 4"});
}

TEST(LibraryOptionsTest, APackageInMemoryRunsAsTheFileWould) {
  for (const char* name :
       {"v14.zip", "legacy.doc", "no-backup.zip", "not-base64.doc", "sender-not-zip.doc"}) {
    SCOPED_TRACE(name);
    const std::string pkg = Package(name);
    const std::string bytes = ReadText(pkg);
    ASSERT_FALSE(bytes.empty());
    for (const bool check : {false, true}) {
      SCOPED_TRACE(check ? "check" : "run");
      TempDir from_file;
      TempDir from_memory;
      const RunOutcome f = corvix::Run(pkg, {.workdir = from_file.path(), .check = check});
      const RunOutcome m =
          corvix::RunBytes(bytes, pkg, {.workdir = from_memory.path(), .check = check});
      EXPECT_EQ(m.status, f.status);
      EXPECT_EQ(m.printed, f.printed);
      EXPECT_EQ(m.master, f.master);
      EXPECT_EQ(m.backup, f.backup);
      EXPECT_EQ(m.report, f.report);
      EXPECT_EQ(m.error_code, f.error_code);
      EXPECT_EQ(m.error_text, f.error_text);
      EXPECT_EQ(m.cause, f.cause);
      EXPECT_EQ(m.log_path.empty(), f.log_path.empty());
      EXPECT_EQ(MaskedRecords(ReadText(from_memory.Sub("backupfile.log"))),
                MaskedRecords(ReadText(from_file.Sub("backupfile.log"))));
      EXPECT_EQ(Tree(from_memory.Sub("tmp")), Tree(from_file.Sub("tmp")));
    }
  }
}

TEST(LibraryOptionsTest, AnEmptyPackageInMemoryIsNoPackage) {
  TempDir work;
  const RunOutcome o = corvix::RunBytes({}, "upload.zip", {.workdir = work.path()});
  EXPECT_EQ(o.status, RunStatus::kFailed);
  EXPECT_EQ(o.error_code, 1);
  const auto records = MaskedRecords(ReadText(work.Sub("backupfile.log")));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), "ERROR input arg:upload.zip err:" + o.error_text);
}

// What the C callbacks of one run got.
struct CSeen {
  std::vector<std::string> records;
  std::vector<corvix_progress> progress;
  int asked = 0;
  int cancel_after = -1;  // cancels at this question; never when negative
};

extern "C" void TakeRecord(void* user, const char* line, size_t size) {
  auto* seen = static_cast<CSeen*>(user);
  seen->records.emplace_back(line, size);
  EXPECT_EQ(line[size], '\0');
}

extern "C" void TakeProgress(void* user, const corvix_progress* p) {
  static_cast<CSeen*>(user)->progress.push_back(*p);
}

extern "C" int AskCancel(void* user) {
  auto* seen = static_cast<CSeen*>(user);
  ++seen->asked;
  return seen->cancel_after >= 0 && seen->asked > seen->cancel_after ? 1 : 0;
}

struct OptionsDeleter {
  void operator()(corvix_options* o) const { corvix_options_free(o); }
};
struct OutcomeDeleter {
  void operator()(corvix_outcome* o) const { corvix_outcome_free(o); }
};
using COptions = std::unique_ptr<corvix_options, OptionsDeleter>;
using COutcome = std::unique_ptr<corvix_outcome, OutcomeDeleter>;

TEST(LibraryOptionsTest, TheCInterfaceTakesTheSameOptions) {
  const std::string pkg = Package("big.zip");
  TempDir with_log;
  ASSERT_EQ(corvix::Run(pkg, {.workdir = with_log.path()}).status, RunStatus::kReported);

  TempDir work;
  COptions options(corvix_options_new());
  ASSERT_NE(options, nullptr);
  CSeen seen;
  ASSERT_EQ(corvix_options_set_workdir(options.get(), work.path().c_str()), 0);
  ASSERT_EQ(corvix_options_set_records(options.get(), CORVIX_RECORDS_CALLBACK), 0);
  ASSERT_EQ(corvix_options_set_record_callback(options.get(), &TakeRecord, &seen), 0);
  ASSERT_EQ(corvix_options_set_progress_callback(options.get(), &TakeProgress, &seen), 0);
  ASSERT_EQ(corvix_options_set_cancel_callback(options.get(), &AskCancel, &seen), 0);
  EXPECT_EQ(corvix_options_set_records(options.get(), static_cast<corvix_records>(7)), -1);
  EXPECT_EQ(corvix_options_set_records(nullptr, CORVIX_RECORDS_NONE), -1);
  EXPECT_EQ(corvix_options_set_report_to_stdout(nullptr, 1), -1);

  ::testing::internal::CaptureStdout();
  COutcome o(corvix_run(pkg.c_str(), options.get()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(corvix_outcome_status(o.get()), CORVIX_REPORTED);
  EXPECT_EQ(corvix_outcome_printed(o.get()), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(std::string(corvix_outcome_report(o.get())),
            e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"));
  EXPECT_STREQ(corvix_outcome_log_path(o.get()), "");
  EXPECT_STREQ(corvix_outcome_log_error(o.get()), "");
  EXPECT_FALSE(testing::Exists(work.Sub("backupfile.log")));
  EXPECT_EQ(Masked(seen.records), MaskedRecords(ReadText(with_log.Sub("backupfile.log"))));
  ASSERT_FALSE(seen.progress.empty());
  EXPECT_EQ(seen.progress.front().phase, 0);
  EXPECT_EQ(seen.progress.back().phase, 2);
  const auto unpacked = std::find_if(seen.progress.rbegin(), seen.progress.rend(),
                                     [](const corvix_progress& p) { return p.phase == 1; });
  ASSERT_NE(unpacked, seen.progress.rend());
  EXPECT_EQ(unpacked->entries_done, 1502u);
  EXPECT_EQ(unpacked->entries_total, 1502u);
  EXPECT_EQ(unpacked->bytes_done, unpacked->bytes_total);
  EXPECT_GT(seen.asked, 1502);

  // The same package from memory, with its report on standard output, then
  // cancelled by the callback.
  const std::string bytes = ReadText(pkg);
  ASSERT_EQ(corvix_options_set_report_to_stdout(options.get(), 1), 0);
  ASSERT_EQ(corvix_options_set_progress_callback(options.get(), nullptr, nullptr), 0);
  seen.records.clear();
  ::testing::internal::CaptureStdout();
  COutcome m(corvix_run_bytes(bytes.data(), bytes.size(), pkg.c_str(), options.get()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), corvix_outcome_report(m.get()));
  EXPECT_EQ(corvix_outcome_status(m.get()), CORVIX_REPORTED);
  EXPECT_EQ(corvix_outcome_printed(m.get()), 1);
  EXPECT_EQ(Masked(seen.records), MaskedRecords(ReadText(with_log.Sub("backupfile.log"))));

  seen.records.clear();
  seen.asked = 0;
  seen.cancel_after = 10;
  COutcome c(corvix_run_bytes(bytes.data(), bytes.size(), "upload.zip", options.get()));
  EXPECT_EQ(corvix_outcome_status(c.get()), CORVIX_CANCELLED);
  EXPECT_STREQ(corvix_status_name(CORVIX_CANCELLED), "cancelled");
  EXPECT_STREQ(corvix_outcome_error_text(c.get()), "run cancelled");
  ASSERT_GE(seen.records.size(), 2u);
  EXPECT_EQ(testing::MaskRecord(seen.records.back()),
            "ERROR input arg:upload.zip err:run cancelled");
}

}  // namespace
}  // namespace corvix
