#include "utils/zip/entry_stream.hpp"

#include <algorithm>
#include <limits>

namespace corvix::zip {

EntryStream::EntryStream(InflaterKind kind, std::size_t window)
    : window_(std::max(window, kMinWindow)), inflater_(kind) {}

Result<Extent> EntryStream::Locate(const Reader& reader, const Entry& entry) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  window_.Use(reader.source());
  if (entry.header_offset > kMax - reader.base()) return {{}, ErrUnexpectedEof()};
  const std::uint64_t header = reader.base() + entry.header_offset;
  auto [h, err] = window_.At(header, kLocalHeaderLen);
  if (!err.ok()) return {{}, err};
  if (h.size() < kLocalHeaderLen) return {{}, ErrUnexpectedEof()};
  if (h.U32(kLocalSig) != kLocalHeaderSig) return {{}, ErrFormat()};
  // The data follows the local header's own name and extra field, which may
  // differ in length from the central record's.
  const std::uint64_t start =
      header + kLocalHeaderLen + h.U16(kLocalNameLen) + h.U16(kLocalExtraLen);
  const std::uint64_t end =
      entry.compressed_size > kMax - start ? kMax : start + entry.compressed_size;
  return {{header, start, end}, {}};
}

Err EntryStream::Open(const Reader& reader, const Entry& entry) {
  open_ = false;
  auto [extent, err] = Locate(reader, entry);
  if (!err.ok()) return err;
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) return ErrAlgorithm();
  Expected expected;
  expected.method = entry.method;
  expected.size = entry.uncompressed_size;
  expected.crc32 = entry.crc32;
  expected.descriptor = (entry.flags & kFlagDataDescriptor) != 0;
  inflater_.Start(window_, extent.data, entry.compressed_size, expected);
  open_ = true;
  return {};
}

Result<std::span<const std::uint8_t>> EntryStream::Read() {
  if (!open_) return {};
  return inflater_.Read();
}

}  // namespace corvix::zip
