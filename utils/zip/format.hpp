// The fixed parts of the ZIP file format that the reader needs: record
// signatures, record sizes and field offsets, and a bounds-checked
// little-endian view over the archive's bytes.
//
// Every multi-byte number in a ZIP archive is little-endian. Records are read
// only through Bytes, never by casting a struct onto the data, so a damaged
// archive can at worst make a read fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvix::zip {

// Record signatures ("PK" followed by two record-type bytes).
inline constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr std::uint32_t kEndSig = 0x06054b50;
inline constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
inline constexpr std::uint32_t kEnd64Sig = 0x06064b50;
inline constexpr std::uint32_t kDataDescriptorSig = 0x08074b50;

// Fixed sizes of the records, without their variable-length tails.
inline constexpr std::size_t kLocalHeaderLen = 30;
inline constexpr std::size_t kCentralHeaderLen = 46;
inline constexpr std::size_t kEndLen = 22;
inline constexpr std::size_t kEnd64LocatorLen = 20;
inline constexpr std::size_t kEnd64Len = 56;
// A data descriptor without its optional signature: CRC-32 and two 32-bit
// sizes. The sizes are not used (the central directory's are), but the
// record has to be there.
inline constexpr std::size_t kDataDescriptorLen = 12;

// The largest archive comment the 16-bit length field can announce.
inline constexpr std::size_t kMaxCommentLen = 0xffff;

// Extra-field block holding the 64-bit sizes and offset of an entry.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

// A 16- or 32-bit field holding this value defers to the ZIP64 extension.
inline constexpr std::uint16_t kSaturated16 = 0xffff;
inline constexpr std::uint32_t kSaturated32 = 0xffffffff;

// General-purpose flag bit 3: CRC-32 and sizes follow the data.
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// Compression methods.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// A read-only window on bytes with little-endian reads at offsets. Reads
// outside the window are refused by Has; the readers below assume Has was
// checked first.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t size() const { return data_.size(); }
  std::span<const std::uint8_t> span() const { return data_; }

  // Whether [off, off + len) lies inside the window, without overflow.
  bool Has(std::uint64_t off, std::uint64_t len) const {
    return off <= data_.size() && len <= data_.size() - off;
  }

  std::uint16_t U16(std::size_t off) const {
    return static_cast<std::uint16_t>(data_[off] | (data_[off + 1] << 8));
  }
  std::uint32_t U32(std::size_t off) const {
    return static_cast<std::uint32_t>(data_[off]) |
           (static_cast<std::uint32_t>(data_[off + 1]) << 8) |
           (static_cast<std::uint32_t>(data_[off + 2]) << 16) |
           (static_cast<std::uint32_t>(data_[off + 3]) << 24);
  }
  std::uint64_t U64(std::size_t off) const {
    return static_cast<std::uint64_t>(U32(off)) | (static_cast<std::uint64_t>(U32(off + 4)) << 32);
  }
  std::string_view Text(std::size_t off, std::size_t len) const {
    return {reinterpret_cast<const char*>(data_.data() + off), len};
  }
  std::span<const std::uint8_t> Sub(std::size_t off, std::size_t len) const {
    return data_.subspan(off, len);
  }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace corvix::zip
