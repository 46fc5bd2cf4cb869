// Writing the files of an extraction: one entry's data into its file, and a
// pool of threads that writes many small entries' files side by side.
//
//   FileWriters writers(root, reader, FileWriters::Threads());
//   writers.Add(entry, "tmp/userdata/a.cfg");  // once the directory is there
//   if (writers.full()) FileWriters::Batch done = writers.Drain();
//
// The pool only writes: every check of a name and every directory an entry
// needs is made before its file is handed over, in the archive's order, by
// the one thread that walks the archive. A batch ends when Drain has waited
// for every file handed over since the last one; its failure is the first in
// the order the files were handed over. Files of one batch are written in no
// particular order, so two of them must never be the same file (Holds says
// whether a target is already in the batch).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "run/extract.hpp"
#include "utils/platform/root.hpp"
#include "utils/zip/entry_stream.hpp"
#include "utils/zip/reader.hpp"

namespace corvix::utils::extract {

// A failure of the kind given, at the entry named entry.
UnzipFailure Failed(UnzipFailure::Kind kind, std::string_view entry, Err err);

// A platform failure "op path: reason" of making or writing path below the
// root. The path is taken from the text where the failure names one (a
// directory made on the way), else the one given.
UnzipFailure FailedOn(UnzipFailure::Kind kind, std::string_view entry, std::string_view op,
                      std::string_view path, Err err);

// Told of each chunk of data written; false stops the entry there (its file
// closed with what was written so far) with "extraction cancelled".
using OnChunk = std::function<bool(std::size_t bytes)>;

// The text of a failure that a stop asked for.
Err CancelledErr();

// Writes the data of entry, a file entry of reader, into the file target
// below root, made or truncated with the entry's permission bits. The
// directory it lies in must exist.
UnzipFailure WriteFile(const platform::Root& root, zip::EntryStream& stream,
                       const zip::Reader& reader, const zip::Entry& entry,
                       const std::string& target, const OnChunk& on_chunk = {});

class FileWriters {
 public:
  // Files handed over between two drains at the most.
  static constexpr std::size_t kBatch = 256;

  // How many threads beside the calling one are worth starting here: none
  // on a single core, or under a low limit on open files or address space.
  static unsigned Threads();

  // Starts threads helpers (fewer when the system gives fewer); with none,
  // Drain writes every file on the calling thread. The inflater is the
  // kind zip::DefaultInflater names now.
  FileWriters(const platform::Root& root, const zip::Reader& reader, unsigned threads);
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;
  // Waits for the files handed over, then stops the helpers.
  ~FileWriters();

  // Whether target is the file of an entry handed over in this batch.
  bool Holds(std::string_view target) const { return targets_.contains(target); }
  bool full() const { return added_ == kBatch; }
  // Hands over entry (its name copied) to be written into target. Not when
  // full.
  void Add(const zip::Entry& entry, std::string_view target);

  struct Batch {
    UnzipFailure failure;       // the first, in the order handed over
    std::exception_ptr thrown;  // what writing that file threw, if it did
    std::uint64_t entries = 0;  // written without a failure
    std::uint64_t bytes = 0;    // their data
  };
  // Writes, with the helpers, what is still waiting; waits for the rest and
  // starts a new batch.
  Batch Drain();

 private:
  struct Job {
    std::string name;
    zip::Entry entry;
    std::string target;
    UnzipFailure failure;
    std::exception_ptr thrown;
  };
  // Under mu_: where the run of jobs from taken_ ends, and whether it is
  // ready to be taken (long enough, or any while Drain waits).
  std::size_t RunEnd(bool& ready) const;
  // Under mu_: takes the run from taken_ when it is ready.
  bool Claim(std::size_t& from, std::size_t& to);
  // A helper's life: takes runs of jobs and writes them until told to stop.
  void Serve(zip::InflaterKind kind);
  // Waits for a run of jobs to take; false when the helpers stop.
  bool Take(std::size_t& from, std::size_t& to);
  void Finish(std::size_t count);
  void Write(zip::EntryStream& stream, std::size_t from, std::size_t to);
  void Help();

  const platform::Root& root_;
  const zip::Reader& reader_;
  std::unique_ptr<Job[]> jobs_;
  std::unordered_set<std::string_view> targets_;  // of the jobs of this batch
  std::mutex mu_;
  std::condition_variable wake_;  // jobs to take, or stop
  std::condition_variable idle_;  // every job of the batch written
  std::size_t added_ = 0;         // under mu_ where the helpers read it
  std::size_t taken_ = 0;         // under mu_
  std::size_t written_ = 0;       // under mu_
  bool draining_ = false;         // under mu_: Drain waits, take what is left
  bool stop_ = false;             // under mu_
  std::vector<std::thread> helpers_;
  zip::EntryStream own_stream_;  // the calling thread's, while it helps
};

}  // namespace corvix::utils::extract
