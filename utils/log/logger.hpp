// The two process-wide loggers, Info and Error, on "./backupfile.log".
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
//   log::Info.Printf("setDeviceData tmpPath:%s", tmp_path);
//   log::Error.Print("remove tmpPath err", err);   // message + err's text
//   log::Error.Print(err.Text());                 // the text taken literally
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "infra/verror/err.hpp"
#include "utils/codec/text_form.hpp"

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

class Logger {
 public:
  explicit Logger(std::string_view prefix) : prefix_(prefix) {}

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

  bool Active() const;
  // Appends to out the record Write would write now.
  void Append(std::string& out, const Where& where, std::string_view message) const;
  // Writes whole records in one append; a failed write is ignored.
  void WriteRecords(std::string_view records);

  std::string_view prefix_;
  std::mutex mu_;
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

extern Logger Info;
extern Logger Error;

// The start-up step: opens "./backupfile.log" for appending (made with mode
// 0644 when missing) and points both loggers at it. When it cannot be opened,
// writes "open log file failed, err: <text>" to standard output, and the
// loggers drop their records. It then locks the file for the rest of the
// process, waiting (with one line on standard error) while another run in
// the same directory holds it.
void Init();
// The same on another file (tests). Returns the open failure.
Err InitAt(std::string_view path);
// Closes the file; later records are dropped until the next Init.
void Shutdown();
// Whether the loggers have a file to write to.
bool IsOpen();

}  // namespace corvix::log
