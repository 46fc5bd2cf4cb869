#include "utils/codec/toml.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "domain/model/data_center/backup.hpp"
#include "domain/model/device/backup.hpp"
#include "domain/model/device/project_doc.hpp"
#include "domain/model/device/version_info.hpp"
#include "utils/codec/text_form.hpp"

namespace corvix::codec::toml {
namespace {

using device::BackupConfig;
using device::NetPortBackupInfo;
using device::NetPortBackupParam;
using device::SubcardBackupInfo;

// Field names that need quoting, and two names that differ only in case.
struct OddKeys {
  std::string Spaced;
  std::string Empty;
  std::string Dotted;
  std::uint8_t Upper = 0;
  std::uint8_t Lower = 0;

  static constexpr std::string_view kRecordName = "testing.OddKeys";
  static constexpr auto Fields() {
    return std::tuple{
        Field{"a b", "a b", &OddKeys::Spaced}, Field{"", "", &OddKeys::Empty},
        Field{"x.y", "x.y", &OddKeys::Dotted}, Field{"Ab", "Ab", &OddKeys::Upper},
        Field{"ab", "ab", &OddKeys::Lower},
    };
  }
};

BackupConfig WorkedExample() {
  BackupConfig c;
  c.Mode = device::BackupMode{1};
  c.MasterMac = "AA:BB:CC:00:00:01";
  c.BackupMac = "AA:BB:CC:00:00:02";
  c.NetPortBackupInfo =
      std::vector<NetPortBackupInfo>{{8, device::NetPortBackupMode{2},
                                      std::vector<NetPortBackupParam>{{2049, 2050}, {2051, 2052}}}};
  return c;
}

constexpr std::string_view kWorkedExampleText =
    "Mode = 1\n"
    "MasterMac = \"AA:BB:CC:00:00:01\"\n"
    "BackupMac = \"AA:BB:CC:00:00:02\"\n"
    "MasterName = \"\"\n"
    "BackupName = \"\"\n"
    "MasterDeviceKey = \"\"\n"
    "BackupDeviceKey = \"\"\n"
    "\n"
    "[[NetPortBackupInfo]]\n"
    "  SubCardId = 8\n"
    "  NetPortBackupMode = 2\n"
    "\n"
    "  [[NetPortBackupInfo.NetPortBackupList]]\n"
    "    MasterPort = 2049\n"
    "    BackupPort = 2050\n"
    "\n"
    "  [[NetPortBackupInfo.NetPortBackupList]]\n"
    "    MasterPort = 2051\n"
    "    BackupPort = 2052\n";

constexpr std::string_view kEmptyConfigText =
    "Mode = 0\n"
    "MasterMac = \"\"\n"
    "BackupMac = \"\"\n"
    "MasterName = \"\"\n"
    "BackupName = \"\"\n"
    "MasterDeviceKey = \"\"\n"
    "BackupDeviceKey = \"\"\n";

TEST(TomlWriteTest, WorkedExample) { EXPECT_EQ(Marshal(WorkedExample()), kWorkedExampleText); }

TEST(TomlWriteTest, AbsentListsWriteNothing) {
  EXPECT_EQ(Marshal(BackupConfig{}), kEmptyConfigText);
  EXPECT_EQ(Marshal(data_center::BackupConfig{}), "Mode = 0\nMasterMac = \"\"\nBackupMac = \"\"\n");
}

TEST(TomlWriteTest, PresentEmptyListsAreKeyLinesBeforeSections) {
  BackupConfig c;
  c.Mode = device::BackupMode{255};
  // Elements with every field zero still get their sections; an empty port
  // list is a key line of its element, an absent one writes nothing.
  c.NetPortBackupInfo = std::vector<NetPortBackupInfo>{
      {0, {}, std::vector<NetPortBackupParam>{}},
      {0, {}, std::nullopt},
      {1, device::NetPortBackupMode{255}, std::vector<NetPortBackupParam>{{0, 65535}}}};
  c.SubCardBackupInfo = std::vector<SubcardBackupInfo>{};
  EXPECT_EQ(Marshal(c),
            "Mode = 255\n"
            "MasterMac = \"\"\n"
            "BackupMac = \"\"\n"
            "MasterName = \"\"\n"
            "BackupName = \"\"\n"
            "MasterDeviceKey = \"\"\n"
            "BackupDeviceKey = \"\"\n"
            "SubCardBackupInfo = []\n"
            "\n"
            "[[NetPortBackupInfo]]\n"
            "  SubCardId = 0\n"
            "  NetPortBackupMode = 0\n"
            "  NetPortBackupList = []\n"
            "\n"
            "[[NetPortBackupInfo]]\n"
            "  SubCardId = 0\n"
            "  NetPortBackupMode = 0\n"
            "\n"
            "[[NetPortBackupInfo]]\n"
            "  SubCardId = 1\n"
            "  NetPortBackupMode = 255\n"
            "\n"
            "  [[NetPortBackupInfo.NetPortBackupList]]\n"
            "    MasterPort = 0\n"
            "    BackupPort = 65535\n");

  c.NetPortBackupInfo.reset();
  c.SubCardBackupInfo = std::vector<SubcardBackupInfo>{{1, 2}, {}};
  EXPECT_EQ(Marshal(c),
            "Mode = 255\n"
            "MasterMac = \"\"\n"
            "BackupMac = \"\"\n"
            "MasterName = \"\"\n"
            "BackupName = \"\"\n"
            "MasterDeviceKey = \"\"\n"
            "BackupDeviceKey = \"\"\n"
            "\n"
            "[[SubCardBackupInfo]]\n"
            "  MasterOutputCardId = 1\n"
            "  BackupOutputCardId = 2\n"
            "\n"
            "[[SubCardBackupInfo]]\n"
            "  MasterOutputCardId = 0\n"
            "  BackupOutputCardId = 0\n");
}

TEST(TomlWriteTest, TextEscapes) {
  const struct {
    std::string text;
    std::string want;
  } kCases[] = {
      {"", R"("")"},
      {"a<b>&c", R"("a<b>&c")"},
      {"\"quoted\" back\\slash", R"("\"quoted\" back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x0e\x1b\x1f\x7f", 7),
       R"("\u0000\u0001\u000b\u000e\u001b\u001f\u007f")"},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
      {" ~", R"(" ~")"},
  };
  for (const auto& c : kCases) {
    device::VersionInfo v{c.text};
    EXPECT_EQ(Marshal(v), "ConfigVersion = " + c.want + "\n") << c.want;
    // What is written reads back as the same text.
    device::VersionInfo back;
    ASSERT_TRUE(Unmarshal(Marshal(v), back).ok()) << c.want;
    EXPECT_EQ(back.ConfigVersion, c.text) << c.want;
  }
}

TEST(TomlWriteTest, PlainListsAndQuotedKeys) {
  device::ProjectCabinetData d;
  EXPECT_EQ(Marshal(d), "DataMd5 = \"\"\n");
  d.CabIDs = std::vector<std::uint64_t>{0, 7, 18446744073709551615u};
  d.Data.Assign({0, 255});
  d.DataMd5 = "x";
  EXPECT_EQ(Marshal(d),
            "CabIDs = [0, 7, 18446744073709551615]\nData = [0, 255]\nDataMd5 = \"x\"\n");
  d.CabIDs = std::vector<std::uint64_t>{};
  d.Data.Assign({});
  EXPECT_EQ(Marshal(d), "CabIDs = []\nData = []\nDataMd5 = \"x\"\n");

  // Byte lists and lists of integers inside list elements, and back.
  device::ProjectDocData doc;
  doc.SenderConfig.Assign({80, 75, 3, 4});
  doc.RvCardConfig = std::vector<device::ProjectCabinetData>{d, {}};
  const std::string doc_text = Marshal(doc);
  EXPECT_EQ(doc_text,
            "SenderConfig = [80, 75, 3, 4]\n"
            "\n"
            "[[RvCardConfig]]\n"
            "  CabIDs = []\n"
            "  Data = []\n"
            "  DataMd5 = \"x\"\n"
            "\n"
            "[[RvCardConfig]]\n"
            "  DataMd5 = \"\"\n");
  device::ProjectDocData doc_back;
  ASSERT_TRUE(Unmarshal(doc_text, doc_back).ok());
  EXPECT_EQ(Marshal(doc_back), doc_text);
  EXPECT_EQ(Sprintf("%+v", doc_back), Sprintf("%+v", doc));
  EXPECT_FALSE((*doc_back.RvCardConfig)[1].Data.present());

  OddKeys o{"s", "e", "d", 1, 2};
  const std::string text = Marshal(o);
  EXPECT_EQ(text, "\"a b\" = \"s\"\n\"\" = \"e\"\n\"x.y\" = \"d\"\nAb = 1\nab = 2\n");
  OddKeys back;
  ASSERT_TRUE(Unmarshal(text, back).ok());
  EXPECT_EQ(Sprintf("%+v", back), Sprintf("%+v", o));
}

TEST(TomlRoundTripTest, WrittenRecordsReadBackTheSame) {
  BackupConfig empty_lists;
  empty_lists.NetPortBackupInfo = std::vector<NetPortBackupInfo>{};
  empty_lists.SubCardBackupInfo = std::vector<SubcardBackupInfo>{};
  BackupConfig mixed = WorkedExample();
  mixed.MasterName = "line\nbreak \"q\" \\ \x7f \xE4\xB8\xAD";
  mixed.NetPortBackupInfo->push_back({3, {}, std::nullopt});
  mixed.NetPortBackupInfo->push_back({4, {}, std::vector<NetPortBackupParam>{}});
  mixed.SubCardBackupInfo = std::vector<SubcardBackupInfo>{{255, 0}};

  for (const BackupConfig& c : {BackupConfig{}, empty_lists, WorkedExample(), mixed}) {
    const std::string text = Marshal(c);
    BackupConfig back;
    const Err err = Unmarshal(text, back);
    ASSERT_TRUE(err.ok()) << text << err.Text();
    EXPECT_EQ(Sprintf("%+v", back), Sprintf("%+v", c)) << text;
    // Absent and empty lists are told apart, which the text form does not.
    EXPECT_EQ(back.NetPortBackupInfo.has_value(), c.NetPortBackupInfo.has_value()) << text;
    EXPECT_EQ(back.SubCardBackupInfo.has_value(), c.SubCardBackupInfo.has_value()) << text;
    if (c.NetPortBackupInfo) {
      for (std::size_t i = 0; i < c.NetPortBackupInfo->size(); ++i) {
        EXPECT_EQ((*back.NetPortBackupInfo)[i].NetPortBackupList.has_value(),
                  (*c.NetPortBackupInfo)[i].NetPortBackupList.has_value())
            << text << " element " << i;
      }
    }
  }
}

// Reads text into a fresh record and gives its %+v form, or the error text.
template <class R>
std::string Read(std::string_view text) {
  R r;
  const Err err = Unmarshal(text, r);
  return err.ok() ? Sprintf("%+v", r) : err.Text();
}

std::string Config(std::string_view mode, std::string_view mac = "",
                   std::string_view ports = "[]") {
  return Sprintf(
      "{Mode:%s MasterMac:%s BackupMac: MasterName: BackupName: MasterDeviceKey: "
      "BackupDeviceKey: NetPortBackupInfo:%s SubCardBackupInfo:[]}",
      mode, mac, ports);
}

TEST(TomlReadTest, Values) {
  const struct {
    std::string text;
    std::string want;
  } kCases[] = {
      {"", Config("0")},
      {"Mode = 255", Config("255")},
      {"Mode = 0", Config("0")},
      {"Mode = -0", Config("0")},
      {"Mode = +7", Config("7")},
      {"Mode = 0xff", Config("255")},
      {"Mode = 0o377", Config("255")},
      {"Mode = 0b1111_1111", Config("255")},
      {"Mode = 2_5_5", Config("255")},
      // Keys in any letter case; unknown keys and tables are ignored with
      // everything below them, however wrong that would be for a field.
      {"mode = 3\nMASTERMAC = 'x'", Config("3", "x")},
      {"mOdE = 1\nOther = \"y\"\n[Unknown]\nMode = 300\n[[More]]\nMode = -1", Config("1")},
      {"Mode = 1\nExtra = {Mode = 'x', List = [1, [2]]}", Config("1")},
      // All four kinds of strings.
      {"MasterMac = \"a\\tb\\u00e9\"", Config("0", "a\tb\xC3\xA9")},
      {"MasterMac = 'C:\\path'", Config("0", "C:\\path")},
      {"MasterMac = \"\"\"\nl1\\\n  l2\"\"\"", Config("0", "l1l2")},
      {"MasterMac = '''\nraw\\n'''", Config("0", "raw\\n")},
      // Characters outside ASCII where the parser asks whether they are
      // whitespace.
      {"MasterMac = \"\"\"x\\\n  \xC3\xA9\\\n\xD0\x96\\\n\xE2\xBA\x80\\\n\xEF\xB9\x90\"\"\"",
       Config("0", "x\xC3\xA9\xD0\x96\xE2\xBA\x80\xEF\xB9\x90")},
      // Lists as sections or inline; an empty array is a present list.
      {"[[NetPortBackupInfo]]\nSubCardId = 1\n[[NetPortBackupInfo]]\nSubCardId = 2",
       Config("0", "",
              "[{SubCardId:1 NetPortBackupMode:0 NetPortBackupList:[]} "
              "{SubCardId:2 NetPortBackupMode:0 NetPortBackupList:[]}]")},
      {"NetPortBackupInfo = [{SubCardId = 1, NetPortBackupList = [{MasterPort = 65535}]}, {}]",
       Config("0", "",
              "[{SubCardId:1 NetPortBackupMode:0 NetPortBackupList:[{MasterPort:65535 "
              "BackupPort:0}]} {SubCardId:0 NetPortBackupMode:0 NetPortBackupList:[]}]")},
      {"[[NetPortBackupInfo]]\n[[NetPortBackupInfo.netportbackuplist]]\nbackupport = 9",
       Config("0", "",
              "[{SubCardId:0 NetPortBackupMode:0 NetPortBackupList:[{MasterPort:0 "
              "BackupPort:9}]}]")},
      // The V1.2 port pairs match no field of the current element record.
      {"Mode = 1\nMasterMac = \"m\"\n[[NetPortBackupInfo]]\nMasterPort = 1\nBackupPort = 2\n"
       "[[NetPortBackupInfo]]\nmasterPort = 3",
       Config("1", "m",
              "[{SubCardId:0 NetPortBackupMode:0 NetPortBackupList:[]} "
              "{SubCardId:0 NetPortBackupMode:0 NetPortBackupList:[]}]")},
      // Keys that differ only in case both apply, in document order.
      {"mode = 1\nMode = 2", Config("2")},
      {"Mode = 2\nmode = 1", Config("1")},
      // Characters outside ASCII that fold onto a field name's letters.
      {"\"Bac\xE2\x84\xAAupMac\" = 'k'\n\"Ma\xC5\xBFterMac\" = 's'",
       "{Mode:0 MasterMac:s BackupMac:k MasterName: BackupName: MasterDeviceKey: "
       "BackupDeviceKey: NetPortBackupInfo:[] SubCardBackupInfo:[]}"},
      {"\"Bac\xC3\xA9upMac\" = 'no'\n\"Mode \" = 1", Config("0")},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Read<BackupConfig>(c.text), c.want) << c.text;
  }
}

