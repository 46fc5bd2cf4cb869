#include "utils/file.hpp"

#include <algorithm>
#include <new>

#include "infra/verror/error.hpp"
#include "utils/log/logger.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/parallel.hpp"

namespace corvix::utils {

using platform::FileType;
using platform::OpenFlags;

Result<bool> PathExists(const platform::Root& root, std::string_view path) {
  auto st = root.Stat(path);
  if (st.ok()) return {true, {}};
  if (st.err.IsNotExist()) return {false, {}};
  return {false, st.err};
}

bool FileIsExisted(const platform::Root& root, std::string_view filename) {
  auto st = root.Stat(filename);
  return st.ok() || !st.err.IsNotExist();
}

Err OutOfMemoryReading(std::string_view filePath) {
  return Err::Text("out of memory reading " + std::string(filePath));
}

Result<std::vector<std::uint8_t>> ReadFile(const platform::Root& root, std::string_view filePath) {
  auto [file, err] = root.OpenFile(filePath, OpenFlags::kRead);
  if (!err.ok()) return {{}, err};
  try {
    return platform::ReadAll(file);
  } catch (const std::bad_alloc&) {
    return {{}, OutOfMemoryReading(filePath)};
  }
}

namespace {

// A directory being listed, with the entries still to visit.
struct ListFrame {
  std::string dir;
  std::vector<platform::DirEntry> entries;
  std::size_t next = 0;
};

// Depth first, without recursion: a tree of any depth lists with one
// directory open at a time.
Err AppendAllFiles(const platform::Root& root, std::string_view top, bool recursion,
                   std::vector<std::string>& out) {
  auto [entries, err] = root.ReadDir(top);
  if (!err.ok()) return err;
  std::vector<ListFrame> stack;
  stack.push_back({std::string(top), std::move(entries)});
  while (!stack.empty()) {
    ListFrame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const platform::DirEntry& entry = frame.entries[frame.next++];
    std::string path;
    path.reserve(frame.dir.size() + 1 + entry.name.size());
    path += frame.dir;
    path += platform::kSeparator;
    path += entry.name;
    if (!entry.is_dir) {
      out.push_back(std::move(path));
    } else if (recursion) {
      auto [sub, sub_err] = root.ReadDir(path);
      if (!sub_err.ok()) return sub_err;
      stack.push_back({std::move(path), std::move(sub)});
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> GetAllFiles(const platform::Root& root, std::string_view dirPth,
                                             bool recursion) {
  std::vector<std::string> files;
  if (Err err = AppendAllFiles(root, dirPth, recursion, files); !err.ok()) return {{}, err};
  return {std::move(files), {}};
}

namespace {

// Removes path with everything below it; a directory on which another file
// system is mounted cannot go, and is emptied instead.
Err ClearTree(const platform::Root& root, std::string_view path) {
  if (!root.IsMountPoint(path)) return root.RemoveAll(path);
  auto [entries, err] = root.ReadDir(path);
  if (!err.ok()) return err;
  Err first;
  for (const auto& entry : entries) {
    Err sub = root.RemoveAll(platform::Join({path, entry.name}));
    if (first.ok() && !sub.ok()) first = std::move(sub);
  }
  return first;
}

}  // namespace

Err RemoveAll(RunContext& ctx, std::string_view path) {
  if (Err err = ClearTree(ctx.root, path); !err.ok()) {
    Err e = verror::VexaErr(verror::ErrCodeType::InternalErr, "RemoveAll path err");
    ctx.error.Printf("RemoveAll path err,path is %s,err is %v", path, err);
    ctx.Note(codec::Sprint("cannot remove ", path, ": ", err));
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

// The record of a file copied, which a move writes too.
log::Format CopySuccess() { return log::Format("copy file success, src: %v, dst: %v"); }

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

namespace {

// Paths at least this long cannot be opened everywhere; a tree whose copy
// would name one is copied, so the copy fails as it always did.
constexpr std::size_t kMaxPathBytes = 4095;

// One entry of a tree to move, in the copy's walk order.
struct MoveEntry {
  std::string src;  // as the copy would name it
  std::string dst;
  std::size_t parent = 0;   // the plan's index of its directory; the root's is its own
  std::size_t name_at = 0;  // where its name starts in dst
  bool is_dir = false;
  std::uint32_t perm = 0;  // its bits now
  std::uint32_t want = 0;  // the bits a copy would give it
};

// A directory of the tree to move, listed with its entries' status; sub
// holds, for each entry that is a directory, the index of its own listing.
struct Listing {
  std::string src;  // as the copy would name it
  std::vector<platform::DirEntryStatus> entries;
  std::vector<std::size_t> sub;
  bool ok = false;  // listed, and nothing in it a move cannot stand for
};

// Whether a move can stand for the copy of this entry: a copy follows links
// and fails on special files and on what it cannot read.
bool Movable(const platform::DirEntryStatus& entry) {
  return (entry.info.type == FileType::kDirectory || entry.info.type == FileType::kRegular) &&
         entry.readable;
}

// Lists every directory of the tree at root, a level at a time, the
// directories of one level on every core. False when a directory cannot be
// listed or holds an entry that is not Movable.
bool ListTree(const platform::Root& dir, const std::string& root, std::vector<Listing>& listings) {
  listings.push_back({root, {}, {}, false});
  std::vector<std::size_t> level{0};
  while (!level.empty()) {
    platform::ForEachInOrder(
        level.size(),
        [&](std::size_t i) {
          Listing& listing = listings[level[i]];
          auto [entries, err] = dir.ReadDirStatus(listing.src);
          listing.ok = err.ok() && std::all_of(entries.begin(), entries.end(), Movable);
          listing.entries = std::move(entries);
        },
        [&](std::size_t i) { return listings[level[i]].ok; });
    std::vector<std::size_t> next;
    for (const std::size_t index : level) {
      if (!listings[index].ok) return false;
      const std::size_t count = listings[index].entries.size();
      listings[index].sub.assign(count, 0);
      for (std::size_t k = 0; k < count; ++k) {
        const platform::DirEntryStatus& entry = listings[index].entries[k];
        if (entry.info.type != FileType::kDirectory) continue;
        listings[index].sub[k] = listings.size();
        next.push_back(listings.size());
        listings.push_back({platform::Join({listings[index].src, entry.name}), {}, {}, false});
      }
    }
    level = std::move(next);
  }
  return true;
}

// A directory of the plan's walk, with the entries still to visit.
struct PlanFrame {
  std::size_t index;    // in the plan
  std::size_t listing;  // in the listings
  std::string rel;      // its place below the root
  std::size_t next = 0;
};

// Lists the tree at root as the copy would walk it, with the bits the copy
// would give each entry. False when the tree holds anything a copy would
// treat otherwise than a move: a link, a special file, an entry this process
// cannot read, a target path too long to open.
bool PlanMove(const platform::Root& dir, const std::string& root, std::string_view dest,
              std::vector<MoveEntry>& plan) {
  const std::uint32_t mask = platform::CreationMask();
  const std::uint32_t file_want = (0666 | 0400) & ~mask;
  auto st = dir.Lstat(root);
  if (!st.ok() || st.value.type != FileType::kDirectory || !dir.CanRead(root, true)) {
    return false;
  }
  std::vector<Listing> listings;
  if (!ListTree(dir, root, listings)) return false;
  std::size_t entries = 1;
  for (const Listing& listing : listings) entries += listing.entries.size();
  plan.reserve(entries);
  const std::string dest_root = platform::Join({dest, ""});
  plan.push_back({root, dest_root, 0, 0, true, st.value.perm, (st.value.perm | 0700) & ~mask});
  // The copy's order: depth first, names ascending, a directory before its
  // entries.
  std::vector<PlanFrame> stack;
  stack.push_back({0, 0, ""});
  while (!stack.empty()) {
    PlanFrame& frame = stack.back();
    const Listing& listing = listings[frame.listing];
    if (frame.next == listing.entries.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t k = frame.next++;
    const platform::DirEntryStatus& entry = listing.entries[k];
    const bool is_dir = entry.info.type == FileType::kDirectory;
    std::string child = platform::Join({plan[frame.index].src, entry.name});
    std::string child_rel =
        frame.rel.empty() ? entry.name : frame.rel + platform::kSeparator + entry.name;
    std::string target = platform::Join({dest, child_rel});
    if (target.size() >= kMaxPathBytes || child.size() >= kMaxPathBytes) return false;
    const std::size_t name_at = target.size() - entry.name.size();
    const std::uint32_t want = is_dir ? (entry.info.perm | 0700) & ~mask : file_want;
    plan.push_back(
        {std::move(child), std::move(target), frame.index, name_at, is_dir, entry.info.perm, want});
    if (is_dir) stack.push_back({plan.size() - 1, listing.sub[k], std::move(child_rel)});
  }
  return true;
}

// Gives every moved entry of the plan the bits its copy would have:
// directories first, in the walk's order, then the files of each directory
// together, the directories' files on every core. A failure leaves some bits
// changed and others not; the caller then moves the tree back and copies it,
// and the copy's bits do not depend on the source's but for directories,
// whose changed bits give the same copy.
Err FixModes(const platform::Root& dir, const std::vector<MoveEntry>& plan) {
  if (plan[0].perm != plan[0].want) {
    if (Err err = dir.Chmod(plan[0].dst, plan[0].want); !err.ok()) return err;
  }
  // Groups of entries of one directory that follow one another in the plan.
  struct Group {
    std::size_t dir;
    std::vector<platform::EntryPerm> entries;
    Err err;
  };
  std::vector<Group> dirs;
  std::vector<Group> files;
  for (std::size_t i = 1; i < plan.size(); ++i) {
    const MoveEntry& entry = plan[i];
    if (entry.perm == entry.want) continue;
    std::vector<Group>& groups = entry.is_dir ? dirs : files;
    if (groups.empty() || groups.back().dir != entry.parent)
      groups.push_back({entry.parent, {}, {}});
    groups.back().entries.push_back(
        {std::string_view(entry.dst).substr(entry.name_at), entry.want, entry.is_dir});
  }
  for (const Group& group : dirs) {
    if (Err err = dir.ChmodEntries(plan[group.dir].dst, group.entries); !err.ok()) {
      return err;
    }
  }
  Err first;
  platform::ForEachInOrder(
      files.size(),
      [&](std::size_t i) {
        files[i].err = dir.ChmodEntries(plan[files[i].dir].dst, files[i].entries);
      },
      [&](std::size_t i) {
        first = files[i].err;
        return first.ok();
      });
  return first;
}

// Puts back below root copies of the files of keep that the tree moved to
// dest holds (without records). False when one cannot be made.
bool RestoreKept(const platform::Root& dir, const std::string& root, const std::string& dest,
                 const std::vector<std::string>& keep) {
  for (const std::string& path : keep) {
    const std::string cleaned = platform::Clean(path);
    if (cleaned.size() <= root.size() || !cleaned.starts_with(root) ||
        !platform::IsSeparator(cleaned[root.size()])) {
      continue;
    }
    const std::string moved = platform::Join({dest, cleaned.substr(root.size() + 1)});
    if (!PathExists(dir, moved).value) continue;
    if (!CopyData(dir, moved, cleaned, false).err.ok()) return false;
  }
  return true;
}

}  // namespace

bool MoveDir(RunContext& ctx, std::string_view srcPath, std::string_view destPath,
             const std::vector<std::string>& keep) {
  const platform::Root& dir = ctx.root;
  const std::string root = platform::Clean(srcPath);
  const std::string dest = platform::Clean(destPath);
  // The copy makes missing parents of destPath; a move only goes beside.
  if (platform::Dir(root) != platform::Dir(dest) || root == dest) return false;
  // New entries there take their bits from the directory's default access
  // list, which a move would not give them.
  if (dir.HasDefaultAcl(platform::Dir(dest))) return false;
  if (auto st = dir.Lstat(dest); st.ok() || !st.err.IsNotExist()) return false;
  for (const std::string& path : keep) {
    if (auto st = dir.Lstat(path); st.ok() && st.value.type != FileType::kRegular) {
      return false;
    }
  }
  std::vector<MoveEntry> plan;
  if (!PlanMove(dir, root, destPath, plan)) return false;
  if (!dir.Rename(root, dest).ok()) return false;
  auto undo = [&] {
    (void)dir.RemoveAll(root);
    (void)dir.Rename(dest, root);
  };
  if (!RestoreKept(dir, root, dest, keep) || !FixModes(dir, plan).ok()) {
    undo();
    return false;
  }
  // Nothing else happens between these records, so they go to the log
  // together.
  log::Batch records(ctx.info);
  for (const MoveEntry& entry : plan) {
    if (!entry.is_dir) records.Printf(CopySuccess(), entry.src, entry.dst);
  }
  return true;
}

Result<std::int64_t> CopyFile(RunContext& ctx, std::string_view src, std::string_view dst) {
  const CopyOutcome outcome = CopyData(ctx.root, src, dst, false);
  ReportCopy(ctx, src, dst, outcome);
  return {static_cast<std::int64_t>(outcome.written), outcome.err};
}

bool IsJsonPath(std::string_view filePath) {
  const std::string_view ext = platform::Ext(filePath);
  return ext == ".json" || ext == ".JSON";
}

namespace detail {

Err WriteText(RunContext& ctx, std::string_view filePath, std::string_view text) {
  ctx.info.Printf("WriteConfig %s", filePath);
  const std::string dir = platform::Dir(filePath);
  if (!PathExists(ctx.root, dir).value) {
    // A failure here shows when the file cannot be opened below.
    (void)ctx.root.MkdirAll(dir, 0777);
  }
  auto [file, err] = ctx.root.OpenFile(filePath,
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
