// What a run says when it ends without a report: the real cause on standard
// error and in the library's outcome (a full disk, a directory the user may
// not write, the entry a damaged archive broke in, a package without a
// userdata folder, a report nobody could take, a package path that names a
// directory or a device), while the log keeps its records exactly.
#include <gtest/gtest.h>

#include <algorithm>

#include "corvix/corvix.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "tests/support/system.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using e2e::NativePath;
using e2e::Package;
using testing::ChildSetup;
using testing::ReadText;
using testing::TempDir;

constexpr int kLimitMs = 300000;
constexpr bool kPosix = platform::kPathStyle == platform::PathStyle::kPosix;

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The three records a package read neither way ends with: the archive's
// failure, then the legacy reading's, which the closing record repeats.
std::vector<std::string> NeitherRecords(const std::string& pkg, const std::string& unzip_text,
                                        const std::string& legacy_text) {
  return {"INFO projectDoc v1,err:" + unzip_text,
          "ERROR projectDoc is V1, setDeviceDataV2 error:" + legacy_text,
          "ERROR input arg:" + pkg + " err:" + legacy_text};
}

std::vector<std::string> Last(const std::vector<std::string>& records, std::size_t n) {
  if (records.size() < n) return records;
  return {records.end() - static_cast<std::ptrdiff_t>(n), records.end()};
}

// A damaged archive names the entry it broke in; the log keeps the
// reader's text alone, and the legacy reading is not blamed for a file that
// starts like a ZIP archive.
TEST(CausesTest, DamagedArchiveNamesTheEntry) {
  const struct {
    const char* package;
    std::string unzip_text;  // its start, as the log holds it
    std::string entry;
  } kCases[] = {
      {"corrupt-entry.zip", "flate: corrupt input before offset ",
       "userdata/controller/usrconfig/backup.toml"},
      {"bad-crc.zip", "zip: checksum error", "userdata/controller3.0/usrconfig/backup.json"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.package);
    TempDir cwd;
    const std::string pkg = Package(c.package);
    const e2e::Outcome o = e2e::RunOn(cwd, pkg);
    EXPECT_EQ(o.run.exit_code, 0);
    EXPECT_EQ(o.run.out, "");
    const std::string in_entry = " in entry \"" + c.entry + "\"";
    EXPECT_EQ(o.run.err.rfind("corvix: not a readable ZIP archive (" + c.unzip_text, 0), 0u)
        << o.run.err;
    EXPECT_TRUE(o.run.err.ends_with(in_entry + ") (see ./backupfile.log)\n")) << o.run.err;
    EXPECT_FALSE(Contains(o.run.err, "base64")) << o.run.err;
    ASSERT_GE(o.records.size(), 3u);
    const std::string logged = o.records[o.records.size() - 3].substr(23);
    EXPECT_EQ(logged.rfind(c.unzip_text, 0), 0u) << logged;
    EXPECT_EQ(Last(o.records, 3),
              NeitherRecords(pkg, logged, "illegal base64 data at input byte 2"));
    for (const auto& r : o.records) EXPECT_FALSE(Contains(r, "in entry")) << r;

    // The library's outcome carries the same failure.
    TempDir work;
    ::testing::internal::CaptureStdout();
    const RunOutcome out = corvix::Run(pkg, {.workdir = work.path()});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(out.status, RunStatus::kFailed);
    EXPECT_EQ(out.error_code, 1);
    EXPECT_EQ(out.error_text, logged + in_entry);
    EXPECT_EQ(out.cause, "not a readable ZIP archive (" + logged + in_entry + ")");
  }
}

TEST(CausesTest, PackageWithoutAUserdataFolderSaysSo) {
  TempDir cwd;
  const std::string pkg = Package("no-userdata.zip");
  const e2e::Outcome o = e2e::RunOn(cwd, pkg);
  EXPECT_EQ(o.run.exit_code, 0);
  EXPECT_EQ(o.run.out, "");
  EXPECT_EQ(o.run.err, "corvix: the package holds no userdata folder (see ./backupfile.log)\n");
  ASSERT_FALSE(o.records.empty());
  // The records keep the listing's failure.
  const std::string listing = "open " + NativePath("tmp/userdata") + ": ";
  EXPECT_EQ(o.records.back().rfind("ERROR input arg:" + pkg + " err:" + listing, 0), 0u)
      << o.records.back();

  TempDir work;
  ::testing::internal::CaptureStdout();
  const RunOutcome out = corvix::Run(pkg, {.workdir = work.path()});
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.status, RunStatus::kFailed);
  EXPECT_EQ(out.error_code, 3);
  EXPECT_EQ(out.error_text, "the package holds no userdata folder");
}