TEST(TomlReadTest, ListsKeepAbsentAndEmptyApart) {
  const struct {
    std::string text;
    bool info_present;
    std::size_t info_size;
    bool sub_present;
  } kCases[] = {
      {"", false, 0, false},
      {"NetPortBackupInfo = []", true, 0, false},
      {"SubCardBackupInfo = []", false, 0, true},
      {"[[NetPortBackupInfo]]\n[[SubCardBackupInfo]]", true, 1, true},
      {"NetPortBackupInfo = [{}, {}, {}]", true, 3, false},
  };
  for (const auto& c : kCases) {
    BackupConfig r;
    ASSERT_TRUE(Unmarshal(c.text, r).ok()) << c.text;
    EXPECT_EQ(r.NetPortBackupInfo.has_value(), c.info_present) << c.text;
    if (r.NetPortBackupInfo) {
      EXPECT_EQ(r.NetPortBackupInfo->size(), c.info_size) << c.text;
    }
    EXPECT_EQ(r.SubCardBackupInfo.has_value(), c.sub_present) << c.text;
  }
}

TEST(TomlReadTest, Errors) {
  const struct {
    std::string text;
    std::string want;
  } kCases[] = {
      {"Mode = 256", R"(toml: line 1 (last key "Mode"): 256 is out of range for uint8)"},
      {"Mode = -1", R"(toml: line 1 (last key "Mode"): -1 is out of range for uint8)"},
      {"\n\nmode = 0x100", R"(toml: line 3 (last key "mode"): 256 is out of range for uint8)"},
      {"Mode = 9223372036854775807",
       R"(toml: line 1 (last key "Mode"): 9223372036854775807 is out of range for uint8)"},
      {"Mode = 1.0",
       R"(toml: line 1 (last key "Mode"): incompatible types: TOML value has type float; destination has type integer)"},
      {"Mode = 1e2",
       R"(toml: line 1 (last key "Mode"): incompatible types: TOML value has type float; destination has type integer)"},
      {"Mode = true",
       R"(toml: line 1 (last key "Mode"): incompatible types: TOML value has type boolean; destination has type integer)"},
      {"Mode = '1'",
       R"(toml: line 1 (last key "Mode"): incompatible types: TOML value has type string; destination has type integer)"},
      {"Mode = 1979-05-27",
       R"(toml: line 1 (last key "Mode"): incompatible types: TOML value has type local date; destination has type integer)"},
      {"Mode = [1]",
       R"(toml: line 1 (last key "Mode"): incompatible types: TOML value has type array; destination has type integer)"},
      {"MasterMac = 5",
       R"(toml: line 1 (last key "MasterMac"): incompatible types: TOML value has type integer; destination has type string)"},
      {"MasterMac = 1979-05-27T07:32:00Z",
       R"(toml: line 1 (last key "MasterMac"): incompatible types: TOML value has type offset date-time; destination has type string)"},
      {"MasterMac = 1979-05-27T07:32:00",
       R"(toml: line 1 (last key "MasterMac"): incompatible types: TOML value has type local date-time; destination has type string)"},
      {"MasterMac = 07:32:00",
       R"(toml: line 1 (last key "MasterMac"): incompatible types: TOML value has type local time; destination has type string)"},
      {"[MasterMac]",
       R"(toml: line 1 (last key "MasterMac"): incompatible types: TOML value has type table; destination has type string)"},
      {"NetPortBackupInfo = 5",
       R"(toml: line 1 (last key "NetPortBackupInfo"): incompatible types: TOML value has type integer; destination has type slice)"},
      {"\n[NetPortBackupInfo]\nSubCardId = 1",
       R"(toml: line 2 (last key "NetPortBackupInfo"): incompatible types: TOML value has type table; destination has type slice)"},
      {"NetPortBackupInfo = [\n  {},\n  1,\n]",
       R"(toml: line 1 (last key "NetPortBackupInfo"): type mismatch for device.NetPortBackupInfo: expected table but found integer)"},
      {"[[NetPortBackupInfo]]\nNetPortBackupList = [[]]",
       R"(toml: line 2 (last key "NetPortBackupInfo.NetPortBackupList"): type mismatch for device.NetPortBackupParam: expected table but found array)"},
      {"SubCardBackupInfo = ['a']",
       R"(toml: line 1 (last key "SubCardBackupInfo"): type mismatch for device.SubcardBackupInfo: expected table but found string)"},
      // Inside lists of records the line is the last one that sets the path.
      {"[[NetPortBackupInfo]]\nSubCardId = 256\n[[NetPortBackupInfo]]\nSubCardId = 1\n"
       "[[NetPortBackupInfo]]\n",
       R"(toml: line 4 (last key "NetPortBackupInfo.SubCardId"): 256 is out of range for uint8)"},
      {"[[NetPortBackupInfo]]\n[[NetPortBackupInfo.NetPortBackupList]]\nMasterPort = 65536\n"
       "[[NetPortBackupInfo]]\n[[NetPortBackupInfo.NetPortBackupList]]\nMasterPort = 1\n",
       R"(toml: line 6 (last key "NetPortBackupInfo.NetPortBackupList.MasterPort"): 65536 is out of range for uint16)"},
      {"NetPortBackupInfo = 1\n",
       R"(toml: line 1 (last key "NetPortBackupInfo"): incompatible types: TOML value has type integer; destination has type slice)"},
      {"[[NetPortBackupInfo]]\n[[NetPortBackupInfo]]\n\n[[NetPortBackupInfo]]\nSubCardId = 'x'",
       R"(toml: line 5 (last key "NetPortBackupInfo.SubCardId"): incompatible types: TOML value has type string; destination has type integer)"},
      {"[[NetPortBackupInfo]]\nnetportbackuplist = [{MasterPort = 1}, {masterport = -5}]",
       R"(toml: line 2 (last key "NetPortBackupInfo.netportbackuplist.masterport"): -5 is out of range for uint16)"},
      // The path as the document spells it, quoted keys as quoted keys.
      {"[[netportbackupinfo]]\nsubcardid = 300",
       R"(toml: line 2 (last key "netportbackupinfo.subcardid"): 300 is out of range for uint8)"},
      {"\"Ma\xC5\xBFterMac\" = 1",
       "toml: line 1 (last key \"\\\"Ma\xC5\xBFterMac\\\"\"): incompatible types: TOML value has "
       "type integer; destination has type string"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Read<BackupConfig>(c.text), c.want) << c.text;
  }
  EXPECT_EQ(
      Read<OddKeys>("\"x.y\" = 1"),
      R"(toml: line 1 (last key "\"x.y\""): incompatible types: TOML value has type integer; destination has type string)");
  EXPECT_EQ(
      Read<data_center::BackupConfig>("[[NetPortBackupInfo]]\nbackupport = 70000"),
      R"(toml: line 2 (last key "NetPortBackupInfo.backupport"): 70000 is out of range for uint16)");
  EXPECT_EQ(Read<device::ProjectCabinetData>("Data = [1, 256]"),
            R"(toml: line 1 (last key "Data"): 256 is out of range for uint8)");
  EXPECT_EQ(Read<device::ProjectCabinetData>("CabIDs = [1, -1]"),
            R"(toml: line 1 (last key "CabIDs"): -1 is out of range for uint64)");
}

