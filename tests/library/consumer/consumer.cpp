// Uses every field of corvix::RunOptions and corvix::RunOutcome, and prints
// what came back, one line per run, for the driver to compare.
//
// usage: consumer PACKAGE WORKDIR
#include <corvix/corvix.hpp>
#include <corvix/version.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

void Print(const char* what, const corvix::RunOutcome& o) {
  std::fflush(stdout);
  std::printf(
      "%s: status=%d printed=%d master=%s backup=%s report=%zu code=%d error=%s log=%s "
      "log_error=%s cause=%s\n",
      what, static_cast<int>(o.status), o.printed ? 1 : 0, o.master.c_str(), o.backup.c_str(),
      o.report.size(), o.error_code, o.error_text.c_str(), o.log_path.c_str(), o.log_error.c_str(),
      o.cause.c_str());
  std::fflush(stdout);
}

// What the callbacks of one run saw.
struct Seen {
  int records = 0;
  std::string last_record;
  int progress = 0;
  bool ordered = true;         // phases in order, counts growing within one
  corvix::Progress last;       // the last news
  corvix::Progress unpacking;  // the last news of the unpacking
};

void Watch(corvix::RunOptions& options, Seen& seen) {
  options.on_record = [&seen](std::string_view line) {
    ++seen.records;
    seen.last_record = std::string(line);
  };
  options.on_progress = [&seen](const corvix::Progress& p) {
    const corvix::Progress& before = seen.last;
    if (seen.progress > 0 && (p.phase < before.phase ||
                              (p.phase == before.phase && (p.entries_done < before.entries_done ||
                                                           p.bytes_done < before.bytes_done)))) {
      seen.ordered = false;
    }
    seen.last = p;
    if (p.phase == corvix::Progress::Phase::kUnpacking) seen.unpacking = p;
    ++seen.progress;
  };
}

void PrintSeen(const char* what, const Seen& seen) {
  std::printf("%s: records=%d ends=%s progress=%s ordered=%d unpacked=%llu/%llu bytes=%llu/%llu\n",
              what, seen.records, seen.last_record.substr(seen.last_record.find(": ") + 2).c_str(),
              seen.progress > 0 ? "yes" : "no", seen.ordered ? 1 : 0,
              static_cast<unsigned long long>(seen.unpacking.entries_done),
              static_cast<unsigned long long>(seen.unpacking.entries_total),
              static_cast<unsigned long long>(seen.unpacking.bytes_done),
              static_cast<unsigned long long>(seen.unpacking.bytes_total));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: consumer PACKAGE WORKDIR\n", stderr);
    return 2;
  }
  std::printf("version: %s compiled=%s %d.%d.%d\n", corvix::Version(), corvix::kVersion,
              corvix::kVersionMajor, corvix::kVersionMinor, corvix::kVersionPatch);
  std::fflush(stdout);

  corvix::RunOptions options;
  options.workdir = argv[2];
  options.check = false;
  options.force_copy = false;
  options.unpack_on_one_thread = false;
  options.report_to_stdout = true;
  options.records = corvix::RecordSink::kLogFile;
  Print("run", corvix::Run(argv[1], options));

  corvix::RunOptions check;
  check.workdir = argv[2];
  check.check = true;
  check.report_to_stdout = true;
  Print("check", corvix::Run(std::string(argv[1]), check));

  Print("missing", corvix::Run(std::string(argv[2]) + "/no-such-package.zip", options));

  // A host's run: the records and the progress to callbacks, a way to
  // cancel that is not used, the report only in the outcome.
  const std::atomic<bool> never{false};
  corvix::RunOptions hosted;
  hosted.workdir = argv[2];
  hosted.force_copy = true;
  hosted.unpack_on_one_thread = true;
  hosted.records = corvix::RecordSink::kCallback;
  hosted.cancel = &never;
  hosted.cancelled = [] { return false; };
  Seen seen;
  Watch(hosted, seen);
  Print("hosted", corvix::Run(argv[1], hosted));
  PrintSeen("hosted", seen);

  // The same package from memory, its records nowhere.
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  corvix::RunOptions quiet;
  quiet.workdir = argv[2];
  quiet.records = corvix::RecordSink::kNone;
  Print("bytes", corvix::RunBytes(bytes, argv[1], quiet));

  // Cancelled as soon as the package is being unpacked.
  std::atomic<bool> stop{false};
  corvix::RunOptions cancelled = hosted;
  cancelled.cancel = &stop;
  cancelled.cancelled = nullptr;
  Seen cancel_seen;
  Watch(cancelled, cancel_seen);
  cancelled.on_progress = [&stop](const corvix::Progress& p) {
    if (p.phase == corvix::Progress::Phase::kClearing) stop = true;
  };
  Print("cancelled", corvix::Run(argv[1], cancelled));
  PrintSeen("cancelled", cancel_seen);
  return std::strcmp(corvix::Version(), corvix::kVersion) == 0 ? 0 : 1;
}
