// Base64 in the standard alphabet of RFC 4648 ("+" and "/", "=" padding).
//
// Decoding skips carriage returns and line feeds wherever they stand, as
// text wrapped into lines has them; any other byte outside the alphabet is a
// failure naming its offset. Padding is required. Bits of the last
// character that carry no data may be set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/base/err.hpp"

namespace corvix::codec::base64 {

std::string Encode(std::span<const std::uint8_t> bytes);

Result<std::vector<std::uint8_t>> Decode(std::string_view text);

// Decodes buf in place: the bytes are written from buf.begin() (the output is
// never longer than the input) and their count is returned.
Result<std::size_t> DecodeInPlace(std::span<std::uint8_t> buf);

// The same rules over text that arrives in chunks, such as a file read
// through a fixed buffer: decoded bytes are appended to out. Failure offsets
// count from the start of the whole text.
class StreamDecoder {
 public:
  Err Update(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& out);
  // Checks that the text ended on a whole group.
  Err Finish(std::vector<std::uint8_t>& out);

 private:
  std::uint32_t group_ = 0;   // bits of the group being read
  int have_ = 0;              // characters of the group read so far
  int padding_ = 0;           // "=" read in the group
  bool done_ = false;         // a padded group ended the data
  std::uint64_t offset_ = 0;  // offset of the next input byte
};

}  // namespace corvix::codec::base64
