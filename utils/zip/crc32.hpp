// CRC-32 as ZIP archives record it (the reflected IEEE 802.3 polynomial,
// the same sum gzip and zlib's crc32 compute).
#pragma once

#include <cstdint>
#include <span>

namespace corvix::zip {

// Extends crc, the sum of the bytes before data (0 for none), over data.
// Uses ISA-L's carry-less-multiply code where the build has it and zlib's
// otherwise; both give the same sums.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace corvix::zip
