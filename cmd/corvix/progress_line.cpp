#include "progress_line.hpp"

#include <cstdio>

#include "utils/platform/fs.hpp"

namespace corvix::cmd {

namespace {

std::string Mebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

ProgressLine::ProgressLine(std::chrono::milliseconds delay)
    : start_(std::chrono::steady_clock::now()), delay_(delay) {}

std::string ProgressLine::Text(const Progress& p) {
  switch (p.phase) {
    case Progress::Phase::kClearing:
      return "corvix: clearing tmp";
    case Progress::Phase::kUpgrading:
      return "corvix: upgrading the configuration";
    case Progress::Phase::kUnpacking:
      break;
  }
  std::string line = "corvix: unpacking  " + std::to_string(p.entries_done) + "/" +
                     std::to_string(p.entries_total) + " entries  " + Mebibytes(p.bytes_done) +
                     "/" + Mebibytes(p.bytes_total) + " MiB";
  // By the bytes where the package holds any, else by the entries.
  const std::uint64_t done = p.bytes_total != 0 ? p.bytes_done : p.entries_done;
  const std::uint64_t total = p.bytes_total != 0 ? p.bytes_total : p.entries_total;
  if (total != 0) {
    line += "  " + std::to_string(done >= total ? 100 : done * 100 / total) + "%";
  }
  return line;
}

void ProgressLine::Show(const Progress& p) {
  if (done_) return;
  if (p.phase == Progress::Phase::kUpgrading) {
    done_ = true;
    Clear();
    return;
  }
  if (std::chrono::steady_clock::now() - start_ < delay_) return;
  std::string text = Text(p);
  // Spaces over what a longer line before left.
  if (text.size() < shown_) text.append(shown_ - text.size(), ' ');
  (void)platform::WriteStderr("\r" + text);
  shown_ = text.size();
}

void ProgressLine::Clear() {
  if (shown_ == 0) return;
  (void)platform::WriteStderr("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

}  // namespace corvix::cmd
