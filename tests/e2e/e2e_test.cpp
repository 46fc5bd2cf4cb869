// corvix run end to end on real packages: the report on standard output, the
// records appended to ./backupfile.log (date, time and source location
// masked) and the tree left in ./tmp.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using e2e::NativePath;
using e2e::Outcome;
using e2e::Package;
using e2e::Report;
using e2e::RunOn;
using testing::ReadText;
using testing::TempDir;

TEST(EndToEndTest, UpgradesAV12PackageInTwoSteps) {
  TempDir cwd;
  const std::string pkg = Package("v12.zip");
  const Outcome o = RunOn(cwd, pkg);
  EXPECT_EQ(o.run.exit_code, 0);
  EXPECT_EQ(o.run.out, Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"));
  EXPECT_EQ(o.run.err, "");

  const std::string c = NativePath("tmp/userdata/controller");
  const std::string c2 = NativePath("tmp/userdata/controller2.0");
  const std::string c3 = NativePath("tmp/userdata/controller3.0");
  const std::string u = NativePath("/usrconfig/");
  const std::string legacy =
      "{Mode:1 MasterMac:AA:BB:CC:00:00:01 BackupMac:AA:BB:CC:00:00:02 "
      "NetPortBackupInfo:[{MasterPort:1 BackupPort:2} {MasterPort:3 BackupPort:4}]}";
  const std::string converted =
      "{Mode:1 MasterMac:AA:BB:CC:00:00:01 BackupMac:AA:BB:CC:00:00:02 MasterName: BackupName: "
      "MasterDeviceKey: BackupDeviceKey: NetPortBackupInfo:[{SubCardId:8 NetPortBackupMode:2 "
      "NetPortBackupList:[{MasterPort:2049 BackupPort:2050} {MasterPort:2051 BackupPort:2052}]}] "
      "SubCardBackupInfo:[]}";
  const std::vector<std::string> operator_a = {
      "INFO BackupConfigOperator oldConfig [" + legacy + "]",
      "INFO BackupConfigOperator newConfig [" + converted + "]",
      "INFO tmpPath " + c2 + u + NativePath("tmp/backup.toml") + "  c.SrcFilePath " + c2 + u +
          "backup.toml",
      "INFO WriteConfig " + c2 + u + NativePath("tmp/backup.toml"),
  };
  std::vector<std::string> want = {
      "INFO SetDeviceBackupData start",
      "INFO setDeviceData tmpPath:tmp",
      "INFO setDeviceDataV2 filePath=" + pkg,
      "INFO FixProjectFiles srcDirPath:" + c,
      "INFO FixProjectFiles oldVersion:V1.2",
      "INFO start remove controller file:" + c2,
      "INFO start copy controller file:" + c,
      "INFO copy file success, src: " + c + u + "backup.toml, dst: " + c2 + u + "backup.toml",
      "INFO copy file success, src: " + c + u + "versionInfoConfig.json, dst: " + c2 + u +
          "versionInfoConfig.json",
  };
  want.insert(want.end(), operator_a.begin(), operator_a.end());
  const std::vector<std::string> step2 = {
      "INFO start remove controller file:" + c3,
      "INFO start copy controller file:" + c2,
      "INFO copy file success, src: " + c2 + u + "backup.toml, dst: " + c3 + u + "backup.toml",
      "INFO copy file success, src: " + c2 + u + NativePath("tmp/backup.toml") + ", dst: " + c3 +
          u + NativePath("tmp/backup.toml"),
      "INFO copy file success, src: " + c2 + u + "versionInfoConfig.json, dst: " + c3 + u +
          "versionInfoConfig.json",
  };
  want.insert(want.end(), step2.begin(), step2.end());
  want.insert(want.end(), operator_a.begin(), operator_a.end());
  want.push_back("INFO WriteConfig " + c3 + u + NativePath("tmp/backup.json"));
  want.push_back("INFO input arg:" + pkg);
  EXPECT_EQ(o.records, want);

  EXPECT_EQ(o.tree, (std::vector<std::string>{
                        "d userdata/",
                        "d userdata/controller3.0/",
                        "d userdata/controller3.0/usrconfig/",
                        "d userdata/controller3.0/usrconfig/tmp/",
                        "f userdata/controller3.0/usrconfig/tmp/backup.json 321",
                        "f userdata/controller3.0/usrconfig/tmp/backup.toml 384",
                        "f userdata/controller3.0/usrconfig/versionInfoConfig.json 24",
                    }));
  // The JSON result is made from the legacy file: its port pairs match no
  // field of the current sub-card record.
  EXPECT_EQ(ReadText(cwd.Sub(NativePath("tmp/userdata/controller3.0/usrconfig/tmp/backup.json"))),
            "{\"Mode\":1,\"MasterMac\":\"AA:BB:CC:00:00:01\",\"BackupMac\":\"AA:BB:CC:00:00:02\","
            "\"MasterName\":\"\",\"BackupName\":\"\",\"MasterDeviceKey\":\"\",\"BackupDeviceKey\":"
            "\"\",\"NetPortBackupInfo\":[{\"subCardId\":0,\"netPortBackupMode\":0,"
            "\"netPortBackupList\":null},{\"subCardId\":0,\"netPortBackupMode\":0,"
            "\"netPortBackupList\":null}],\"SubCardBackupInfo\":null}");
  EXPECT_EQ(
      ReadText(cwd.Sub(NativePath("tmp/userdata/controller3.0/usrconfig/tmp/backup.toml"))),
      "Mode = 1\nMasterMac = \"AA:BB:CC:00:00:01\"\nBackupMac = \"AA:BB:CC:00:00:02\"\n"
      "MasterName = \"\"\nBackupName = \"\"\nMasterDeviceKey = \"\"\nBackupDeviceKey = \"\"\n"
      "\n[[NetPortBackupInfo]]\n  SubCardId = 8\n  NetPortBackupMode = 2\n"
      "\n  [[NetPortBackupInfo.NetPortBackupList]]\n    MasterPort = 2049\n    BackupPort = 2050\n"
      "\n  [[NetPortBackupInfo.NetPortBackupList]]\n    MasterPort = 2051\n    BackupPort = "
      "2052\n");
}

TEST(EndToEndTest, SecondRunAppendsAndStartsFromAClearedTmp) {
  TempDir cwd;
  const Outcome first = RunOn(cwd, Package("v12.zip"));
  ASSERT_TRUE(testing::WriteFile(cwd.Sub(NativePath("tmp/stale/backup.json")),
                                 "{\"MasterMac\":\"stale\"}"));
  ASSERT_TRUE(testing::MakeReadOnly(cwd.Sub(NativePath("tmp/stale/backup.json"))));
  ASSERT_TRUE(testing::MakeReadOnly(cwd.Sub(NativePath("tmp/stale"))));
  const Outcome second = RunOn(cwd, Package("v14.zip"));
  EXPECT_EQ(second.run.out, Report("B", "M\\u003c\\u0026\\u003e"));
  ASSERT_GT(second.records.size(), first.records.size());
  EXPECT_TRUE(std::equal(first.records.begin(), first.records.end(), second.records.begin()));
  EXPECT_EQ(second.tree, (std::vector<std::string>{
                             "d userdata/",
                             "d userdata/controller3.0/",
                             "d userdata/controller3.0/usrconfig/",
                             "f userdata/controller3.0/usrconfig/backup.json 95",
                             "f userdata/controller3.0/usrconfig/versionInfoConfig.json 24",
                         }));
}

// How a run on each package ends: its report (empty for none), the last log
// record, and an error-level record that must be among the others.
struct Case {
  const char* package;
  std::string out;
  std::string last_record;
  std::string error_record;
};

TEST(EndToEndTest, Outcomes) {
  const std::string nozip = "INFO projectDoc v1,err:zip: not a valid zip file";
  const Case kCases[] = {
      {"v12-noversion.zip", Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"),
       "INFO input arg:", ""},
      {"v13.zip", Report("AA:BB:CC:00:00:12", "AA:BB:CC:00:00:11"), "INFO input arg:", ""},
      {"two-controllers.zip", Report("1", "first"), "INFO input arg:", ""},
      {"legacy.doc", Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"), "INFO input arg:", nozip},
      {"legacy-oneline.doc", Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"),
       "INFO input arg:", nozip},
      {"no-backup.zip", "", "INFO input arg:", "ERROR load backup file failed, file is not exist"},
      {"no-userdata.zip", "", "ERROR input arg:", "ERROR convertProjectFiles ReadDir err:"},
      {"usrconfig-file.zip", "", "ERROR input arg:",
       "ERROR convertProjectFiles FixProjectFiles errcopy user controller failed"},
      {"not-base64.doc", "", "ERROR input arg:", "ERROR projectDoc is V1, setDeviceDataV2 error:"},
      {"empty.doc", "", "ERROR input arg:", "ERROR projectDoc is V1, parse projectDocFile error:"},
      {"json-list.doc", "",
       "ERROR input arg:", "ERROR projectDoc is V1, parse projectDocFile error:"},
      {"sender-not-base64.doc", "",
       "ERROR input arg:", "ERROR projectDoc is V1, parse projectDocFile error:"},
      {"sender-missing.doc", "",
       "ERROR input arg:", "ERROR UnzipFromBytes:zip: not a valid zip file"},
      {"sender-not-zip.doc", "",
       "ERROR input arg:", "ERROR UnzipFromBytes:zip: not a valid zip file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.package);
    TempDir cwd;
    const Outcome o = RunOn(cwd, Package(c.package));
    EXPECT_EQ(o.run.exit_code, 0);
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_EQ(o.run.err.empty(), !c.out.empty()) << o.run.err;
    ASSERT_FALSE(o.records.empty());
    EXPECT_EQ(o.records.back().rfind(c.last_record + Package(c.package), 0), 0u)
        << o.records.back();
    if (!c.error_record.empty()) {
      const bool found = std::any_of(o.records.begin(), o.records.end(), [&](const std::string& r) {
        return r.rfind(c.error_record, 0) == 0;
      });
      EXPECT_TRUE(found) << c.error_record;
    }
    for (const auto& r : o.records) EXPECT_EQ(r.rfind("BAD FORMAT", 0), std::string::npos) << r;
  }
}

TEST(EndToEndTest, LegacyDocumentOnOneLineOrManyGivesTheSameTree) {
  TempDir a;
  TempDir b;
  TempDir z;
  const Outcome lines = RunOn(a, Package("legacy.doc"));
  const Outcome one = RunOn(b, Package("legacy-oneline.doc"));
  const Outcome zip = RunOn(z, Package("v12.zip"));
  EXPECT_EQ(lines.tree, zip.tree);
  EXPECT_EQ(one.tree, zip.tree);
}

TEST(EndToEndTest, MissingPackage) {
  TempDir cwd;
  const std::string missing = cwd.Sub("nope.zip");
  const Outcome o = RunOn(cwd, missing);
  EXPECT_EQ(o.run.exit_code, 0);
  EXPECT_EQ(o.run.out, "");
  ASSERT_GE(o.records.size(), 6u);
  EXPECT_EQ(o.records[3].rfind("INFO projectDoc v1,err:", 0), 0u) << o.records[3];
  // The reading failure's own text, then the entry's record carrying it.
  const std::string read_failure = o.records[4].substr(6);
  EXPECT_EQ(o.records[4].rfind("ERROR ", 0), 0u);
  EXPECT_NE(read_failure.find(missing), std::string::npos) << read_failure;
  EXPECT_EQ(o.records[5], "ERROR input arg:" + missing + " err:" + read_failure);
}

}  // namespace
}  // namespace corvix
