#include "tests/support/test_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "run/log/logger.hpp"
#include "tests/support/system.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::testing {

namespace {

std::atomic<int> g_counter{0};

std::string TempBase() {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return ".";
  const auto u8 = base.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

TempDir::TempDir() {
  for (;;) {
    path_ = platform::Join({TempBase(), "corvix-test-" + std::to_string(CurrentProcessId()) + "-" +
                                            std::to_string(g_counter++)});
    const Err err = platform::Mkdir(path_, 0700);
    if (err.ok() || err.kind() != ErrKind::kExist) break;
  }
}

TempDir::~TempDir() { (void)platform::RemoveAll(path_); }

std::string TempDir::Sub(std::string_view rel) const { return platform::Join({path_, rel}); }

LogCapture::LogCapture() : path_(dir_.Sub("backupfile.log")), ok_(ctx_.log.OpenAt(path_).ok()) {}

LogCapture::~LogCapture() { ctx_.log.Close(); }

std::vector<std::string> LogCapture::Records() const { return MaskedRecords(ReadText(path_)); }

bool WriteFile(std::string_view path, std::string_view content) {
  if (!platform::MkdirAll(platform::Dir(path), 0777).ok()) return false;
  auto [file, err] = platform::Open(
      path,
      platform::OpenFlags::kWrite | platform::OpenFlags::kCreate | platform::OpenFlags::kTruncate,
      0666);
  if (!err.ok()) return false;
  return file.Write(content).ok() && file.Close().ok();
}

std::string ReadText(std::string_view path) {
  auto [file, err] = platform::Open(path, platform::OpenFlags::kRead);
  if (!err.ok()) return {};
  auto [bytes, read_err] = platform::ReadAll(file);
  return std::string(bytes.begin(), bytes.end());
}

bool Exists(std::string_view path) { return platform::Lstat(path).ok(); }

RunResult RunCommand(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& stdout_path) {
  ChildSetup setup;
  setup.out_file = stdout_path;
  Child child(args, cwd, setup);
  if (!child.started()) {
    RunResult none;
    none.err = "the process did not start: " + args[0] + ": " + child.start_error();
    ADD_FAILURE() << none.err;
    return none;
  }
  std::optional<RunResult> got = child.Wait(Child::kForever);
  return got ? std::move(*got) : RunResult{};
}

bool RunAndKillWhenExists(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& path, int limit_ms) {
  Child child(args, cwd);
  if (!child.started()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (child.Running() && !Exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // A wait of no time kills a child still running and collects one that
  // ended on its own.
  return !child.Wait(0).has_value();
}

std::string CorvixExe() { return CORVIX_EXE; }
std::string SourceDir() { return CORVIX_SOURCE_DIR; }
std::string FixtureDir() { return CORVIX_FIXTURE_DIR; }

std::string CorpusDir(std::string_view name) { return platform::Join({CORVIX_CORPORA_DIR, name}); }

bool CorporaRequired() { return CORVIX_CORPORA_REQUIRED != 0; }

bool IsDirectory(std::string_view path) {
  auto st = platform::Stat(path);
  return st.ok() && st.value.type == platform::FileType::kDirectory;
}

std::string SharedDir() {
  const std::string dir = platform::Join({SourceDir(), "..", "shared"});
  auto st = platform::Stat(dir);
  return st.ok() && st.value.type == platform::FileType::kDirectory ? dir : std::string();
}

std::string MaskRecord(std::string_view line) {
  static const std::regex kRecord(
      R"(^(INFO|ERROR) [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [^:/\\ ]+:[1-9][0-9]*: ([\s\S]*)$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(line.begin(), line.end(), m, kRecord)) {
    return "BAD FORMAT: " + std::string(line);
  }
  return m[1].str() + " " + m[2].str();
}

std::vector<std::string> MaskedRecords(std::string_view log_text) {
  std::vector<std::string> records;
  while (!log_text.empty()) {
    const std::size_t nl = log_text.find('\n');
    if (nl == std::string_view::npos) {
      records.push_back("BAD FORMAT (no line feed): " + std::string(log_text));
      break;
    }
    records.push_back(MaskRecord(log_text.substr(0, nl)));
    log_text.remove_prefix(nl + 1);
  }
  return records;
}

namespace {

void ListInto(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
  auto [entries, err] = platform::ReadDir(dir);
  if (!err.ok()) {
    out.push_back("! " + rel + " " + err.Text());
    return;
  }
  for (const auto& e : entries) {
    const std::string child = platform::Join({dir, e.name});
    const std::string child_rel = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.is_dir) {
      out.push_back("d " + child_rel + "/");
      ListInto(child, child_rel, out);
    } else {
      auto st = platform::Lstat(child);
      out.push_back("f " + child_rel + " " + std::to_string(st.value.size));
    }
  }
}

}  // namespace

std::vector<std::string> ListTree(std::string_view root) {
  std::vector<std::string> out;
  ListInto(std::string(root), "", out);
  return out;
}

std::vector<std::string> SnapshotTree(const std::string& root) {
  std::vector<std::string> out;
  std::vector<std::pair<std::string, std::string>> todo{{root, ""}};
  while (!todo.empty()) {
    auto [dir, rel] = todo.back();
    todo.pop_back();
    auto [entries, err] = platform::ReadDir(dir);
    if (!err.ok()) {
      out.push_back("! " + rel + (err.IsNotExist() ? " missing" : " unreadable"));
      continue;
    }
    for (const auto& e : entries) {
      const std::string path = platform::Join({dir, e.name});
      const std::string r = rel.empty() ? e.name : rel + "/" + e.name;
      auto st = platform::Lstat(path);
      std::string perm;
      for (int shift = 6; shift >= 0; shift -= 3) {
        perm += static_cast<char>('0' + ((st.value.perm >> shift) & 7));
      }
      if (st.value.type == platform::FileType::kDirectory) {
        out.push_back("d " + r + " " + perm);
        todo.emplace_back(path, r);
      } else if (st.value.type == platform::FileType::kRegular) {
        out.push_back("f " + r + " " + perm + " " + ReadText(path));
      } else {
        out.push_back("? " + r);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace corvix::testing
