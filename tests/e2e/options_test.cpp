// The command's options run end to end: a run in another directory (-C), a
// check that leaves the directory alone (--check), exit statuses for scripts
// (--strict), arguments that look like options, and the line on standard
// error that says what happened. None of them changes what a plain run
// prints, logs or leaves in ./tmp.
#include <gtest/gtest.h>

#include <map>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/system.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using e2e::NativePath;
using e2e::Outcome;
using e2e::Package;
using e2e::Report;
using testing::CorvixExe;
using testing::ListTree;
using testing::MaskedRecords;
using testing::ReadText;
using testing::RunCommand;
using testing::TempDir;

// Runs corvix with args in cwd; the log and tree are read from workdir (cwd
// when empty).
Outcome RunWith(const TempDir& cwd, const std::vector<std::string>& args,
                const std::string& workdir = {}) {
  std::vector<std::string> all = {CorvixExe()};
  all.insert(all.end(), args.begin(), args.end());
  Outcome o;
  o.run = RunCommand(all, cwd.path());
  const std::string dir = workdir.empty() ? cwd.path() : workdir;
  o.records = MaskedRecords(ReadText(platform::Join({dir, "backupfile.log"})));
  const std::string tmp = platform::Join({dir, "tmp"});
  o.tree = testing::Exists(tmp) ? ListTree(tmp) : std::vector<std::string>{"(no tmp)"};
  return o;
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The same package run plainly, with --strict, with -C naming the current
// directory, and after "--": the same report, records and tree.
TEST(OptionsTest, OptionsLeaveTheRunAsItWas) {
  for (const char* name : {"v12.zip", "legacy.doc", "no-backup.zip", "not-base64.doc"}) {
    SCOPED_TRACE(name);
    const std::string pkg = Package(name);
    TempDir plain_dir;
    const Outcome plain = RunWith(plain_dir, {pkg});
    ASSERT_FALSE(plain.records.empty());
    EXPECT_EQ(plain.run.exit_code, 0);
    const std::vector<std::vector<std::string>> variants = {
        {"--strict", pkg}, {"-C", ".", pkg}, {"--", pkg}, {"--strict", "--", pkg}};
    for (const auto& args : variants) {
      SCOPED_TRACE(args.front());
      TempDir cwd;
      const Outcome o = RunWith(cwd, args);
      EXPECT_EQ(o.run.out, plain.run.out);
      EXPECT_EQ(o.run.err, plain.run.err);
      EXPECT_EQ(o.records, plain.records);
      EXPECT_EQ(o.tree, plain.tree);
    }
  }
}

TEST(OptionsTest, ExitStatuses) {
  TempDir scratch;
  const struct {
    std::string package;
    bool reported;
  } kCases[] = {
      {Package("v14.zip"), true},          {Package("legacy.doc"), true},
      {Package("no-backup.zip"), false},   {Package("not-base64.doc"), false},
      {Package("no-userdata.zip"), false}, {scratch.Sub("missing.zip"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.package);
    for (const char* mode : {"", "--strict", "--check"}) {
      SCOPED_TRACE(mode);
      TempDir cwd;
      std::vector<std::string> args;
      if (*mode != '\0') args.push_back(mode);
      args.push_back(c.package);
      const Outcome o = RunWith(cwd, args);
      const int want = *mode == '\0' || c.reported ? 0 : 1;
      EXPECT_EQ(o.run.exit_code, want);
      EXPECT_EQ(o.run.out.empty(), !c.reported) << o.run.out;
      EXPECT_EQ(o.run.err.empty(), c.reported) << o.run.err;
    }
  }
}

// A first argument that names an existing file is the package, whatever it
// looks like; "--" makes the next argument the package.
TEST(OptionsTest, PackagesThatLookLikeOptions) {
  const std::string v14 = ReadText(Package("v14.zip"));
  ASSERT_FALSE(v14.empty());
  const struct {
    std::vector<std::string> args;
    const char* file;  // made in the directory with the v14.zip bytes
    int exit_code;
    bool reported;
    std::string last_record;
  } kCases[] = {
      {{"-h"}, "-h", 0, true, "INFO input arg:-h"},
      {{"--strict"}, "--strict", 0, true, "INFO input arg:--strict"},
      {{"--help"}, "--help", 0, true, "INFO input arg:--help"},
      {{"--", "-x"}, nullptr, 0, false, "ERROR input arg:-x err:"},
      {{"--strict", "--", "-x"}, nullptr, 1, false, "ERROR input arg:-x err:"},
      {{"--strict", "-y.zip"}, "-y.zip", 0, true, "INFO input arg:-y.zip"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.back());
    TempDir cwd;
    if (c.file != nullptr) {
      ASSERT_TRUE(testing::WriteFile(cwd.Sub(c.file), v14));
    }
    ASSERT_TRUE(testing::WriteFile(cwd.Sub(NativePath("tmp/old.txt")), "from an earlier run"));
    const Outcome o = RunWith(cwd, c.args);
    EXPECT_EQ(o.run.exit_code, c.exit_code);
    EXPECT_EQ(o.run.out, c.reported ? Report("B", "M\\u003c\\u0026\\u003e") : "");
    ASSERT_FALSE(o.records.empty());
    EXPECT_EQ(o.records.front(), "INFO SetDeviceBackupData start");
    EXPECT_EQ(o.records.back().rfind(c.last_record, 0), 0u) << o.records.back();
    // The run cleared ./tmp as every run does.
    EXPECT_FALSE(testing::Exists(cwd.Sub(NativePath("tmp/old.txt"))));
  }
}

// Each way a run can end without a report has its own line on standard
// error, naming the cause; the log keeps its records exactly.
TEST(OptionsTest, StandardErrorNamesTheCause) {
  const std::string see = " (see ./backupfile.log)\n";
  const struct {
    const char* package;
    std::string err;  // the whole line, or its start when partial
    bool partial;
    std::string last_record;  // after "input arg:<package>"
  } kCases[] = {
      // It starts like a ZIP archive: the legacy reading, which the log
      // still records, is not offered as a cause.
      {"bad-crc.zip",
       "corvix: not a readable ZIP archive (zip: checksum error in entry "
       "\"userdata/controller3.0/usrconfig/backup.json\")" +
           see,
       false, " err:illegal base64 data at input byte 2"},
      {"not-base64.doc",
       "corvix: not a legacy project document (illegal base64 data at input byte 4), nor a "
       "readable ZIP archive (zip: not a valid zip file)" +
           see,
       false, " err:illegal base64 data at input byte 4"},
      {"sender-not-zip.doc",
       "corvix: a legacy project document whose senderConfig is not a readable ZIP archive "
       "(zip: not a valid zip file)" +
           see,
       false, " err:UnzipFromBytes:zip: not a valid zip file"},
      {"usrconfig-file.zip",
       "corvix: copy user controller failed: cannot copy " + NativePath("tmp/userdata/controller") +
           " to " + NativePath("tmp/userdata/controller2.0") + ": ",
       true, " err:copy user controller failed"},
      {"no-backup.zip",
       "corvix: no report: the package holds no file whose name ends in backup.json" + see, false,
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.package);
    TempDir cwd;
    const std::string pkg = Package(c.package);
    const Outcome o = RunWith(cwd, {pkg});
    EXPECT_EQ(o.run.exit_code, 0);
    EXPECT_EQ(o.run.out, "");
    if (c.partial) {
      EXPECT_EQ(o.run.err.rfind(c.err, 0), 0u) << o.run.err;
      EXPECT_TRUE(o.run.err.ends_with(see)) << o.run.err;
      EXPECT_EQ(o.run.err.find('\n'), o.run.err.size() - 1) << o.run.err;
      // The platform's reason follows the paths.
      EXPECT_GT(o.run.err.size(), c.err.size() + see.size()) << o.run.err;
    } else {
      EXPECT_EQ(o.run.err, c.err);
    }
    ASSERT_FALSE(o.records.empty());
    const std::string level = c.last_record.empty() ? "INFO" : "ERROR";
    EXPECT_EQ(o.records.back(), level + " input arg:" + pkg + c.last_record);
    for (const auto& r : o.records) {
      EXPECT_FALSE(Contains(r, "nor a ")) << r;
      EXPECT_FALSE(Contains(r, "cannot copy")) << r;
    }
  }
}

// Removing ./tmp fails: the line gives the path and the platform's reason,
// which the log holds in the record before.
TEST(OptionsTest, FailedRemovalNamesPathAndReason) {
  TempDir cwd;
  const std::string busy = cwd.Sub(NativePath("tmp/busy"));
  ASSERT_TRUE(platform::MkdirAll(busy, 0755).ok());
  if (!testing::MountSmallFilesystem(busy, 64 * 1024)) {
    GTEST_SKIP() << "cannot mount a file system here (needs root on Linux)";
  }
  const std::string pkg = Package("v14.zip");
  const Outcome o = RunWith(cwd, {pkg});
  testing::Unmount(busy);
  EXPECT_EQ(o.run.exit_code, 0);
  EXPECT_EQ(o.run.out, "");
  EXPECT_EQ(o.run.err.rfind("corvix: RemoveAll path err: cannot remove tmp: ", 0), 0u) << o.run.err;
  EXPECT_TRUE(Contains(o.run.err, NativePath("tmp/busy"))) << o.run.err;
  EXPECT_TRUE(Contains(o.run.err, "busy (see ./backupfile.log)\n")) << o.run.err;
  ASSERT_GE(o.records.size(), 2u);
  EXPECT_EQ(o.records.back(), "ERROR input arg:" + pkg + " err:RemoveAll path err");
  EXPECT_EQ(o.records[o.records.size() - 2], "ERROR remove tmpPath errRemoveAll path err");
}

TEST(OptionsTest, ReportThatCannotBeWrittenIsToldAsSuch) {
  const std::string full = testing::FullDevice();
  if (full.empty()) GTEST_SKIP() << "no full device here";
  const std::string pkg = Package("v14.zip");
  TempDir ref_dir;
  const Outcome ref = RunWith(ref_dir, {pkg});
  for (const char* mode : {"", "--strict"}) {
    SCOPED_TRACE(mode);
    TempDir cwd;
    std::vector<std::string> args = {CorvixExe()};
    if (*mode != '\0') args.push_back(mode);
    args.push_back(pkg);
    const auto r = RunCommand(args, cwd.path(), full);
    EXPECT_EQ(r.exit_code, *mode == '\0' ? 0 : 1);
    EXPECT_EQ(r.err,
              "corvix: the report could not be written to standard output (write /dev/stdout: No "
              "space left on device)\n");
    EXPECT_EQ(MaskedRecords(ReadText(cwd.Sub("backupfile.log"))), ref.records);
    EXPECT_EQ(ListTree(cwd.Sub("tmp")), ref.tree);
  }
}

// With no log, the line never sends the user to one.
TEST(OptionsTest, LineWithoutALog) {
  TempDir scratch;
  const struct {
    std::string package;
    std::string err;  // the start of the line
  } kCases[] = {
      {Package("no-backup.zip"),
       "corvix: no report: the package holds no file whose name ends in backup.json\n"},
      {Package("not-base64.doc"), "corvix: not a legacy project document ("},
      {scratch.Sub("missing.zip"), "corvix: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.package);
    TempDir cwd;
    ASSERT_TRUE(platform::Mkdir(cwd.Sub("backupfile.log"), 0755).ok());
    const Outcome o = RunWith(cwd, {c.package});
    EXPECT_EQ(o.run.exit_code, 0);
    EXPECT_EQ(o.run.out.rfind("open log file failed, err: ", 0), 0u) << o.run.out;
    EXPECT_EQ(o.run.err.rfind(c.err, 0), 0u) << o.run.err;
    EXPECT_FALSE(Contains(o.run.err, "backupfile.log")) << o.run.err;
    EXPECT_FALSE(Contains(o.run.err, "(see")) << o.run.err;
  }
}

// -C DIR: the run happens in DIR as if it had been started there.
TEST(OptionsTest, WorkdirRunsAsIfStartedThere) {
  for (const char* name : {"v12.zip", "no-userdata.zip"}) {
    SCOPED_TRACE(name);
    const std::string pkg = Package(name);
    TempDir there_dir;
    const Outcome there = RunWith(there_dir, {pkg});
    for (const char* form : {"-C", "--workdir", "--workdir="}) {
      SCOPED_TRACE(form);
      TempDir start;
      ASSERT_TRUE(platform::Mkdir(start.Sub("work"), 0755).ok());
      std::vector<std::string> args;
      if (std::string_view(form).ends_with("=")) {
        args = {std::string(form) + "work", pkg};
      } else {
        args = {form, "work", pkg};
      }
      const Outcome o = RunWith(start, args, start.Sub("work"));
      EXPECT_EQ(o.run.exit_code, 0);
      EXPECT_EQ(o.run.out, there.run.out);
      EXPECT_EQ(o.records, there.records);
      EXPECT_EQ(o.tree, there.tree);
      // The line points to the log where it is.
      if (!there.run.err.empty()) {
        EXPECT_TRUE(Contains(o.run.err, "(see " + NativePath("work/backupfile.log") + ")\n"))
            << o.run.err;
      }
      EXPECT_FALSE(testing::Exists(start.Sub("tmp")));
      EXPECT_FALSE(testing::Exists(start.Sub("backupfile.log")));
    }
  }
}

TEST(OptionsTest, WorkdirTakesARelativePackageFromTheStartDirectory) {
  TempDir start;
  ASSERT_TRUE(testing::WriteFile(start.Sub("pkg.zip"), ReadText(Package("v14.zip"))));
  TempDir work;
  const Outcome o = RunWith(start, {"-C", work.path(), "pkg.zip"}, work.path());
  EXPECT_EQ(o.run.exit_code, 0);
  EXPECT_EQ(o.run.out, Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_EQ(o.run.err, "");
  ASSERT_FALSE(o.records.empty());
  const std::string prefix = "INFO input arg:";
  ASSERT_EQ(o.records.back().rfind(prefix, 0), 0u) << o.records.back();
  const std::string logged = o.records.back().substr(prefix.size());
  EXPECT_TRUE(platform::IsAbs(logged)) << logged;
  EXPECT_TRUE(logged.ends_with(NativePath("/pkg.zip"))) << logged;
  EXPECT_EQ(o.tree, (std::vector<std::string>{
                        "d userdata/",
                        "d userdata/controller3.0/",
                        "d userdata/controller3.0/usrconfig/",
                        "f userdata/controller3.0/usrconfig/backup.json 95",
                        "f userdata/controller3.0/usrconfig/versionInfoConfig.json 24",
                    }));
  EXPECT_FALSE(testing::Exists(start.Sub("tmp")));
}

// An empty DIR (an unset variable in a script) is no directory: a usage
// error, where taking it as "here" would clear the current ./tmp.
TEST(OptionsTest, EmptyWorkdirIsAUsageError) {
  const std::string pkg = Package("v14.zip");
  const struct {
    std::vector<std::string> args;
    std::string err;  // before the usage line
  } kCases[] = {
      {{"-C", "", pkg}, "corvix: -C needs a directory, not an empty name\n"},
      {{"--workdir", "", pkg}, "corvix: --workdir needs a directory, not an empty name\n"},
      {{"--workdir=", pkg}, "corvix: --workdir= needs a directory, not an empty name\n"},
      {{"--check", "-C", "", pkg}, "corvix: -C needs a directory, not an empty name\n"},
      {{"--workdir=", "--strict", pkg},
       "corvix: --workdir= needs a directory, not an empty name\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.err);
    TempDir cwd;
    ASSERT_TRUE(testing::WriteFile(cwd.Sub(NativePath("tmp/userdata/keep.txt")), "keep"));
    const auto tree_before = ListTree(cwd.Sub("tmp"));
    const Outcome o = RunWith(cwd, c.args);
    EXPECT_EQ(o.run.exit_code, 2);
    EXPECT_EQ(o.run.out, "");
    EXPECT_EQ(o.run.err, c.err + "usage: corvix PACKAGE    (corvix --help for more)\n");
    EXPECT_EQ(o.tree, tree_before);
    EXPECT_FALSE(testing::Exists(cwd.Sub("backupfile.log")));
  }
}

// Arguments after PACKAGE stay ignored; those that are options of ours are
// named on standard error, one line each, and the run is the one it would
// be without them: the same report, records, tree and exit status.
TEST(OptionsTest, OptionsAfterThePackageAreIgnoredAndTold) {
  const std::string tail = " after PACKAGE is ignored; options come before PACKAGE\n";
  const struct {
    std::vector<std::string> before;  // the options before the package
    std::vector<std::string> after;
    std::string err;  // the lines before the run's own
  } kCases[] = {
      {{}, {"--check"}, "corvix: --check" + tail},
      {{}, {"-C", "w"}, "corvix: -C" + tail},
      {{}, {"--workdir", "w"}, "corvix: --workdir" + tail},
      {{}, {"--workdir=w"}, "corvix: --workdir=" + tail},
      {{}, {"--strict"}, "corvix: --strict" + tail},
      {{}, {"--help"}, "corvix: --help" + tail},
      {{}, {"-h"}, "corvix: -h" + tail},
      {{}, {"-?"}, "corvix: -?" + tail},
      {{}, {"/?"}, "corvix: /?" + tail},
      {{}, {"--version"}, "corvix: --version" + tail},
      {{}, {"--"}, "corvix: --" + tail},
      {{"--"}, {"--check"}, "corvix: --check" + tail},
      {{"--strict"},
       {"ignored", "--check", "-x", "--strict"},
       "corvix: --check" + tail + "corvix: --strict" + tail},
      // Arguments that are no options of ours are ignored silently.
      {{}, {"ignored", "-x", "--checks", "--workdirs"}, ""},
  };
  // Each run in a fresh directory holding ./tmp/old.txt and ./w.
  const auto run = [](const std::vector<std::string>& args) {
    TempDir cwd;
    EXPECT_TRUE(testing::WriteFile(cwd.Sub(NativePath("tmp/old.txt")), "from before"));
    EXPECT_TRUE(platform::Mkdir(cwd.Sub("w"), 0755).ok());
    Outcome o = RunWith(cwd, args);
    EXPECT_FALSE(testing::Exists(cwd.Sub(NativePath("tmp/old.txt"))));
    EXPECT_EQ(ListTree(cwd.Sub("w")), std::vector<std::string>{});
    return o;
  };
  for (const char* name : {"v14.zip", "no-backup.zip"}) {
    SCOPED_TRACE(name);
    const std::string pkg = Package(name);
    std::map<std::vector<std::string>, Outcome> plain_runs;  // by the options before
    for (const auto& c : kCases) {
      std::string trace;
      for (const auto& a : c.after) trace += a + " ";
      SCOPED_TRACE(trace);
      std::vector<std::string> plain_args = c.before;
      plain_args.push_back(pkg);
      std::vector<std::string> args = plain_args;
      args.insert(args.end(), c.after.begin(), c.after.end());
      if (plain_runs.count(c.before) == 0) plain_runs[c.before] = run(plain_args);
      const Outcome& plain = plain_runs[c.before];
      ASSERT_FALSE(plain.records.empty());
      const Outcome o = run(args);
      EXPECT_EQ(o.run.exit_code, plain.run.exit_code);
      EXPECT_EQ(o.run.out, plain.run.out);
      EXPECT_EQ(o.run.err, c.err + plain.run.err);
      EXPECT_EQ(o.records, plain.records);
      EXPECT_EQ(o.tree, plain.tree);
    }
  }
}

// --check prints what a run would and leaves ./tmp and the log as they were.
TEST(OptionsTest, CheckLeavesTheDirectoryAlone) {
  const struct {
    const char* package;
    int exit_code;
    std::string err;
  } kCases[] = {
      {"v12.zip", 0, ""},
      {"legacy.doc", 0, ""},
      {"not-base64.doc", 1,
       "corvix: not a legacy project document (illegal base64 data at input byte 4), nor a "
       "readable ZIP archive (zip: not a valid zip file)\n"},
      {"no-backup.zip", 1,
       "corvix: no report: the package holds no file whose name ends in backup.json\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.package);
    const std::string pkg = Package(c.package);
    TempDir plain_dir;
    const Outcome plain = RunWith(plain_dir, {pkg});
    TempDir cwd;
    const std::string log_text = "INFO 2020/01/01 00:00:00 old.go:1: earlier\n";
    ASSERT_TRUE(testing::WriteFile(cwd.Sub("backupfile.log"), log_text));
    ASSERT_TRUE(testing::WriteFile(cwd.Sub(NativePath("tmp/userdata/keep.txt")), "keep"));
    const auto tree_before = ListTree(cwd.Sub("tmp"));
    const Outcome o = RunWith(cwd, {"--check", pkg});
    EXPECT_EQ(o.run.exit_code, c.exit_code);
    EXPECT_EQ(o.run.out, plain.run.out);
    EXPECT_EQ(o.run.err, c.err);
    EXPECT_EQ(ReadText(cwd.Sub("backupfile.log")), log_text);
    EXPECT_EQ(o.tree, tree_before);
  }
}

// --check works below the system's directory for temporary files (TMPDIR)
// and removes what it made there, also when the run fails on a full disk.
TEST(OptionsTest, CheckRemovesItsTemporaryDirectory) {
  TempDir scratch;
  if (!testing::MountSmallFilesystem(scratch.path(), 256 * 1024)) {
    GTEST_SKIP() << "cannot mount a small file system here (needs root on Linux)";
  }
  const struct {
    const char* package;
    int exit_code;
    bool reported;
  } kCases[] = {{"v12.zip", 0, true}, {"big.zip", 1, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.package);
    TempDir cwd;
    const auto r = RunCommand(
        {"/usr/bin/env", "TMPDIR=" + scratch.path(), CorvixExe(), "--check", Package(c.package)},
        cwd.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out.empty(), !c.reported) << r.out;
    if (!c.reported) {
      EXPECT_TRUE(Contains(r.err, "No space left on device")) << r.err;
    }
    EXPECT_EQ(ListTree(scratch.path()), std::vector<std::string>{});
    EXPECT_EQ(ListTree(cwd.path()), std::vector<std::string>{});
  }
  testing::Unmount(scratch.path());
}

}  // namespace
}  // namespace corvix
