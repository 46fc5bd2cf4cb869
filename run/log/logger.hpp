// Loggers for a run's log: Info and Error, each writing records to the
// run's Sink (its open log file, or nowhere).
//
// A record is one line:
//   PREFIX YYYY/MM/DD HH:MM:SS file.cpp:LINE: message\n
// with the prefix "INFO " or "ERROR ", the local date and time, the base name
// of the source file and the line of the logging statement. The line feed is
// added only when the message does not end with one. Control characters
// inside a message are written as escapes (\n, \r, \t, \x1b, ...), so a
// record is always one line. Each record reaches the file in one append-mode
// write, alone or, through a Batch, together with the records made right
// before it.
//
//   ctx.info.Printf("setDeviceData tmpPath:%s", tmp_path);
//   ctx.error.Print("remove tmpPath err", err);   // message + err's text
//   ctx.error.Print(err.Text());                 // the text taken literally
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "infra/verror/err.hpp"
#include "utils/codec/text_form.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::platform {
class Root;
}

namespace corvix::log {

// The place of a logging statement. The compiler fills in the caller's file
// and line when these builtins stand as default arguments (GCC and clang
// alike; std::source_location needs a newer clang than some builds use).
struct Where {
  const char* file;
  unsigned line;
};

// A format text together with the place of the logging statement.
struct Format {
  template <class S>
  requires std::convertible_to<const S&, std::string_view> Format(
      const S& format, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
      : text(format), where{file, line} {}

  std::string_view text;
  Where where;
};

// Where the records of a run go: an open log file, a function that takes
// them one line at a time, or nowhere. Records of both loggers of a run are
// written under one lock, each write one append.
class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Opens path for appending (made with mode 0644 when missing), as the
  // process names it (tests, tools). Returns the open failure.
  Err OpenAt(std::string_view path);
  // Opens the log name of the directory root for appending (made 0644 when
  // missing): not through a link, without waiting on a FIFO, and kept only
  // when what was opened is a regular file. shown names it in failures.
  Err OpenIn(const platform::Root& root, std::string_view name, std::string_view shown);
  // Hands every later record to take as well, one record at a time without
  // its line feed, in order and under the sink's lock. An empty function
  // hands them to nobody.
  void SendTo(std::function<void(std::string_view record)> take);
  bool active() const noexcept { return file_.is_open() || static_cast<bool>(take_); }
  // Writes whole records in one append (and hands them on); a failed write
  // leaves the run going and is kept for WriteFailure. When the file does
  // not end with a line feed (a record cut short by a full disk or the
  // file-size limit, here or in an earlier run), the records start on a line
  // of their own.
  void Write(std::string_view records);
  // The first write that failed since the file was opened, ok when none
  // did: records are missing from the log from there on.
  Err WriteFailure();
  // Closes the file and lets go of the function; later records are dropped.
  void Close();

 private:
  // Takes file (open for appending) as the log; reader is the same file
  // open for reading, or not open where it cannot be read.
  void Adopt(platform::File file, platform::File reader);
  // Whether the log's last byte is something other than a line feed.
  bool EndsMidLine();

  std::mutex mu_;
  platform::File file_;
  platform::File reader_;
  bool new_line_first_ = false;
  Err failure_;
  std::function<void(std::string_view)> take_;
};

// text with every control character below 0x20 written as an escape, as the
// message of a record is (\n, \r, \t, \x1b, ...): one line on a terminal,
// whatever a path, a name or a value holds, that moves no cursor.
std::string EscapeControls(std::string_view text);

class Logger {
 public:
  Logger(std::string_view prefix, Sink& sink) : prefix_(prefix), sink_(sink) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Formats with codec::Sprintf and writes one record.
  template <class... A>
  void Printf(Format format, const A&... args) {
    if (!Active()) return;
    Write(format.where, codec::Sprintf(format.text, args...));
  }
  // Joins the values as codec::Sprint does (a text and what follows it with
  // nothing between) and writes one record. With one argument the text is
  // taken literally: a percent sign in it means nothing.
  template <class... A>
  void Print(Format first, const A&... rest) {
    if (!Active()) return;
    Write(first.where, codec::Sprint(first.text, rest...));
  }

  // Writes one record with the given message; a failed write is ignored.
  void Write(const Where& where, std::string_view message);

 private:
  friend class Batch;

  bool Active() const { return sink_.active(); }
  // Appends to out the record Write would write now.
  void Append(std::string& out, const Where& where, std::string_view message) const;
  // Writes whole records in one append; a failed write is ignored.
  void WriteRecords(std::string_view records) { sink_.Write(records); }

  std::string_view prefix_;
  Sink& sink_;
};

// Records of one logger, each made (and dated) when it is given, written
// together in one append when the batch is flushed or goes. Only for records
// that follow one another with no other work between them: the log then
// holds, at any moment, what writing them one by one could also have left
// there, since the file only grows at its end and one run writes to it at a
// time.
class Batch {
 public:
  explicit Batch(Logger& logger) : logger_(logger) {}
  ~Batch() { Flush(); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  template <class... A>
  void Printf(Format format, const A&... args) {
    if (!logger_.Active()) return;
    if (records_.capacity() < kFlushBytes) records_.reserve(kFlushBytes + 4096);
    logger_.Append(records_, format.where, codec::Sprintf(format.text, args...));
    if (records_.size() >= kFlushBytes) Flush();
  }
  // Writes the records given so far.
  void Flush();

 private:
  // Bounds the memory a long batch takes; a few appends for thousands of
  // records.
  static constexpr std::size_t kFlushBytes = 64 << 10;

  Logger& logger_;
  std::string records_;
};

// The text of the line a run writes to standard output when its log cannot
// be opened.
std::string OpenFailedLine(const Err& err);

}  // namespace corvix::log
