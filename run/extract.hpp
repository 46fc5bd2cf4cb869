// Unpacking a ZIP archive into a directory, from a file or from bytes in
// memory.
//
// Entries are extracted in central-directory order. Each entry's target is
// destDir joined with its name by the platform's cleaning join; "/" and "\"
// both separate, on every platform. A name that starts with a separator,
// names a drive or volume ("C:x", "\\host\share"), holds a NUL byte or leads
// out of destDir is refused with an error naming the entry, before anything
// is made for it. On Windows so is a name with an element that names a DOS
// device ("nul", "aux.cfg", "screens/COM7.cfg"), ends in a dot or a space, or
// holds a ":" (an alternate data stream); elsewhere these are ordinary names.
// Windows takes different spellings for one file, so there an entry is
// refused too when its path, or a directory on it, differs from an earlier
// entry's only in letter case, or names by a short 8.3 name ("USRCON~1") a
// file or directory already there under its long one. Also on Windows only,
// a name not flagged as UTF-8 that is not valid UTF-8 is read as code page
// 437, and the characters Windows allows in no name (< > " | ? * and the
// controls) become "_"; two names that become one file name are refused as
// well. An entry whose path is exactly an earlier one's replaces its file.
// A file entry whose data overlaps the data of an entry extracted before it
// is refused too, before anything is made for it: real archives never share
// data between entries, archive bombs do.
//
// Directory entries are created (a failure there is passed over); every
// other entry, links and special entries included, becomes a regular file
// holding the entry's data, in directories created as needed. Permission
// bits come from the entry's host system; on POSIX directories get at least
// owner rwx and files at least owner read, on Windows a missing owner write
// bit makes a read-only file. Existing files are truncated.
//
// The archive file is read by position through fixed buffers, never mapped
// and never held whole, the central directory included: memory stays within
// a few MiB whatever the archive's size, and a file cut short or overwritten
// during extraction gives "unexpected EOF", another failure of the data or
// the platform's read failure, never a signal.
//
// Given a RunWatch, an extraction tells it how far it got (entries and bytes
// of the files' contents, done and in all: Update after each entry and each
// chunk of data, Finish at the end), and asks it before each entry and after
// every MiB of an entry's data whether to stop: if so it stops there, the
// entry's file closed with what was written so far, and fails with
// "extraction cancelled".
//
// Both operations stop at the first failure and return it; what earlier
// entries made stays, and a file whose data failed its checks stays with the
// bytes written before the failure. Each entry's data stream and target file
// are closed before the next entry starts. Neither operation logs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "infra/verror/err.hpp"
#include "run/watch.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/root.hpp"

namespace corvix::utils {

// How an extraction failed: which side of it, at which entry, and the
// failure itself. err's text is what the operations below that return an
// Err give for the same failure.
struct UnzipFailure {
  enum class Kind : unsigned char {
    kNone,     // no failure
    kRead,     // the archive: reading its file, its records or an entry's data
    kCreate,   // making a directory or a file below the destination
    kWrite,    // writing an entry's data into its file
    kRefused,  // an entry's name or the place of its data, refused before
               // anything was made for it
  };
  Kind kind = Kind::kNone;
  // The entry being extracted; empty when the failure concerns the archive
  // as a whole (no end record, a damaged central directory).
  std::string entry;
  // kCreate and kWrite: the path that could not be made or written, as
  // named below the root, and the platform's reason alone.
  std::string path;
  std::string reason;
  Err err;

  bool ok() const { return kind == Kind::kNone; }
};

// How the files are written. With kAnyThreads, an archive of many entries
// extracted into a directory that is missing or empty has its small files
// written on several threads, while the names, the checks and the
// directories still come one entry after the other; a failure then empties
// the directory again (or removes it, when it was missing) and the
// extraction starts over on one thread, so that what it leaves and what it
// returns are what kOneThread gives. kOneThread writes every file on the
// calling thread, in the archive's order.
enum class ExtractMode : unsigned char { kAnyThreads, kOneThread };

// Extracts the archive open as zipFile into destDir, a path below root;
// every directory and file is made through root. Failures: the platform's
// own (reading zipFile, creating directories and files, writing), or the
// archive reader's texts, with the side and the entry they concern.
UnzipFailure Unzip(const platform::Root& root, platform::File& zipFile, std::string_view destDir,
                   RunWatch* watch = nullptr, ExtractMode mode = ExtractMode::kAnyThreads);

// Extracts the archive held in data into destDir, below root.
UnzipFailure UnzipFromBytes(const platform::Root& root, std::span<const std::uint8_t> data,
                            std::string_view destDir, RunWatch* watch = nullptr,
                            ExtractMode mode = ExtractMode::kAnyThreads);

// The same with paths as the process names them.
//
// Extracts the archive file zipFile into destDir. Failures: the platform's
// own (opening or reading zipFile, creating directories and files, writing),
// or the archive reader's texts ("zip: not a valid zip file" and the others
// in utils/zip/reader.hpp). Nothing is created when zipFile is no archive.
Err Unzip(std::string_view zipFile, std::string_view destDir);

// Extracts the archive held in data into destDir, reading data in place
// without changing or copying it. Failures as for Unzip.
Err UnzipFromBytes(std::span<const std::uint8_t> data, std::string_view destDir);

}  // namespace corvix::utils
