// Copying a file, and a tree file by file on every core, with the records of
// each copy in the walk's order.
#include "run/files.hpp"

#include <algorithm>
#include <new>

#include "run/files_copy.hpp"
#include "run/log/logger.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/parallel.hpp"

namespace corvix::utils {

using platform::FileType;
using platform::OpenFlags;

log::Format CopySuccess() { return log::Format("copy file success, src: %v, dst: %v"); }

CopyOutcome CopyData(const platform::Root& root, std::string_view src, std::string_view dst,
                     bool dir_exists) {
  using Stage = CopyOutcome::Stage;
  auto st = root.Stat(src);
  if (!st.ok()) return {Stage::kStat, st.err};
  if (st.value.type != FileType::kRegular) {
    return {Stage::kNotRegular, Err::Text(codec::Sprintf("%s is not a regular file", src))};
  }
  auto [in, open_err] = root.OpenFile(src, OpenFlags::kRead | OpenFlags::kNonBlock);
  if (!open_err.ok()) return {Stage::kOpenSource, open_err};
  // What was opened must still be the regular file looked at.
  if (auto opened = in.Stat(); !opened.ok() || opened.value.type != FileType::kRegular) {
    return {Stage::kNotRegular, Err::Text(codec::Sprintf("%s is not a regular file", src))};
  }
  if (!dir_exists) {
    const std::string dir = platform::Dir(dst);
    if (!PathExists(root, dir).value) {
      if (Err mk = root.MkdirAll(dir, 0777); !mk.ok()) return {Stage::kMakeDir, mk};
    }
  }
  auto [out, create_err] = root.OpenFile(
      dst, OpenFlags::kRead | OpenFlags::kWrite | OpenFlags::kCreate | OpenFlags::kTruncate, 0666);
  if (!create_err.ok()) return {Stage::kCreate, create_err};
  auto [written, copy_err] = platform::Copy(out, in, st.value.size);
  (void)out.Close();
  (void)in.Close();
  return {copy_err.ok() ? Stage::kDone : Stage::kCopy, copy_err, written};
}

namespace {

// Writes the records of one copy.
void ReportCopy(RunContext& ctx, std::string_view src, std::string_view dst,
                const CopyOutcome& outcome) {
  using Stage = CopyOutcome::Stage;
  switch (outcome.stage) {
    case Stage::kStat:
      ctx.error.Printf("src file is not exsit, %v", src);
      break;
    case Stage::kNotRegular:
      ctx.error.Printf("src file is not regular file, %v", src);
      break;
    case Stage::kOpenSource:
      ctx.error.Printf("src file open verror, file: %v, verror: %v", src, outcome.err);
      break;
    case Stage::kMakeDir:
      ctx.error.Print(" MakeDir err", outcome.err);
      break;
    case Stage::kCreate:
      ctx.error.Printf("dst file create verror, file: %v, verror: %v", dst, outcome.err);
      break;
    case Stage::kCopy:
      ctx.info.Printf("copy file verror, src: %v, dst: %v", src, dst);
      break;
    case Stage::kDone:
      ctx.info.Printf(CopySuccess(), src, dst);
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
  TreeCopier(RunContext& ctx, std::string_view dest) : ctx_(ctx), dest_(dest) {}

  // Visits path (whose status is info) and everything below it, depth
  // first and without recursion; rel is path's place below the walk's root.
  Err Walk(const std::string& path, const platform::FileInfo& info, const std::string& rel) {
    if (info.type != FileType::kDirectory) return CopyOne(path, rel);
    std::vector<Frame> stack;
    if (Err err = Enter(path, info, rel, stack); !err.ok()) return err;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.entries.size()) {
        stack.pop_back();
        continue;
      }
      const platform::DirEntry& entry = frame.entries[frame.next++];
      std::string child = platform::Join({frame.path, entry.name});
      std::string child_rel =
          frame.rel.empty() ? entry.name : frame.rel + platform::kSeparator + entry.name;
      if (!entry.is_dir) {
        // The listing already tells the entry is no directory; the copy takes
        // its status itself, and its directory was just made.
        jobs_.push_back({std::move(child), platform::Join({dest_, child_rel}), {}});
        if (jobs_.size() >= kBatch) {
          if (Err sub = Flush(); !sub.ok()) return sub;
        }
        continue;
      }
      auto st = ctx_.root.Lstat(child);
      if (!st.ok()) return Fail(st.err);
      if (st.value.type != FileType::kDirectory) {
        if (Err err = CopyOne(child, child_rel); !err.ok()) return err;
        continue;
      }
      if (Err err = Enter(child, st.value, child_rel, stack); !err.ok()) return err;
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
          job.outcome = CopyData(ctx_.root, job.src, job.dst, true);
        },
        [this, &first](std::size_t i) {
          const Job& job = jobs_[i];
          ReportCopy(ctx_, job.src, job.dst, job.outcome);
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

  // A directory of the walk, with the entries still to visit.
  struct Frame {
    std::string path;
    std::string rel;
    std::vector<platform::DirEntry> entries;
    std::size_t next = 0;
  };

  // Lists the directory path and makes its copy, then puts it on the stack.
  Err Enter(const std::string& path, const platform::FileInfo& info, const std::string& rel,
            std::vector<Frame>& stack) {
    auto [entries, err] = ctx_.root.ReadDir(path);
    if (!err.ok()) return Fail(err);
    if (Err mk = ctx_.root.MkdirAll(platform::Join({dest_, rel}), info.perm); !mk.ok()) {
      return Fail(mk);
    }
    stack.push_back({path, rel, std::move(entries)});
    return {};
  }

  // Copies one file that is not queued, after the queued ones.
  Err CopyOne(const std::string& path, const std::string& rel) {
    // The queued files come first; only the walk's root is usually no
    // directory, and then nothing is queued.
    if (Err queued = Flush(); !queued.ok()) return queued;
    const std::string target = platform::Join({dest_, rel});
    const CopyOutcome outcome = CopyData(ctx_.root, path, target, false);
    ReportCopy(ctx_, path, target, outcome);
    return outcome.err;
  }

  // The walk failed after the queued files: they come first.
  Err Fail(Err err) {
    Err queued = Flush();
    return queued.ok() ? err : queued;
  }

  RunContext& ctx_;
  std::string_view dest_;
  std::vector<Job> jobs_;
};

}  // namespace

Err CopyDir(RunContext& ctx, std::string_view srcPath, std::string_view destPath) {
  // Walking from the cleaned root keeps every visited path an extension of it.
  const std::string root = platform::Clean(srcPath);
  auto st = ctx.root.Lstat(root);
  if (!st.ok()) return st.err;
  TreeCopier copier(ctx, destPath);
  if (Err err = copier.Walk(root, st.value, ""); !err.ok()) return err;
  return copier.Flush();
}

Result<std::int64_t> CopyFile(RunContext& ctx, std::string_view src, std::string_view dst) {
  const CopyOutcome outcome = CopyData(ctx.root, src, dst, false);
  ReportCopy(ctx, src, dst, outcome);
  return {static_cast<std::int64_t>(outcome.written), outcome.err};
}

}  // namespace corvix::utils
