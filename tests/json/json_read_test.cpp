#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "domain/model/data_center/backup.hpp"
#include "domain/model/device/backup.hpp"
#include "domain/model/device/project_doc.hpp"
#include "domain/model/device/version_info.hpp"
#include "utils/codec/json.hpp"
#include "utils/codec/text_form.hpp"

namespace corvix::codec::json {
namespace {

using device::BackupConfig;

TEST(JsonReadTest, RoundTripKeepsAbsentAndEmptyLists) {
  BackupConfig c;
  c.Mode = device::BackupMode{7};
  c.MasterMac = "<M>";
  c.NetPortBackupInfo = std::vector<device::NetPortBackupInfo>{
      {8, {}, std::nullopt}, {9, {}, std::vector<device::NetPortBackupParam>{}}};
  c.SubCardBackupInfo = std::vector<device::SubcardBackupInfo>{};
  BackupConfig back;
  ASSERT_TRUE(Unmarshal(Marshal(c), back).ok());
  EXPECT_EQ(Marshal(back), Marshal(c));
  EXPECT_FALSE((*back.NetPortBackupInfo)[0].NetPortBackupList.has_value());
  EXPECT_TRUE((*back.NetPortBackupInfo)[1].NetPortBackupList.has_value());
}

TEST(JsonReadTest, MembersMatchExactlyThenIgnoringCase) {
  const struct {
    const char* json;
    const char* want;  // %+v of the VersionInfo afterwards
  } kCases[] = {
      {R"({"configVersion":"a"})", "{ConfigVersion:a}"},
      {R"({"ConfigVersion":"a"})", "{ConfigVersion:a}"},
      {R"({"CONFIGVERSION":"a"})", "{ConfigVersion:a}"},
      {R"({"configVerſion":"a"})", "{ConfigVersion:a}"},
      {R"({"config_version":"a"})", "{ConfigVersion:old}"},
      {R"({"configVersion":"a","ConfigVersion":"b"})", "{ConfigVersion:b}"},
      {R"({"configVersion":null})", "{ConfigVersion:old}"},
      {R"({"unknown":{"deep":[1,2,{"x":null}]},"configVersion":"c"})", "{ConfigVersion:c}"},
      {"null", "{ConfigVersion:old}"},
      {R"({"configVersion":"\u00e9\ud83d\ude00\ud800"})", "{ConfigVersion:é😀\xEF\xBF\xBD}"},
      {"{\"configVersion\":\"a\xFF\"}", "{ConfigVersion:a\xEF\xBF\xBD}"},
  };
  for (const auto& c : kCases) {
    device::VersionInfo v{"old"};
    EXPECT_TRUE(Unmarshal(c.json, v).ok()) << c.json;
    EXPECT_EQ(Sprintf("%+v", v), c.want) << c.json;
  }
}

TEST(JsonReadTest, MemberErrorsKeepTheFieldAndGoOn) {
  const struct {
    const char* json;
    const char* want_error;
    const char* want;  // %+v of Mode, MasterMac, the ports afterwards
  } kCases[] = {
      {R"({"Mode":255,"MasterMac":"m"})", "", "{Mode:255 MasterMac:m}"},
      {R"({"Mode":256,"MasterMac":"m"})",
       "json: cannot unmarshal number 256 into device.BackupConfig field Mode of type uint8",
       "{Mode:9 MasterMac:m}"},
      {R"({"Mode":-1})",
       "json: cannot unmarshal number -1 into device.BackupConfig field Mode of type uint8",
       "{Mode:9 MasterMac:x}"},
      {R"({"Mode":-0})",
       "json: cannot unmarshal number -0 into device.BackupConfig field Mode of type uint8",
       "{Mode:9 MasterMac:x}"},
      {R"({"Mode":1.0})",
       "json: cannot unmarshal number 1.0 into device.BackupConfig field Mode of type uint8",
       "{Mode:9 MasterMac:x}"},
      {R"({"Mode":1e2})",
       "json: cannot unmarshal number 1e2 into device.BackupConfig field Mode of type uint8",
       "{Mode:9 MasterMac:x}"},
      {R"({"Mode":"1","MasterMac":2,"BackupMac":"b"})",
       "json: cannot unmarshal string into device.BackupConfig field Mode of type uint8",
       "{Mode:9 MasterMac:x}"},
      {R"({"MasterMac":true})",
       "json: cannot unmarshal bool into device.BackupConfig field MasterMac of type string",
       "{Mode:9 MasterMac:x}"},
      {R"({"Mode":3,"NetPortBackupInfo":{}})",
       "json: cannot unmarshal object into device.BackupConfig field NetPortBackupInfo of type "
       "slice",
       "{Mode:3 MasterMac:x}"},
  };
  for (const auto& c : kCases) {
    BackupConfig b;
    b.Mode = device::BackupMode{9};
    b.MasterMac = "x";
    const Err err = Unmarshal(c.json, b);
    EXPECT_EQ(err.Text(), c.want_error) << c.json;
    EXPECT_EQ(Sprintf("{Mode:%v MasterMac:%v}", b.Mode, b.MasterMac), c.want) << c.json;
  }
}

TEST(JsonReadTest, RangesOfEachWidth) {
  const struct {
    const char* json;
    bool ok;
  } kCases[] = {
      {R"({"masterPort":65535})", true},
      {R"({"masterPort":65536})", false},
      {R"({"masterPort":0})", true},
      {R"({"masterPort":00})", false},  // not JSON at all
  };
  for (const auto& c : kCases) {
    device::NetPortBackupParam p;
    EXPECT_EQ(Unmarshal(c.json, p).ok(), c.ok) << c.json;
  }
  device::ProjectCabinetData cab;
  EXPECT_TRUE(Unmarshal(R"({"cabIDs":[18446744073709551615,0]})", cab).ok());
  EXPECT_EQ(Sprintf("%v", cab.CabIDs), "[18446744073709551615 0]");
  const Err over = Unmarshal(R"({"cabIDs":[1,18446744073709551616,"x",3]})", cab);
  EXPECT_EQ(over.Text(),
            "json: cannot unmarshal number 18446744073709551616 into device.ProjectCabinetData "
            "field CabIDs of type uint64");
  // The list takes the array's length; the bad elements stay zero.
  EXPECT_EQ(Sprintf("%v", cab.CabIDs), "[1 0 0 3]");
}

TEST(JsonReadTest, ListsOfRecordsAndBytes) {
  device::ProjectDocData d;
  const Err err = Unmarshal(
      R"({"senderConfig":"aGk=","projectCabinetData":[{"cabIDs":["x"],"data":"AA\r\nEC"},null,{"data":"@@"}]})",
      d);
  EXPECT_EQ(
      err.Text(),
      "json: cannot unmarshal string into device.ProjectCabinetData field CabIDs of type uint64");
  EXPECT_EQ(std::string(d.SenderConfig.bytes().begin(), d.SenderConfig.bytes().end()), "hi");
  ASSERT_EQ(d.RvCardConfig->size(), 3u);
  EXPECT_EQ(Sprintf("%v", (*d.RvCardConfig)[0].Data), "[0 1 2]");
  EXPECT_FALSE((*d.RvCardConfig)[2].Data.present()) << "bad Base64 leaves the field as it was";

  device::ProjectDocData bad;
  EXPECT_EQ(
      Unmarshal(R"({"senderConfig":"a b"})", bad).Text(),
      "json: illegal base64 data at input byte 1 in device.ProjectDocData field SenderConfig");
  device::ProjectDocData nulls;
  nulls.SenderConfig.Assign({1});
  EXPECT_TRUE(Unmarshal(R"({"senderConfig":null,"projectCabinetData":null})", nulls).ok());
  EXPECT_FALSE(nulls.SenderConfig.present());
  EXPECT_FALSE(nulls.RvCardConfig.has_value());
}

TEST(JsonReadTest, WholeDocumentRules) {
  for (const char* bad : {"", " ", "\xEF\xBB\xBF{}", "{} {}", "{\"a\":1,}", "[1,]", "// c\n{}",
                          "{'a':1}", "NaN", "01", "{\"a\" 1}", "\"\x01\"", "{\"Mode\":1"}) {
    BackupConfig b;
    b.MasterMac = "kept";
    EXPECT_FALSE(Unmarshal(bad, b).ok()) << bad;
    EXPECT_EQ(b.MasterMac, "kept") << bad;
  }
  BackupConfig b;
  EXPECT_EQ(Unmarshal("[1]", b).Text(),
            "json: cannot unmarshal array into value of type device.BackupConfig");
  EXPECT_EQ(Unmarshal(" \"x\" ", b).Text(),
            "json: cannot unmarshal string into value of type device.BackupConfig");
  EXPECT_EQ(Unmarshal("{\"a\":1,}", b).Text(),
            "json: invalid character \"}\" looking for beginning of object key string at offset 7");
  EXPECT_EQ(Unmarshal("{", b).Text(), "json: unexpected end of input");
}

TEST(JsonReadTest, InPlaceBorrowsFromTheBuffer) {
  std::string text =
      R"({"projectCabinetData":[{"data":"AAEC"}], "senderConfig" : "aGVs\r\nbG8=" })";
  std::vector<char> buf(text.begin(), text.end());
  device::ProjectDocData d;
  ASSERT_TRUE(UnmarshalInPlace(buf, d).ok());
  const auto bytes = d.SenderConfig.bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
  EXPECT_GE(reinterpret_cast<const char*>(bytes.data()), buf.data());
  EXPECT_LT(reinterpret_cast<const char*>(bytes.data()), buf.data() + buf.size());
  EXPECT_EQ(Sprintf("%v", (*d.RvCardConfig)[0].Data), "[0 1 2]");

  // Escapes inside the Base64 text, and the failure of a bad one.
  std::string escaped = R"({"senderConfig":"aGk\u003d"})";
  std::vector<char> ebuf(escaped.begin(), escaped.end());
  device::ProjectDocData e;
  ASSERT_TRUE(UnmarshalInPlace(ebuf, e).ok());
  EXPECT_EQ(std::string(e.SenderConfig.bytes().begin(), e.SenderConfig.bytes().end()), "hi");
  std::string broken = R"({"senderConfig":"a\u00e9=="})";
  std::vector<char> bbuf(broken.begin(), broken.end());
  device::ProjectDocData f;
  EXPECT_FALSE(UnmarshalInPlace(bbuf, f).ok());
  EXPECT_FALSE(f.SenderConfig.present());
}

TEST(JsonReadTest, Maps) {
  Object m;
  ASSERT_TRUE(Unmarshal(R"({"b":1.5,"a":[true,null,"x"],"o":{"k":1e6},"b":2})", m).ok());
  EXPECT_EQ(Sprintf("%v", m), "map[a:[true <nil> x] b:2 o:map[k:1e+06]]");
  Object empty;
  EXPECT_TRUE(Unmarshal("null", empty).ok());
  EXPECT_TRUE(empty.empty());
  for (const char* bad : {"[]", "1", "\"s\"", "true", "\xEF\xBB\xBF{}", "", "{\"a\":1e400}"}) {
    Object o;
    EXPECT_FALSE(Unmarshal(bad, o).ok()) << bad;
  }
  Value v;
  ASSERT_TRUE(Parse("0.1", v).ok());
  EXPECT_EQ(std::get<double>(v.v), 0.1);
  ASSERT_TRUE(Parse("123456789012345678901234567890", v).ok());
  EXPECT_EQ(std::get<double>(v.v), 1.2345678901234568e29);
}

// Reading that keeps only some members fails exactly as reading that keeps
// them all, with the same first error, and keeps what it is asked to keep.
TEST(JsonReadTest, CheckedMembersFailAsStoredOnes) {
  static constexpr std::string_view kSender[] = {"SenderConfig"};
  const char* const kDocs[] = {
      R"({"senderConfig":"aGk=","projectCabinetData":[{},{"cabIDs":[1,2],"data":"AAEC"}]})",
      R"({"projectCabinetData":[{"cabIDs":[1,-1,1.5]}],"senderConfig":"aGk="})",
      R"({"projectCabinetData":[{"cabIDs":[18446744073709551616]}],"senderConfig":"aGk="})",
      R"({"projectCabinetData":[{"CABIDS":["x"]}],"senderConfig":"aGk="})",
      R"({"projectCabinetData":[{"data":"A"}],"senderConfig":"aGk="})",
      R"({"projectCabinetData":[{"data":7,"dataMd5":false}],"senderConfig":"aGk="})",
      R"({"projectCabinetData":[{"dataMd5":[]}]})",
      R"({"projectCabinetData":{"cabIDs":[1]},"senderConfig":"aGk="})",
      R"({"projectCabinetData":["x",null,{"cabIDs":null,"data":null}],"senderConfig":"aGk="})",
      R"({"projectCabinetData":[{"cabIDs":{}}],"senderConfig":"a"})",
      R"({"senderConfig":"a","projectCabinetData":[{"cabIDs":true}]})",
      R"({"projectcabinetdata":[{"unknown":[1e400],"cabIDs":[3]}],"senderConfig":null})",
      R"({"projectCabinetData":[],"projectCabinetData":[{"cabIDs":[256,-2]}]})",
      R"({"projectCabinetData":[{"data":"aGk\u003d"}],"senderConfig":"aGk="})",
      R"([{"senderConfig":"aGk="}])",
      R"({"projectCabinetData":[{"cabIDs":[1,2]})",
  };
  for (const char* doc : kDocs) {
    std::vector<char> all_buf(doc, doc + std::strlen(doc));
    std::vector<char> kept_buf = all_buf;
    device::ProjectDocData all, kept;
    const Err all_err = UnmarshalInPlace(all_buf, all);
    const Err kept_err = UnmarshalInPlace(kept_buf, kept, kSender);
    EXPECT_EQ(kept_err.Text(), all_err.Text()) << doc;
    EXPECT_EQ(Sprintf("%v", kept.SenderConfig), Sprintf("%v", all.SenderConfig)) << doc;
    EXPECT_FALSE(kept.RvCardConfig.has_value()) << doc;
  }
  // The same rule for a record read from a copy of its text.
  static constexpr std::string_view kMode[] = {"Mode"};
  std::vector<char> buf(std::string_view(R"({"MasterMac":1,"Mode":2})").begin(),
                        std::string_view(R"({"MasterMac":1,"Mode":2})").end());
  BackupConfig b;
  EXPECT_EQ(UnmarshalInPlace(buf, b, kMode).Text(),
            "json: cannot unmarshal number into device.BackupConfig field MasterMac of type "
            "string");
  EXPECT_EQ(Sprintf("{Mode:%v MasterMac:%v}", b.Mode, b.MasterMac), "{Mode:2 MasterMac:}");
}

TEST(JsonReadTest, MapsKeepingSomeMembers) {
  static constexpr std::string_view kMacs[] = {"MasterMac", "BackupMac"};
  const struct {
    const char* json;
    const char* want;  // %v of the kept map, or the error's text
  } kCases[] = {
      {R"({"MasterMac":"m","BackupMac":"b","x":[{},{},1e300]})", "map[BackupMac:b MasterMac:m]"},
      {R"({"MasterMac":"m","masterMac":"n","MasterMac":["z",1]})", "map[MasterMac:[z 1]]"},
      {R"({"x":{"MasterMac":"deep"},"BackupMac":{"k":null}})", "map[BackupMac:map[k:<nil>]]"},
      {R"({"x":"1e400 in a string","MasterMac":"m"})", "map[MasterMac:m]"},
      {R"({"x":[0,-1e400]})", "json: cannot unmarshal number -1e400 into value of type float64"},
      {R"({"MasterMac":1e999,"x":1e400})",
       "json: cannot unmarshal number 1e999 into value of type float64"},
      {R"({"x":1e400,"MasterMac":1e999})",
       "json: cannot unmarshal number 1e400 into value of type float64"},
      {R"([1e400])", "json: cannot unmarshal number 1e400 into value of type float64"},
      {R"([{"MasterMac":"m"}])", "json: cannot unmarshal array into an object"},
      {R"("MasterMac")", "json: cannot unmarshal string into an object"},
      {R"(1e400)", "json: cannot unmarshal number 1e400 into value of type float64"},
      {R"(7)", "json: cannot unmarshal number into an object"},
      {"null", "map[]"},
      {R"({"MasterMac":"m",})",
       "json: invalid character \"}\" looking for beginning of object key string at offset 17"},
  };
  for (const auto& c : kCases) {
    Object all;
    Object kept{{"before", Value("kept")}};
    const Err all_err = Unmarshal(c.json, all);
    const Err kept_err = Unmarshal(c.json, kept, kMacs);
    EXPECT_EQ(kept_err.Text(), all_err.Text()) << c.json;
    if (!kept_err.ok()) {
      EXPECT_EQ(kept_err.Text(), c.want) << c.json;
      EXPECT_EQ(Sprintf("%v", kept), "map[before:kept]") << "a failed reading changed the map";
      continue;
    }
    kept.erase("before");
    EXPECT_EQ(Sprintf("%v", kept), c.want) << c.json;
    for (const auto& [key, value] : kept) {
      EXPECT_EQ(Sprintf("%v", value), Sprintf("%v", all.at(key))) << c.json;
    }
  }
}

TEST(JsonReadTest, DepthIsBounded) {
  std::string deep(kMaxDepth, '[');
  deep += std::string(kMaxDepth, ']');
  Value v;
  EXPECT_TRUE(Parse(deep, v).ok());
  std::string deeper(kMaxDepth + 1, '[');
  deeper += std::string(kMaxDepth + 1, ']');
  EXPECT_EQ(Parse(deeper, v).Text(), "json: nesting deeper than 10000 levels at offset 10000");
  std::string objects;
  for (int i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxDepth, '}');
  Object m;
  EXPECT_TRUE(Unmarshal(objects, m).ok());
}

}  // namespace
}  // namespace corvix::codec::json
