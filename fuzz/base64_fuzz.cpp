// Fuzzes Base64 decoding: whole, in place and in chunks must agree, and what
// decodes encodes back to text that decodes the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "utils/codec/base64.hpp"

using namespace corvix::codec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = base64::Decode(text);

  std::vector<std::uint8_t> buf(data, data + size);
  auto in_place = base64::DecodeInPlace(buf);
  if (whole.ok() != in_place.ok()) std::abort();
  if (!whole.ok() && whole.err.Text() != in_place.err.Text()) std::abort();
  if (whole.ok() &&
      std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<long>(in_place.value)) !=
          whole.value) {
    std::abort();
  }

  // Chunk sizes taken from the input itself.
  base64::StreamDecoder d;
  std::vector<std::uint8_t> out;
  corvix::Err err;
  std::size_t pos = 0;
  while (pos < size && err.ok()) {
    const std::size_t take = std::min<std::size_t>(1 + data[pos] % 13, size - pos);
    err = d.Update({data + pos, take}, out);
    pos += take;
  }
  if (err.ok()) err = d.Finish(out);
  if (err.ok() != whole.ok()) std::abort();
  if (!err.ok() && err.Text() != whole.err.Text()) std::abort();
  if (whole.ok() && out != whole.value) std::abort();

  if (whole.ok()) {
    auto again = base64::Decode(base64::Encode(whole.value));
    if (!again.ok() || again.value != whole.value) std::abort();
  }
  return 0;
}
