#include "utils/log/logger.hpp"

#include <cstdio>

#include "utils/platform/fs.hpp"

namespace corvix::log {

Logger Info("INFO ");
Logger Error("ERROR ");

namespace {

// The log file both loggers share. Each logger holds its own lock while it
// writes, and every record is one append-mode write, so records never mix.
platform::File g_file;

void AppendTwoDigits(std::string& out, int v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

std::string_view BaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Appends message with every control character below 0x20 written as an
// escape, so a record stays one line whatever a path, a name or a MAC holds:
// \n, \r and \t for line feed, carriage return and tab, \x and two
// lower-case hex digits for the others (\x1b). A final line feed is no part
// of the text: it ends the record. Everything else, a backslash included, is
// written as it is.
void AppendMessage(std::string& out, std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t done = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c >= 0x20) continue;
    out.append(message, done, i - done);
    done = i + 1;
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(message, done);
  out += '\n';
}

}  // namespace

bool Logger::Active() const { return g_file.is_open(); }

void Logger::Write(const Where& where, std::string_view message) {
  std::string record;
  Append(record, where, message);
  WriteRecords(record);
}

void Logger::WriteRecords(std::string_view records) {
  std::lock_guard lock(mu_);
  if (g_file.is_open()) (void)g_file.Write(records);
}

void Logger::Append(std::string& record, const Where& where, std::string_view message) const {
  const platform::LocalTime t = platform::Now();
  if (record.empty()) record.reserve(prefix_.size() + 40 + message.size());
  record += prefix_;
  char year[8];
  std::snprintf(year, sizeof year, "%04d", t.year);
  record += year;
  record += '/';
  AppendTwoDigits(record, t.month);
  record += '/';
  AppendTwoDigits(record, t.day);
  record += ' ';
  AppendTwoDigits(record, t.hour);
  record += ':';
  AppendTwoDigits(record, t.minute);
  record += ':';
  AppendTwoDigits(record, t.second);
  record += ' ';
  record += BaseName(where.file);
  record += ':';
  record += std::to_string(where.line);
  record += ": ";
  AppendMessage(record, message);
}

void Batch::Flush() {
  if (records_.empty()) return;
  logger_.WriteRecords(records_);
  records_.clear();
}

Err InitAt(std::string_view path) {
  auto [file, err] = platform::Open(
      path,
      platform::OpenFlags::kWrite | platform::OpenFlags::kAppend | platform::OpenFlags::kCreate,
      0644);
  if (!err.ok()) return err;
  g_file = std::move(file);
  return {};
}

void Init() {
  if (Err err = InitAt("./backupfile.log"); !err.ok()) {
    (void)platform::WriteStdout("open log file failed, err: " + err.Text() + "\n");
    return;
  }
  // A run owns its working directory, ./tmp above all, from start to end.
  // Every run opens this log first, so a lock on it keeps a second run in
  // the same directory waiting until the first has ended, without a file of
  // its own. A lock that cannot be taken leaves the run to go on without it.
  auto [held, err] = g_file.LockExclusive(false);
  if (err.ok() && !held) {
    (void)platform::WriteStderr(
        "corvix: another run is using this directory (it holds ./backupfile.log); waiting for "
        "it to end\n");
    (void)g_file.LockExclusive(true);
  }
}

void Shutdown() { (void)g_file.Close(); }

bool IsOpen() { return g_file.is_open(); }

}  // namespace corvix::log
