#include "utils/zip/crc32.hpp"

#if defined(CORVIX_HAVE_ISAL)
#include <isa-l/crc.h>
#else
#include <zlib.h>

#include <algorithm>
#endif

namespace corvix::zip {

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
#if defined(CORVIX_HAVE_ISAL)
  return crc32_gzip_refl(crc, data.data(), data.size());
#else
  // zlib takes the length as a 32-bit number.
  uLong sum = crc;
  while (!data.empty()) {
    const std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
    sum = crc32(sum, data.data(), static_cast<uInt>(n));
    data = data.subspan(n);
  }
  return static_cast<std::uint32_t>(sum);
#endif
}

}  // namespace corvix::zip
