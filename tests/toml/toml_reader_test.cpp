// The reader's own behaviour where the conformance corpus says nothing:
// documents far larger than its cases (tables of very many keys, long arrays
// of tables, errors deep in a big file), the order of keys, the lines of
// values, the normal form of dates and times, and the table rules where
// readers are known to differ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "domain/model/data_center/backup.hpp"
#include "utils/codec/keyed_hash.hpp"
#include "utils/codec/text_form.hpp"
#include "utils/codec/toml.hpp"

namespace corvix::codec::toml {
namespace {

std::vector<std::string> Keys(const Node& table) {
  std::vector<std::string> keys;
  for (const Member& m : table.members) keys.push_back(m.key);
  return keys;
}

const Node* MemberOf(const Node& table, std::string_view key) {
  for (const Member& m : table.members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// n lines "k0 = 0" to "k<n-1> = <n-1>".
std::string ManyKeys(std::size_t n, std::string_view indent = "") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += std::string(indent) + "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  }
  return s;
}

TEST(TomlReaderTest, TablesOfManyKeys) {
  constexpr std::size_t kKeys = 200'000;
  // At the top, under a header and inline; every key is found again at
  // its place, whatever the size of its table.
  const std::string inline_table = [&] {
    std::string s = "t = {";
    for (std::size_t i = 0; i < kKeys; ++i) s += (i ? ", k" : "k") + std::to_string(i) + " = 1";
    return s + "}\n";
  }();
  for (const std::string& text : {ManyKeys(kKeys), "[t]\n" + ManyKeys(kKeys, "  "), inline_table}) {
    auto [root, err] = ParseDocument(text);
    ASSERT_TRUE(err.ok()) << err.Text();
    const Node& table = root.members.size() == 1 ? root.members[0].value : root;
    ASSERT_EQ(table.members.size(), kKeys);
    for (std::size_t i : {std::size_t{0}, std::size_t{11}, std::size_t{12}, kKeys - 1}) {
      EXPECT_EQ(table.members[i].key, "k" + std::to_string(i));
    }
  }
  // A key given again after all the others is refused on its own line,
  // also where its first spelling needed decoding.
  const struct {
    std::string text;
    std::string want;
  } kCases[] = {
      {ManyKeys(kKeys) + "k77777 = 1\n", Sprintf("toml: line %d: ", kKeys + 1)},
      {"\"k\\u0030\" = 1\n" + ManyKeys(kKeys).substr(7) + "k0 = 2\n",
       Sprintf("toml: line %d: ", kKeys + 1)},
      {ManyKeys(kKeys) + "'k0' = 1\n", Sprintf("toml: line %d: ", kKeys + 1)},
      {"[t]\n" + ManyKeys(kKeys) + "[u]\n[t]\n", Sprintf("toml: line %d: ", kKeys + 3)},
      {"[t]\n" + ManyKeys(kKeys) + "[t.k5]\n", Sprintf("toml: line %d: ", kKeys + 2)},
      {inline_table.substr(0, inline_table.size() - 2) + ", k199998 = 2}",
       "toml: line 1: duplicate key \"k199998\""},
  };
  for (const auto& c : kCases) {
    const std::string got = Parse(c.text).Text();
    EXPECT_TRUE(got.starts_with(c.want)) << got;
    EXPECT_GT(got.size(), std::string_view("toml: line 1: ").size());
  }
}

// FNV-1a with a final fold of high bits into low ones, unkeyed: anybody can
// compute it, so anybody can choose keys that share one bucket of an index
// built on it.
std::uint64_t UnkeyedHash(std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h ^ (h >> 29);
}

// n distinct keys whose hash has its low `bits` bits zero: in an index of up
// to 2^bits slots, all of them start their search at slot 0.
std::vector<std::string> KeysSharingABucket(
    std::size_t n, int bits, const std::function<std::uint64_t(std::string_view)>& hash) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  std::vector<std::string> keys;
  char buf[16];
  for (std::uint32_t i = 0; keys.size() < n; ++i) {
    const int len = std::snprintf(buf, sizeof buf, "c%x", i);
    const std::string_view key(buf, static_cast<std::size_t>(len));
    if ((hash(key) & mask) == 0) keys.emplace_back(key);
  }
  return keys;
}

std::string Document(const std::vector<std::string>& keys) {
  std::string s;
  for (const std::string& k : keys) s += k + " = 1\n";
  return s;
}

// The index slots a read of text visits.
std::uint64_t ProbesToRead(const std::string& text) {
  const std::uint64_t before = internal::IndexProbes();
  auto [root, err] = ParseDocument(text);
  EXPECT_TRUE(err.ok()) << err.Text();
  return internal::IndexProbes() - before;
}

TEST(TomlReaderTest, SipHashOfKnownVectors) {
  // The reference vectors: key 00 01 ... 0f, message 00 01 ... (n-1).
  const HashKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  std::string message;
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  EXPECT_EQ(SipHash24(key, ""), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(SipHash24(key, std::string_view(message).substr(0, 8)), 0x93f5f5799a932462ull);
  EXPECT_EQ(SipHash24(key, message), 0xa129ca6149be45e5ull);
  // Another key, another hash.
  EXPECT_NE(SipHash24(HashKey{1, 2}, message), SipHash24(key, message));
}

// Keys that an unkeyed hash sends to one bucket cost the reader no more
// than as many plain keys: each is placed and found in a few probes, where a
// shared bucket would make the i-th key walk past the i-1 before it.
TEST(TomlReaderTest, KeysChosenToCollideStayLinear) {
  // 1000 members of one table: an index of 2048 slots at most.
  constexpr std::size_t kKeys = 1000;
  const std::vector<std::string> keys = KeysSharingABucket(kKeys, 12, UnkeyedHash);
  const std::uint64_t colliding = ProbesToRead(Document(keys));
  const std::uint64_t plain = ProbesToRead(ManyKeys(kKeys));
  EXPECT_LT(colliding, 8 * kKeys);
  EXPECT_LT(colliding, 2 * plain + kKeys);
  // Every one of them is still found: the first given again is refused
  // on its line.
  EXPECT_EQ(Parse(Document(keys) + keys.front() + " = 2\n").Text(),
            Sprintf("toml: line %d: duplicate key \"%s\"", kKeys + 1, keys.front().c_str()));
}

// What protects the reader is the key: keys made to collide under a known
// key do cost probes in the square of their number, and the same keys under
// another key do not. (The process's own key is drawn at random, so nobody
// knows it.)
TEST(TomlReaderTest, TheHashKeyIsWhatSpreadsTheKeys) {
  const HashKey process_key = ProcessHashKey();
  const HashKey known{0x0123456789abcdefull, 0xfedcba9876543210ull};
  constexpr std::size_t kKeys = 500;
  const std::string text = Document(
      KeysSharingABucket(kKeys, 11, [&](std::string_view k) { return SipHash24(known, k); }));
  SetProcessHashKey(known);
  const std::uint64_t under_known = ProbesToRead(text);
  SetProcessHashKey(HashKey{known.k1, known.k0});
  const std::uint64_t under_other = ProbesToRead(text);
  SetProcessHashKey(process_key);
  EXPECT_GT(under_known, kKeys * kKeys / 4);
  EXPECT_LT(under_other, 8 * kKeys);
}

TEST(TomlReaderTest, LongArraysOfTablesMapOntoRecords) {
  constexpr std::size_t kPairs = 100'000;
  std::string text = "Mode = 1\nMasterMac = \"m\"\n";
  for (std::size_t i = 0; i < kPairs; ++i) {
    text += Sprintf("\n[[NetPortBackupInfo]]\nMasterPort = %d\nBackupPort = %d\n", i % 60000,
                    i % 60000 + 1);
  }
  data_center::BackupConfig config;
  ASSERT_TRUE(Unmarshal(text, config).ok());
  ASSERT_TRUE(config.NetPortBackupInfo.has_value());
  ASSERT_EQ(config.NetPortBackupInfo->size(), kPairs);
  EXPECT_EQ((*config.NetPortBackupInfo)[kPairs - 1].MasterPort, (kPairs - 1) % 60000);
  EXPECT_EQ((*config.NetPortBackupInfo)[kPairs - 1].BackupPort, (kPairs - 1) % 60000 + 1);

  // A bad value in the last element: its line, found by the mapping.
  std::string bad = text + "\n[[NetPortBackupInfo]]\nMasterPort = 70000\n";
  EXPECT_EQ(Unmarshal(bad, config).Text(),
            Sprintf("toml: line %d (last key \"NetPortBackupInfo.MasterPort\"): 70000 is out of "
                    "range for uint16",
                    2 + 4 * kPairs + 3));
  // A syntax error there: its line, with every kind of line break and
  // multi-line string before it counted.
  std::string syntax = "s = \"\"\"\r\none\r\ntwo\\\r\n  three\"\"\"\r\nt = '''\n\n'''\n" + text +
                       "\n[[NetPortBackupInfo]]\nMasterPort = 1x\n";
  EXPECT_TRUE(Parse(syntax).Text().starts_with(Sprintf("toml: line %d: ", 9 + 4 * kPairs + 3)))
      << Parse(syntax).Text();
}

TEST(TomlReaderTest, KeysInTheOrderTheyAreFirstSpelled) {
  auto [root, err] = ParseDocument(
      "z = 1\n"
      "[b.y]\n"
      "[a]\n"
      "x.q = 1\n"
      "x.p = 2\n"
      "c = 3\n"
      "[b]\n"
      "w = 4\n"
      "[[d]]\n"
      "[b.v]\n");
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(Keys(root), (std::vector<std::string>{"z", "b", "a", "d"}));
  EXPECT_EQ(Keys(*MemberOf(root, "b")), (std::vector<std::string>{"y", "w", "v"}));
  const Node& a = *MemberOf(root, "a");
  EXPECT_EQ(Keys(a), (std::vector<std::string>{"x", "c"}));
  EXPECT_EQ(Keys(*MemberOf(a, "x")), (std::vector<std::string>{"q", "p"}));
}

TEST(TomlReaderTest, LinesOfValues) {
  auto [root, err] = ParseDocument(
      "[a.b]\n"       // 1: a made here, b opened here
      "x = \"\"\"\n"  // 2
      "\n"            // 3
      "\"\"\"\n"      // 4
      "[a]\n"         // 5: a opened here: its line becomes 5
      "y = [\n"       // 6
      "  1,\n"        // 7
      "  {z = 2},\n"  // 8
      "]\n"           // 9
      "d.e = 1\n"     // 10: d made by a dotted key
      "[[t]]\n"       // 11
      "[[t]]\n");     // 12
  ASSERT_TRUE(err.ok()) << err.Text();
  const Node& a = *MemberOf(root, "a");
  EXPECT_EQ(a.line, 5u);
  EXPECT_EQ(MemberOf(a, "b")->line, 1u);
  EXPECT_EQ(MemberOf(*MemberOf(a, "b"), "x")->line, 2u);
  const Node& y = *MemberOf(a, "y");
  EXPECT_EQ(y.line, 6u);
  ASSERT_EQ(y.elements.size(), 2u);
  EXPECT_EQ(y.elements[0].line, 7u);
  EXPECT_EQ(y.elements[1].line, 8u);
  EXPECT_TRUE(y.elements[1].is_inline);
  EXPECT_EQ(MemberOf(a, "d")->line, 10u);
  EXPECT_FALSE(MemberOf(a, "d")->is_inline);
  const Node& t = *MemberOf(root, "t");
  EXPECT_EQ(t.line, 11u);
  ASSERT_EQ(t.elements.size(), 2u);
  EXPECT_EQ(t.elements[1].line, 12u);
}

TEST(TomlReaderTest, DatesAndTimesInNormalForm) {
  const struct {
    std::string value;
    Kind kind;
    std::string text;
  } kCases[] = {
      {"1979-05-27", Kind::kLocalDate, "1979-05-27"},
      {"2000-02-29", Kind::kLocalDate, "2000-02-29"},
      {"1979-05-27 07:32:00", Kind::kLocalDateTime, "1979-05-27T07:32:00"},
      {"1979-05-27t07:32:00.5z", Kind::kOffsetDateTime, "1979-05-27T07:32:00.5Z"},
      {"1979-05-27T07:32:00.120000+00:00", Kind::kOffsetDateTime, "1979-05-27T07:32:00.12Z"},
      {"1979-05-27T07:32:00-00:00", Kind::kOffsetDateTime, "1979-05-27T07:32:00Z"},
      {"1979-05-27T00:32:00.999999999999-07:30", Kind::kOffsetDateTime,
       "1979-05-27T00:32:00.999999999-07:30"},
      {"1979-05-27T23:59:60Z", Kind::kOffsetDateTime, "1979-05-27T23:59:60Z"},
      {"07:32:00.000", Kind::kLocalTime, "07:32:00"},
      {"00:00:00.0001", Kind::kLocalTime, "00:00:00.0001"},
  };
  for (const auto& c : kCases) {
    auto [root, err] = ParseDocument("v = " + c.value + " # comment");
    ASSERT_TRUE(err.ok()) << c.value << ": " << err.Text();
    EXPECT_EQ(root.members[0].value.kind, c.kind) << c.value;
    EXPECT_EQ(root.members[0].value.text, c.text) << c.value;
  }
  for (const std::string value :
       {"1900-02-29", "2023-04-31", "2023-00-01", "2023-13-01", "2023-01-00", "24:00:00",
        "23:60:00", "23:59:61", "07:32", "1979-05-27T07:32:00+24:00", "1979-05-27T07:32:00+01:60",
        "07:32:00Z", "1979-05-27T07:32:00.", "1979-5-27", "01979-05-27", "1979-05-27T"}) {
    const std::string got = Parse("v = " + value).Text();
    EXPECT_TRUE(got.starts_with("toml: line 1: ")) << value << ": " << got;
  }
}

TEST(TomlReaderTest, TableRules) {
  const struct {
    std::string text;
    bool ok;
  } kCases[] = {
      // A table a header made on the way may be opened once, or be added to
      // by dotted keys; once dotted keys have defined it, no header opens it.
      {"[a.b.c]\n[a.b]\n", true},
      {"[a.b.c]\n[a]\nb.d = 1\n", true},
      {"[a.b.c]\n[a]\nb.d = 1\n[a.b]\n", false},
      {"[a.b.c]\n[a.b]\n[a.b]\n", false},
      // Headers may open tables below ones that dotted keys made, but not
      // those tables themselves.
      {"[f]\napple.color = 1\n[f.apple.texture]\n", true},
      {"[f]\napple.color = 1\n[f.apple]\n", false},
      // Dotted keys never reach into tables that headers opened.
      {"[a.b]\n[a]\nb.c = 1\n", false},
      // Inline tables and arrays are closed.
      {"a = {}\n[a.b]\n", false},
      {"a = {b = {}}\na.b.c = 1\n", false},
      {"a = {b.c = 1, b.d = 2}\n", true},
      {"a = {b.c = 1, b = {}}\n", false},
      {"a = []\n[[a]]\n", false},
      {"a = [{}]\n[a.b]\n", false},
      // Arrays of tables: headers below them open tables in the last element.
      {"[[a]]\n[a.b]\n[[a]]\n[a.b]\n", true},
      {"[[a]]\n[a]\n", false},
      {"[a]\n[[a]]\n", false},
      {"[[a.b]]\n[a]\nb.c = 1\n", false},
      {"a.b = 1\n[a]\n", false},
      {"a.b = 1\n[a.c]\n", true},
  };
  for (const auto& c : kCases) {
    const Err err = Parse(c.text);
    EXPECT_EQ(err.ok(), c.ok) << c.text << err.Text();
    if (!c.ok) {
      EXPECT_TRUE(err.Text().starts_with("toml: line ")) << err.Text();
    }
  }
}

TEST(TomlReaderTest, FloatsOutOfRange) {
  // Too small for a float rounds to zero; too large is refused.
  const struct {
    std::string value;
    double want;  // 1: refused
  } kCases[] = {
      {"3e-21111111111", 0.0},
      {"-1e-400", -0.0},
      {"0.000_001e-330", 0.0},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"312e-111111111111", 0.0},
      {"1e309", 1},
      {"-1_000e306", 1},
      {"0.0001e313", 1},
      {"1e99999999999999", 1},
  };
  for (const auto& c : kCases) {
    auto [root, err] = ParseDocument("v = " + c.value);
    if (c.want == 1) {
      EXPECT_TRUE(err.Text().starts_with("toml: line 1: ")) << c.value << ": " << err.Text();
      continue;
    }
    ASSERT_TRUE(err.ok()) << c.value << ": " << err.Text();
    const double got = root.members[0].value.number;
    EXPECT_EQ(got, c.want) << c.value;
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.value;
  }
}

TEST(TomlReaderTest, Strings) {
  const struct {
    std::string value;
    std::string text;  // the decoded text, or "!" when refused
  } kCases[] = {
      {R"("plain")", "plain"},
      {R"("tab\there \u00e9 \U0001F600 \\ \"")", "tab\there \xC3\xA9 \xF0\x9F\x98\x80 \\ \""},
      {"\"\"\"\r\na\r\nb\"\"\"", "a\nb"},
      {"\"\"\"a\\   \n\n   b\"\"\"", "ab"},
      {"\"\"\"\"\"q\"\"\"\"\"", "\"\"q\"\""},
      {"'''a\r\nb'''", "a\nb"},
      {"'\\n'", "\\n"},
      {"\"\xE2\x82\xAC\t\"", "\xE2\x82\xAC\t"},
      // TOML 1.1's escapes are not TOML 1.0's.
      {R"("\e")", "!"},
      {R"("\x41")", "!"},
      {R"("\uD800")", "!"},
      {R"("\U00110000")", "!"},
      {"\"a\x7f\"", "!"},
      {"\"a\x01\"", "!"},
      {"\"\xC0\xAF\"", "!"},
      {"\"\xED\xA0\x80\"", "!"},
      {"'\xF4\x90\x80\x80'", "!"},
      {"\"\"\"a\rb\"\"\"", "!"},
      {"\"\"\"a\"\"\"\"\"\"", "!"},
      {"'a\nb'", "!"},
  };
  for (const auto& c : kCases) {
    auto [root, err] = ParseDocument("v = " + c.value);
    if (c.text == "!") {
      EXPECT_TRUE(err.Text().starts_with("toml: line ")) << c.value << ": " << err.Text();
      continue;
    }
    ASSERT_TRUE(err.ok()) << c.value << ": " << err.Text();
    EXPECT_EQ(root.members[0].value.text, c.text) << c.value;
  }
}

}  // namespace
}  // namespace corvix::codec::toml