// The disk fills while the archive is unpacked: the line blames the disk
// and names the file; the log keeps its records as they were.
TEST(CausesTest, FullDiskIsBlamedOnTheDisk) {
  TempDir cwd;
  if (!testing::MountSmallFilesystem(cwd.path(), 256 * 1024)) {
    GTEST_SKIP() << "cannot mount a small file system here (needs root on Linux)";
  }
  ASSERT_TRUE(testing::ReserveSpace(cwd.Sub("backupfile.log"), 64 * 1024));
  const std::string pkg = Package("big.zip");
  const e2e::Outcome o = e2e::RunOn(cwd, pkg);
  testing::Unmount(cwd.path());
  EXPECT_EQ(o.run.exit_code, 0);
  EXPECT_EQ(o.run.out, "");
  const std::string data = "corvix: could not write " + NativePath("tmp/userdata/controller/data/");
  EXPECT_EQ(o.run.err.rfind(data, 0), 0u) << o.run.err;
  EXPECT_TRUE(o.run.err.ends_with(": No space left on device (see ./backupfile.log)\n"))
      << o.run.err;
  EXPECT_FALSE(Contains(o.run.err, "base64")) << o.run.err;
  EXPECT_FALSE(Contains(o.run.err, "ZIP")) << o.run.err;
  ASSERT_GE(o.records.size(), 3u);
  // "write tmp/...: No space left on device", as the records always had it.
  const std::size_t end = o.run.err.find(": No space left on device");
  ASSERT_NE(end, std::string::npos);
  const std::string file = o.run.err.substr(data.size(), end - data.size());
  EXPECT_EQ(Last(o.records, 3),
            NeitherRecords(pkg,
                           "write " + NativePath("tmp/userdata/controller/data/") + file +
                               ": No space left on device",
                           "illegal base64 data at input byte 2"));
}

// A working directory the user may not write (its lock and log prepared
// for them): the line says which directory could not be made, with -C as
// the user named it, and the library outcome carries it with code 3.
TEST(CausesTest, UnwritableWorkingDirectoryIsNamed) {
  if (!testing::CanRunUnprivileged()) GTEST_SKIP() << "needs root to run as another user";
  TempDir start;
  ASSERT_TRUE(testing::SetMode(start.path(), 0755));
  ASSERT_TRUE(testing::WriteFile(start.Sub("pkg.zip"), ReadText(Package("v14.zip"))));
  ASSERT_TRUE(testing::SetMode(start.Sub("pkg.zip"), 0644));
  const std::string work = start.Sub("work");
  ASSERT_TRUE(platform::Mkdir(work, 0755).ok());
  for (const char* name : {"corvix.lock", "backupfile.log"}) {
    ASSERT_TRUE(testing::WriteFile(platform::Join({work, name}), ""));
    ASSERT_TRUE(testing::GiveToUnprivileged(platform::Join({work, name})));
  }
  ASSERT_TRUE(testing::GiveToUnprivileged(work));
  ASSERT_TRUE(testing::SetMode(work, 0555));
  const struct {
    std::vector<std::string> args;
    std::string cwd;
    std::string line;
    std::string logged_package;  // as the records name it
  } kCases[] = {
      {{"-C", "work", "pkg.zip"},
       start.path(),
       "corvix: cannot create work/tmp: Permission denied (see work/backupfile.log)\n",
       start.Sub("pkg.zip")},
      {{"../pkg.zip"},
       work,
       "corvix: cannot create tmp: Permission denied (see ./backupfile.log)\n",
       "../pkg.zip"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args = {testing::CorvixExe()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildSetup setup;
    setup.unprivileged = true;
    testing::Child child(args, c.cwd, setup);
    ASSERT_TRUE(child.started()) << child.start_error();
    auto r = child.Wait(kLimitMs);
    ASSERT_TRUE(r.has_value());
    if (r->exit_code == 126) GTEST_SKIP() << "cannot run as nobody";
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err, c.line);
    const auto records = testing::MaskedRecords(ReadText(platform::Join({work, "backupfile.log"})));
    EXPECT_EQ(Last(records, 3), NeitherRecords(c.logged_package, "mkdir tmp: Permission denied",
                                               "illegal base64 data at input byte 2"));
    ASSERT_TRUE(testing::WriteFile(platform::Join({work, "backupfile.log"}), ""));
  }
  EXPECT_FALSE(testing::Exists(platform::Join({work, "tmp"})));
}

// Too few descriptors to unpack: whichever step runs out, the package is
// never blamed, and where the unpacking ran out the line says what could
// not be made.
TEST(CausesTest, TooManyOpenFilesIsNotBlamedOnThePackage) {
  if (!kPosix) GTEST_SKIP() << "no per-process descriptor limit to set here";
#ifdef CORVIX_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime opens a pipe of its own to check memory, and with no "
                  "descriptor left it reports every object it checks as invalid";
#endif
  int unpack_failures = 0;
  for (int limit = 5; limit <= 12; ++limit) {
    SCOPED_TRACE(limit);
    TempDir cwd;
    const testing::RunResult r = e2e::RunWithOpenFiles(cwd, Package("v12.zip"), limit).run;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (!Contains(r.err, "Too many open files")) continue;
    EXPECT_FALSE(Contains(r.err, "base64")) << r.err;
    EXPECT_FALSE(Contains(r.err, "ZIP")) << r.err;
    if (r.err.rfind("corvix: cannot create tmp", 0) == 0) ++unpack_failures;
  }
  EXPECT_GE(unpack_failures, 1) << "no limit made the unpacking itself run out";
}

// A closed standard output takes no report: the line says so, --strict
// ends with 1, and the log is that of a run with its output in place.
TEST(CausesTest, ClosedStandardOutputIsTold) {
  const std::string pkg = Package("v14.zip");
  TempDir ref;
  const e2e::Outcome want = e2e::RunOn(ref, pkg);
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "--strict" : "plain");
    TempDir cwd;
    std::vector<std::string> args = {testing::CorvixExe()};
    if (strict) args.push_back("--strict");
    args.push_back(pkg);
    ChildSetup setup;
    setup.out = testing::Stream::kClosed;
    testing::Child child(args, cwd.path(), setup);
    ASSERT_TRUE(child.started()) << child.start_error();
    auto r = child.Wait(kLimitMs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, strict ? 1 : 0);
    EXPECT_EQ(r->err.rfind("corvix: the report could not be written to standard output (write ", 0),
              0u)
        << r->err;
    EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n'), 1) << r->err;
    EXPECT_EQ(testing::MaskedRecords(ReadText(cwd.Sub("backupfile.log"))), want.records);
    EXPECT_EQ(testing::ListTree(cwd.Sub("tmp")), want.tree);
  }
}

