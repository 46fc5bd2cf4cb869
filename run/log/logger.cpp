#include "run/log/logger.hpp"

#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>

#include "utils/platform/fs.hpp"
#include "utils/platform/root.hpp"

namespace corvix::log {

namespace {

void AppendTwoDigits(std::string& out, int v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

std::string_view BaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Appends text with every control character below 0x20 written as an
// escape: \n, \r and \t for line feed, carriage return and tab, \x and two
// lower-case hex digits for the others (\x1b). Everything else, a backslash
// included, is written as it is.
void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t done = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20) continue;
    out.append(text, done, i - done);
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
  out.append(text, done);
}

// Appends message escaped as AppendEscaped does, so a record stays one line
// whatever a path, a name or a MAC holds. A final line feed is no part of
// the text: it ends the record.
void AppendMessage(std::string& out, std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  AppendEscaped(out, message);
  out += '\n';
}

}  // namespace

void Logger::Write(const Where& where, std::string_view message) {
  std::string record;
  Append(record, where, message);
  WriteRecords(record);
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

Err Sink::OpenAt(std::string_view path) {
  auto [file, err] = platform::Open(
      path,
      platform::OpenFlags::kWrite | platform::OpenFlags::kAppend | platform::OpenFlags::kCreate,
      0644);
  if (!err.ok()) return err;
  auto [reader, read_err] = platform::Open(path, platform::OpenFlags::kRead);
  Adopt(std::move(file), read_err.ok() ? std::move(reader) : platform::File());
  return {};
}

Err Sink::OpenIn(const platform::Root& root, std::string_view name, std::string_view shown) {
  auto [file, err] = root.OpenFile(
      name,
      platform::OpenFlags::kWrite | platform::OpenFlags::kAppend | platform::OpenFlags::kCreate |
          platform::OpenFlags::kNonBlock | platform::OpenFlags::kNoFollow,
      0644);
  const auto named = [&](const Err& e) {
    std::string text = e.Text();
    if (text.starts_with("open ") && text.compare(5, name.size(), name) == 0) {
      text.replace(5, name.size(), shown);
    }
    return Err::Text(std::move(text), e.kind());
  };
  if (!err.ok()) return named(err);
  // A FIFO, a device or a socket would hold up or swallow the records.
  auto st = file.Stat();
  if (!st.ok()) return named(st.err);
  if (st.value.type != platform::FileType::kRegular) {
    return Err::Text("open " + std::string(shown) + ": not a regular file");
  }
  // A second handle, for reading the last byte: the log may be a file its
  // user can append to but not read, and that must go on working.
  auto [reader, read_err] =
      root.OpenFile(name, platform::OpenFlags::kRead | platform::OpenFlags::kNonBlock |
                              platform::OpenFlags::kNoFollow);
  Adopt(std::move(file), read_err.ok() ? std::move(reader) : platform::File());
  return {};
}

void Sink::Adopt(platform::File file, platform::File reader) {
  std::lock_guard lock(mu_);
  file_ = std::move(file);
  reader_ = std::move(reader);
  failure_ = {};
  new_line_first_ = EndsMidLine();
}

bool Sink::EndsMidLine() {
  if (!reader_.is_open()) return false;
  auto st = file_.Stat();
  if (!st.ok() || st.value.size == 0) return false;
  // The reader is the log only when it is as long.
  auto read_st = reader_.Stat();
  if (!read_st.ok() || read_st.value.size != st.value.size) return false;
  std::uint8_t last = 0;
  auto [n, err] = reader_.ReadAt(std::span(&last, 1), st.value.size - 1);
  return err.ok() && n == 1 && last != '\n';
}

void Sink::SendTo(std::function<void(std::string_view record)> take) {
  std::lock_guard lock(mu_);
  take_ = std::move(take);
}

void Sink::Write(std::string_view records) {
  std::lock_guard lock(mu_);
  if (take_) {
    // Every record ends with a line feed, and holds no other.
    for (std::string_view rest = records; !rest.empty();) {
      std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) end = rest.size();
      take_(rest.substr(0, end));
      rest.remove_prefix(end == rest.size() ? end : end + 1);
    }
  }
  if (!file_.is_open()) return;
  Err err;
  if (new_line_first_) {
    std::string whole;
    whole.reserve(records.size() + 1);
    whole += '\n';
    whole += records;
    err = file_.Write(whole);
  } else {
    err = file_.Write(records);
  }
  if (err.ok()) {
    new_line_first_ = false;
    return;
  }
  if (failure_.ok()) failure_ = err;
  // Part of the records may have gone in.
  new_line_first_ = EndsMidLine();
}

Err Sink::WriteFailure() {
  std::lock_guard lock(mu_);
  return failure_;
}

void Sink::Close() {
  std::lock_guard lock(mu_);
  (void)file_.Close();
  (void)reader_.Close();
  take_ = nullptr;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

std::string OpenFailedLine(const Err& err) {
  return "open log file failed, err: " + err.Text() + "\n";
}

}  // namespace corvix::log
