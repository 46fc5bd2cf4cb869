#include "utils/codec/toml_scalar.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "utils/codec/text_form.hpp"

namespace corvix::codec::toml::internal {
namespace {

bool IsLeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Appends n decimal digits of value, zero-padded.
void AppendPadded(std::string& out, unsigned value, int n) {
  char buf[8];
  for (int k = n - 1; k >= 0; --k) {
    buf[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(n));
}

std::string Quote(std::string_view token) { return QuoteInput(token); }
std::string Num(unsigned v) { return std::to_string(v); }

Result<Scalar> Fail(std::string message) { return {{}, Err::Text(std::move(message))}; }

// Reads n digits of token at pos.
bool Digits(std::string_view token, std::size_t pos, std::size_t n, unsigned& value) {
  if (pos + n > token.size()) return false;
  value = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!IsDigit(token[pos + k])) return false;
    value = value * 10 + static_cast<unsigned>(token[pos + k] - '0');
  }
  return true;
}

// A time of day in normal form, and whether an offset followed it.
struct TimeRead {
  std::string normal;
  bool offset = false;
};

// Reads HH:MM:SS[.fraction] and, where offset_allowed, an optional Z or
// +HH:MM.
Result<TimeRead> ReadTime(std::string_view token, bool offset_allowed) {
  const auto fail = [](std::string message) -> Result<TimeRead> {
    return {{}, Err::Text(std::move(message))};
  };
  unsigned h = 0, m = 0, s = 0;
  if (!Digits(token, 0, 2, h) || token.size() < 3 || token[2] != ':' || !Digits(token, 3, 2, m) ||
      token.size() < 6 || token[5] != ':' || !Digits(token, 6, 2, s)) {
    return fail("invalid time " + Quote(token) + "; times are written HH:MM:SS");
  }
  if (h > 23 || m > 59 || s > 60) {
    return fail("invalid time " + Quote(token) + ": hour, minute or second out of range");
  }
  TimeRead time;
  std::string& normal = time.normal;
  AppendPadded(normal, h, 2);
  normal += ':';
  AppendPadded(normal, m, 2);
  normal += ':';
  AppendPadded(normal, s, 2);
  std::size_t pos = 8;
  if (pos < token.size() && token[pos] == '.') {
    const std::size_t from = ++pos;
    while (pos < token.size() && IsDigit(token[pos])) ++pos;
    if (pos == from) return fail("invalid time " + Quote(token) + ": no digits after '.'");
    // Nanoseconds are kept; further digits are cut, not rounded.
    std::string_view fraction = token.substr(from, std::min<std::size_t>(pos - from, 9));
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    if (!fraction.empty()) {
      normal += '.';
      normal += fraction;
    }
  }
  if (pos == token.size()) return {std::move(time), {}};
  if (!offset_allowed) {
    return fail("invalid time " + Quote(token) + ": a local time has no offset");
  }
  time.offset = true;
  const char z = token[pos];
  if ((z == 'Z' || z == 'z') && pos + 1 == token.size()) {
    normal += 'Z';
    return {std::move(time), {}};
  }
  unsigned oh = 0, om = 0;
  if ((z != '+' && z != '-') || !Digits(token, pos + 1, 2, oh) || token.size() < pos + 4 ||
      token[pos + 3] != ':' || !Digits(token, pos + 4, 2, om) || token.size() != pos + 6) {
    return fail("invalid date-time " + Quote(token) + "; the offset is written Z or +HH:MM");
  }
  if (oh > 23 || om > 59) return fail("invalid offset in " + Quote(token));
  if (oh == 0 && om == 0) {
    normal += 'Z';
  } else {
    normal += z;
    AppendPadded(normal, oh, 2);
    normal += ':';
    AppendPadded(normal, om, 2);
  }
  return {std::move(time), {}};
}

Result<Scalar> ReadDate(std::string_view token) {
  unsigned y = 0, m = 0, d = 0;
  if (!Digits(token, 0, 4, y) || token[4] != '-' || !Digits(token, 5, 2, m) || token.size() < 7 ||
      token[7] != '-' || !Digits(token, 8, 2, d)) {
    return Fail("invalid date " + Quote(token) + "; dates are written YYYY-MM-DD");
  }
  if (m < 1 || m > 12) return Fail("invalid date " + Quote(token) + ": no month " + Num(m));
  if (d < 1 || d > DaysInMonth(y, m)) {
    return Fail("invalid date " + Quote(token) + ": month " + Num(m) + " of " + Num(y) +
                " has no day " + Num(d));
  }
  Scalar date;
  date.normal = token.substr(0, 10);
  if (token.size() == 10) {
    date.kind = Kind::kLocalDate;
    return {std::move(date), {}};
  }
  if (token[10] != 'T' && token[10] != 't' && token[10] != ' ') {
    return Fail("invalid date " + Quote(token) + "; a time follows a date after 'T' or a space");
  }
  auto [time, err] = ReadTime(token.substr(11), true);
  if (!err.ok()) return {{}, err};
  date.kind = time.offset ? Kind::kOffsetDateTime : Kind::kLocalDateTime;
  date.normal += 'T';
  date.normal += time.normal;
  return {std::move(date), {}};
}

// Skips a run of digits of base from pos, with single underscores between
// digits; returns the position after it, or npos when no digit is at pos
// or an underscore stands elsewhere.
std::size_t DigitRun(std::string_view s, std::size_t pos, int base) {
  if (pos >= s.size() || DigitValue(static_cast<unsigned char>(s[pos])) >= base) {
    return std::string_view::npos;
  }
  ++pos;
  while (pos < s.size()) {
    if (s[pos] == '_') {
      if (pos + 1 >= s.size() || DigitValue(static_cast<unsigned char>(s[pos + 1])) >= base) {
        return std::string_view::npos;
      }
      pos += 2;
    } else if (DigitValue(static_cast<unsigned char>(s[pos])) < base) {
      ++pos;
    } else {
      break;
    }
  }
  return pos;
}

// Whether a float that is out of range (digits: a checked float without
// underscores, perhaps with a '-') is so because it is too small: its
// first significant digit stands below the units.
bool BelowSmallestFloat(std::string_view digits) {
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  const std::size_t e = digits.find_first_of("eE");
  const std::string_view mantissa = digits.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view x = digits.substr(e + 1);
    const bool minus = !x.empty() && x[0] == '-';
    if (!x.empty() && (x[0] == '-' || x[0] == '+')) x.remove_prefix(1);
    for (const char c : x) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1 << 30);
    if (minus) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  // The power of ten of the first significant digit.
  const auto place =
      static_cast<std::int64_t>(point) - static_cast<std::int64_t>(first) - (first < point ? 1 : 0);
  return exponent + place < 0;
}

