#include <gtest/gtest.h>

#include <limits>

#include "infra/verror/error.hpp"
#include "utils/codec/text_form.hpp"

namespace corvix::codec {
namespace {

TEST(TextFormTest, Floats) {
  const struct {
    double v;
    const char* want;
  } kCases[] = {
      {0, "0"},
      {12, "12"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {100000, "100000"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {123456789, "1.23456789e+08"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1e-05"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-1e-7, "-1e-07"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const auto& c : kCases) {
    std::string out;
    AppendFloat(out, c.v);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

struct Inner {
  std::uint16_t Port = 0;
  std::string Name;
  static constexpr std::string_view kRecordName = "test.Inner";
  static constexpr auto Fields() {
    return std::tuple{Field{"Port", "port", &Inner::Port}, Field{"Name", "name", &Inner::Name}};
  }
};

enum class TestMode : std::uint8_t {};

struct Outer {
  TestMode Mode{};
  std::string Mac;
  List<Inner> Inners;
  List<std::uint64_t> Ids;
  static constexpr std::string_view kRecordName = "test.Outer";
  static constexpr auto Fields() {
    return std::tuple{Field{"Mode", "Mode", &Outer::Mode}, Field{"Mac", "Mac", &Outer::Mac},
                      Field{"Inners", "Inners", &Outer::Inners}, Field{"Ids", "ids", &Outer::Ids}};
  }
};

TEST(TextFormTest, Records) {
  Outer o;
  EXPECT_EQ(Sprintf("%v", o), "{0  [] []}");
  EXPECT_EQ(Sprintf("%+v", o), "{Mode:0 Mac: Inners:[] Ids:[]}");
  o.Mode = static_cast<TestMode>(2);
  o.Mac = "AA:BB";
  o.Inners = std::vector<Inner>{{2049, "a"}, {2050, ""}};
  o.Ids = std::vector<std::uint64_t>{};
  EXPECT_EQ(Sprintf("%v", o), "{2 AA:BB [{2049 a} {2050 }] []}");
  EXPECT_EQ(Sprintf("%+v", o),
            "{Mode:2 Mac:AA:BB Inners:[{Port:2049 Name:a} {Port:2050 Name:}] Ids:[]}");
}

TEST(TextFormTest, Scalars) {
  EXPECT_EQ(Sprintf("%v %v %v", true, false, nullptr), "true false <nil>");
  EXPECT_EQ(Sprintf("%v %v %d", std::uint8_t{255}, std::int64_t{-3},
                    std::uint64_t{18446744073709551615u}),
            "255 -3 18446744073709551615");
  EXPECT_EQ(Sprintf("%v", verror::ErrCodeType::InvalidParam), "InvalidParam");
  EXPECT_EQ(Sprintf("%v|%s", Err(), Err::Text("boom")), "<nil>|boom");
  EXPECT_EQ(Sprintf("%+v", verror::VexaErr(verror::ErrCodeType::InternalErr, "x")), "x");
  EXPECT_EQ(Sprintf("%s", std::string("a%vb")), "a%vb");
}

TEST(TextFormTest, JsonValues) {
  json::Object inner;
  inner["b"] = json::Value{1.5};
  inner["a"] = json::Value{std::string("x")};
  json::Array list{json::Value{1e6}, json::Value{nullptr}, json::Value{true}};
  json::Object top;
  top["list"] = json::Value{list};
  top["obj"] = json::Value{inner};
  top["Z"] = json::Value{json::Object{}};
  EXPECT_EQ(Sprintf("%v", json::Value{top}),
            "map[Z:map[] list:[1e+06 <nil> true] obj:map[a:x b:1.5]]");
  EXPECT_EQ(Sprintf("%v", json::Value{json::Array{}}), "[]");
  EXPECT_EQ(Sprintf("%v", json::Value{nullptr}), "<nil>");
}

TEST(TextFormTest, MapsAndLists) {
  std::map<std::string, std::string> m{{"master", "M"}, {"backup", "B"}};
  EXPECT_EQ(Sprintf("%v", m), "map[backup:B master:M]");
  EXPECT_EQ(Sprintf("%v", std::vector<int>{1, 2, 3}), "[1 2 3]");
  EXPECT_EQ(Sprintf("%v", List<int>{}), "[]");
  ByteList bytes;
  bytes.Assign({1, 2, 255});
  EXPECT_EQ(Sprintf("%v", bytes), "[1 2 255]");
}

TEST(TextFormTest, Verbs) {
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%q", std::string("a\"b\\c\n\x01")), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(Sprintf("%q", std::string("中文")), "\"中文\"");
  EXPECT_EQ(Sprintf("a %v b"), "a %!v(MISSING) b");
  EXPECT_EQ(Sprintf("x", 1), "x%!(EXTRA 1)");
  EXPECT_EQ(Sprintf("trailing %"), "trailing %");
}

TEST(TextFormTest, SprintSpacing) {
  EXPECT_EQ(Sprint("remove tmpPath err", Err::Text("x")), "remove tmpPath errx");
  EXPECT_EQ(Sprint(1, 2, "a", 3, 4), "1 2a3 4");
  EXPECT_EQ(Sprint("100% literal %v"), "100% literal %v");
  EXPECT_EQ(Sprint(), "");
}

TEST(TextFormTest, PiecesOfInputAreShownUpTo256Bytes) {
  const std::string a255(255, 'a');
  const std::string a256(256, 'a');
  const std::string e_acute = "\xC3\xA9";
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string piece;
    std::string quoted;  // QuoteInput
    std::string shown;   // ShowInput
  };
  const Case kCases[] = {
      {"", "\"\"", ""},
      {"Mode", "\"Mode\"", "Mode"},
      {"a\"b\\c\n\x1b", "\"a\\\"b\\\\c\\n\\x1b\"", "a\"b\\c\n\x1b"},
      // Exactly the bound: whole, as %q has it.
      {a256, "\"" + a256 + "\"", a256},
      {std::string(254, 'a') + e_acute, "\"" + std::string(254, 'a') + e_acute + "\"",
       std::string(254, 'a') + e_acute},
      // One byte more: cut, with the whole length.
      {a256 + "b", "\"" + a256 + "\"" + ellipsis + " (257 bytes)",
       a256 + ellipsis + " (257 bytes)"},
      // A two-byte sequence across the bound goes whole to the cut part.
      {a255 + e_acute + "zz", "\"" + a255 + "\"" + ellipsis + " (259 bytes)",
       a255 + ellipsis + " (259 bytes)"},
      // Bytes that start no sequence count one each.
      {a255 + "\xFF\xFF", "\"" + a255 + "\\xff\"" + ellipsis + " (257 bytes)",
       a255 + "\xFF" + ellipsis + " (257 bytes)"},
      // The bound counts bytes of input, not of the escaped text.
      {std::string(300, '\n'),
       "\"" +
           [] {
             std::string escaped;
             for (int i = 0; i < 256; ++i) escaped += "\\n";
             return escaped;
           }() +
           "\"" + ellipsis + " (300 bytes)",
       std::string(256, '\n') + ellipsis + " (300 bytes)"},
      {std::string(64'000'000, '1'),
       "\"" + std::string(256, '1') + "\"" + ellipsis + " (64000000 bytes)",
       std::string(256, '1') + ellipsis + " (64000000 bytes)"},
  };
  for (const Case& c : kCases) {
    const std::string head = c.piece.substr(0, 20);
    EXPECT_EQ(QuoteInput(c.piece), c.quoted) << head << " (" << c.piece.size() << " bytes)";
    EXPECT_EQ(ShowInput(c.piece), c.shown) << head << " (" << c.piece.size() << " bytes)";
  }
}

}  // namespace
}  // namespace corvix::codec
