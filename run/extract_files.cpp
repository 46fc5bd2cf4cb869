#include "run/extract_files.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>

#include "utils/platform/fs.hpp"
#include "utils/platform/parallel.hpp"

namespace corvix::utils::extract {
namespace {

// A helper takes up to this many files of a batch at once, entries that lie
// together in the archive coming through its window together, or fewer
// that hold this much data.
constexpr std::size_t kRun = 8;
constexpr std::uint64_t kRunBytes = 256 * 1024;
// The helpers write small files, so a small window serves them.
constexpr std::size_t kHelperWindow = 64 * 1024;
// Below this limit on open files everything is written on one thread.
constexpr std::uint64_t kMinOpenFiles = 128;
// Below this limit on address space likewise.
constexpr std::uint64_t kMinAddressSpace = std::uint64_t{4} << 30;

}  // namespace

UnzipFailure Failed(UnzipFailure::Kind kind, std::string_view entry, Err err) {
  UnzipFailure f;
  f.kind = kind;
  f.entry.assign(entry);
  f.err = std::move(err);
  return f;
}

UnzipFailure FailedOn(UnzipFailure::Kind kind, std::string_view entry, std::string_view op,
                      std::string_view path, Err err) {
  UnzipFailure f = Failed(kind, entry, err);
  const std::string text = err.Text();
  const std::size_t colon = text.rfind(": ");
  if (text.size() > op.size() && text.compare(0, op.size(), op) == 0 && text[op.size()] == ' ' &&
      colon != std::string::npos && colon > op.size()) {
    f.path = text.substr(op.size() + 1, colon - op.size() - 1);
    f.reason = text.substr(colon + 2);
  } else {
    f.path.assign(path);
    f.reason = text;
  }
  return f;
}

Err CancelledErr() { return Err::Text("extraction cancelled"); }

UnzipFailure WriteFile(const platform::Root& root, zip::EntryStream& stream,
                       const zip::Reader& reader, const zip::Entry& entry,
                       const std::string& target, const OnChunk& on_chunk) {
  using Kind = UnzipFailure::Kind;
  if (Err err = stream.Open(reader, entry); !err.ok()) {
    return Failed(Kind::kRead, entry.name, err);
  }
  auto [file, open_err] = root.OpenFile(
      target,
      platform::OpenFlags::kWrite | platform::OpenFlags::kCreate | platform::OpenFlags::kTruncate,
      entry.Perm());
  if (!open_err.ok()) {
    stream.Close();
    return FailedOn(Kind::kCreate, entry.name, "open", target, open_err);
  }
  UnzipFailure failure;
  for (;;) {
    auto [chunk, read_err] = stream.Read();
    if (!read_err.ok()) {
      failure = Failed(Kind::kRead, entry.name, read_err);
      break;
    }
    if (chunk.empty()) break;
    if (Err write_err = file.Write(chunk); !write_err.ok()) {
      failure = FailedOn(Kind::kWrite, entry.name, "write", target, write_err);
      break;
    }
    if (on_chunk && !on_chunk(chunk.size())) {
      failure = Failed(Kind::kRead, entry.name, CancelledErr());
      break;
    }
  }
  stream.Close();
  (void)file.Close();
  return failure;
}

unsigned FileWriters::Threads() {
  // Few descriptors are no place for files open side by side, nor for the
  // removal that a new start needs.
  if (platform::OpenFileLimit() < kMinOpenFiles) return 0;
  // Each thread reserves address space far beyond what it uses (its stack,
  // an arena of the allocator that stays after it): under a limit that
  // room may be what the run needs.
  if (platform::AddressSpaceLimit() < kMinAddressSpace) return 0;
  return platform::WorkThreads() - 1;
}

FileWriters::FileWriters(const platform::Root& root, const zip::Reader& reader, unsigned threads)
    : root_(root),
      reader_(reader),
      jobs_(std::make_unique<Job[]>(kBatch)),
      own_stream_(zip::DefaultInflater(), kHelperWindow) {
  targets_.reserve(kBatch);
  const zip::InflaterKind kind = zip::DefaultInflater();
  helpers_.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    try {
      helpers_.emplace_back([this, kind] { Serve(kind); });
    } catch (...) {
      break;  // no more threads to be had; the ones started do the work
    }
  }
}

