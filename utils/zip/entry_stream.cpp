#include "utils/zip/entry_stream.hpp"

#include <algorithm>
#include <limits>

#include "utils/zip/crc32.hpp"

namespace corvix::zip {

EntryStream::EntryStream(InflaterKind kind)
    : inflater_(NewInflater(kind)),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kChunk)) {
  if (inflater_ == nullptr) inflater_ = NewInflater(InflaterKind::kZlib);
}

EntryStream::~EntryStream() = default;

Err EntryStream::Open(const Reader& reader, const Entry& entry) {
  Close();
  const Bytes& data = reader.bytes();
  if (entry.header_offset > std::numeric_limits<std::uint64_t>::max() - reader.base()) {
    return ErrUnexpectedEof();
  }
  const std::uint64_t header = reader.base() + entry.header_offset;
  if (!data.Has(header, kLocalHeaderLen)) return ErrUnexpectedEof();
  const auto h = static_cast<std::size_t>(header);
  if (data.U32(h) != kLocalHeaderSig) return ErrFormat();
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) return ErrAlgorithm();

  // The data follows the local header's own name and extra field, which may
  // differ in length from the central record's.
  const std::uint64_t start = header + kLocalHeaderLen + data.U16(h + 26) + data.U16(h + 28);
  const std::uint64_t available = start < data.size() ? data.size() - start : 0;
  const std::uint64_t take = std::min(available, entry.compressed_size);
  whole_ = take == 0 ? std::span<const std::uint8_t>()
                     : data.Sub(static_cast<std::size_t>(start), static_cast<std::size_t>(take));
  in_ = whole_;
  truncated_ = take < entry.compressed_size;
  descriptor_ = entry.compressed_size > std::numeric_limits<std::uint64_t>::max() - start
                    ? std::numeric_limits<std::uint64_t>::max()
                    : start + entry.compressed_size;

  reader_ = &reader;
  entry_ = &entry;
  deflated_ = entry.method == kMethodDeflated;
  if (deflated_) {
    inflater_->Reset();
    active_ = inflater_.get();
  }
  open_ = true;
  return {};
}

void EntryStream::Close() {
  open_ = false;
  ended_ = false;
  truncated_ = false;
  failed_ = {};
  pending_ = {};
  whole_ = {};
  in_ = {};
  produced_ = 0;
  skip_ = 0;
  crc_ = 0;
  reader_ = nullptr;
  entry_ = nullptr;
  active_ = nullptr;
}

Err EntryStream::Fail(Err err) {
  failed_ = err;
  return err;
}

bool EntryStream::Replay() {
  if (!deflated_ || active_->kind() == InflaterKind::kZlib) return false;
  if (reference_ == nullptr) reference_ = NewInflater(InflaterKind::kZlib);
  reference_->Reset();
  active_ = reference_.get();
  in_ = whole_;
  skip_ = produced_;
  pending_ = {};
  ended_ = false;
  return true;
}

Result<std::span<const std::uint8_t>> EntryStream::Read() {
  if (!failed_.ok()) return {{}, failed_};
  if (!open_) return {};
  if (ended_ && pending_.ok()) pending_ = Finish();
  if (!pending_.ok()) {
    // Decoders differ on damaged data: one may fail where another does,
    // at another place, or not at all. zlib decides, so that every build
    // reports the same failure: decode again from the start with it,
    // passing over what was handed out already.
    if (Replay()) return ReadDeflated();
    return {{}, Fail(pending_)};
  }
  if (ended_) return {};
  if (deflated_) return ReadDeflated();
  if (in_.empty()) {
    ended_ = true;
    return Read();
  }
  const std::span<const std::uint8_t> chunk = in_.first(std::min(in_.size(), kChunk));
  in_ = in_.subspan(chunk.size());
  return Deliver(chunk);
}

Result<std::span<const std::uint8_t>> EntryStream::ReadDeflated() {
  for (;;) {
    const std::span<std::uint8_t> out(buffer_.get(), kChunk);
    const InflateStep step = active_->Inflate(in_, out);
    in_ = in_.subspan(step.in_used);
    std::span<const std::uint8_t> got = out.first(step.out_used);

    if (step.status == InflateStatus::kCorrupt) {
      pending_ = ErrCorrupt(active_->CorruptOffset());
      // Decoders differ in how much of the failing call's output they make
      // before they notice; zlib's is what it decoded before the damage.
      if (active_->kind() != InflaterKind::kZlib) return Read();
    }
    if (skip_ > 0) {
      const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, got.size()));
      got = got.subspan(drop);
      skip_ -= drop;
    }
    if (step.status == InflateStatus::kEnd) {
      ended_ = true;
      // zlib made less than the other decoder had handed out.
      produced_ -= skip_;
      skip_ = 0;
    } else if (step.status == InflateStatus::kOk && step.in_used == 0 && step.out_used == 0) {
      // No progress: the compressed data ended before the Deflate stream
      // did. (With input left this cannot happen; call it corrupt rather
      // than loop.)
      pending_ = in_.empty() ? ErrUnexpectedEof() : ErrCorrupt(active_->CorruptOffset());
    }
    if (!got.empty()) return Deliver(got);
    if (!pending_.ok() || ended_) return Read();
  }
}

Result<std::span<const std::uint8_t>> EntryStream::Deliver(std::span<const std::uint8_t> chunk) {
  const std::uint64_t room = entry_->uncompressed_size - produced_;
  if (chunk.size() > room) {
    // More data than recorded: hand out what was recorded, then fail.
    chunk = chunk.first(static_cast<std::size_t>(room));
    pending_ = ErrUnexpectedEof();
    if (chunk.empty()) return Read();
  }
  produced_ += chunk.size();
  if (!deflated_) crc_ = Crc32(crc_, chunk);
  return {chunk, {}};
}

Err EntryStream::Finish() {
  if (truncated_ || produced_ != entry_->uncompressed_size) return ErrUnexpectedEof();
  const std::uint32_t crc = deflated_ ? active_->Crc() : crc_;
  if ((entry_->flags & kFlagDataDescriptor) != 0) {
    // The descriptor's CRC-32 counts, with or without its signature.
    const Bytes& data = reader_->bytes();
    if (!data.Has(descriptor_, 4)) return ErrUnexpectedEof();
    std::uint64_t at = descriptor_;
    if (data.U32(static_cast<std::size_t>(at)) == kDataDescriptorSig) at += 4;
    if (!data.Has(at, kDataDescriptorLen)) return ErrUnexpectedEof();
    if (crc != data.U32(static_cast<std::size_t>(at))) return ErrChecksum();
  } else if (entry_->crc32 != 0 && crc != entry_->crc32) {
    // A recorded sum of 0 means none was recorded.
    return ErrChecksum();
  }
  return {};
}

}  // namespace corvix::zip
