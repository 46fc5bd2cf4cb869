#include "utils/file.hpp"

#include <new>

#include "infra/verror/error.hpp"
#include "utils/log/logger.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/parallel.hpp"

namespace corvix::utils {

using platform::FileType;
using platform::OpenFlags;

std::shared_mutex fileMapLock;
WaitGroup wg;

void WaitGroup::Add(int delta) {
  std::lock_guard lock(mu_);
  count_ += delta;
  if (count_ <= 0) zero_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [this] { return count_ <= 0; });
}

Result<bool> PathExists(std::string_view path) {
  auto st = platform::Stat(path);
  if (st.ok()) return {true, {}};
  if (st.err.IsNotExist()) return {false, {}};
  return {false, st.err};
}

bool FileIsExisted(std::string_view filename) {
  auto st = platform::Stat(filename);
  return st.ok() || !st.err.IsNotExist();
}

Err OutOfMemoryReading(std::string_view filePath) {
  return Err::Text("out of memory reading " + std::string(filePath));
}

Result<std::vector<std::uint8_t>> ReadFile(std::string_view filePath) {
  auto [file, err] = platform::Open(filePath, OpenFlags::kRead);
  if (!err.ok()) return {{}, err};
  try {
    return platform::ReadAll(file);
  } catch (const std::bad_alloc&) {
    return {{}, OutOfMemoryReading(filePath)};
  }
}