// An empty package argument takes the same road on every system: the open
// fails and the usual records follow, the platform's reason aside.
TEST(CausesTest, EmptyPackageArgumentFailsToOpenEverywhere) {
  TempDir cwd;
  const e2e::Outcome o = e2e::RunOn(cwd, "");
  EXPECT_EQ(o.run.exit_code, 0);
  EXPECT_EQ(o.run.out, "");
  ASSERT_EQ(o.records.size(), 6u) << ReadText(cwd.Sub("backupfile.log"));
  const std::string opened = "INFO projectDoc v1,err:open : ";
  ASSERT_EQ(o.records[3].rfind(opened, 0), 0u) << o.records[3];
  const std::string reason = o.records[3].substr(opened.size());
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(o.records, (std::vector<std::string>{
                           "INFO SetDeviceBackupData start",
                           "INFO setDeviceData tmpPath:tmp",
                           "INFO setDeviceDataV2 filePath=",
                           opened + reason,
                           "ERROR open : " + reason,
                           "ERROR input arg: err:open : " + reason,
                       }));
  EXPECT_EQ(o.run.err, "corvix: open : " + reason + " (see ./backupfile.log)\n");
}

TEST(CausesTest, DirectoryAsPackageIsCalledADirectory) {
  TempDir scratch;
  const std::string dir = scratch.Sub("package");
  ASSERT_TRUE(platform::Mkdir(dir, 0755).ok());
  TempDir cwd;
  const e2e::Outcome o = e2e::RunOn(cwd, dir);
  EXPECT_EQ(o.run.exit_code, 0);
  EXPECT_EQ(o.run.out, "");
  EXPECT_EQ(o.run.err,
            "corvix: backup package " + dir + " is a directory (see ./backupfile.log)\n");
  ASSERT_FALSE(o.records.empty());
  EXPECT_EQ(o.records.back().rfind("ERROR input arg:" + dir + " err:", 0), 0u) << o.records.back();
  EXPECT_FALSE(Contains(o.records.back(), "is a directory (")) << o.records.back();
}

// On Windows the console's names and device paths are refused as devices
// before anything is removed, as AUX is.
TEST(CausesTest, DeviceNamesAreRefusedAsDevices) {
  if (kPosix) GTEST_SKIP() << "DOS device names are ordinary names here";
  for (const std::string name : {"CON", "CONIN$", "CONOUT$", R"(\\.\CON)", "AUX", "NUL"}) {
    SCOPED_TRACE(name);
    TempDir cwd;
    ASSERT_TRUE(testing::WriteFile(cwd.Sub(NativePath("tmp/keep.txt")), "kept"));
    const e2e::Outcome o = e2e::RunOn(cwd, name);
    EXPECT_EQ(o.run.exit_code, 0);
    EXPECT_EQ(o.run.out, "");
    EXPECT_EQ(o.run.err.rfind("corvix: backup package " + name + " is not a regular file (a ", 0),
              0u)
        << o.run.err;
    EXPECT_TRUE(Contains(o.run.err, "device)")) << o.run.err;
    ASSERT_EQ(o.records.size(), 4u) << ReadText(cwd.Sub("backupfile.log"));
    EXPECT_EQ(o.records[2].rfind("ERROR backup package " + name + " is not a regular file (a ", 0),
              0u)
        << o.records[2];
    EXPECT_EQ(ReadText(cwd.Sub(NativePath("tmp/keep.txt"))), "kept");
  }
}

}  // namespace
}  // namespace corvix
