// File-system helpers of the tool: existence tests, whole-file reading,
// listing every file below a directory, clearing a tree, copying a tree file
// by file, and reading and writing configuration records as JSON or TOML
// files. Paths are reached through a root (a run's working directory, or the
// process's view) and records go to the run's log.
//
// One source file per concern: files_read.cpp (existence, reading, listing),
// files_remove.cpp, files_copy.cpp (files and trees), files_move.cpp (the move
// that ends as a copy would) and config_file.cpp (the form and the writing of
// a configuration file).
//
// Of the plain helpers only RemoveAll and CopyFile write log records, and
// only RemoveAll returns a coded error; every other failure is the platform's
// own, naming the path.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "infra/verror/err.hpp"
#include "run/context.hpp"
#include "run/log/logger.hpp"
#include "utils/codec/fields.hpp"
#include "utils/codec/json.hpp"
#include "utils/codec/toml.hpp"
#include "utils/platform/root.hpp"

namespace corvix::utils {

// Whether path exists (links followed). A missing path, or a missing
// directory on its way, gives false and no failure; any other failure of the
// status query gives false and that failure.
Result<bool> PathExists(const platform::Root& root, std::string_view path);

// False only when the status query says the file is missing; true when it
// exists or the query fails for another reason.
bool FileIsExisted(const platform::Root& root, std::string_view filename);

// The whole file. After a read failure the bytes read before it come with it.
// When memory runs out: no bytes and "out of memory reading <path>".
Result<std::vector<std::uint8_t>> ReadFile(const platform::Root& root, std::string_view filePath);

// The failure of a reading that ran out of memory.
Err OutOfMemoryReading(std::string_view filePath);

// Every file below dirPth, depth first, names ascending by bytes at each
// level; directories themselves are not listed. Paths are dirPth, the
// platform separator and the names, concatenated without cleaning. Any
// listing failure gives no list at all.
Result<std::vector<std::string>> GetAllFiles(const platform::Root& root, std::string_view dirPth,
                                             bool recursion);

// Removes path and everything below it, read-only entries included; links are
// removed, never followed; a missing path is no failure. A directory on which
// another file system is mounted is emptied and stays. On failure logs
// "RemoveAll path err,path is %s,err is %v", notes the cause in ctx and
// returns InternalErr with the text "RemoveAll path err".
Err RemoveAll(RunContext& ctx, std::string_view path);

// Copies the tree at srcPath to destPath: directories with their permission
// bits, files as CopyFile does, with CopyFile's records in depth-first name
// order. A regular file as srcPath is copied to destPath. Stops at the first
// failure and returns it. Files are copied several at a time, so after a
// failure some files that come after it in that order may be there too.
Err CopyDir(RunContext& ctx, std::string_view srcPath, std::string_view destPath);

// Moves the tree srcPath to destPath, a path beside it, where that ends as
// CopyDir(srcPath, destPath) followed by the removal of srcPath would: every
// entry gets the permission bits its copy would get, and CopyFile's success
// records are written for every file, in the copy's order, with the paths the
// copy names. Copies of the files of keep (paths below srcPath) that the tree
// holds are put back below srcPath, for readers that still look there.
// Returns false, with nothing changed and nothing logged, when the tree holds
// anything a copy treats otherwise (a link, a special file, an entry this
// process cannot read, a path too long), when the directory it goes to has
// a default access list (which a copy's new entries take their bits from),
// or the move cannot be made (another file system, a sharing violation, a
// permission): the caller copies then.
// Unlike a copy, a move needs no free space.
bool MoveDir(RunContext& ctx, std::string_view srcPath, std::string_view destPath,
             const std::vector<std::string>& keep);

// Copies the regular file src to dst (made 0666, truncated, with missing
// parent directories 0777) and returns the bytes written. Logs every failure
// (the copy's own failure and success at information level).
Result<std::int64_t> CopyFile(RunContext& ctx, std::string_view src, std::string_view dst);

// Whether a path names a JSON file: its extension is ".json" or ".JSON".
// Every other path (".Json", ".toml", none) is read and written as TOML.
bool IsJsonPath(std::string_view filePath);

namespace detail {
// Logs the write, makes the file's directory when missing, then opens the
// file read-write, created 0666, truncated and synchronous, and writes text
// in one write.
Err WriteText(RunContext& ctx, std::string_view filePath, std::string_view text);
}  // namespace detail

// Fills value from the file: JSON for a JSON path, TOML otherwise. Only the
// fields the file names change, also when reading fails part-way. Logs and
// returns the failure.
template <codec::Record R>
Err ReadConfig(RunContext& ctx, std::string_view filePath, R& value) {
  if (IsJsonPath(filePath)) {
    auto [bytes, read_err] = ReadFile(ctx.root, filePath);
    if (!read_err.ok()) {
      ctx.error.Print("read json verror:", read_err);
      return read_err;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (Err err = codec::json::Unmarshal(text, value); !err.ok()) {
      ctx.error.Print("json.Unmarshal verror:", err);
      return err;
    }
    return {};
  }
  auto [bytes, err] = ReadFile(ctx.root, filePath);
  if (err.ok()) err = codec::toml::UnmarshalReleasing(bytes, value);
  if (!err.ok()) {
    ctx.error.Printf("toml.DecodeFile file path %+v, verror: %+v", filePath, err);
    return err;
  }
  return {};
}

// Writes value to filePath: compact JSON for a JSON path, TOML otherwise.
// Makes missing directories (0777). The file is created 0666 or truncated and
// gets the whole text in one synchronous write. Returns the open or write
// failure unchanged.
// Running out of memory for the text fails with "out of memory writing
// <path>" before anything is written.
template <codec::Record R>
Err WriteConfig(RunContext& ctx, std::string_view filePath, const R& value) {
  std::string text;
  try {
    text = IsJsonPath(filePath) ? codec::json::Marshal(value) : codec::toml::Marshal(value);
  } catch (const std::bad_alloc&) {
    return Err::Text("out of memory writing " + std::string(filePath));
  }
  return detail::WriteText(ctx, filePath, text);
}

}  // namespace corvix::utils
