#include <gtest/gtest.h>

#include <random>

#include "utils/codec/base64.hpp"

namespace corvix::codec::base64 {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Test, EncodesWithPadding) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {{"", ""},
                {"f", "Zg=="},
                {"fo", "Zm8="},
                {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="},
                {"fooba", "Zm9vYmE="},
                {"\xFB\xFF", "+/8="}};
  for (const auto& c : kCases) EXPECT_EQ(Encode(Bytes(c.in)), c.want) << c.in;
}

TEST(Base64Test, Decodes) {
  const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {"\nZ\rm\n9vYm\r\r\nE=\n", "fooba"},
      {"+/8=", "\xFB\xFF"},
      {"Zh==", "f"},  // bits that carry no data may be set
      {"Zm9=", "fo"},
  };
  for (const auto& c : kCases) {
    auto r = Decode(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.err.Text();
    EXPECT_EQ(std::string(r.value.begin(), r.value.end()), c.want) << c.in;
  }
}

TEST(Base64Test, RefusesWithTheOffset) {
  const struct {
    std::string in;
    const char* want;
  } kCases[] = {
      {"Zm9v YmFy", "illegal base64 data at input byte 4"},
      {"Zm9v\tYmFy", "illegal base64 data at input byte 4"},
      {"\xEF\xBB\xBFZm9v", "illegal base64 data at input byte 0"},
      {"Zm9", "illegal base64 data at input byte 3"},
      {"Zg", "illegal base64 data at input byte 2"},
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm=v", "illegal base64 data at input byte 3"},
      {"Zm9v-_", "illegal base64 data at input byte 4"},
      {"=", "illegal base64 data at input byte 0"},
  };
  for (const auto& c : kCases) {
    auto r = Decode(c.in);
    EXPECT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.err.Text(), c.want) << c.in;
  }
}

TEST(Base64Test, InPlaceAndStreamedAgreeWithWhole) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> data(rng() % 300);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::string text = Encode(data);
    // Wrap into lines now and then, as documents are.
    if (round % 3 == 0) {
      for (std::size_t i = 76; i < text.size(); i += 78) text.insert(i, "\r\n");
    }
    auto whole = Decode(text);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.value, data);

    std::vector<std::uint8_t> buf(text.begin(), text.end());
    auto n = DecodeInPlace(buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<long>(n.value)),
              data);

    StreamDecoder d;
    std::vector<std::uint8_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t take = std::min<std::size_t>(rng() % 7 + 1, text.size() - pos);
      ASSERT_TRUE(
          d.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + pos, take), out)
              .ok());
      pos += take;
    }
    ASSERT_TRUE(d.Finish(out).ok());
    EXPECT_EQ(out, data);
  }
}

TEST(Base64Test, StreamedFailuresCountFromTheStart) {
  StreamDecoder d;
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(d.Update(Bytes("Zm9v\r\n"), out).ok());
  EXPECT_EQ(d.Update(Bytes("Ym F"), out).Text(), "illegal base64 data at input byte 8");

  StreamDecoder cut;
  out.clear();
  EXPECT_TRUE(cut.Update(Bytes("Zm9vY"), out).ok());
  EXPECT_EQ(cut.Finish(out).Text(), "illegal base64 data at input byte 5");
}

}  // namespace
}  // namespace corvix::codec::base64
