#include "utils/zip/reader.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace corvix::zip {
namespace {

// Where the backward search for the end record starts: the record with the
// longest comment the format allows ends at the end of the data.
constexpr std::size_t kSearchSpan = kEndLen + kMaxCommentLen;

// The position in tail of the last end-record signature, or tail.size()
// when none.
std::size_t FindEnd(const Bytes& tail) {
  if (tail.size() < kEndLen) return tail.size();
  for (std::size_t i = tail.size() - kEndLen + 1; i-- > 0;) {
    if (tail.U32(i) == kEndSig) return i;
  }
  return tail.size();
}

enum class Parse : unsigned char { kOk, kNotHeader, kTruncated, kBad, kReadFailed };

// Reads the central record at pos into entry and sets *next past it. A read
// failure is left in *err.
Parse ParseCentral(Window& window, std::uint64_t pos, Entry& entry, std::uint64_t* next, Err* err) {
  auto [head, read_err] = window.At(pos, kCentralHeaderLen);
  if (!read_err.ok()) {
    *err = read_err;
    return Parse::kReadFailed;
  }
  if (head.size() < 4) return Parse::kTruncated;
  if (head.U32(kCentralSig) != kCentralHeaderSig) return Parse::kNotHeader;
  if (head.size() < kCentralHeaderLen) return Parse::kTruncated;
  const std::size_t name_len = head.U16(kCentralNameLen);
  const std::size_t extra_len = head.U16(kCentralExtraLen);
  const std::size_t comment_len = head.U16(kCentralCommentLen);
  const std::size_t record_len = kCentralHeaderLen + name_len + extra_len + comment_len;
  auto [rec, rec_err] = window.At(pos, record_len);
  if (!rec_err.ok()) {
    *err = rec_err;
    return Parse::kReadFailed;
  }
  if (rec.size() < record_len) return Parse::kTruncated;

  entry.creator = rec.U16(kCentralMadeBy);
  entry.flags = rec.U16(kCentralFlags);
  entry.method = rec.U16(kCentralMethod);
  entry.crc32 = rec.U32(kCentralCrc);
  entry.compressed_size = rec.U32(kCentralCompressed);
  entry.uncompressed_size = rec.U32(kCentralUncompressed);
  entry.external_attrs = rec.U32(kCentralExternalAttrs);
  entry.header_offset = rec.U32(kCentralHeaderOffset);
  entry.name = rec.Text(kCentralHeaderLen, name_len);

  // A 32-bit field that holds its largest value has its real value in the
  // ZIP64 extra field, in this order.
  const bool need_usize = entry.uncompressed_size == kSaturated32;
  const bool need_csize = entry.compressed_size == kSaturated32;
  const bool need_offset = entry.header_offset == kSaturated32;
  if (need_usize || need_csize || need_offset) {
    std::size_t x = kCentralHeaderLen + name_len;
    const std::size_t x_end = x + extra_len;
    while (x_end - x >= kExtraBlockHeaderLen) {
      const std::uint16_t id = rec.U16(x + kExtraBlockId);
      const std::size_t len = rec.U16(x + kExtraBlockLen);
      x += kExtraBlockHeaderLen;
      if (len > x_end - x) break;  // a damaged extra block ends the search
      if (id == kZip64ExtraId) {
        std::size_t f = x;
        const std::size_t f_end = x + len;
        for (auto [need, field] : {std::pair{need_usize, &entry.uncompressed_size},
                                   std::pair{need_csize, &entry.compressed_size},
                                   std::pair{need_offset, &entry.header_offset}}) {
          if (!need) continue;
          if (f_end - f < 8) return Parse::kBad;
          *field = rec.U64(f);
          f += 8;
        }
        break;
      }
      x += len;
    }
  }
  *next = pos + record_len;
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

Result<Reader> Reader::Open(const Source& src) {
  Reader r;
  r.source_ = src;
  const std::uint64_t size = src.size();

  // The end record lies in the last kSearchSpan + kEndLen bytes.
  const std::uint64_t tail_start =
      size > kSearchSpan + kEndLen ? size - (kSearchSpan + kEndLen) : 0;
  std::vector<std::uint8_t> tail_buffer;
  Bytes tail;
  if (src.in_place()) {
    tail = Bytes(src.View(tail_start));
  } else {
    tail_buffer.resize(static_cast<std::size_t>(size - tail_start));
    if (Err err = ReadExact(src, tail_start, tail_buffer); !err.ok()) return {{}, err};
    tail = Bytes(tail_buffer);
  }
  const std::size_t end_in_tail = FindEnd(tail);
  if (end_in_tail == tail.size()) return {{}, ErrFormat()};
  const std::uint64_t end = tail_start + end_in_tail;
  if (!tail.Has(end_in_tail + kEndLen, tail.U16(end_in_tail + kEndCommentLen))) {
    return {{}, ErrCommentLength()};
  }
  std::uint64_t count = tail.U16(end_in_tail + kEndCount);
  std::uint64_t dir_size = tail.U32(end_in_tail + kEndDirSize);
  std::uint64_t dir_offset = tail.U32(end_in_tail + kEndDirOffset);
  // Where the records after the central directory begin.
  std::uint64_t dir_end = end;

  // Reads a record of fixed length at pos, when the data holds it.
  auto fetch = [&](std::uint64_t pos, std::span<std::uint8_t> out) -> Result<bool> {
    if (pos > size || out.size() > size - pos) return {false, {}};
    if (Err err = ReadExact(src, pos, out); !err.ok()) return {false, err};
    return {true, {}};
  };

  if (end >= kEnd64LocatorLen) {
    std::uint8_t loc_bytes[kEnd64LocatorLen];
    const std::uint64_t loc = end - kEnd64LocatorLen;
    auto [have_loc, loc_err] = fetch(loc, loc_bytes);
    if (!loc_err.ok()) return {{}, loc_err};
    const Bytes locator(loc_bytes);
    if (have_loc && locator.U32(0) == kEnd64LocatorSig) {
      std::uint8_t rec_bytes[kEnd64Len];
      const Bytes record(rec_bytes);
      std::uint64_t rec = locator.U64(kEnd64LocatorRecord);
      auto [have_rec, rec_err] = fetch(rec, rec_bytes);
      if (!rec_err.ok()) return {{}, rec_err};
      if (!have_rec || record.U32(0) != kEnd64Sig) {
        // Data before the archive shifts the recorded offset; the record
        // normally sits right before its locator.
        if (loc < kEnd64Len) return {{}, ErrFormat()};
        rec = loc - kEnd64Len;
        auto [have_near, near_err] = fetch(rec, rec_bytes);
        if (!near_err.ok()) return {{}, near_err};
        if (!have_near || record.U32(0) != kEnd64Sig) return {{}, ErrFormat()};
      }
      count = record.U64(kEnd64Count);
      dir_size = record.U64(kEnd64DirSize);
      dir_offset = record.U64(kEnd64DirOffset);
      dir_end = rec;
    }
  }

  // The directory is where the end record says, relative to the archive's
  // start. When data precedes the archive, that start is found from where
  // the directory ends.
  auto has_header = [&](std::uint64_t pos) -> Result<bool> {
    std::uint8_t sig[4];
    auto [have, err] = fetch(pos, sig);
    return {have && Bytes(sig).U32(0) == kCentralHeaderSig, err};
  };
  if (dir_offset < size && dir_end >= dir_size && dir_end - dir_size > dir_offset) {
    auto [at_offset, err] = has_header(dir_offset);
    if (!err.ok()) return {{}, err};
    if (!at_offset) {
      auto [at_end, end_err] = has_header(dir_end - dir_size);
      if (!end_err.ok()) return {{}, end_err};
      if (at_end) r.base_ = dir_end - dir_size - dir_offset;
    }
  }
  if (dir_offset >= size - r.base_) return {{}, ErrFormat()};
  r.directory_ = r.base_ + dir_offset;

  // Walk the records in order up to the first that is not one.
  Window window(kWindow);
  window.Use(r.source_);
  std::uint64_t pos = r.directory_;
  std::uint64_t read = 0;
  Entry entry;
  Parse status;
  Err read_err;
  while ((status = ParseCentral(window, pos, entry, &pos, &read_err)) == Parse::kOk) ++read;
  if (status == Parse::kReadFailed) return {{}, read_err};
  if (status == Parse::kBad) return {{}, ErrFormat()};
  if ((read & 0xffff) != (count & 0xffff)) {
    return {{}, status == Parse::kTruncated ? ErrUnexpectedEof() : ErrFormat()};
  }
  r.count_ = read;
  return {std::move(r), {}};
}

Reader::Cursor::Cursor(const Reader& reader)
    : reader_(&reader),
      window_(std::make_unique<Window>(kWindow)),
      pos_(reader.directory_),
      left_(reader.count_) {
  window_->Use(reader.source_);
}

Reader::Cursor Reader::Entries() const { return Cursor(*this); }

bool Reader::Cursor::Next(Entry& entry) {
  if (left_ == 0 || !err_.ok()) return false;
  --left_;
  switch (ParseCentral(*window_, pos_, entry, &pos_, &err_)) {
    case Parse::kOk:
      return true;
    case Parse::kReadFailed:
      break;
    case Parse::kTruncated:
      // Open read every record, so the archive has changed since.
      err_ = ErrUnexpectedEof();
      break;
    case Parse::kNotHeader:
    case Parse::kBad:
      err_ = ErrFormat();
      break;
  }
  left_ = 0;
  return false;
}

}  // namespace corvix::zip
