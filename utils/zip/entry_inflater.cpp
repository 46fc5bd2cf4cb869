#include "utils/zip/entry_inflater.hpp"

#include <algorithm>
#include <limits>

#include "utils/zip/crc32.hpp"
#include "utils/zip/errors.hpp"

namespace corvix::zip {

EntryInflater::EntryInflater(InflaterKind kind)
    : fast_(NewInflater(kind)), out_(std::make_unique_for_overwrite<std::uint8_t[]>(kChunk)) {
  if (fast_ == nullptr) fast_ = NewInflater(InflaterKind::kZlib);
}

EntryInflater::~EntryInflater() = default;

void EntryInflater::Start(Window& window, std::uint64_t start, std::uint64_t len,
                          const Expected& expected) {
  window_ = &window;
  expected_ = expected;
  start_ = start;
  len_ = len;
  used_ = 0;
  handed_ = 0;
  skip_ = 0;
  crc_ = 0;
  ended_ = false;
  failed_ = {};
  active_ = nullptr;
  if (expected.method == kMethodDeflated) {
    active_ = fast_.get();
    active_->Reset();
  }
  const std::uint64_t size = window.source_size();
  short_ = start > size || len > size - start;
}

bool EntryInflater::Disputable() const {
  return active_ != nullptr && active_->kind() != InflaterKind::kZlib;
}

void EntryInflater::Replay() {
  if (zlib_ == nullptr) zlib_ = NewInflater(InflaterKind::kZlib);
  active_ = zlib_.get();
  active_->Reset();
  used_ = 0;
  skip_ = handed_;
  ended_ = false;
  failed_ = {};
}

Result<std::span<const std::uint8_t>> EntryInflater::Read() {
  for (;;) {
    if (!failed_.ok()) {
      if (!Disputable()) return {{}, failed_};
      Replay();
    }
    if (ended_) return {};
    Piece piece = Decode();
    if (!piece.err.ok() && Disputable()) {
      // What another inflater made in its failing call is not zlib's.
      failed_ = piece.err;
      continue;
    }
    // A replay passes over what was handed out already.
    const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, piece.out.size()));
    piece.out = piece.out.subspan(drop);
    skip_ -= drop;
    if (piece.end) {
      ended_ = true;
      // zlib made less than the other inflater had handed out.
      handed_ -= skip_;
      skip_ = 0;
    }
    const std::uint64_t room = expected_.size - handed_;
    if (piece.out.size() > room) {
      // More data than recorded: hand out what was recorded, then fail.
      piece.out = piece.out.first(static_cast<std::size_t>(room));
      if (piece.err.ok()) piece.err = ErrUnexpectedEof();
    }
    handed_ += piece.out.size();
    if (active_ == nullptr) crc_ = Crc32(crc_, piece.out);
    if (piece.end && piece.err.ok()) piece.err = Check();
    failed_ = piece.err;
    if (!piece.out.empty()) return {piece.out, {}};
  }
}

EntryInflater::Piece EntryInflater::Decode() {
  std::span<const std::uint8_t> in;
  if (used_ < len_) {
    auto [view, err] = window_->At(start_ + used_, 1);
    if (!err.ok()) return {{}, false, err};
    in = view.span().first(
        static_cast<std::size_t>(std::min<std::uint64_t>(len_ - used_, view.size())));
    if (in.empty()) short_ = true;  // the file has become shorter
  }
  if (active_ == nullptr) {
    if (in.empty()) return {{}, true, {}};
    in = in.first(std::min(in.size(), kChunk));
    used_ += in.size();
    return {in, false, {}};
  }
  const InflateStep step = active_->Inflate(in, std::span(out_.get(), kChunk));
  used_ += step.in_used;
  Piece piece{std::span<const std::uint8_t>(out_.get(), step.out_used), false, {}};
  if (step.status == InflateStatus::kCorrupt) {
    piece.err = ErrCorrupt(active_->CorruptOffset());
  } else if (step.status == InflateStatus::kEnd) {
    piece.end = true;
  } else if (step.in_used == 0 && step.out_used == 0) {
    // No progress: the data ended before the Deflate stream did. (With
    // input left this cannot happen; call it corrupt rather than loop.)
    piece.err = in.empty() ? ErrUnexpectedEof() : ErrCorrupt(active_->CorruptOffset());
  }
  return piece;
}

Err EntryInflater::Check() {
  if (short_ || handed_ != expected_.size) return ErrUnexpectedEof();
  const std::uint32_t crc = active_ == nullptr ? crc_ : active_->Crc();
  if (expected_.descriptor) {
    // The descriptor's CRC-32 counts, with or without its signature.
    if (len_ > std::numeric_limits<std::uint64_t>::max() - start_) return ErrUnexpectedEof();
    auto [d, err] = window_->At(start_ + len_, kDataDescriptorMaxLen);
    if (!err.ok()) return err;
    std::size_t at = kDescriptorCrc;
    if (d.size() < kSigLen) return ErrUnexpectedEof();
    if (d.U32(kSigAt) == kDataDescriptorSig) at += kSigLen;
    if (d.size() < at + kDataDescriptorLen) return ErrUnexpectedEof();
    if (crc != d.U32(at)) return ErrChecksum();
  } else if (expected_.crc32 != 0 && crc != expected_.crc32) {
    // A recorded sum of 0 means none was recorded.
    return ErrChecksum();
  }
  return {};
}

}  // namespace corvix::zip
