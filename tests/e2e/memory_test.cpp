// Peak memory of runs on packages whose text is small beside the values it
// describes, and runs that meet a limit on their address space: every such
// run ends in order, with its closing record, a line on standard error and
// exit status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/system.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using testing::TempDir;

constexpr long kMiB = 1024 * 1024;

// Makes a package of the given shape with the generator beside these tests;
// returns the size of the text that carries it (see amplifying_inputs.py).
long MakeInput(const std::string& shape, long amount, const std::string& out) {
  const std::string script =
      platform::Join({testing::SourceDir(), "tests", "e2e", "amplifying_inputs.py"});
  const testing::RunResult made = testing::RunCommand(
      {"/usr/bin/env", "python3", script, shape, std::to_string(amount), out}, ".");
  if (made.exit_code != 0) return -1;
  return std::atol(made.out.c_str());
}

// The log's records as "LEVEL message". Some records here are megabytes
// long, too long for the regular expression of testing::MaskRecord.
std::vector<std::string> Records(const std::string& log) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + start, end - start);
    start = end + 1;
    // LEVEL date time source: message
    std::size_t p = 0;
    for (int i = 0; i < 3 && p != std::string_view::npos; ++i) p = line.find(' ', p + 1);
    const std::size_t colon = p == std::string_view::npos ? p : line.find(": ", p);
    if (colon == std::string_view::npos) {
      out.push_back("BAD FORMAT: " + std::string(line));
      continue;
    }
    out.push_back(std::string(line.substr(0, line.find(' '))) + " " +
                  std::string(line.substr(colon + 2)));
  }
  return out;
}

struct Measured {
  testing::RunResult run;
  std::vector<std::string> records;
  long peak = 0;  // bytes
};

bool Measure(const std::string& package, const testing::RunLimits& limits, Measured& m) {
  TempDir cwd;
  long peak_kib = 0;
  if (!testing::RunMeasured({testing::CorvixExe(), package}, cwd.path(), limits, m.run,
                            &peak_kib)) {
    return false;
  }
  m.peak = peak_kib * 1024;
  m.records = Records(testing::ReadText(cwd.Sub("backupfile.log")));
  return true;
}

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef CORVIX_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer's shadow memory makes peak memory and address-space limits "
                    "meaningless";
#endif
    Measured probe;
    if (!Measure(e2e::Package("v14.zip"), {}, probe)) {
      GTEST_SKIP() << "no child process measurement on this system";
    }
    // What a run costs whatever its input: the bounds below add the input's share to it.
    base_peak_ = probe.peak;
  }

  TempDir inputs_;
  long base_peak_ = 0;
};

struct AmplifyingCase {
  const char* shape;
  long amount;
  // The bound is factor x the carrying text plus slack MiB, on top of what
  // a run costs whatever its input (the slack stands for the 32 or 64 MiB
  // of the bounds at full size).
  double factor;
  long slack_mib;
};

