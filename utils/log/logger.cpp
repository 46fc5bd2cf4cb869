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

}  // namespace

bool Logger::Active() const { return g_file.is_open(); }

void Logger::Write(const Where& where, std::string_view message) {
  const platform::LocalTime t = platform::Now();
  std::string record;
  record.reserve(prefix_.size() + 40 + message.size());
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
  record += message;
  if (record.back() != '\n') record += '\n';
  std::lock_guard lock(mu_);
  if (g_file.is_open()) (void)g_file.Write(record);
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
  }
}

void Shutdown() { (void)g_file.Close(); }

bool IsOpen() { return g_file.is_open(); }

}  // namespace corvix::log