TEST(TomlReadTest, FirstFailureEndsDecodingAndKeepsWhatCameBefore) {
  BackupConfig r;
  r.BackupName = "kept";
  r.MasterName = "previous";
  const Err err = Unmarshal(
      "Mode = 7\nMasterMac = \"m\"\nBackupMac = 5\nMasterName = \"n\"\n"
      "[[NetPortBackupInfo]]\nSubCardId = 1",
      r);
  EXPECT_EQ(
      err.Text(),
      R"(toml: line 3 (last key "BackupMac"): incompatible types: TOML value has type integer; destination has type string)");
  EXPECT_EQ(Sprintf("%+v", r),
            "{Mode:7 MasterMac:m BackupMac: MasterName:previous BackupName:kept MasterDeviceKey: "
            "BackupDeviceKey: NetPortBackupInfo:[] SubCardBackupInfo:[]}");
  EXPECT_FALSE(r.NetPortBackupInfo.has_value());

  // A failure inside a list leaves the list at the array's length, with the
  // elements before the failing one filled.
  BackupConfig l;
  EXPECT_FALSE(
      Unmarshal("NetPortBackupInfo = [{SubCardId = 1}, {SubCardId = 2, NetPortBackupMode = 300}, "
                "{SubCardId = 3}]",
                l)
          .ok());
  EXPECT_EQ(Sprintf("%+v", l.NetPortBackupInfo),
            "[{SubCardId:1 NetPortBackupMode:0 NetPortBackupList:[]} {SubCardId:2 "
            "NetPortBackupMode:0 NetPortBackupList:[]} {SubCardId:0 NetPortBackupMode:0 "
            "NetPortBackupList:[]}]");
}

