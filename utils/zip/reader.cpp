#include "utils/zip/reader.hpp"

#include <algorithm>
#include <string>

namespace corvix::zip {
namespace {

// Where the backward search for the end record starts: the record with the
// longest comment the format allows ends at the end of the data.
constexpr std::size_t kSearchSpan = kEndLen + kMaxCommentLen;

// The position of the last end-record signature, or size when none.
std::size_t FindEnd(const Bytes& data) {
  if (data.size() < kEndLen) return data.size();
  const std::size_t last = data.size() - kEndLen;
  const std::size_t first = last > kSearchSpan ? last - kSearchSpan : 0;
  const std::uint8_t* p = data.span().data();
  for (std::size_t i = last + 1; i-- > first;) {
    if (p[i] == 'P' && p[i + 1] == 'K' && p[i + 2] == 0x05 && p[i + 3] == 0x06) return i;
  }
  return data.size();
}

enum class Parse : unsigned char { kOk, kNotHeader, kTruncated, kBad };

// Reads the central record at pos into entry and sets *next past it.
Parse ParseCentral(const Bytes& data, std::uint64_t pos, Entry& entry, std::uint64_t* next) {
  if (!data.Has(pos, 4)) return Parse::kTruncated;
  const auto p = static_cast<std::size_t>(pos);
  if (data.U32(p) != kCentralHeaderSig) return Parse::kNotHeader;
  if (!data.Has(pos, kCentralHeaderLen)) return Parse::kTruncated;
  const std::size_t name_len = data.U16(p + 28);
  const std::size_t extra_len = data.U16(p + 30);
  const std::size_t comment_len = data.U16(p + 32);
  const std::uint64_t tail = name_len + extra_len + comment_len;
  if (!data.Has(pos + kCentralHeaderLen, tail)) return Parse::kTruncated;

  entry.creator = data.U16(p + 4);
  entry.flags = data.U16(p + 8);
  entry.method = data.U16(p + 10);
  entry.crc32 = data.U32(p + 16);
  entry.compressed_size = data.U32(p + 20);
  entry.uncompressed_size = data.U32(p + 24);
  entry.external_attrs = data.U32(p + 38);
  entry.header_offset = data.U32(p + 42);
  entry.name = data.Text(p + kCentralHeaderLen, name_len);

  // A 32-bit field that holds its largest value has its real value in the
  // ZIP64 extra field, in this order.
  const bool need_usize = entry.uncompressed_size == kSaturated32;
  const bool need_csize = entry.compressed_size == kSaturated32;
  const bool need_offset = entry.header_offset == kSaturated32;
  if (need_usize || need_csize || need_offset) {
    std::size_t x = p + kCentralHeaderLen + name_len;
    const std::size_t x_end = x + extra_len;
    while (x_end - x >= 4) {
      const std::uint16_t id = data.U16(x);
      const std::size_t len = data.U16(x + 2);
      x += 4;
      if (len > x_end - x) break;  // a damaged extra block ends the search
      if (id == kZip64ExtraId) {
        std::size_t f = x;
        const std::size_t f_end = x + len;
        for (auto [need, field] : {std::pair{need_usize, &entry.uncompressed_size},
                                   std::pair{need_csize, &entry.compressed_size},
                                   std::pair{need_offset, &entry.header_offset}}) {
          if (!need) continue;
          if (f_end - f < 8) return Parse::kBad;
          *field = data.U64(f);
          f += 8;
        }
        break;
      }
      x += len;
    }
  }
  *next = pos + kCentralHeaderLen + tail;
  return Parse::kOk;
}

}  // namespace

// Failures without a detail are made once and shared.
Err ErrFormat() {
  static const Err kErr = Err::Text("zip: not a valid zip file");
  return kErr;
}
Err ErrCommentLength() {
  static const Err kErr = Err::Text("zip: invalid comment length");
  return kErr;
}
Err ErrUnexpectedEof() {
  static const Err kErr = Err::Text("unexpected EOF");
  return kErr;
}
Err ErrAlgorithm() {
  static const Err kErr = Err::Text("zip: unsupported compression algorithm");
  return kErr;
}
Err ErrChecksum() {
  static const Err kErr = Err::Text("zip: checksum error");
  return kErr;
}
Err ErrCorrupt(std::uint64_t offset) {
  return Err::Text("flate: corrupt input before offset " + std::to_string(offset));
}

bool Entry::IsDir() const {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  switch (host()) {
    case kHostMsdos:
    case kHostWindowsFs:
    case kHostVfat:
      return (external_attrs & 0x10) != 0;
    case kHostUnix:
    case kHostMacos:
      return ((external_attrs >> 16) & 0xf000) == 0x4000;
    default:
      return false;
  }
}

std::uint32_t Entry::Perm() const {
  switch (host()) {
    case kHostMsdos:
    case kHostWindowsFs:
    case kHostVfat: {
      std::uint32_t perm = IsDir() ? 0777 : 0666;
      if ((external_attrs & 0x01) != 0) perm &= ~std::uint32_t{0222};  // read-only
      return perm;
    }
    case kHostUnix:
    case kHostMacos:
      return (external_attrs >> 16) & 0777;
    default:
      return 0;
  }
}

Result<Reader> Reader::Open(std::span<const std::uint8_t> bytes) {
  Reader r;
  r.data_ = Bytes(bytes);
  const Bytes& data = r.data_;

  const std::size_t end = FindEnd(data);
  if (end == data.size()) return {{}, ErrFormat()};
  if (!data.Has(end + kEndLen, data.U16(end + 20))) return {{}, ErrCommentLength()};
  std::uint64_t count = data.U16(end + 10);
  std::uint64_t dir_size = data.U32(end + 12);
  std::uint64_t dir_offset = data.U32(end + 16);
  // Where the records after the central directory begin.
  std::uint64_t dir_end = end;

  if (end >= kEnd64LocatorLen && data.U32(end - kEnd64LocatorLen) == kEnd64LocatorSig) {
    const std::size_t loc = end - kEnd64LocatorLen;
    std::uint64_t rec = data.U64(loc + 8);
    if (!data.Has(rec, kEnd64Len) || data.U32(static_cast<std::size_t>(rec)) != kEnd64Sig) {
      // Data before the archive shifts the recorded offset; the record
      // normally sits right before its locator.
      if (loc < kEnd64Len || data.U32(loc - kEnd64Len) != kEnd64Sig) return {{}, ErrFormat()};
      rec = loc - kEnd64Len;
    }
    const auto q = static_cast<std::size_t>(rec);
    count = data.U64(q + 32);
    dir_size = data.U64(q + 40);
    dir_offset = data.U64(q + 48);
    dir_end = rec;
  }

  // The directory is where the end record says, relative to the archive's
  // start. When data precedes the archive, that start is found from where
  // the directory ends.
  auto has_header = [&](std::uint64_t pos) {
    return data.Has(pos, 4) && data.U32(static_cast<std::size_t>(pos)) == kCentralHeaderSig;
  };
  if (dir_offset < data.size() && !has_header(dir_offset) && dir_end >= dir_size &&
      dir_end - dir_size > dir_offset && has_header(dir_end - dir_size)) {
    r.base_ = dir_end - dir_size - dir_offset;
  }
  if (dir_offset >= data.size() - r.base_) return {{}, ErrFormat()};
  r.directory_ = r.base_ + dir_offset;

  // Read the records in order up to the first that is not one.
  std::uint64_t pos = r.directory_;
  std::uint64_t read = 0;
  Entry entry;
  Parse status;
  while ((status = ParseCentral(data, pos, entry, &pos)) == Parse::kOk) ++read;
  if (status == Parse::kBad) return {{}, ErrFormat()};
  if ((read & 0xffff) != (count & 0xffff)) {
    return {{}, status == Parse::kTruncated ? ErrUnexpectedEof() : ErrFormat()};
  }
  r.count_ = read;
  return {std::move(r), {}};
}

Reader::Cursor Reader::Entries() const {
  Cursor c;
  c.reader_ = this;
  c.pos_ = directory_;
  c.left_ = count_;
  return c;
}

bool Reader::Cursor::Next(Entry& entry) {
  if (left_ == 0) return false;
  --left_;
  // Open has read every record already, so this cannot fail.
  return ParseCentral(reader_->data_, pos_, entry, &pos_) == Parse::kOk;
}

}  // namespace corvix::zip
