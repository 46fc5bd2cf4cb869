// The corvix command as callers see it: exit status, standard output and
// error, and the records it appends to ./backupfile.log.
#include <gtest/gtest.h>

#include "corvix/version.hpp"
#include "tests/support/test_support.hpp"

namespace corvix {
namespace {

using testing::MaskedRecords;
using testing::ReadText;
using testing::RunCommand;
using testing::TempDir;

TEST(CliTest, NoArgumentPrintsUsageAndExitsTwo) {
  TempDir cwd;
  const auto r = RunCommand({testing::CorvixExe()}, cwd.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: corvix PACKAGE    (corvix --help for more)\n");
  EXPECT_EQ(MaskedRecords(ReadText(cwd.Sub("backupfile.log"))),
            std::vector<std::string>{"ERROR no backup package path given"});
}

TEST(CliTest, HelpAndVersion) {
  TempDir cwd;
  const auto help = RunCommand({testing::CorvixExe(), "--help"}, cwd.path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("usage: corvix PACKAGE\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("./backupfile.log"), std::string::npos);
  EXPECT_NE(help.out.find("deletes\n./tmp"), std::string::npos);
  EXPECT_EQ(help.out.find('\r'), std::string::npos);
  EXPECT_EQ(help.err, "");

  const auto version = RunCommand({testing::CorvixExe(), "--version"}, cwd.path());
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("corvix ") + kVersion + "\n");
}

TEST(CliTest, FailedRunExitsZeroAndSaysWhyOnce) {
  TempDir cwd;
  ASSERT_TRUE(testing::WriteFile(cwd.Sub("backupfile.log"),
                                 "INFO 2020/01/01 00:00:00 old.go:1: earlier\n"));
  const auto r = RunCommand({testing::CorvixExe(), "missing.zip", "ignored", "args"}, cwd.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_NE(r.err.find("./backupfile.log"), std::string::npos);
  const auto records = MaskedRecords(ReadText(cwd.Sub("backupfile.log")));
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front(), "INFO earlier");
  EXPECT_EQ(records.back().rfind("ERROR input arg:missing.zip err:", 0), 0u) << records.back();
  for (const auto& rec : records) {
    EXPECT_EQ(rec.find("ignored"), std::string::npos) << rec;
    EXPECT_EQ(rec.rfind("BAD FORMAT", 0), std::string::npos) << rec;
  }
}

}  // namespace
}  // namespace corvix