namespace {

Err AppendAllFiles(std::string_view dir, bool recursion, std::vector<std::string>& out) {
  auto [entries, err] = platform::ReadDir(dir);
  if (!err.ok()) return err;
  for (const auto& entry : entries) {
    std::string path;
    path.reserve(dir.size() + 1 + entry.name.size());
    path += dir;
    path += platform::kSeparator;
    path += entry.name;
    if (!entry.is_dir) {
      out.push_back(std::move(path));
    } else if (recursion) {
      if (Err sub = AppendAllFiles(path, recursion, out); !sub.ok()) return sub;
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> GetAllFiles(std::string_view dirPth, bool recursion) {
  std::vector<std::string> files;
  if (Err err = AppendAllFiles(dirPth, recursion, files); !err.ok()) return {{}, err};
  return {std::move(files), {}};
}

Err RemoveAll(std::string_view path) {
  std::unique_lock lock(fileMapLock);
  wg.Wait();
  if (Err err = platform::RemoveAll(path); !err.ok()) {
    Err e = verror::VexaErr(verror::ErrCodeType::InternalErr, "RemoveAll path err");
    log::Error.Printf("RemoveAll path err,path is %s,err is %v", path, err);
    return e;
  }
  return {};
}

namespace {

// How a single file copy ended; the records it leaves are written from this
// afterwards, so copies can run on other threads while the records keep the
// walk's order.
struct CopyOutcome {
  enum class Stage : std::uint8_t {
    kDone,
    kStat,
    kNotRegular,
    kOpenSource,
    kMakeDir,
    kCreate,
    kCopy
  };
  Stage stage = Stage::kDone;
  Err err;
  std::uint64_t written = 0;
};

// Copies the regular file src to dst without writing records. dir_exists
// tells that dst's directory is known to exist.
CopyOutcome CopyData(std::string_view src, std::string_view dst, bool dir_exists) {
  using Stage = CopyOutcome::Stage;
  auto st = platform::Stat(src);
  if (!st.ok()) return {Stage::kStat, st.err};
  if (st.value.type != FileType::kRegular) {
    return {Stage::kNotRegular, Err::Text(codec::Sprintf("%s is not a regular file", src))};
  }
  auto [in, open_err] = platform::Open(src, OpenFlags::kRead);
  if (!open_err.ok()) return {Stage::kOpenSource, open_err};
  if (!dir_exists) {
    const std::string dir = platform::Dir(dst);
    if (!PathExists(dir).value) {
      if (Err mk = platform::MkdirAll(dir, 0777); !mk.ok()) return {Stage::kMakeDir, mk};
    }
  }
  auto [out, create_err] = platform::Open(
      dst, OpenFlags::kRead | OpenFlags::kWrite | OpenFlags::kCreate | OpenFlags::kTruncate, 0666);
  if (!create_err.ok()) return {Stage::kCreate, create_err};
  auto [written, copy_err] = platform::Copy(out, in, st.value.size);
  (void)out.Close();
  (void)in.Close();
  return {copy_err.ok() ? Stage::kDone : Stage::kCopy, copy_err, written};
}

// Writes the records of one copy.
void ReportCopy(std::string_view src, std::string_view dst, const CopyOutcome& outcome) {
  using Stage = CopyOutcome::Stage;
  switch (outcome.stage) {
    case Stage::kStat:
      log::Error.Printf("src file is not exsit, %v", src);
      break;
    case Stage::kNotRegular:
      log::Error.Printf("src file is not regular file, %v", src);
      break;
    case Stage::kOpenSource:
      log::Error.Printf("src file open verror, file: %v, verror: %v", src, outcome.err);
      break;
    case Stage::kMakeDir:
      log::Error.Print(" MakeDir err", outcome.err);
      break;
    case Stage::kCreate:
      log::Error.Printf("dst file create verror, file: %v, verror: %v", dst, outcome.err);
      break;
    case Stage::kCopy:
      log::Info.Printf("copy file verror, src: %v, dst: %v", src, dst);
      break;
    case Stage::kDone:
      log::Info.Printf("copy file success, src: %v, dst: %v", src, dst);
      break;
  }
}

// Copies a tree: the walk lists directories and makes them, in depth-first
// name order, and queues the files it meets; queued files are copied in
// batches on every core, and their records written in the walk's order.
//
// A failure stops the walk as it would stop a copy done file by file: the
// records end with the failing step and the failure returned is the first in
// the walk's order. What the disk holds then may differ a little: files and
// directories of the same batch after the failing one may have been made.
class TreeCopier {
 public:
  explicit TreeCopier(std::string_view dest) : dest_(dest) {}

  // Visits path (whose status is info) and everything below it; rel is
  // path's place below the walk's root.
  Err Walk(const std::string& path, const platform::FileInfo& info, const std::string& rel) {
    const std::string target = platform::Join({dest_, rel});
    if (info.type != FileType::kDirectory) {
      // The queued files come first; only the walk's root is usually no
      // directory, and then nothing is queued.
      if (Err queued = Flush(); !queued.ok()) return queued;
      const CopyOutcome outcome = CopyData(path, target, false);
      ReportCopy(path, target, outcome);
      return outcome.err;
    }
    auto [entries, err] = platform::ReadDir(path);
    if (!err.ok()) return Fail(err);
    if (Err mk = platform::MkdirAll(target, info.perm); !mk.ok()) return Fail(mk);
    for (const auto& entry : entries) {
      std::string child = platform::Join({path, entry.name});
      std::string child_rel = rel.empty() ? entry.name : rel + platform::kSeparator + entry.name;
      if (!entry.is_dir) {
        // The listing already tells the entry is no directory; the copy takes
        // its status itself, and its directory was just made.
        jobs_.push_back({std::move(child), platform::Join({dest_, child_rel}), {}});
        if (jobs_.size() >= kBatch) {
          if (Err sub = Flush(); !sub.ok()) return sub;
        }
        continue;
      }
      auto st = platform::Lstat(child);
      if (!st.ok()) return Fail(st.err);
      if (Err sub = Walk(child, st.value, child_rel); !sub.ok()) return sub;
    }
    return {};
  }

  // Copies the queued files and writes their records; returns the first
  // failure.
  Err Flush() {
    Err first;
    platform::ForEachInOrder(
        jobs_.size(),
        [this](std::size_t i) {
          Job& job = jobs_[i];
          job.outcome = CopyData(job.src, job.dst, true);
        },
        [this, &first](std::size_t i) {
          const Job& job = jobs_[i];
          ReportCopy(job.src, job.dst, job.outcome);
          if (job.outcome.err.ok()) return true;
          first = job.outcome.err;
          return false;
        });
    jobs_.clear();
    return first;
  }

 private:
  // Enough files to keep every core busy, few enough to bound the memory.
  static constexpr std::size_t kBatch = 4096;

  struct Job {
    std::string src;
    std::string dst;
    CopyOutcome outcome;
  };

  // The walk failed after the queued files: they come first.
  Err Fail(Err err) {
    Err queued = Flush();
    return queued.ok() ? err : queued;
  }

  std::string_view dest_;
  std::vector<Job> jobs_;
};

}  // namespace

Err CopyDir(std::string_view srcPath, std::string_view destPath) {
  // Walking from the cleaned root keeps every visited path an extension of it.
  const std::string root = platform::Clean(srcPath);
  auto st = platform::Lstat(root);
  if (!st.ok()) return st.err;
  TreeCopier copier(destPath);
  if (Err err = copier.Walk(root, st.value, ""); !err.ok()) return err;
  return copier.Flush();
}

Result<std::int64_t> CopyFile(std::string_view src, std::string_view dst) {
  const CopyOutcome outcome = CopyData(src, dst, false);
  ReportCopy(src, dst, outcome);
  return {static_cast<std::int64_t>(outcome.written), outcome.err};
}

bool IsJsonPath(std::string_view filePath) {
  const std::string_view ext = platform::Ext(filePath);
  return ext == ".json" || ext == ".JSON";
}

namespace detail {

Err WriteText(std::string_view filePath, std::string_view text) {
  log::Info.Printf("WriteConfig %s", filePath);
  const std::string dir = platform::Dir(filePath);
  if (!PathExists(dir).value) {
    // A failure here shows when the file cannot be opened below.
    (void)platform::MkdirAll(dir, 0777);
  }
  auto [file, err] = platform::Open(filePath,
                                    OpenFlags::kRead | OpenFlags::kWrite | OpenFlags::kCreate |
                                        OpenFlags::kTruncate | OpenFlags::kSync,
                                    0666);
  if (!err.ok()) return err;
  Err write_err = file.Write(text);
  (void)file.Close();
  return write_err;
}

}  // namespace detail

}  // namespace corvix::utils