TEST(TomlReadTest, FieldsNoKeyNamesKeepTheirValues) {
  BackupConfig r = WorkedExample();
  ASSERT_TRUE(Unmarshal("MasterMac = \"new\"\n[[NetPortBackupInfo]]\nSubCardId = 9\n"
                        "[[NetPortBackupInfo]]",
                        r)
                  .ok());
  EXPECT_EQ(Sprintf("%+v", r),
            "{Mode:1 MasterMac:new BackupMac:AA:BB:CC:00:00:02 MasterName: BackupName: "
            "MasterDeviceKey: BackupDeviceKey: NetPortBackupInfo:[{SubCardId:9 NetPortBackupMode:2 "
            "NetPortBackupList:[{MasterPort:2049 BackupPort:2050} {MasterPort:2051 "
            "BackupPort:2052}]} {SubCardId:0 NetPortBackupMode:0 NetPortBackupList:[]}] "
            "SubCardBackupInfo:[]}");
}

TEST(TomlReadTest, ExactNameBeforeCaseInsensitiveInTableOrder) {
  EXPECT_EQ(Read<OddKeys>("ab = 1"), "{a b: : x.y: Ab:0 ab:1}");
  EXPECT_EQ(Read<OddKeys>("Ab = 1"), "{a b: : x.y: Ab:1 ab:0}");
  EXPECT_EQ(Read<OddKeys>("AB = 1\naB = 2"), "{a b: : x.y: Ab:2 ab:0}");
  EXPECT_EQ(Read<OddKeys>("\"A B\" = 's'\n\"X.Y\" = 'd'\n\"\" = 'e'\nx.y = 'dotted'"),
            "{a b:s :e x.y:d Ab:0 ab:0}");
}

