// Packages whose values run to many megabytes: the error texts that quote
// them show 256 bytes and the whole length, so neither the log nor the line
// on standard error grows with the value.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using testing::TempDir;

constexpr std::size_t kLogBound = 64 * 1024;
constexpr std::size_t kLineBound = 1024;

// The log's lines, without their line feeds. Not masked: a record whose
// text was not cut would be megabytes long.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(BoundedTextsTest, HugeValuesAreQuotedByTheirFirst256Bytes) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* package;
    // The quoted piece as every message that names it must give it.
    std::string piece;
    // How many records carry it, and whether standard error does.
    long records;
    bool on_stderr;
  };
  const Case kCases[] = {
      // Mode = <64,000,000 digits> in a V1.2 backup.toml: read at three steps
      // of the upgrade and once more for the report.
      {"long-integer.zip",
       "integer \"" + std::string(256, '1') + "\"" + ellipsis +
           " (64000000 bytes) is out of the range of a 64-bit integer",
       4, false},
      // "MasterMac": <16,000,000 digits> in a V1.4 backup.json.
      {"long-number.zip",
       "json: cannot unmarshal number " + std::string(256, '1') + ellipsis +
           " (16000000 bytes) into value of type float64",
       1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.package);
    TempDir cwd;
    const testing::RunResult run =
        testing::RunCommand({testing::CorvixExe(), e2e::Package(c.package)}, cwd.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_LT(run.err.size(), kLineBound) << run.err.substr(0, kLineBound);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
    EXPECT_EQ(run.err.find(c.piece) != std::string::npos, c.on_stderr)
        << run.err.substr(0, kLineBound);

    const std::string log = testing::ReadText(cwd.Sub("backupfile.log"));
    EXPECT_LT(log.size(), kLogBound);
    const std::vector<std::string> lines = Lines(log);
    for (const auto& line : lines) EXPECT_LT(line.size(), kLineBound) << line.substr(0, 200);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(c.piece) != l.npos; }),
              c.records);
  }
}

}  // namespace
}  // namespace corvix