// The integer of digits (checked, with underscores) in base.
Result<Scalar> Integer(std::string_view digits, int base, bool negative, std::string_view token) {
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t v = 0;
  for (const char c : digits) {
    if (c == '_') continue;
    const auto d = static_cast<std::uint64_t>(DigitValue(static_cast<unsigned char>(c)));
    if (v > (limit - d) / static_cast<std::uint64_t>(base)) {
      return Fail("integer " + Quote(token) + " is out of the range of a 64-bit integer");
    }
    v = v * static_cast<std::uint64_t>(base) + d;
  }
  Scalar out;
  out.kind = Kind::kInteger;
  out.integer = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return {std::move(out), {}};
}

Result<Scalar> Float(double v) {
  Scalar out;
  out.kind = Kind::kFloat;
  out.number = v;
  return {std::move(out), {}};
}

Result<Scalar> ReadNumber(std::string_view token) {
  if (token.empty()) return Fail("invalid value " + Quote(token));
  std::string_view s = token;
  const bool sign = s[0] == '+' || s[0] == '-';
  const bool negative = s[0] == '-';
  if (sign) s.remove_prefix(1);
  const auto invalid = [&] { return Fail("invalid value " + Quote(token)); };
  if (s == "inf" || s == "nan") {
    double v = s == "inf" ? std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::quiet_NaN();
    return Float(negative ? -v : v);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    if (sign) return Fail("invalid value " + Quote(token) + ": only decimal integers take a sign");
    s.remove_prefix(2);
    if (DigitRun(s, 0, base) != s.size()) return invalid();
    return Integer(s, base, false, token);
  }
  std::size_t p = DigitRun(s, 0, 10);
  if (p == std::string_view::npos) return invalid();
  if (s[0] == '0' && p > 1) {
    return Fail("invalid value " + Quote(token) + ": leading zeros are not allowed");
  }
  bool is_float = false;
  if (p < s.size() && s[p] == '.') {
    is_float = true;
    p = DigitRun(s, p + 1, 10);
    if (p == std::string_view::npos) return invalid();
  }
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    is_float = true;
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    p = DigitRun(s, p, 10);
    if (p == std::string_view::npos) return invalid();
  }
  if (p != s.size()) return invalid();
  if (!is_float) return Integer(s, 10, negative, token);
  std::string digits;
  digits.reserve(token.size());
  if (negative) digits += '-';
  for (const char c : s) {
    if (c != '_') digits += c;
  }
  double v = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range && BelowSmallestFloat(digits)) {
    // Too small for any float: it rounds to zero, as IEEE 754 has it.
    v = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return Fail("float " + Quote(token) + " is out of the range of a 64-bit float");
  }
  return Float(v);
}

}  // namespace

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

int DigitValue(int c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool EndsScalar(int c) {
  return c < 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' ||
         c == '}' || c == '#';
}

bool StartsDate(std::string_view token) {
  return token.size() >= 10 && std::all_of(token.begin(), token.begin() + 4, IsDigit) &&
         token[4] == '-';
}

Result<Scalar> ReadScalarToken(std::string_view token) {
  if (StartsDate(token)) return ReadDate(token);
  // Two digits and ':' start a time.
  if (token.size() >= 3 && IsDigit(token[0]) && IsDigit(token[1]) && token[2] == ':') {
    auto [time, err] = ReadTime(token, false);
    if (!err.ok()) return {{}, err};
    Scalar out;
    out.kind = Kind::kLocalTime;
    out.normal = std::move(time.normal);
    return {std::move(out), {}};
  }
  if (token == "true" || token == "false") {
    Scalar out;
    out.kind = Kind::kBoolean;
    out.integer = token == "true" ? 1 : 0;
    return {std::move(out), {}};
  }
  return ReadNumber(token);
}

}  // namespace corvix::codec::toml::internal
