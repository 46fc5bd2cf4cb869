// Moving a tree beside itself where that ends as a copy and a removal would.
#include "run/files.hpp"

#include <algorithm>

#include "run/files_copy.hpp"
#include "run/log/logger.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/parallel.hpp"

namespace corvix::utils {

using platform::FileType;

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

}  // namespace corvix::utils
