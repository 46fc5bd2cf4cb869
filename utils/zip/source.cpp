#include "utils/zip/source.hpp"

#include <algorithm>
#include <atomic>

#include "utils/zip/errors.hpp"

namespace corvix::zip {
namespace {

std::uint64_t NextId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Source::Source(std::span<const std::uint8_t> bytes)
    : bytes_(bytes), size_(bytes.size()), id_(NextId()) {}

Result<Source> Source::FromFile(platform::File& file) {
  auto [info, err] = file.Stat();
  if (!err.ok()) return {{}, err};
  Source src;
  src.file_ = &file;
  src.size_ = info.size;
  src.id_ = NextId();
  return {src, {}};
}

std::span<const std::uint8_t> Source::View(std::uint64_t off) const {
  if (off >= bytes_.size()) return {};
  return bytes_.subspan(static_cast<std::size_t>(off));
}

Result<std::size_t> Source::ReadAt(std::uint64_t off, std::span<std::uint8_t> out) const {
  if (off >= size_) return {0, {}};
  if (out.size() > size_ - off) out = out.first(static_cast<std::size_t>(size_ - off));
  if (in_place()) {
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(off), out.size(), out.begin());
    return {out.size(), {}};
  }
  std::size_t done = 0;
  while (done < out.size()) {
    auto [n, err] = file_->ReadAt(out.subspan(done), off + done);
    if (!err.ok()) return {done, err};
    if (n == 0) break;  // the file is shorter than it was
    done += n;
  }
  return {done, {}};
}

Err ReadExact(const Source& src, std::uint64_t off, std::span<std::uint8_t> out) {
  auto [n, err] = src.ReadAt(off, out);
  if (!err.ok()) return err;
  return n == out.size() ? Err{} : ErrUnexpectedEof();
}

void Window::Use(const Source& src) {
  if (src_ != nullptr && src_id_ == src.id()) {
    src_ = &src;
    return;
  }
  src_ = &src;
  src_id_ = src.id();
  start_ = 0;
  len_ = 0;
}

Result<Bytes> Window::At(std::uint64_t off, std::size_t need) {
  if (src_->in_place()) return {Bytes(src_->View(off)), {}};
  const std::uint64_t held_end = start_ + len_;
  if (off >= start_ && off <= held_end) {
    const auto have = static_cast<std::size_t>(held_end - off);
    // Enough, or all there is: a short buffer ends where the source does.
    if (have >= need || (held_end >= src_->size() && len_ > 0)) {
      return {Bytes(std::span<const std::uint8_t>(buffer_.get() + (off - start_), have)), {}};
    }
  }
  if (buffer_ == nullptr) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
  start_ = off;
  len_ = 0;
  auto [n, err] = src_->ReadAt(off, std::span(buffer_.get(), capacity_));
  if (!err.ok()) return {{}, err};
  len_ = n;
  return {Bytes(std::span<const std::uint8_t>(buffer_.get(), n)), {}};
}

}  // namespace corvix::zip
