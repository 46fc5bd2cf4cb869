// Where an archive's bytes come from, and a window that reads them.
//
// A Source is either bytes a caller holds, viewed in place, or an open file,
// read by position. Nothing is mapped: a file that shrinks or changes while
// it is read gives short reads or other bytes, which the reader reports as
// "unexpected EOF" or as damage, never a signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "utils/base/err.hpp"
#include "utils/platform/fs.hpp"
#include "utils/zip/format.hpp"

namespace corvix::zip {

class Source {
 public:
  Source() = default;
  // Bytes held by the caller, which must outlive every use of the source.
  explicit Source(std::span<const std::uint8_t> bytes);
  // An open file, which must stay open while the source is used. Its size is
  // taken now; bytes a later growth adds are not read.
  static Result<Source> FromFile(platform::File& file);

  std::uint64_t size() const { return size_; }
  // Tells sources apart, so that a window never serves one source's bytes
  // for another's.
  std::uint64_t id() const { return id_; }
  bool in_place() const { return file_ == nullptr; }
  // The bytes from off to the end; only for a source read in place.
  std::span<const std::uint8_t> View(std::uint64_t off) const;

  // Fills out from off, as far as the source reaches (at most size() - off
  // bytes), and returns how many bytes it read: fewer than asked only where
  // the data ends, or where a file has become shorter.
  Result<std::size_t> ReadAt(std::uint64_t off, std::span<std::uint8_t> out) const;

 private:
  std::span<const std::uint8_t> bytes_;
  platform::File* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t id_ = 0;
};

// Reads exactly out.size() bytes at off; "unexpected EOF" when the source
// holds fewer.
Err ReadExact(const Source& src, std::uint64_t off, std::span<std::uint8_t> out);

// The bytes of a source at a position: viewed in place, or read through one
// buffer of a fixed capacity (allocated on the first read of a file), which
// is refilled from the position asked for whenever it does not hold enough.
// Reading on through a window reads the file in capacity-sized pieces.
class Window {
 public:
  explicit Window(std::size_t capacity) : capacity_(capacity) {}

  // Reads from src from now on; keeps the buffered bytes when src is the
  // source already read.
  void Use(const Source& src);
  std::uint64_t source_size() const { return src_->size(); }

  // The bytes from off on: at least need of them (need is at most the
  // capacity), or all the source holds from off when that is fewer, and
  // whatever more the window holds. Valid until the next call.
  Result<Bytes> At(std::uint64_t off, std::size_t need);

 private:
  const Source* src_ = nullptr;
  std::uint64_t src_id_ = 0;
  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t start_ = 0;  // where the buffered bytes lie in the source
  std::size_t len_ = 0;
};

}  // namespace corvix::zip
