#include <gtest/gtest.h>

#include "domain/model/device/backup.hpp"
#include "domain/model/device/project_doc.hpp"
#include "utils/codec/json.hpp"

namespace corvix::codec::json {
namespace {

device::BackupConfig WorkedExample() {
  device::BackupConfig c;
  c.Mode = device::BackupMode{1};
  c.MasterMac = "AA:BB:CC:00:00:01";
  c.BackupMac = "AA:BB:CC:00:00:02";
  c.NetPortBackupInfo = std::vector<device::NetPortBackupInfo>{
      {8, device::NetPortBackupMode{2},
       std::vector<device::NetPortBackupParam>{{2049, 2050}, {2051, 2052}}}};
  return c;
}

TEST(JsonWriteTest, WorkedExample) {
  EXPECT_EQ(Marshal(WorkedExample()),
            R"({"Mode":1,"MasterMac":"AA:BB:CC:00:00:01","BackupMac":"AA:BB:CC:00:00:02",)"
            R"("MasterName":"","BackupName":"","MasterDeviceKey":"","BackupDeviceKey":"",)"
            R"("NetPortBackupInfo":[{"subCardId":8,"netPortBackupMode":2,"netPortBackupList":)"
            R"([{"masterPort":2049,"backupPort":2050},{"masterPort":2051,"backupPort":2052}]}],)"
            R"("SubCardBackupInfo":null})");
}

TEST(JsonWriteTest, AbsentAndEmptyLists) {
  device::BackupConfig c;
  EXPECT_EQ(
      Marshal(c),
      R"({"Mode":0,"MasterMac":"","BackupMac":"","MasterName":"","BackupName":"",)"
      R"("MasterDeviceKey":"","BackupDeviceKey":"","NetPortBackupInfo":null,"SubCardBackupInfo":null})");
  c.NetPortBackupInfo = std::vector<device::NetPortBackupInfo>{{}};
  c.SubCardBackupInfo = std::vector<device::SubcardBackupInfo>{};
  const std::string out = Marshal(c);
  EXPECT_NE(
      out.find(
          R"("NetPortBackupInfo":[{"subCardId":0,"netPortBackupMode":0,"netPortBackupList":null}])"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("SubCardBackupInfo":[]})"), std::string::npos) << out;
}

TEST(JsonWriteTest, BytesAndNumbers) {
  device::ProjectDocData d;
  EXPECT_EQ(Marshal(d), R"({"senderConfig":null,"projectCabinetData":null})");
  d.SenderConfig.Assign({'h', 'i', 0xFF});
  device::ProjectCabinetData cab;
  cab.CabIDs = std::vector<std::uint64_t>{0, 18446744073709551615u};
  cab.Data.Assign({});
  d.RvCardConfig = std::vector<device::ProjectCabinetData>{cab};
  EXPECT_EQ(
      Marshal(d),
      R"({"senderConfig":"aGn/","projectCabinetData":[{"cabIDs":[0,18446744073709551615],"data":"","dataMd5":""}]})");
}

TEST(JsonWriteTest, StringEscapes) {
  const struct {
    std::string in;
    const char* want;
  } kCases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f\0", 5), R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"<a href='x'>&amp;", R"("\u003ca href='x'\u003e\u0026amp;")"},
      {"\x7f", "\"\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"中文-é", "\"中文-é\""},
      {"\xFF", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is no UTF-8
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : kCases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriteTest, MapsAndIndent) {
  const std::map<std::string, std::string> m{{"master", "AA:BB:CC:00:00:01"},
                                             {"backup", "AA:BB:CC:00:00:02"}};
  EXPECT_EQ(Marshal(m), R"({"backup":"AA:BB:CC:00:00:02","master":"AA:BB:CC:00:00:01"})");
  EXPECT_EQ(Indent(Marshal(m), "", "    "),
            "{\n    \"backup\": \"AA:BB:CC:00:00:02\",\n    \"master\": \"AA:BB:CC:00:00:01\"\n}");
  EXPECT_EQ(Indent(Marshal(std::map<std::string, std::string>{}), "", "    "), "{}");
  EXPECT_EQ(Indent(R"({"a":[],"b":{},"c":[1,{"d":"x,y:[]"}]})", ">", "\t"),
            "{\n>\t\"a\": [],\n>\t\"b\": {},\n>\t\"c\": [\n>\t\t1,\n>\t\t{\n>\t\t\t\"d\": "
            "\"x,y:[]\"\n>\t\t}\n>\t]\n>}");
  EXPECT_EQ(Indent(R"({"k":"q\"}"})", "", " "), "{\n \"k\": \"q\\\"}\"\n}");
}

}  // namespace
}  // namespace corvix::codec::json