TEST_F(MemoryTest, AmplifyingInputsStayWithinTheirBounds) {
  // Before the records and maps kept only what they use, these cost 47, 58,
  // 6 and 18 times their text.
  const AmplifyingCase cases[] = {
      {"legacy-cabinets", 6'000'000, 0.8, 4},
      {"legacy-cabids", 8'000'000, 0.8, 4},
      {"json-empty-objects", 6'000'000, 4, 8},
      {"toml-pairs", 50'000, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::string package = inputs_.Sub(std::string(c.shape) + ".pkg");
    const long size = MakeInput(c.shape, c.amount, package);
    ASSERT_GT(size, 0) << "python3 could not make the input";
    Measured m;
    ASSERT_TRUE(Measure(package, {}, m));
    EXPECT_EQ(m.run.exit_code, 0);
    EXPECT_EQ(m.run.out, e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"));
    const long bound =
        static_cast<long>(c.factor * static_cast<double>(size)) + base_peak_ + 4 * kMiB;
    EXPECT_LE(m.peak, bound) << "peak " << m.peak / kMiB << " MiB for " << size / kMiB
                             << " MiB of text; a run alone costs " << base_peak_ / kMiB << " MiB";
  }
}

struct LimitCase {
  const char* shape;
  long amount;
  // What the error record, the closing record and the stderr line must hold.
  const char* error;
  bool reported;  // whether the report is still printed
};

TEST_F(MemoryTest, RunningOutOfMemoryEndsInOrder) {
  const testing::RunLimits kLimit{384 * kMiB, 0};
  // The limit leaves room for an ordinary run.
  Measured control;
  ASSERT_TRUE(Measure(e2e::Package("v14.zip"), kLimit, control));
  ASSERT_EQ(control.run.out, e2e::Report("B", "M\\u003c\\u0026\\u003e")) << control.run.err;

  const LimitCase cases[] = {
      // A document that would need more memory than there is is refused
      // before its text is read.
      {"legacy-huge", 8L << 30, "too large for memory", false},
      // A kept member whose values do not fit.
      {"json-kept-objects", 20'000'000, "out of memory", false},
      // A backup.toml whose text fits but whose parsed tree does not.
      {"toml-pairs", 2'500'000, "toml: out of memory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::string package = inputs_.Sub(std::string(c.shape) + ".pkg");
    ASSERT_GT(MakeInput(c.shape, c.amount, package), 0) << "python3 could not make the input";
    Measured m;
    ASSERT_TRUE(Measure(package, kLimit, m));
    EXPECT_EQ(m.run.exit_code, 0) << m.run.err;
    EXPECT_EQ(m.run.out.empty(), !c.reported);
    EXPECT_FALSE(m.run.err.empty());
    const bool logged = std::any_of(m.records.begin(), m.records.end(), [&](const auto& r) {
      return r.rfind("ERROR ", 0) == 0 && r.find(c.error) != std::string::npos;
    });
    EXPECT_TRUE(logged) << "no error record holds \"" << c.error << "\"";
    ASSERT_FALSE(m.records.empty());
    EXPECT_EQ(m.records.back().find("input arg:" + package), m.records.back().find(' ') + 1)
        << m.records.back();
  }
}

// A run on package that ended in order: exit status 0, either the report
// or one line that says why there is none, and the closing record last.
void ExpectEndedInOrder(const Measured& m, const std::string& package) {
  EXPECT_EQ(m.run.exit_code, 0) << m.run.err;
  if (m.run.out.empty()) {
    EXPECT_EQ(std::count(m.run.err.begin(), m.run.err.end(), '\n'), 1) << m.run.err;
  }
  ASSERT_FALSE(m.records.empty());
  EXPECT_EQ(m.records.back().find("input arg:" + package), m.records.back().find(' ') + 1)
      << m.records.back();
}

// Wherever between nothing and enough the limit falls, the run ends in
// order: a limit can meet any allocation of a run, not only those that are
// in proportion to its input (formatting a long record, a tree destroyed
// while memory is short, a thread of a parallel copy).
TEST_F(MemoryTest, EveryLimitUpToEnoughEndsInOrder) {
  constexpr int kSteps = 8;
  const struct {
    const char* shape;
    long amount;
  } cases[] = {
      // A long V1.2 port list: read, logged whole, converted and written twice.
      {"toml-pairs", 40'000},
      // A kept member that is a huge tree, made and later destroyed.
      {"json-kept-objects", 3'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::string package = inputs_.Sub(std::string(c.shape) + "-sweep.pkg");
    ASSERT_GT(MakeInput(c.shape, c.amount, package), 0) << "python3 could not make the input";
    Measured enough;
    ASSERT_TRUE(Measure(package, {}, enough));
    ASSERT_EQ(enough.run.exit_code, 0) << enough.run.err;
    // Virtual memory runs well above the resident peak; the top of the sweep
    // leaves room for that.
    const long top = 2 * enough.peak + 64 * kMiB;
    bool ran_out = false;
    for (int step = 1; step <= kSteps; ++step) {
      const long limit = top * step / kSteps;
      SCOPED_TRACE(limit / kMiB);
      Measured m;
      ASSERT_TRUE(Measure(package, testing::RunLimits{static_cast<std::size_t>(limit), 0}, m));
      ExpectEndedInOrder(m, package);
      ran_out = ran_out || std::any_of(m.records.begin(), m.records.end(), [](const auto& r) {
                  return r.rfind("ERROR ", 0) == 0 && r.find("out of memory") != std::string::npos;
                });
    }
    EXPECT_TRUE(ran_out) << "no limit of the sweep made the run run out of memory";
  }
}

// A package of many files under any limit on address space up to what its
// writing threads would reserve: the run ends in order, and as the run that
// unpacks on one thread ends under the same limit (threads reserve far
// more than they touch, and that room must not be missed).
TEST_F(MemoryTest, EveryLimitEndsAsOnOneThreadForAPackageOfManyFiles) {
  const std::string package = e2e::Package("big.zip");
  for (long limit = 8 * kMiB; limit <= 192 * kMiB; limit += 8 * kMiB) {
    SCOPED_TRACE(limit / kMiB);
    Measured one;
    testing::SetEnv("CORVIX_UNPACK_ON_ONE_THREAD", "1");
    ASSERT_TRUE(Measure(package, testing::RunLimits{static_cast<std::size_t>(limit), 0}, one));
    testing::SetEnv("CORVIX_UNPACK_ON_ONE_THREAD", nullptr);
    Measured m;
    ASSERT_TRUE(Measure(package, testing::RunLimits{static_cast<std::size_t>(limit), 0}, m));
    ExpectEndedInOrder(m, package);
    EXPECT_EQ(m.run.out, one.run.out);
    EXPECT_EQ(m.records, one.records);
  }
}

// A file that is no document is refused at its first bad byte, however long
// it is: a run that read a 64 GiB file to its end would pass its limit of
// processor time.
TEST_F(MemoryTest, LegacyReadingStopsAtTheFirstBadByte) {
  const std::string package = inputs_.Sub("holes.doc");
  ASSERT_TRUE(testing::WriteFile(package, ""));
  std::error_code ec;
  std::filesystem::resize_file(package, std::uintmax_t{64} << 30, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 64 GiB here: " << ec.message();
  Measured m;
  ASSERT_TRUE(Measure(package, testing::RunLimits{0, 4}, m));
  EXPECT_EQ(m.run.exit_code, 0) << "the run was stopped: " << m.run.err;
  ASSERT_FALSE(m.records.empty());
  EXPECT_EQ(m.records.back().rfind("ERROR input arg:" + package + " err:", 0), 0u)
      << m.records.back();
  const bool base64_failed = std::any_of(m.records.begin(), m.records.end(), [](const auto& r) {
    return r.rfind("ERROR projectDoc is V1, setDeviceDataV2 error:", 0) == 0;
  });
  EXPECT_TRUE(base64_failed);
}

}  // namespace
}  // namespace corvix
