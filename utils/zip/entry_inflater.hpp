// The one decoder of an entry's data: it reads the data by position through
// a window, decodes it, cuts it at the recorded size and checks it when it
// ends.
//
// Deflate data goes through the fastest inflater the build has. Decoders
// differ on damaged data: one may fail where another does, at another
// place, or not at all. The rule that makes every build report the same
// failure lives here, and only here: when the entry fails in any way while
// another inflater decodes (its Deflate data, its size, its CRC-32), zlib
// decodes the entry again from its start, passing over the output handed out
// already, and zlib's outcome stands. Stored data passes through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "utils/base/err.hpp"
#include "utils/zip/inflate.hpp"
#include "utils/zip/source.hpp"

namespace corvix::zip {

// What an entry's data must come to, from its records.
struct Expected {
  std::uint16_t method = kMethodStored;
  std::uint64_t size = 0;   // uncompressed, as recorded
  std::uint32_t crc32 = 0;  // as recorded; 0: none recorded
  bool descriptor = false;  // the CRC-32 to compare follows the data
};

class EntryInflater {
 public:
  // Output pieces are at most this long.
  static constexpr std::size_t kChunk = 256 * 1024;

  // Deflate data goes through the given kind of inflater (see inflate.hpp);
  // zlib's is made on first need when that kind is another.
  explicit EntryInflater(InflaterKind kind);
  ~EntryInflater();
  EntryInflater(const EntryInflater&) = delete;
  EntryInflater& operator=(const EntryInflater&) = delete;

  // Starts on the len bytes of data at start, read through window (which
  // must stay in use for this data until the entry ends).
  void Start(Window& window, std::uint64_t start, std::uint64_t len, const Expected& expected);

  // The next piece of output, valid until the next call; an empty piece at
  // the end. Output beyond the recorded size is never handed out. The size,
  // the data descriptor and the CRC-32 are checked when the data ends, so a
  // failure of theirs comes after the last piece. After a failure every call
  // returns the same failure.
  Result<std::span<const std::uint8_t>> Read();

 private:
  // One step of decoding: its output, whether the data ended, and a failure.
  struct Piece {
    std::span<const std::uint8_t> out;
    bool end = false;
    Err err;
  };
  Piece Decode();
  // The checks at the end of the data.
  Err Check();
  // Whether the active inflater's failures are zlib's to decide.
  bool Disputable() const;
  // Starts zlib on the entry again after another inflater's failure.
  void Replay();

  std::unique_ptr<Inflater> fast_;
  std::unique_ptr<Inflater> zlib_;
  Inflater* active_ = nullptr;  // null for stored data
  std::unique_ptr<std::uint8_t[]> out_;

  Window* window_ = nullptr;
  Expected expected_;
  std::uint64_t start_ = 0;
  std::uint64_t len_ = 0;
  bool short_ = false;        // the data runs past the end of the archive
  std::uint64_t used_ = 0;    // input taken by the active decoder
  std::uint64_t handed_ = 0;  // output handed out
  std::uint64_t skip_ = 0;    // output of a replay that was handed out before
  std::uint32_t crc_ = 0;     // of stored data
  bool ended_ = false;
  Err failed_;  // reported on the call after the piece in hand
};

}  // namespace corvix::zip
