#include "run/extract.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "run/extract_files.hpp"
#include "utils/codec/text_form.hpp"
#include "utils/codec/utf8.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/names.hpp"
#include "utils/platform/path.hpp"
#include "utils/zip/entry_stream.hpp"
#include "utils/zip/extents.hpp"
#include "utils/zip/reader.hpp"
#include "utils/zip/source.hpp"

namespace corvix::utils {
namespace {

using extract::CancelledErr;
using extract::Failed;
using extract::FailedOn;

using platform::kSeparator;
using platform::PathStyle;

// Directories are made with every permission; the umask and the platform
// layer decide the rest.
constexpr std::uint32_t kDirPerm = 0777;

// The directories made or found are remembered up to this many bytes of
// their names, then forgotten and remembered anew: asking the system again
// is always right, only slower.
constexpr std::size_t kMaxRememberedDirBytes = 1 << 20;

// The characters that separate path elements here.
constexpr std::string_view kSeparators = kSeparator == '/' ? "/" : "\\/";

// General-purpose flag bit 11: the entry's name is UTF-8.
constexpr std::uint16_t kUtf8NameFlag = 0x800;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

Err Refuse(std::string_view name, std::string_view why) {
  std::string text = "zip: refused entry ";
  text += codec::QuoteInput(name);
  text += ": ";
  text += why;
  return Err::Text(std::move(text));
}

// The characters no Windows file name may hold, besides the separators,
// ":" and NUL, which the path checks refuse.
bool NotInWindowsNames(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 1 && b <= 31) return true;
  return c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

// The name an entry's file gets. On Windows a name not flagged as UTF-8
// that is not valid UTF-8 is read as code page 437, the code page the ZIP
// format names for such names, and the characters Windows allows in no name
// become "_", as other extractors there make them; different names can then
// meet, which the extractor refuses. Elsewhere the name as it stands, bytes
// and all. Points into buffer or into name.
std::string_view FileNameOf(const zip::Entry& entry, std::string& buffer) {
  if (platform::kPathStyle != PathStyle::kWindows) return entry.name;
  const bool legacy = (entry.flags & kUtf8NameFlag) == 0 && !codec::IsUtf8(entry.name);
  if (!legacy && std::none_of(entry.name.begin(), entry.name.end(), NotInWindowsNames)) {
    return entry.name;
  }
  buffer.clear();
  if (legacy) {
    codec::AppendCp437(buffer, entry.name);
  } else {
    buffer.assign(entry.name);
  }
  std::replace_if(buffer.begin(), buffer.end(), NotInWindowsNames, '_');
  return buffer;
}

// Whether a name with "/" separators can be appended to the destination as
// it stands, without the cleaning join: no empty, "." or ".." elements,
// which cleaning would change, and no ":", which a Windows join treats
// specially. A trailing "/" is fine.
bool JoinsUncleaned(std::string_view rel) {
  if (rel.empty()) return false;
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view element = rel.substr(start, end - start);
    if (element.empty() || element == "." || element == ".." ||
        element.find(':') != std::string_view::npos) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Extracts the entries of one archive into one directory. Keeps the
// directories it has made or found, so that each is asked for once, the
// parts of the archive the entries extracted so far occupy, and one entry
// stream whose buffers every entry reuses.
class Extractor {
 public:
  Extractor(const platform::Root& root, std::string_view dest, RunWatch* watch)
      : root_(root), dest_(dest), clean_dest_(platform::Clean(dest)), watch_(watch) {
    // Every plain name n lands at prefix_ + n: what the join makes of
    // dest/x, without the x.
    const std::string probe = platform::Join({dest_, "x"});
    if (probe == "x") {
      prefix_ok_ = true;
    } else if (probe.size() >= 2 && probe.back() == 'x' &&
               platform::IsSeparator(probe[probe.size() - 2])) {
      prefix_ = probe.substr(0, probe.size() - 1);
      prefix_ok_ = true;
    }
  }

  UnzipFailure Run(const zip::Reader& reader, ExtractMode mode) {
    if (watch_ != nullptr && watch_->watched()) Count(reader);
    const unsigned threads =
        mode == ExtractMode::kAnyThreads && (reader.size() >= kMinParallelEntries ||
                                             reader.source().size() >= kMinParallelBytes)
            ? extract::FileWriters::Threads()
            : 0;
    if (threads > 0) {
      if (const Start start = StartOf(); start != Start::kInUse) {
        Parallel f;
        try {
          f = RunParallel(reader, threads);
        } catch (const std::bad_alloc&) {
          f = {Failed(UnzipFailure::Kind::kWrite, {}, Err::Text("out of memory")), true,
               std::current_exception()};
        }
        if (!f.redo) return std::move(f.failure);
        // What went wrong may have gone otherwise one entry after the other
        // (a full disk, too many open files, memory), and files of later
        // entries may be there: the destination goes back to what it was and
        // the extraction starts again, one entry after the other.
        if (!Restore(start)) {
          if (f.thrown) std::rethrow_exception(f.thrown);
          return std::move(f.failure);
        }
        Reset();
      }
    }
    return RunSerial(reader);
  }

 private:
  // Below this many entries, in an archive of less than this size, threads
  // cost more than they save.
  static constexpr std::uint64_t kMinParallelEntries = 64;
  static constexpr std::uint64_t kMinParallelBytes = 16 << 20;

  // What the destination was before anything was extracted.
  enum class Start : unsigned char { kMissing, kEmpty, kInUse };

  Start StartOf() const {
    auto [entries, err] = root_.ReadDir(dest_);
    if (err.ok()) return entries.empty() ? Start::kEmpty : Start::kInUse;
    return err.IsNotExist() ? Start::kMissing : Start::kInUse;
  }

  // Removes what the extraction made, through the root; false when
  // something stays.
  bool Restore(Start start) const {
    if (start == Start::kMissing) return root_.RemoveAll(dest_).ok();
    auto [entries, err] = root_.ReadDir(dest_);
    if (!err.ok()) return false;
    bool all = true;
    for (const platform::DirEntry& e : entries) {
      all = root_.RemoveAll(platform::Join({dest_, e.name})).ok() && all;
    }
    return all;
  }

  // Forgets every entry seen, as before the first; the counts told so far
  // stay as the mark the news must reach again.
  void Reset() {
    told_ = counts_;
    counts_.entries_done = 0;
    counts_.bytes_done = 0;
    last_dir_.clear();
    dirs_.clear();
    dir_bytes_ = 0;
    spellings_.clear();
    extents_ = zip::Extents();
  }

  // Tells the watch the counts, unless they are still short of what it was
  // told before a new start.
  void Tell() {
    if (watch_ == nullptr) return;
    if (counts_.entries_done < told_.entries_done || counts_.bytes_done < told_.bytes_done) return;
    watch_->Update(RunWatch::Phase::kUnpacking, counts_);
  }

  UnzipFailure RunSerial(const zip::Reader& reader) {
    zip::Reader::Cursor cursor = reader.Entries();
    zip::Entry entry;
    while (cursor.Next(entry)) {
      if (Cancelled()) return Failed(UnzipFailure::Kind::kRead, entry.name, CancelledErr());
      if (UnzipFailure f = Prepare(reader, entry); !f.ok()) return f;
      if (!entry.IsDir()) {
        if (UnzipFailure f = WriteHere(reader, entry); !f.ok()) return f;
      }
      ++counts_.entries_done;
      Tell();
    }
    if (Err err = cursor.err(); !err.ok()) return Failed(UnzipFailure::Kind::kRead, {}, err);
    if (watch_ != nullptr) watch_->Finish(RunWatch::Phase::kUnpacking, counts_);
    return {};
  }

  // How a run on several threads ended: with a failure to return, or with
  // one after which the extraction must start again on one thread.
  struct Parallel {
    UnzipFailure failure;
    bool redo = false;
    std::exception_ptr thrown;  // by a writer, for that failure
  };

  // Walks the archive as RunSerial does, but hands files over to writers on
  // other threads; the large ones, whose writing a stop can cut short and
  // whose data the news counts as it goes, are written here when the watch
  // asks or listens. Every check and every directory comes in the
  // archive's order, and only a file that is not yet in the batch is
  // handed over, so the tree ends as RunSerial makes it. Any failure but a
  // stop asked for between entries ends it with redo.
  Parallel RunParallel(const zip::Reader& reader, unsigned threads) {
    extract::FileWriters writers(root_, reader, threads);
    // Waits for the files handed over; false when one of them failed, whose
    // failure first then holds.
    std::exception_ptr thrown;
    auto drain = [&](UnzipFailure& first) {
      extract::FileWriters::Batch batch = writers.Drain();
      counts_.entries_done += batch.entries;
      counts_.bytes_done += batch.bytes;
      if (batch.failure.ok()) return true;
      first = std::move(batch.failure);
      thrown = std::move(batch.thrown);
      return false;
    };
    auto failed = [&](UnzipFailure f) { return Parallel{std::move(f), true, thrown}; };
    // Ends with f, or with the failure of a file handed over before it.
    auto redo = [&](UnzipFailure f) {
      UnzipFailure first;
      return failed(drain(first) ? std::move(f) : std::move(first));
    };
    zip::Reader::Cursor cursor = reader.Entries();
    zip::Entry entry;
    while (cursor.Next(entry)) {
      UnzipFailure first;
      if (Cancelled()) {
        if (!drain(first)) return failed(std::move(first));
        return {Failed(UnzipFailure::Kind::kRead, entry.name, CancelledErr()), false, nullptr};
      }
      if (platform::kSpellingsMeet && entry.name.find('~') != std::string_view::npos) {
        // Whether a short name stands for an earlier file is asked of the
        // file system, which must hold every earlier file by then.
        if (!drain(first)) return failed(std::move(first));
      }
      if (UnzipFailure f = Prepare(reader, entry); !f.ok()) return redo(std::move(f));
      if (entry.IsDir()) {
        ++counts_.entries_done;
      } else if (entry.uncompressed_size >= kAskEvery && Watched()) {
        if (UnzipFailure f = WriteHere(reader, entry); !f.ok()) {
          // A stop inside the entry ends where it is, as on one thread.
          if (watch_ == nullptr || !watch_->was_cancelled()) return redo(std::move(f));
          if (!drain(first)) return failed(std::move(first));
          return {std::move(f), false, nullptr};
        }
        ++counts_.entries_done;
      } else {
        if ((writers.full() || writers.Holds(target_)) && !drain(first)) {
          return failed(std::move(first));
        }
        writers.Add(entry, target_);
      }
      Tell();
    }
    if (Err err = cursor.err(); !err.ok()) {
      return redo(Failed(UnzipFailure::Kind::kRead, {}, err));
    }
    if (UnzipFailure first; !drain(first)) return failed(std::move(first));
    if (watch_ != nullptr) watch_->Finish(RunWatch::Phase::kUnpacking, counts_);
    return {};
  }

  // Asks the watch, if any, whether to stop.
  bool Cancelled() { return watch_ != nullptr && watch_->Cancelled(); }
  // Whether the watch listens to news or can ask the run to stop.
  bool Watched() const { return watch_ != nullptr && (watch_->watched() || watch_->can_cancel()); }

  // The totals the watch is told: every entry, and the data of those that
  // become files, as the directory declares it (no entry hands out more).
  void Count(const zip::Reader& reader) {
    counts_.entries_total = reader.size();
    zip::Reader::Cursor cursor = reader.Entries();
    zip::Entry entry;
    while (cursor.Next(entry)) {
      if (!entry.IsDir()) counts_.bytes_total += entry.uncompressed_size;
    }
  }

  // Everything for entry but writing its file: the checks of its name and
  // of where its data lies, and its directory. Sets target_.
  UnzipFailure Prepare(const zip::Reader& reader, const zip::Entry& entry) {
    using Kind = UnzipFailure::Kind;
    if (Err err = MakeTarget(entry.name, FileNameOf(entry, file_name_)); !err.ok()) {
      return Failed(Kind::kRefused, entry.name, err);
    }
    if constexpr (platform::kSpellingsMeet) {
      if (Err err = CheckSpelling(entry.name); !err.ok()) {
        return Failed(Kind::kRefused, entry.name, err);
      }
    }
    if (entry.IsDir()) {
      (void)EnsureDir(target_);  // a failure here is passed over
      return {};
    }
    // Where the local header cannot be read, writing reports it, after the
    // directory is made.
    if (auto [extent, err] = stream_.Locate(reader, entry); err.ok()) {
      switch (extents_.Add(extent)) {
        case zip::Extents::Added::kAdded:
          break;
        case zip::Extents::Added::kOverlaps:
          return Failed(Kind::kRefused, entry.name,
                        Refuse(entry.name, "its data overlaps another entry"));
        case zip::Extents::Added::kTooMany:
          return Failed(
              Kind::kRefused, entry.name,
              Refuse(entry.name, "too many separate parts of the archive to check for overlaps"));
      }
    }
    if (Err err = EnsureDir(Parent()); !err.ok()) {
      return FailedOn(Kind::kCreate, entry.name, "mkdir", Parent(), err);
    }
    return {};
  }

  // Writes the file of entry at target_ on this thread, telling the watch
  // of its data and asking it after every kAskEvery bytes whether to stop.
  UnzipFailure WriteHere(const zip::Reader& reader, const zip::Entry& entry) {
    if (watch_ == nullptr) return extract::WriteFile(root_, stream_, reader, entry, target_);
    std::uint64_t unasked = 0;  // bytes written since the watch was last asked
    return extract::WriteFile(root_, stream_, reader, entry, target_, [&](std::size_t bytes) {
      counts_.bytes_done += bytes;
      Tell();
      unasked += bytes;
      if (unasked < kAskEvery) return true;
      unasked = 0;
      return !Cancelled();
    });
  }

  // Sets target_ to where the entry named name goes, its file name here
  // being file_name, or refuses the name.
  Err MakeTarget(std::string_view name, std::string_view file_name) {
    rel_.assign(file_name);
    std::replace(rel_.begin(), rel_.end(), '\\', '/');
    if (rel_.find('\0') != std::string::npos) return Refuse(name, "NUL byte in the name");
    if (!rel_.empty() && rel_[0] == '/') return Refuse(name, "absolute path");
    if (platform::VolumeNameLength(rel_, PathStyle::kWindows) > 0) {
      return Refuse(name, "drive or volume name");
    }
    if (prefix_ok_ && JoinsUncleaned(rel_)) {
      target_ = prefix_;
      const std::size_t keep = rel_.back() == '/' ? rel_.size() - 1 : rel_.size();
      target_.append(rel_, 0, keep);
      if (kSeparator != '/')
        std::replace(target_.begin() + prefix_.size(), target_.end(), '/', kSeparator);
      return CheckElements(name);
    }
    // Cleaning may bring a drive forward: "x/../C:/y".
    if (platform::VolumeNameLength(platform::Clean(rel_, PathStyle::kPosix), PathStyle::kWindows) >
        0) {
      return Refuse(name, "drive or volume name");
    }
    if (Err err = CheckElements(name); !err.ok()) return err;
    target_ = platform::Join({dest_, rel_});
    if (!Inside(target_)) return Refuse(name, "outside the destination directory");
    return {};
  }

  // Refuses a name one of whose elements the system would take for
  // something other than the file it says (only on Windows: devices,
  // trailing dots and spaces, alternate data streams).
  Err CheckElements(std::string_view name) const {
    for (std::size_t start = 0; start < rel_.size();) {
      std::size_t end = rel_.find('/', start);
      if (end == std::string::npos) end = rel_.size();
      const std::string_view problem =
          platform::ElementProblem(std::string_view(rel_).substr(start, end - start));
      if (!problem.empty()) return Refuse(name, problem);
      start = end + 1;
    }
    return {};
  }

  // Refuses an entry whose path, or a directory on it, the file system here
  // takes for the path of an earlier entry spelled differently: another
  // letter case ("usrconfig/backup.toml", then "Usrconfig/backup.toml"),
  // names that became one ("a<b", then "a_b"), or a short name of a
  // directory already there ("USRCON~1" for "usrconfig"). Exactly the same
  // path is no conflict: the later entry wins, as everywhere.
  Err CheckSpelling(std::string_view name) {
    std::string spelled(name);
    std::replace(spelled.begin(), spelled.end(), '\\', '/');
    spelled = platform::Clean(spelled, PathStyle::kPosix);
    const std::string file = platform::Clean(rel_, PathStyle::kPosix);
    if (file == ".") return {};  // the destination itself
    const std::string key = platform::NameKey(file);
    // The path's elements in both spellings and in the key line up: none
    // of the mappings makes or takes a "/" or a ".".
    auto end_of = [](const std::string& text, std::size_t from) {
      const std::size_t sep = text.find('/', from);
      return sep == std::string::npos ? text.size() : sep;
    };
    const std::size_t base = target_.size() - file.size();  // where file starts in target_
    std::size_t spelled_end = end_of(spelled, 0);
    std::size_t key_end = end_of(key, 0);
    std::size_t file_start = 0;
    std::size_t file_end = end_of(file, 0);
    for (;;) {
      const std::string_view spelled_part = std::string_view(spelled).substr(0, spelled_end);
      const std::string_view file_part = std::string_view(file).substr(0, file_end);
      auto [it, added] = spellings_.try_emplace(
          key.substr(0, key_end), Spelling{std::string(spelled_part), std::string(file_part)});
      if (!added && it->second.entry != spelled_part) {
        // Names that are no UTF-8 meet in U+FFFD, not by their case.
        const bool by_case = it->second.file != file_part && codec::IsUtf8(it->second.file) &&
                             codec::IsUtf8(file_part);
        std::string why = by_case ? "its name differs only in letter case from "
                                  : "its name gives the same file name here as ";
        why += codec::QuoteInput(it->second.entry);
        return Refuse(name, why);
      }
      const std::string_view element =
          std::string_view(file).substr(file_start, file_end - file_start);
      if (added && element.find('~') != std::string_view::npos) {
        // A short name opens the file or directory of its long name.
        const std::string held =
            platform::LongNameOfAlias(std::string_view(target_).substr(0, base + file_end));
        if (!held.empty()) {
          std::string why;
          why += codec::QuoteInput(element);
          why += " is another name of ";
          why += codec::QuoteInput(held);
          return Refuse(name, why);
        }
      }
      if (file_end == file.size()) return {};
      spelled_end = end_of(spelled, spelled_end + 1);
      key_end = end_of(key, key_end + 1);
      file_start = file_end + 1;
      file_end = end_of(file, file_start);
    }
  }

  // Whether the cleaned path is the destination or below it.
  bool Inside(std::string_view path) const {
    if (path == clean_dest_) return true;
    if (prefix_ok_ && !prefix_.empty()) return path.starts_with(prefix_);
    if (prefix_ok_) {
      // The destination is the current directory: anything relative that
      // does not climb out of it.
      if (platform::IsAbs(path) || platform::VolumeNameLength(path) > 0) return false;
      if (!path.starts_with("..")) return true;
      return path.size() > 2 && !platform::IsSeparator(path[2]);
    }
    // A destination whose joins cannot be predicted: its cleaned form plus a
    // separator must lead the path.
    return path.size() > clean_dest_.size() && path.starts_with(clean_dest_) &&
           (platform::IsSeparator(path[clean_dest_.size()]) ||
            platform::IsSeparator(clean_dest_.back()));
  }

  // The directory of target_.
  std::string_view Parent() {
    const std::size_t sep = target_.find_last_of(kSeparators);
    if (sep == std::string::npos) return ".";
    if (sep > platform::VolumeNameLength(target_)) return std::string_view(target_).substr(0, sep);
    parent_ = platform::Dir(target_);  // the root, or a volume's
    return parent_;
  }

  // Makes dir and its missing parents, once per run.
  Err EnsureDir(std::string_view dir) {
    if (dir == last_dir_) return {};
    if (dirs_.find(dir) != dirs_.end()) {
      last_dir_.assign(dir);
      return {};
    }
    // Usually the parent exists and one call does it.
    if (Err err = root_.Mkdir(dir, kDirPerm); !err.ok()) {
      if (Err all = root_.MkdirAll(dir, kDirPerm); !all.ok()) return all;
    }
    // dir and everything above it are directories now.
    if (dir_bytes_ > kMaxRememberedDirBytes) {
      dirs_.clear();
      dir_bytes_ = 0;
    }
    const std::size_t volume = platform::VolumeNameLength(dir);
    std::string_view d = dir;
    while (d.size() > volume && dirs_.emplace(d).second) {
      dir_bytes_ += d.size();
      const std::size_t sep = d.find_last_of(kSeparators);
      if (sep == std::string_view::npos || sep <= volume) break;
      d = d.substr(0, sep);
    }
    last_dir_.assign(dir);
    return {};
  }

  // How much of an entry's data is written between two questions to the
  // watch whether to stop.
  static constexpr std::uint64_t kAskEvery = 1 << 20;

  const platform::Root& root_;
  std::string dest_;
  std::string clean_dest_;
  RunWatch* watch_;
  RunWatch::Counts counts_;
  RunWatch::Counts told_;  // before a new start: the news must reach this again
  std::string prefix_;
  bool prefix_ok_ = false;
  std::string file_name_;
  std::string rel_;
  std::string target_;
  std::string parent_;
  std::string last_dir_;
  std::unordered_set<std::string, StringHash, std::equal_to<>> dirs_;
  std::size_t dir_bytes_ = 0;  // of the names in dirs_
  // Where spellings can meet: every path extracted so far and every
  // directory on it, by the key the file system finds them under, with the
  // spelling of the entry that brought it (Windows only).
  struct Spelling {
    std::string entry;  // as the archive spells it, cleaned
    std::string file;   // the file name it became
  };
  std::unordered_map<std::string, Spelling> spellings_;
  zip::Extents extents_;
  zip::EntryStream stream_;
};

UnzipFailure Extract(const platform::Root& root, const zip::Source& source,
                     std::string_view destDir, RunWatch* watch, ExtractMode mode) {
  auto [reader, err] = zip::Reader::Open(source);
  if (!err.ok()) return Failed(UnzipFailure::Kind::kRead, {}, err);
  if (reader.size() == 0) return {};
  Extractor extractor(root, destDir, watch);
  return extractor.Run(reader, mode);
}

}  // namespace

UnzipFailure Unzip(const platform::Root& root, platform::File& zipFile, std::string_view destDir,
                   RunWatch* watch, ExtractMode mode) {
  // Read by position, never mapped: a file cut short or changed meanwhile
  // gives a failure, not a signal.
  auto [source, src_err] = zip::Source::FromFile(zipFile);
  if (!src_err.ok()) return Failed(UnzipFailure::Kind::kRead, {}, src_err);
  return Extract(root, source, destDir, watch, mode);
}

UnzipFailure UnzipFromBytes(const platform::Root& root, std::span<const std::uint8_t> data,
                            std::string_view destDir, RunWatch* watch, ExtractMode mode) {
  return Extract(root, zip::Source(data), destDir, watch, mode);
}

Err Unzip(std::string_view zipFile, std::string_view destDir) {
  auto [file, err] = platform::Open(zipFile, platform::OpenFlags::kRead);
  if (!err.ok()) return err;
  return Unzip(platform::Root::Process(), file, destDir).err;
}

Err UnzipFromBytes(std::span<const std::uint8_t> data, std::string_view destDir) {
  return UnzipFromBytes(platform::Root::Process(), data, destDir).err;
}

}  // namespace corvix::utils
