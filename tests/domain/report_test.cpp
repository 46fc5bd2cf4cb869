#include <gtest/gtest.h>

#include <map>

#include "domain/model/back_up_file/back_file.hpp"
#include "run/log/logger.hpp"
#include "run/report.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::back_up_file {
namespace {

using platform::Join;
using testing::MaskedRecords;
using testing::ReadText;
using testing::TempDir;
using testing::WriteFile;

class ReportTest : public testing::LoggedTest {
 protected:
  // Runs ShowParameter and returns what it printed.
  std::string Show(const std::vector<std::string>& files, Shown* shown = nullptr) {
    ::testing::internal::CaptureStdout();
    Shown s = ShowParameter(ctx(), files);
    if (shown != nullptr) *shown = std::move(s);
    return ::testing::internal::GetCapturedStdout();
  }
};

std::string Report(std::string_view backup, std::string_view master) {
  return "{\n    \"backup\": \"" + std::string(backup) + "\",\n    \"master\": \"" +
         std::string(master) + "\"\n}\n";
}

TEST_F(ReportTest, MemberValuesInTheReport) {
  const struct {
    const char* json;
    std::string want;
  } kCases[] = {
      {R"({"MasterMac":"AA:BB","BackupMac":"CC:DD"})", Report("CC:DD", "AA:BB")},
      {R"({"MasterMac":"AA:BB"})", Report("", "AA:BB")},
      {R"({"MasterMac":"a<b&c>","BackupMac":"\u2028"})",
       Report("\\u2028", "a\\u003cb\\u0026c\\u003e")},
      {R"({"MasterMac":1000000,"BackupMac":1.5})", Report("1.5", "1e+06")},
      {R"({"MasterMac":12,"BackupMac":true})", Report("true", "12")},
      {R"({"MasterMac":null,"BackupMac":false})", Report("false", "\\u003cnil\\u003e")},
      {R"({"MasterMac":[1,"a",null],"BackupMac":{"z":1,"a":[]}})",
       Report("map[a:[] z:1]", "[1 a \\u003cnil\\u003e]")},
      {R"({"mastermac":"lower case does not count","MasterMac":"x","MasterMac":"later wins"})",
       Report("", "later wins")},
      {"null", Report("", "")},
      {" {} ", Report("", "")},
  };
  for (const auto& c : kCases) {
    const std::string path = dir_.Sub("backup.json");
    ASSERT_TRUE(WriteFile(path, c.json));
    Shown shown;
    const std::string out = Show({path}, &shown);
    EXPECT_EQ(out, c.want) << c.json;
    EXPECT_EQ(shown.report, Report::kWritten) << c.json;
    EXPECT_EQ(shown.cause, "") << c.json;
    // The texts handed back are those the report shows, before JSON escaping.
    EXPECT_EQ(utils::PrintJson(std::map<std::string, std::string>{{"master", shown.master},
                                                                  {"backup", shown.backup}}) +
                  "\n",
              out)
        << c.json;
  }
  EXPECT_TRUE(Records().empty());
}

TEST_F(ReportTest, DocumentsThatGiveNoReport) {
  for (const char* json : {"[1]", "", "\xEF\xBB\xBF{}", "\"text\"", "{", "{} {}"}) {
    const std::string path = dir_.Sub("backup.json");
    ASSERT_TRUE(WriteFile(path, json));
    Shown shown;
    EXPECT_EQ(Show({path}, &shown), "") << json;
    EXPECT_EQ(shown.report, Report::kUnreadable) << json;
    EXPECT_EQ(shown.cause.rfind(path + " is not a JSON object (", 0), 0u) << shown.cause;
  }
  const auto records = Records();
  ASSERT_EQ(records.size(), 6u);
  for (const auto& r : records) {
    EXPECT_EQ(r.rfind("ERROR Unmarshal backup file failed, err:", 0), 0u) << r;
  }
}

TEST_F(ReportTest, PicksTheFirstPathEndingInBackupJson) {
  ASSERT_TRUE(WriteFile(dir_.Sub("xbackup.json"), R"({"MasterMac":"first"})"));
  ASSERT_TRUE(WriteFile(dir_.Sub("backup.json"), R"({"MasterMac":"second"})"));
  // "Backup.json" is only a path here: on a file system that ignores case it
  // would name the same file as "backup.json".
  EXPECT_EQ(Show({dir_.Sub("Backup.json"), dir_.Sub("backup.json.bak"), dir_.Sub("xbackup.json"),
                  dir_.Sub("backup.json")}),
            Report("", "first"));
  EXPECT_EQ(Show({"ackup.json", dir_.Sub("backup.json")}), Report("", "second"));
}

TEST_F(ReportTest, MissingOrUnreadableFile) {
  Shown shown;
  EXPECT_EQ(Show({dir_.Sub("a.txt")}, &shown), "");
  EXPECT_EQ(shown.report, Report::kNoBackupFile);
  EXPECT_EQ(shown.cause, "the package holds no file whose name ends in backup.json");
  EXPECT_EQ(Show({}), "");
  const std::string missing = dir_.Sub("gone/backup.json");
  EXPECT_EQ(Show({missing}, &shown), "");
  EXPECT_EQ(shown.report, Report::kUnreadable);
  EXPECT_EQ(shown.cause.rfind("cannot read " + missing + " (", 0), 0u) << shown.cause;
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], "ERROR load backup file failed, file is not exist");
  EXPECT_EQ(records[1], "ERROR load backup file failed, file is not exist");
  EXPECT_EQ(records[2].rfind("ERROR read backup file failed, err:", 0), 0u);
  EXPECT_NE(records[2].find(missing), std::string::npos);
}

}  // namespace
}  // namespace corvix::back_up_file
