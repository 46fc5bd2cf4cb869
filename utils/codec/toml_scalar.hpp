// The values of a TOML document that are written without quotes: integers,
// floats, booleans, dates, times and date-times. Each is read from its token,
// the bytes from where the value starts up to the first byte that ends a
// scalar (the reader takes a date, one space and a time as one token).
//
// Only the reader (toml_reader.cpp) and its tests include this file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/base/err.hpp"
#include "utils/codec/toml_document.hpp"

namespace corvix::codec::toml::internal {

bool IsDigit(int c);
// The value of the hexadecimal digit c, or 99 for a byte that is none.
int DigitValue(int c);
// Whether c ends a number, boolean, date or time; -1 stands for the end of
// the document.
bool EndsScalar(int c);
// Whether token starts as a date does (four digits and '-'), which no number
// does. Such a token is read as a date or a date-time.
bool StartsDate(std::string_view token);

// One scalar read from its token.
struct Scalar {
  Kind kind = Kind::kBoolean;
  std::int64_t integer = 0;  // kInteger; kBoolean as 0 or 1
  double number = 0;         // kFloat
  // The four date and time kinds: the value in normal form (two-digit
  // fields, 'T' between date and time, at most nine fraction digits without
  // trailing zeros, "Z" for a zero offset).
  std::string normal;
};

// Reads token as a date, time or date-time, as true or false, or else as a
// number. A token that breaks TOML 1.0.0 fails with the message the
// document's error gives for it ("invalid value \"0x\"", ...).
Result<Scalar> ReadScalarToken(std::string_view token);

}  // namespace corvix::codec::toml::internal
