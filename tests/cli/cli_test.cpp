// The corvix command as callers see it: exit status, standard output and
// error, and the records it appends to ./backupfile.log.
#include <gtest/gtest.h>

#include "corvix/version.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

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
  EXPECT_NE(help.out.find("\"open log file\nfailed, err: ...\""), std::string::npos);
  EXPECT_EQ(help.out.find('\r'), std::string::npos);
  // The options and what each exit status means.
  for (const char* text :
       {"-C DIR, --workdir DIR, --workdir=DIR\n", "--check", "--strict", "Exit status:\n",
        "  0  the report was printed", "  1  with --strict or --check", "  2  usage error"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(help.err, "");

  const auto version = RunCommand({testing::CorvixExe(), "--version"}, cwd.path());
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("corvix ") + kVersion + "\n");
}

// Arguments that look like options and name no file never start a run:
// ./tmp and the log stay as they were.
TEST(CliTest, OptionLikeArgumentsStartNoRun) {
  TempDir scratch;
  const std::string help = RunCommand({testing::CorvixExe(), "--help"}, scratch.path()).out;
  ASSERT_FALSE(help.empty());
  const std::string usage = "usage: corvix PACKAGE    (corvix --help for more)\n";
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;  // the first line; a usage error adds the usage line
  } kCases[] = {
      {{"-h"}, 0, help, ""},
      {{"-?"}, 0, help, ""},
      {{"/?"}, 0, help, ""},
      {{"--strict", "-h", "pkg.zip"}, 0, help, ""},
      {{"-x"}, 2, "", "corvix: unknown option -x (no file of that name either)\n"},
      {{"--frobnicate", "pkg.zip"},
       2,
       "",
       "corvix: unknown option --frobnicate (no file of that name either)\n"},
      {{"--"}, 2, "", "corvix: no backup package given after --\n"},
      {{"--strict"}, 2, "", "corvix: no backup package given\n"},
      {{"--check", "--strict"}, 2, "", "corvix: no backup package given\n"},
      {{"-C"}, 2, "", "corvix: -C needs a directory\n"},
      {{"--workdir"}, 2, "", "corvix: --workdir needs a directory\n"},
      {{"-C", "file.txt", "pkg.zip"}, 2, "", "corvix: -C file.txt: not a directory\n"},
      {{"-C", "", "pkg.zip"}, 2, "", "corvix: -C needs a directory, not an empty name\n"},
      {{"--workdir=", "file.txt"},
       2,
       "",
       "corvix: --workdir= needs a directory, not an empty name\n"},
  };
  for (const auto& c : kCases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    TempDir cwd;
    ASSERT_TRUE(testing::WriteFile(cwd.Sub(platform::Join({"tmp", "keep.txt"})), "keep"));
    ASSERT_TRUE(testing::WriteFile(cwd.Sub("file.txt"), "not a directory"));
    std::vector<std::string> args = {testing::CorvixExe()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunCommand(args, cwd.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.exit_code == 2 ? c.err + usage : c.err);
    EXPECT_EQ(ReadText(cwd.Sub(platform::Join({"tmp", "keep.txt"}))), "keep");
    EXPECT_FALSE(testing::Exists(cwd.Sub("backupfile.log")));
  }
}

TEST(CliTest, WorkdirThatIsNoDirectoryIsRefused) {
  for (const std::vector<std::string>& opt :
       {std::vector<std::string>{"-C", "nowhere"}, std::vector<std::string>{"--workdir=nowhere"},
        std::vector<std::string>{"--workdir", "nowhere"}}) {
    SCOPED_TRACE(opt.back());
    TempDir cwd;
    ASSERT_TRUE(testing::WriteFile(cwd.Sub(platform::Join({"tmp", "keep.txt"})), "keep"));
    std::vector<std::string> args = {testing::CorvixExe()};
    args.insert(args.end(), opt.begin(), opt.end());
    args.push_back("pkg.zip");
    const auto r = RunCommand(args, cwd.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("corvix: -C nowhere: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("nowhere"), std::string::npos);
    EXPECT_EQ(ReadText(cwd.Sub(platform::Join({"tmp", "keep.txt"}))), "keep");
    EXPECT_FALSE(testing::Exists(cwd.Sub("backupfile.log")));
    EXPECT_FALSE(testing::Exists(cwd.Sub("nowhere")));
  }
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
