// The values written without quotes, read from their tokens alone: every
// kind, the normal form of dates and times, and the exact message for each
// way a token can break the rules.
#include "utils/codec/toml_scalar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace corvix::codec::toml::internal {
namespace {

TEST(TomlScalarTest, IntegersAndBooleans) {
  const struct {
    std::string token;
    Kind kind;
    std::int64_t want;
  } kCases[] = {
      {"true", Kind::kBoolean, 1},
      {"false", Kind::kBoolean, 0},
      {"0", Kind::kInteger, 0},
      {"+17", Kind::kInteger, 17},
      {"-17", Kind::kInteger, -17},
      {"1_000_000", Kind::kInteger, 1000000},
      {"0xDEAD_beef", Kind::kInteger, 0xDEADBEEF},
      {"0o755", Kind::kInteger, 0755},
      {"0b1101", Kind::kInteger, 13},
      {"9223372036854775807", Kind::kInteger, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", Kind::kInteger, std::numeric_limits<std::int64_t>::min()},
      {"0x7fffffffffffffff", Kind::kInteger, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : kCases) {
    auto [got, err] = ReadScalarToken(c.token);
    ASSERT_TRUE(err.ok()) << c.token << ": " << err.Text();
    EXPECT_EQ(got.kind, c.kind) << c.token;
    EXPECT_EQ(got.integer, c.want) << c.token;
  }
}

TEST(TomlScalarTest, Floats) {
  const struct {
    std::string token;
    double want;
  } kCases[] = {
      {"3.1415", 3.1415},
      {"-0.0", -0.0},
      {"+1e3", 1000.0},
      {"6.626e-34", 6.626e-34},
      {"1_000.5", 1000.5},
      {"1E2", 100.0},
      {"-1e-400", -0.0},  // too small: rounds to zero, keeping its sign
      {"inf", std::numeric_limits<double>::infinity()},
      {"-inf", -std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : kCases) {
    auto [got, err] = ReadScalarToken(c.token);
    ASSERT_TRUE(err.ok()) << c.token << ": " << err.Text();
    EXPECT_EQ(got.kind, Kind::kFloat) << c.token;
    EXPECT_EQ(got.number, c.want) << c.token;
    EXPECT_EQ(std::signbit(got.number), std::signbit(c.want)) << c.token;
  }
  for (const std::string token : {"nan", "+nan", "-nan"}) {
    auto [got, err] = ReadScalarToken(token);
    ASSERT_TRUE(err.ok()) << token << ": " << err.Text();
    EXPECT_EQ(got.kind, Kind::kFloat) << token;
    EXPECT_TRUE(std::isnan(got.number)) << token;
  }
}

TEST(TomlScalarTest, DatesAndTimesInNormalForm) {
  const struct {
    std::string token;
    Kind kind;
    std::string normal;
  } kCases[] = {
      {"2024-02-29", Kind::kLocalDate, "2024-02-29"},
      {"1900-02-28", Kind::kLocalDate, "1900-02-28"},
      {"2024-12-31 23:59:59", Kind::kLocalDateTime, "2024-12-31T23:59:59"},
      {"2024-12-31t00:00:00.10", Kind::kLocalDateTime, "2024-12-31T00:00:00.1"},
      {"2024-01-01T12:00:00z", Kind::kOffsetDateTime, "2024-01-01T12:00:00Z"},
      {"2024-01-01T12:00:00+05:45", Kind::kOffsetDateTime, "2024-01-01T12:00:00+05:45"},
      {"2024-01-01T12:00:00.1234567891-00:00", Kind::kOffsetDateTime,
       "2024-01-01T12:00:00.123456789Z"},
      {"12:00:00.000000000", Kind::kLocalTime, "12:00:00"},
      {"00:00:60.05", Kind::kLocalTime, "00:00:60.05"},
  };
  for (const auto& c : kCases) {
    auto [got, err] = ReadScalarToken(c.token);
    ASSERT_TRUE(err.ok()) << c.token << ": " << err.Text();
    EXPECT_EQ(got.kind, c.kind) << c.token;
    EXPECT_EQ(got.normal, c.normal) << c.token;
  }
}

TEST(TomlScalarTest, MessagesForBrokenTokens) {
  const struct {
    std::string token;
    std::string want;
  } kCases[] = {
      {"", R"(invalid value "")"},
      {"tru", R"(invalid value "tru")"},
      {"0x", R"(invalid value "0x")"},
      {"1__0", R"(invalid value "1__0")"},
      {"1.", R"(invalid value "1.")"},
      {"1e", R"(invalid value "1e")"},
      {"+0x10", R"(invalid value "+0x10": only decimal integers take a sign)"},
      {"007", R"(invalid value "007": leading zeros are not allowed)"},
      {"9223372036854775808",
       R"(integer "9223372036854775808" is out of the range of a 64-bit integer)"},
      {"1e309", R"(float "1e309" is out of the range of a 64-bit float)"},
      {"1979-5-27x", R"(invalid date "1979-5-27x"; dates are written YYYY-MM-DD)"},
      {"2023-13-01", R"(invalid date "2023-13-01": no month 13)"},
      {"2023-02-29", R"(invalid date "2023-02-29": month 2 of 2023 has no day 29)"},
      {"1979-05-27X07:32:00",
       R"(invalid date "1979-05-27X07:32:00"; a time follows a date after 'T' or a space)"},
      {"07:32", R"(invalid time "07:32"; times are written HH:MM:SS)"},
      {"24:00:00", R"(invalid time "24:00:00": hour, minute or second out of range)"},
      {"07:32:00.", R"(invalid time "07:32:00.": no digits after '.')"},
      {"07:32:00Z", R"(invalid time "07:32:00Z": a local time has no offset)"},
      // A date-time names its time part alone.
      {"1979-05-27T07:32:00+0100",
       R"(invalid date-time "07:32:00+0100"; the offset is written Z or +HH:MM)"},
      {"1979-05-27T07:32:00+24:00", R"(invalid offset in "07:32:00+24:00")"},
  };
  for (const auto& c : kCases) {
    const Err err = ReadScalarToken(c.token).err;
    EXPECT_EQ(err.Text(), c.want) << c.token;
  }
}

}  // namespace
}  // namespace corvix::codec::toml::internal
