// The fixed parts of the ZIP file format that the reader needs: record
// signatures, record sizes, the offset of every field read, and a
// bounds-checked little-endian view over bytes.
//
// Every multi-byte number in a ZIP archive is little-endian. Records are read
// only through Bytes, never by casting a struct onto the data, so a damaged
// archive can at worst make a read fail. Each offset below counts from the
// start of its record (its signature).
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

// Every record starts with its u32 signature.
inline constexpr std::size_t kSigAt = 0;
inline constexpr std::size_t kSigLen = 4;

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

// Local file header (kLocalHeaderLen bytes, then the name and the extra
// field).
inline constexpr std::size_t kLocalSig = 0;        // u32 kLocalHeaderSig
inline constexpr std::size_t kLocalNameLen = 26;   // u16
inline constexpr std::size_t kLocalExtraLen = 28;  // u16

// Central directory header (kCentralHeaderLen bytes, then the name, the extra
// field and the comment).
inline constexpr std::size_t kCentralSig = 0;             // u32 kCentralHeaderSig
inline constexpr std::size_t kCentralMadeBy = 4;          // u16: host system in the high byte
inline constexpr std::size_t kCentralFlags = 8;           // u16 general-purpose flags
inline constexpr std::size_t kCentralMethod = 10;         // u16 compression method
inline constexpr std::size_t kCentralCrc = 16;            // u32 CRC-32 of the data
inline constexpr std::size_t kCentralCompressed = 20;     // u32, kSaturated32: see ZIP64 extra
inline constexpr std::size_t kCentralUncompressed = 24;   // u32, kSaturated32: see ZIP64 extra
inline constexpr std::size_t kCentralNameLen = 28;        // u16
inline constexpr std::size_t kCentralExtraLen = 30;       // u16
inline constexpr std::size_t kCentralCommentLen = 32;     // u16
inline constexpr std::size_t kCentralExternalAttrs = 38;  // u32
inline constexpr std::size_t kCentralHeaderOffset = 42;   // u32, kSaturated32: see ZIP64 extra

// End of central directory record (kEndLen bytes, then the comment).
inline constexpr std::size_t kEndCount = 10;       // u16 entries in the whole directory
inline constexpr std::size_t kEndDirSize = 12;     // u32 bytes of the directory
inline constexpr std::size_t kEndDirOffset = 16;   // u32 where the directory starts
inline constexpr std::size_t kEndCommentLen = 20;  // u16

// ZIP64 end of central directory locator (kEnd64LocatorLen bytes), right
// before the end record.
inline constexpr std::size_t kEnd64LocatorRecord = 8;  // u64 where the ZIP64 end record starts

// ZIP64 end of central directory record (kEnd64Len bytes and more).
inline constexpr std::size_t kEnd64Count = 32;      // u64 entries in the whole directory
inline constexpr std::size_t kEnd64DirSize = 40;    // u64
inline constexpr std::size_t kEnd64DirOffset = 48;  // u64

// Extra field: blocks of a u16 id and a u16 length, then that many bytes.
inline constexpr std::size_t kExtraBlockHeaderLen = 4;
inline constexpr std::size_t kExtraBlockId = 0;   // u16
inline constexpr std::size_t kExtraBlockLen = 2;  // u16
// The ZIP64 block holds, in this order, each u64 whose 32-bit central field
// is saturated: uncompressed size, compressed size, local header offset.
inline constexpr std::size_t kZip64FieldLen = 8;

// Data descriptor after an entry's data (flag bit 3): an optional u32
// kDataDescriptorSig, then the CRC-32 and the two sizes.
inline constexpr std::size_t kDescriptorCrc = 0;  // u32, counted after the signature if any
// The longest descriptor: signature, CRC-32 and two 64-bit sizes.
inline constexpr std::size_t kDataDescriptorMaxLen = 24;

// The largest archive comment the 16-bit length field can announce.
inline constexpr std::size_t kMaxCommentLen = 0xffff;

// Extra-field block holding the 64-bit sizes and offset of an entry.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

// A 16- or 32-bit field holding this value defers to the ZIP64 extension.
inline constexpr std::uint16_t kSaturated16 = 0xffff;
inline constexpr std::uint32_t kSaturated32 = 0xffffffff;

// General-purpose flag bit 3: CRC-32 and sizes follow the data.
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// External attributes of an entry made on MS-DOS or Windows: the file
// attribute bits in the low byte.
inline constexpr std::uint32_t kDosReadOnly = 0x01;
inline constexpr std::uint32_t kDosDirectory = 0x10;
// External attributes of an entry made on Unix or macOS: the file's mode in
// the high 16 bits, its type in the mode's top four bits.
inline constexpr unsigned kUnixModeShift = 16;
inline constexpr std::uint32_t kUnixTypeMask = 0xf000;
inline constexpr std::uint32_t kUnixTypeDirectory = 0x4000;
inline constexpr std::uint32_t kUnixPermMask = 0777;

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