TEST(TomlReadTest, VersionAndV12Records) {
  EXPECT_EQ(Read<device::VersionInfo>("ConfigVersion = \"V1.3\""), "{ConfigVersion:V1.3}");
  EXPECT_EQ(Read<device::VersionInfo>("configVersion = 'V1.2'\nother = 1"), "{ConfigVersion:V1.2}");
  EXPECT_EQ(Read<data_center::BackupConfig>(
                "Mode = 1\nMasterMac = \"AA:BB:CC:00:00:01\"\nBackupMac = \"AA:BB:CC:00:00:02\"\n\n"
                "[[NetPortBackupInfo]]\nMasterPort = 1\nBackupPort = 2\n\n"
                "[[NetPortBackupInfo]]\nmasterPort = 3\nbackupPort = 4\n"),
            "{Mode:1 MasterMac:AA:BB:CC:00:00:01 BackupMac:AA:BB:CC:00:00:02 "
            "NetPortBackupInfo:[{MasterPort:1 BackupPort:2} {MasterPort:3 BackupPort:4}]}");
  EXPECT_EQ(Read<data_center::BackupConfig>(
                "NetPortBackupInfo = [{MasterPort = 5, BackupPort = 6}]\nmode = 2"),
            "{Mode:2 MasterMac: BackupMac: NetPortBackupInfo:[{MasterPort:5 BackupPort:6}]}");
}

