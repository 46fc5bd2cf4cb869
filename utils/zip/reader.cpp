#include "utils/zip/reader.hpp"

#include <utility>
#include <vector>

namespace corvix::zip {
namespace {

// Where the backward search for the end record starts: the record with the
// longest comment the format allows ends at the end of the data.
constexpr std::size_t kSearchSpan = kEndLen + kMaxCommentLen;

// The position in tail of the last end-record signature, or tail.size()
// when none.
std::size_t LastEndSignature(const Bytes& tail) {
  if (tail.size() < kEndLen) return tail.size();
  for (std::size_t i = tail.size() - kEndLen + 1; i-- > 0;) {
    if (tail.U32(i) == kEndSig) return i;
  }
  return tail.size();
}

enum class Parse : unsigned char { kOk, kNotHeader, kTruncated, kBad, kReadFailed };

// What reading one central record gave: kOk with the position after it, or
// why there is no record (kReadFailed with the read's failure in Result's
// err).
struct Parsed {
  Parse status = Parse::kOk;
  std::uint64_t next = 0;
};

// Reads the real values of entry's saturated 32-bit fields from the ZIP64
// block among the extra field's blocks in rec at [x, x_end). False when that
// block is too short for them; a damaged block list ends the search.
bool ReadZip64Extra(const Bytes& rec, std::size_t x, std::size_t x_end, Entry& entry) {
  const bool need_usize = entry.uncompressed_size == kSaturated32;
  const bool need_csize = entry.compressed_size == kSaturated32;
  const bool need_offset = entry.header_offset == kSaturated32;
  if (!need_usize && !need_csize && !need_offset) return true;
  while (x_end - x >= kExtraBlockHeaderLen) {
    const std::uint16_t id = rec.U16(x + kExtraBlockId);
    const std::size_t len = rec.U16(x + kExtraBlockLen);
    x += kExtraBlockHeaderLen;
    if (len > x_end - x) return true;
    if (id != kZip64ExtraId) {
      x += len;
      continue;
    }
    std::size_t f = x;
    const std::size_t f_end = x + len;
    for (auto [need, field] : {std::pair{need_usize, &entry.uncompressed_size},
                               std::pair{need_csize, &entry.compressed_size},
                               std::pair{need_offset, &entry.header_offset}}) {
      if (!need) continue;
      if (f_end - f < kZip64FieldLen) return false;
      *field = rec.U64(f);
      f += kZip64FieldLen;
    }
    return true;
  }
  return true;
}

// Reads the central record at pos into entry.
Result<Parsed> ParseCentral(Window& window, std::uint64_t pos, Entry& entry) {
  auto [head, read_err] = window.At(pos, kCentralHeaderLen);
  if (!read_err.ok()) return {{Parse::kReadFailed}, read_err};
  if (head.size() < kSigLen) return {{Parse::kTruncated}, {}};
  if (head.U32(kCentralSig) != kCentralHeaderSig) return {{Parse::kNotHeader}, {}};
  if (head.size() < kCentralHeaderLen) return {{Parse::kTruncated}, {}};
  const std::size_t name_len = head.U16(kCentralNameLen);
  const std::size_t extra_len = head.U16(kCentralExtraLen);
  const std::size_t comment_len = head.U16(kCentralCommentLen);
  const std::size_t record_len = kCentralHeaderLen + name_len + extra_len + comment_len;
  auto [rec, rec_err] = window.At(pos, record_len);
  if (!rec_err.ok()) return {{Parse::kReadFailed}, rec_err};
  if (rec.size() < record_len) return {{Parse::kTruncated}, {}};

  entry.creator = rec.U16(kCentralMadeBy);
  entry.flags = rec.U16(kCentralFlags);
  entry.method = rec.U16(kCentralMethod);
  entry.crc32 = rec.U32(kCentralCrc);
  entry.compressed_size = rec.U32(kCentralCompressed);
  entry.uncompressed_size = rec.U32(kCentralUncompressed);
  entry.external_attrs = rec.U32(kCentralExternalAttrs);
  entry.header_offset = rec.U32(kCentralHeaderOffset);
  entry.name = rec.Text(kCentralHeaderLen, name_len);
  const std::size_t extra = kCentralHeaderLen + name_len;
  if (!ReadZip64Extra(rec, extra, extra + extra_len, entry)) return {{Parse::kBad}, {}};
  return {{Parse::kOk, pos + record_len}, {}};
}

// What the end records say about the central directory.
struct DirectoryEnd {
  std::uint64_t end = 0;     // where the end record starts
  std::uint64_t count = 0;   // entries in the directory
  std::uint64_t size = 0;    // bytes of the directory
  std::uint64_t offset = 0;  // where the directory starts, from the archive's start
  // Where the records after the directory begin: the ZIP64 end record, or
  // the end record.
  std::uint64_t after = 0;
};

// Reads a record of fixed length at pos into out: false when the data does
// not hold it whole.
Result<bool> Fetch(const Source& src, std::uint64_t pos, std::span<std::uint8_t> out) {
  if (pos > src.size() || out.size() > src.size() - pos) return {false, {}};
  if (Err err = ReadExact(src, pos, out); !err.ok()) return {false, err};
  return {true, {}};
}

// Finds the end record, searching back from the end of the data, and reads
// it.
Result<DirectoryEnd> FindEndRecord(const Source& src) {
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
  const std::size_t at = LastEndSignature(tail);
  if (at == tail.size()) return {{}, ErrFormat()};
  if (!tail.Has(at + kEndLen, tail.U16(at + kEndCommentLen))) return {{}, ErrCommentLength()};
  DirectoryEnd found;
  found.end = tail_start + at;
  found.count = tail.U16(at + kEndCount);
  found.size = tail.U32(at + kEndDirSize);
  found.offset = tail.U32(at + kEndDirOffset);
  found.after = found.end;
  return {found, {}};
}

// Reads the ZIP64 end record that a locator right before the end record
// points to, whose values replace the end record's; without a locator, end
// as it is.
Result<DirectoryEnd> ReadZip64End(const Source& src, DirectoryEnd end) {
  if (end.end < kEnd64LocatorLen) return {end, {}};
  std::uint8_t loc_bytes[kEnd64LocatorLen];
  const std::uint64_t loc = end.end - kEnd64LocatorLen;
  auto [have_loc, loc_err] = Fetch(src, loc, loc_bytes);
  if (!loc_err.ok()) return {{}, loc_err};
  const Bytes locator(loc_bytes);
  if (!have_loc || locator.U32(kSigAt) != kEnd64LocatorSig) return {end, {}};

  std::uint8_t rec_bytes[kEnd64Len];
  const Bytes record(rec_bytes);
  std::uint64_t rec = locator.U64(kEnd64LocatorRecord);
  auto [have_rec, rec_err] = Fetch(src, rec, rec_bytes);
  if (!rec_err.ok()) return {{}, rec_err};
  if (!have_rec || record.U32(kSigAt) != kEnd64Sig) {
    // Data before the archive shifts the recorded offset; the record
    // normally sits right before its locator.
    if (loc < kEnd64Len) return {{}, ErrFormat()};
    rec = loc - kEnd64Len;
    auto [have_near, near_err] = Fetch(src, rec, rec_bytes);
    if (!near_err.ok()) return {{}, near_err};
    if (!have_near || record.U32(kSigAt) != kEnd64Sig) return {{}, ErrFormat()};
  }
  end.count = record.U64(kEnd64Count);
  end.size = record.U64(kEnd64DirSize);
  end.offset = record.U64(kEnd64DirOffset);
  end.after = rec;
  return {end, {}};
}

// Where the archive starts in src: the directory is where the end record
// says, relative to that start. When data precedes the archive, the start is
// found from where the directory ends. Fails when the directory would start
// past the data.
Result<std::uint64_t> LocateDirectory(const Source& src, const DirectoryEnd& end) {
  auto has_header = [&src](std::uint64_t pos) -> Result<bool> {
    std::uint8_t sig[kSigLen];
    auto [have, err] = Fetch(src, pos, sig);
    return {have && Bytes(sig).U32(kSigAt) == kCentralHeaderSig, err};
  };
  std::uint64_t base = 0;
  if (end.offset < src.size() && end.after >= end.size && end.after - end.size > end.offset) {
    auto [at_offset, err] = has_header(end.offset);
    if (!err.ok()) return {{}, err};
    if (!at_offset) {
      auto [at_end, end_err] = has_header(end.after - end.size);
      if (!end_err.ok()) return {{}, end_err};
      if (at_end) base = end.after - end.size - end.offset;
    }
  }
  if (end.offset >= src.size() - base) return {{}, ErrFormat()};
  return {base, {}};
}

// Walks the central records from directory up to the first that is not one
// and returns how many there are, which must agree with count, the end
// record's number of entries, in that record's 16 bits.
Result<std::uint64_t> CheckDirectory(const Source& src, std::uint64_t directory,
                                     std::uint64_t count) {
  Window window(Reader::kWindow);
  window.Use(src);
  std::uint64_t pos = directory;
  std::uint64_t read = 0;
  Entry entry;
  Result<Parsed> parsed;
  while ((parsed = ParseCentral(window, pos, entry)).value.status == Parse::kOk) {
    pos = parsed.value.next;
    ++read;
  }
  switch (parsed.value.status) {
    case Parse::kReadFailed:
      return {{}, parsed.err};
    case Parse::kBad:
      return {{}, ErrFormat()};
    default:
      break;
  }
  if (static_cast<std::uint16_t>(read) != static_cast<std::uint16_t>(count)) {
    return {{}, parsed.value.status == Parse::kTruncated ? ErrUnexpectedEof() : ErrFormat()};
  }
  return {read, {}};
}

}  // namespace

bool Entry::IsDir() const {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  switch (host()) {
    case kHostMsdos:
    case kHostWindowsFs:
    case kHostVfat:
      return (external_attrs & kDosDirectory) != 0;
    case kHostUnix:
    case kHostMacos:
      return ((external_attrs >> kUnixModeShift) & kUnixTypeMask) == kUnixTypeDirectory;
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
      if ((external_attrs & kDosReadOnly) != 0) perm &= ~std::uint32_t{0222};
      return perm;
    }
    case kHostUnix:
    case kHostMacos:
      return (external_attrs >> kUnixModeShift) & kUnixPermMask;
    default:
      return 0;
  }
}

Result<Reader> Reader::Open(const Source& src) {
  auto [end, end_err] = FindEndRecord(src);
  if (!end_err.ok()) return {{}, end_err};
  auto [dir, zip64_err] = ReadZip64End(src, end);
  if (!zip64_err.ok()) return {{}, zip64_err};
  auto [base, locate_err] = LocateDirectory(src, dir);
  if (!locate_err.ok()) return {{}, locate_err};
  auto [count, check_err] = CheckDirectory(src, base + dir.offset, dir.count);
  if (!check_err.ok()) return {{}, check_err};
  Reader r;
  r.source_ = src;
  r.base_ = base;
  r.directory_ = base + dir.offset;
  r.count_ = count;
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
  auto [parsed, err] = ParseCentral(*window_, pos_, entry);
  switch (parsed.status) {
    case Parse::kOk:
      pos_ = parsed.next;
      return true;
    case Parse::kReadFailed:
      err_ = err;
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
