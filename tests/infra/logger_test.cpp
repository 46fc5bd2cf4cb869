#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "infra/verror/error.hpp"
#include "run/log/logger.hpp"
#include "tests/support/system.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::log {
namespace {

using testing::MaskedRecords;
using testing::ReadText;
using testing::TempDir;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitAt(path_).ok()); }
  void TearDown() override { Shutdown(); }
  Err InitAt(const std::string& path) { return sink_.OpenAt(path); }
  void Shutdown() { sink_.Close(); }

  TempDir dir_;
  const std::string path_ = dir_.Sub("backupfile.log");
  Sink sink_;
  Logger Info{"INFO ", sink_};
  Logger Error{"ERROR ", sink_};
};

TEST_F(LoggerTest, RecordFormat) {
  const int line = __LINE__ + 1;
  Info.Printf("setDeviceData tmpPath:%s", "tmp");
  const std::string text = ReadText(path_);
  const std::regex want(R"(INFO \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} logger_test\.cpp:)" +
                        std::to_string(line) + R"(: setDeviceData tmpPath:tmp\n)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

TEST_F(LoggerTest, ErrorPrefixAndIrregularForms) {
  Error.Print("remove tmpPath err", Err::Text("x"));
  Error.Print(std::string("literal %v and %s stay"));
  Error.Printf("input arg:%s err:%+v", "pkg.zip",
               verror::VexaErr(verror::ErrCodeType::InvalidParam, "bad"));
  Info.Printf("");
  Info.Printf("ends with a line feed\n");
  EXPECT_EQ(MaskedRecords(ReadText(path_)),
            (std::vector<std::string>{"ERROR remove tmpPath errx", "ERROR literal %v and %s stay",
                                      "ERROR input arg:pkg.zip err:bad", "INFO ",
                                      "INFO ends with a line feed"}));
}

TEST_F(LoggerTest, EmptyMessageEndsWithColonSpace) {
  Info.Printf("");
  const std::string text = ReadText(path_);
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(text.size() - 3), ": \n");
}

TEST_F(LoggerTest, ControlCharactersInsideAMessageAreEscaped) {
  struct Case {
    std::string message;
    std::string written;  // what follows "file:line: ", the record's line feed included
  };
  const Case kCases[] = {
      {"plain text, C:\\dir\\n.zip and a \\x1b stay",
       "plain text, C:\\dir\\n.zip and a \\x1b stay\n"},
      {"two\nlines", "two\\nlines\n"},
      {"ends with a line feed\n", "ends with a line feed\n"},
      {"two line feeds\n\n", "two line feeds\\n\n"},
      {"crlf\r\n", "crlf\\r\n"},
      {"a\rb\tc\x1b[2Jd", "a\\rb\\tc\\x1b[2Jd\n"},
      {std::string("nul\0x\x01\x1f", 7), "nul\\x00x\\x01\\x1f\n"},
      {"\n", "\n"},
      {"utf-8 主控-é and \x7f stay", "utf-8 主控-é and \x7f stay\n"},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(InitAt(path_).ok());
    Info.Print(c.message);
    Shutdown();
    const std::string text = ReadText(path_);
    const std::size_t cut = text.find(".cpp:");
    ASSERT_NE(cut, std::string::npos) << text;
    const std::size_t start = text.find(": ", cut) + 2;
    EXPECT_EQ(text.substr(start), c.written) << c.written;
    ASSERT_TRUE(platform::Remove(path_).ok());
  }
}

TEST_F(LoggerTest, BatchedRecordsAreTheRecordsWrittenOneByOne) {
  // The same statement once through the logger, once through a batch.
  auto record = [this](Batch* batch, int i) {
    const Format format("copy file success, src: %v, dst: %v");
    const std::string src = "src/" + std::to_string(i);
    const std::string dst = "dst/" + std::to_string(i);
    if (batch != nullptr) {
      batch->Printf(format, src, dst);
    } else {
      Info.Printf(format, src, dst);
    }
  };
  record(nullptr, 0);
  const std::string one = ReadText(path_);
  {
    Batch batch(Info);
    record(&batch, 1);
    record(&batch, 2);
    EXPECT_EQ(ReadText(path_), one) << "nothing before the batch is flushed";
  }
  Error.Printf("after");
  const std::string text = ReadText(path_);
  // Date and time aside, the batch's records are the single record's bytes.
  const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
  std::string want = one;
  for (const std::string i : {"1", "2"}) {
    want += std::regex_replace(one, std::regex("(src|dst)/0"), "$1/" + i);
  }
  const std::string plain = std::regex_replace(text, stamp, "T");
  want = std::regex_replace(want, stamp, "T");
  EXPECT_EQ(plain.substr(0, want.size()), want);
  EXPECT_EQ(MaskedRecords(text).back(), "ERROR after");
}

TEST_F(LoggerTest, ALongBatchGoesOutInWholeRecordsInOrder) {
  const std::string pad(100, 'p');
  const int kRecords = 3000;  // about 400 KB: several appends
  std::vector<std::string> want;
  {
    Batch batch(Info);
    for (int i = 0; i < kRecords; ++i) {
      batch.Printf("r%v %v", i, pad);
      want.push_back("INFO r" + std::to_string(i) + " " + pad);
      if (i == kRecords / 2) {
        // Half-way the file holds a first part of the records, each whole.
        const std::string text = ReadText(path_);
        ASSERT_FALSE(text.empty()) << "a long batch is written as it goes";
        ASSERT_EQ(text.back(), '\n');
        const auto so_far = MaskedRecords(text);
        ASSERT_LE(so_far.size(), want.size());
        EXPECT_TRUE(std::equal(so_far.begin(), so_far.end(), want.begin()));
      }
    }
  }
  EXPECT_EQ(MaskedRecords(ReadText(path_)), want);
}

TEST_F(LoggerTest, ABatchWithoutALogFileDropsItsRecords) {
  Shutdown();
  {
    Batch batch(Info);
    batch.Printf("dropped %v", 1);
  }
  EXPECT_EQ(ReadText(path_), "");
  ASSERT_TRUE(InitAt(path_).ok());
  {
    Batch batch(Error);
    batch.Printf("kept %v", 2);
  }
  EXPECT_EQ(MaskedRecords(ReadText(path_)), std::vector<std::string>{"ERROR kept 2"});
}

TEST(LoggerFileTest, AppendsToAnExistingFile) {
  Sink sink;
  Logger Info("INFO ", sink);
  Logger Error("ERROR ", sink);
  const auto InitAt = [&sink](const std::string& path) { return sink.OpenAt(path); };
  const auto Shutdown = [&sink] { sink.Close(); };
  TempDir dir;
  const std::string path = dir.Sub("backupfile.log");
  ASSERT_TRUE(testing::WriteFile(path, "earlier run\n"));
  ASSERT_TRUE(InitAt(path).ok());
  Info.Printf("one");
  Shutdown();
  ASSERT_TRUE(InitAt(path).ok());
  Error.Printf("two");
  Shutdown();
  const std::string text = ReadText(path);
  ASSERT_EQ(text.rfind("earlier run\n", 0), 0u) << text;
  EXPECT_EQ(MaskedRecords(text.substr(12)), (std::vector<std::string>{"INFO one", "ERROR two"}));
}

// A record cut short (by a full disk or the file-size limit) is not joined
// by the next run's first record.
TEST(LoggerFileTest, ALogEndingMidLineGetsItsNextRecordOnALineOfItsOwn) {
  struct Case {
    std::string before;
    std::string between;  // what comes between before and the records
  };
  const Case kCases[] = {
      {"", ""},
      {"INFO 2024/01/01 00:00:00 main.cpp:1: whole\n", ""},
      {"INFO 2024/01/01 00:00:00 main.cpp:1: cut sho", "\n"},
      {"\n", ""},
      {"no line feed at all", "\n"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    const std::string path = dir.Sub("backupfile.log");
    if (!c.before.empty()) {
      ASSERT_TRUE(testing::WriteFile(path, c.before));
    }
    Sink sink;
    Logger Info("INFO ", sink);
    ASSERT_TRUE(sink.OpenAt(path).ok());
    Info.Print("one");
    Info.Print("two");
    sink.Close();
    const std::string text = ReadText(path);
    ASSERT_EQ(text.rfind(c.before + c.between, 0), 0u) << c.before << "|" << text;
    EXPECT_EQ(MaskedRecords(text.substr(c.before.size() + c.between.size())),
              (std::vector<std::string>{"INFO one", "INFO two"}))
        << c.before;
    EXPECT_TRUE(sink.WriteFailure().ok()) << sink.WriteFailure().Text();
  }
}

TEST(LoggerFileTest, AFailedWriteIsKeptForTheRun) {
  const std::string full = testing::FullDevice();
  if (full.empty()) GTEST_SKIP() << "no device here on which every write fails";
  Sink sink;
  Logger Info("INFO ", sink);
  ASSERT_TRUE(sink.OpenAt(full).ok());
  Info.Print("lost");
  Info.Print("lost too");
  const Err failure = sink.WriteFailure();
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.Text(), "write " + full + ": No space left on device");
  sink.Close();
  // Opened again, the sink starts with a clean slate.
  TempDir dir;
  ASSERT_TRUE(sink.OpenAt(dir.Sub("backupfile.log")).ok());
  Info.Print("kept");
  EXPECT_TRUE(sink.WriteFailure().ok());
}

TEST(LoggerFileTest, EscapeControlsWritesWhatARecordWrites) {
  EXPECT_EQ(EscapeControls("a\nb\rc\td\x1b[2Je\x7f\xC3\xA9\\n"),
            "a\\nb\\rc\\td\\x1b[2Je\x7f\xC3\xA9\\n");
  EXPECT_EQ(EscapeControls(std::string("\0\x01\x1f ", 4)), "\\x00\\x01\\x1f ");
  // Unlike a record, a final line feed is part of the text.
  EXPECT_EQ(EscapeControls("end\n"), "end\\n");
}

TEST(LoggerFileTest, OpenFailureIsReported) {
  Sink sink;
  Logger Info("INFO ", sink);
  Logger Error("ERROR ", sink);
  const auto InitAt = [&sink](const std::string& path) { return sink.OpenAt(path); };
  TempDir dir;
  // A directory stands where the file should be. The failure names the path;
  // what the tool prints of it at start-up is checked end to end
  // (FaultsTest.LogThatCannotBeOpenedIsReportedAndTheRunGoesOn).
  const Err err = InitAt(dir.path());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text().rfind("open " + dir.path() + ": ", 0), 0u) << err.Text();
  // Records are dropped, not written anywhere.
  Info.Printf("dropped");
  Error.Printf("dropped too");
  EXPECT_EQ(testing::ListTree(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvix::log