TEST(TomlReadTest, ByteOrderMarksAndNul) {
  const std::string kNul =
      "toml: line 1: files cannot contain NULL bytes; probably using UTF-16; TOML files must be "
      "UTF-8";
  const struct {
    std::string text;
    std::string want;
  } kCases[] = {
      {"\xEF\xBB\xBFMode = 1", Config("1")},
      {"\xFE\xFFMode = 2", Config("2")},
      {"\xFF\xFEMode = 3", Config("3")},
      {"\xEF\xBB\xBF", Config("0")},
      // "Mode = 1" as UTF-16, with and without its mark.
      {std::string("\xFF\xFEM\0o\0d\0e\0 \0=\0 \0001\0", 18), kNul},
      {std::string("\xFE\xFF\0M\0o\0d\0e", 10), kNul},
      {std::string("M\0o\0d\0e\0", 8), kNul},
      {std::string("Mode=\0", 6), kNul},
      {std::string("\xEF\xBB\xBFMode=\0", 9), kNul},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Read<BackupConfig>(c.text), c.want) << c.text;
  }
  // Only one mark is skipped.
  for (const std::string text : {"\xEF\xBB\xBF\xEF\xBB\xBFMode = 1", "\xFF\xFE\xEF\xBB\xBFMode = 1",
                                 "\xFE\xFF\xFE\xFFMode = 1", "Mode = 1\n\xEF\xBB\xBF"}) {
    EXPECT_TRUE(Read<BackupConfig>(text).starts_with("toml: line ")) << text;
  }
  // A NUL further on is a syntax error like any other stray byte.
  const std::string later = Read<BackupConfig>(std::string("Mode = 1\n\0", 10));
  EXPECT_TRUE(later.starts_with("toml: line 2: ")) << later;
  EXPECT_NE(later, kNul);
}

