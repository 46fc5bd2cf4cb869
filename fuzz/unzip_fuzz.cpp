// libFuzzer target: UnzipFromBytes over arbitrary bytes into a scratch
// directory, and Unzip over the same bytes written to a file.
//
// The file, read by position through windows, must give exactly what the
// bytes read in place give. Each input is extracted once with every
// inflater the build has (ISA-L and zlib natively). Where the zlib
// extraction succeeds, every other must give the same result, tree for tree
// and byte for byte. Where it fails, every other that fails must fail with
// the same text. What may differ is known ISA-L leniency on Deflate data
// zlib refuses (it accepts some Huffman code sets zlib calls invalid): such
// an entry may be extracted, or a failed file may hold other bytes. Those
// inputs are counted and reported. Crashes, leaks and hangs are libFuzzer's
// and the sanitizers' to report.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "run/extract.hpp"
#include "utils/platform/fs.hpp"
#include "utils/zip/inflate.hpp"

namespace {

using namespace corvix;

constexpr int kLevels = 6;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "unzip_fuzz: %s\n", what.c_str());
  std::abort();
}

const std::string& Scratch() {
  static const std::string dir = [] {
    std::string base = std::filesystem::temp_directory_path().string();
    std::string d =
        platform::Join({base, "corvix-unzip-fuzz-" + std::to_string(std::random_device{}())});
    (void)platform::RemoveAll(d);
    if (!platform::MkdirAll(d, 0700).ok()) Fail("cannot make " + d);
    return d;
  }();
  return dir;
}

// The levels between the scratch directory and the destination.
std::vector<std::string> Levels() {
  std::vector<std::string> levels{Scratch()};
  for (int i = 0; i < kLevels; ++i) {
    levels.push_back(platform::Join({levels.back(), "l" + std::to_string(i)}));
  }
  return levels;
}

// Every entry below dir, with a file's bytes.
void List(const std::string& dir, const std::string& rel, std::string& out) {
  auto [entries, err] = platform::ReadDir(dir);
  if (!err.ok()) Fail("cannot list " + dir + ": " + err.Text());
  for (const auto& e : entries) {
    const std::string path = platform::Join({dir, e.name});
    out += rel + "/" + e.name;
    if (e.is_dir) {
      out += "/\n";
      List(path, rel + "/" + e.name, out);
      continue;
    }
    auto [file, open_err] = platform::Open(path, platform::OpenFlags::kRead);
    if (!open_err.ok()) Fail("cannot open " + path + ": " + open_err.Text());
    auto [bytes, read_err] = platform::ReadAll(file);
    out += " " + std::to_string(bytes.size()) + ":";
    out.append(bytes.begin(), bytes.end());
    out += "\n";
  }
}

// Extracts data (from the archive file when one is given) into the
// destination and describes the outcome.
std::string Extract(std::span<const std::uint8_t> data, const std::vector<std::string>& levels,
                    const std::string& archive = "") {
  const std::string& dest = levels.back();
  const Err err = archive.empty() ? utils::UnzipFromBytes(data, dest) : utils::Unzip(archive, dest);
  // Each level holds only the next one; the destination is the last.
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    auto [entries, list_err] = platform::ReadDir(levels[i]);
    if (list_err.IsNotExist()) break;  // nothing was made down here
    if (!list_err.ok()) Fail("cannot list " + levels[i] + ": " + list_err.Text());
    const std::string next = levels[i + 1].substr(levels[i + 1].find_last_of("/\\") + 1);
    for (const auto& e : entries) {
      if (e.name != next) Fail("written outside the destination: " + levels[i] + "/" + e.name);
    }
  }
  std::string out = "error: " + err.Text() + "\n";
  // A file entry whose name cleans to nothing ("a/..") is written at the
  // destination itself.
  if (auto st = platform::Lstat(dest); st.ok() && st.value.type == platform::FileType::kDirectory) {
    List(dest, "", out);
  } else if (st.ok()) {
    out += "destination is a file of " + std::to_string(st.value.size) + " bytes\n";
  }
  if (Err rm = platform::RemoveAll(levels[1]); !rm.ok()) Fail("cannot clear: " + rm.Text());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> levels = Levels();
  static long lenient = 0;
  const std::span<const std::uint8_t> bytes(data, size);
  zip::SetDefaultInflater(zip::InflaterKind::kZlib);
  const std::string reference = Extract(bytes, levels);
  static const std::string archive = Scratch() + ".zip";  // beside the levels, not in them
  {
    auto [file, err] =
        platform::Open(archive, platform::OpenFlags::kWrite | platform::OpenFlags::kCreate |
                                    platform::OpenFlags::kTruncate);
    if (!err.ok() || !file.Write(bytes).ok() || !file.Close().ok()) Fail("cannot write " + archive);
  }
  if (const std::string from_file = Extract(bytes, levels, archive); from_file != reference) {
    Fail("the file and the bytes differ\n--- bytes\n" + reference + "--- file\n" + from_file);
  }
  for (zip::InflaterKind kind : zip::AvailableInflaters()) {
    if (kind == zip::InflaterKind::kZlib) continue;
    zip::SetDefaultInflater(kind);
    const std::string outcome = Extract(bytes, levels);
    if (outcome == reference) continue;
    const std::string name(zip::Name(kind));
    const std::string first_line = outcome.substr(0, outcome.find('\n'));
    const std::string reference_line = reference.substr(0, reference.find('\n'));
    if (reference_line == "error: " || (first_line != "error: " && first_line != reference_line)) {
      Fail("zlib and " + name + " differ\n--- zlib\n" + reference + "--- " + name + "\n" + outcome);
    }
    if (std::has_single_bit(static_cast<unsigned long>(++lenient))) {
      std::fprintf(stderr, "unzip_fuzz: %ld inputs where zlib fails and %s differs\n", lenient,
                   std::string(zip::Name(kind)).c_str());
    }
  }
  return 0;
}