FileWriters::~FileWriters() {
  (void)Drain();
  {
    const std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void FileWriters::Add(const zip::Entry& entry, std::string_view target) {
  Job& job = jobs_[added_];
  job.name.assign(entry.name);
  job.entry = entry;
  job.entry.name = job.name;
  job.target.assign(target);
  job.failure = {};
  job.thrown = nullptr;
  targets_.insert(job.target);
  bool ready = false;
  {
    const std::lock_guard lock(mu_);
    ++added_;
    (void)RunEnd(ready);
  }
  if (ready) wake_.notify_one();
}

std::size_t FileWriters::RunEnd(bool& ready) const {
  std::size_t end = taken_;
  std::uint64_t bytes = 0;
  while (end < added_ && end - taken_ < kRun && bytes < kRunBytes) {
    bytes += jobs_[end++].entry.uncompressed_size;
  }
  ready = end > taken_ && (draining_ || end - taken_ == kRun || bytes >= kRunBytes);
  return end;
}

void FileWriters::Serve(zip::InflaterKind kind) {
  std::optional<zip::EntryStream> stream;
  try {
    stream.emplace(kind, kHelperWindow);
  } catch (const std::bad_alloc&) {
    return;  // no memory for a helper's buffers: the others do the work
  }
  std::size_t from = 0;
  std::size_t to = 0;
  while (Take(from, to)) {
    Write(*stream, from, to);
    Finish(to - from);
  }
}

bool FileWriters::Claim(std::size_t& from, std::size_t& to) {
  bool ready = false;
  to = RunEnd(ready);
  if (!ready) return false;
  from = taken_;
  taken_ = to;
  return true;
}

bool FileWriters::Take(std::size_t& from, std::size_t& to) {
  std::unique_lock lock(mu_);
  wake_.wait(lock, [&] {
    bool ready = false;
    (void)RunEnd(ready);
    return stop_ || ready;
  });
  return Claim(from, to);
}

void FileWriters::Finish(std::size_t count) {
  bool all = false;
  {
    const std::lock_guard lock(mu_);
    written_ += count;
    all = written_ == added_;
  }
  if (all) idle_.notify_all();
}

void FileWriters::Write(zip::EntryStream& stream, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    Job& job = jobs_[i];
    try {
      job.failure = WriteFile(root_, stream, reader_, job.entry, job.target);
    } catch (...) {
      // Running out of memory, on a thread that cannot pass it on: the
      // caller gets it with the batch.
      job.thrown = std::current_exception();
      job.failure = Failed(UnzipFailure::Kind::kWrite, job.entry.name, Err::Text("out of memory"));
    }
  }
}

// The calling thread takes what no helper has taken yet.
void FileWriters::Help() {
  for (;;) {
    std::size_t from = 0;
    std::size_t to = 0;
    {
      const std::lock_guard lock(mu_);
      if (!Claim(from, to)) return;
    }
    Write(own_stream_, from, to);
    Finish(to - from);
  }
}

FileWriters::Batch FileWriters::Drain() {
  {
    const std::lock_guard lock(mu_);
    draining_ = true;
  }
  wake_.notify_all();
  Help();
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return written_ == added_; });
  Batch batch;
  for (std::size_t i = 0; i < added_; ++i) {
    Job& job = jobs_[i];
    if (!job.failure.ok()) {
      if (batch.failure.ok()) {
        batch.failure = std::move(job.failure);
        batch.thrown = std::move(job.thrown);
      }
      continue;
    }
    ++batch.entries;
    batch.bytes += job.entry.uncompressed_size;
  }
  added_ = taken_ = written_ = 0;
  draining_ = false;
  targets_.clear();
  return batch;
}

}  // namespace corvix::utils::extract