TEST(TomlReadTest, SyntaxErrorsFailTheWholeRead) {
  const struct {
    std::string text;
    std::string prefix;
  } kCases[] = {
      {"Mode = 1\nMode = 2", "toml: line 2: "},
      {"Mode = 1\nMasterMac = \"a\"\n\nBackupMac = ", "toml: line 4: "},
      {"[[NetPortBackupInfo]]\nSubCardId = 1\n[NetPortBackupInfo]", "toml: line 3: "},
      {"Mode = 01", "toml: line 1: "},
      {"Mode = 9223372036854775808", "toml: line 1: "},
      {"MasterMac = \"\xC3\x28\"", "toml: line 1: "},
      {"MasterMac = 'a\r'", "toml: line 1: "},
      {"x = {a = 1,}", "toml: line 1: "},
      {"[", "toml: line 1: "},
      // Only space and tab separate; other Unicode spaces do not.
      {"Mode =\xC2\xA0 1", "toml: line 1: "},
      {"Mode = 1\xE3\x80\x80", "toml: line 1: "},
      {"Mode = 1\xC3\xA9", "toml: line 1: "},
      {"MasterMac = \"\"\"\\\xC2\xA1\"\"\"", "toml: line 1: "},
  };
  for (const auto& c : kCases) {
    BackupConfig r;
    const Err err = Unmarshal(c.text, r);
    ASSERT_FALSE(err.ok()) << c.text;
    EXPECT_TRUE(err.Text().starts_with(c.prefix)) << c.text << " -> " << err.Text();
    EXPECT_GT(err.Text().size(), c.prefix.size()) << c.text;
    // Nothing is applied from a document that does not parse.
    EXPECT_EQ(Sprintf("%+v", r), Config("0")) << c.text;
    EXPECT_EQ(Parse(c.text).Text(), err.Text()) << c.text;
  }
  EXPECT_TRUE(Parse(kWorkedExampleText).ok());
}

// Deep nesting is refused before the reader's recursion could run out of
// stack.
TEST(TomlReadTest, NestingIsBounded) {
  auto dotted = [](std::size_t n) {
    std::string s = "a";
    for (std::size_t i = 1; i < n; ++i) s += ".a";
    return s;
  };
  const std::string kTooDeep = Sprintf("tables and arrays nest deeper than %d levels", kMaxNesting);
  // Every header an array of tables inside the last element of the one
  // before: each name opens two levels.
  std::string tables;
  for (std::size_t n = 1; n <= kMaxNesting / 2; ++n) tables += "[[" + dotted(n) + "]]\n";
  const struct {
    std::string text;
    std::string want;  // empty: parses
  } kCases[] = {
      {dotted(kMaxNesting) + " = 1", ""},
      {tables, ""},
      {tables + "k = 1", Sprintf("toml: line %d: ", kMaxNesting / 2 + 1) + kTooDeep},
      {dotted(kMaxNesting + 1) + " = 1", "toml: line 1: " + kTooDeep},
      {"\n\n" + dotted(300000) + " = 1", "toml: line 3: " + kTooDeep},
      {"[" + dotted(kMaxNesting / 2) + "]\nb = 1", "toml: line 2: " + kTooDeep},
      {"[" + dotted(kMaxNesting / 2 - 1) + "]\nb.c = 1", ""},
      {"x = {" + dotted(kMaxNesting) + " = 1}", "toml: line 1: " + kTooDeep},
      // Dots and brackets inside strings and comments open nothing.
      {"s = \"" + dotted(5000) + "[[[{{{\"\n# " + dotted(5000) + "\nt = '''" + dotted(5000) +
           "'''\n\"" + dotted(5000) + "\" = 1",
       ""},
      {"x = [" + std::string(200, '[') + std::string(200, ']') + "]", ""},
  };
  for (const auto& c : kCases) {
    const Err err = Parse(c.text);
    EXPECT_EQ(err.Text(), c.want) << c.text.substr(0, 80);
  }
  auto [root, err] = ParseDocument(tables);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(internal::TreeDepth(root), kMaxNesting);
}

}  // namespace
}  // namespace corvix::codec::toml
