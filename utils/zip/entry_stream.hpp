// The data of one archive entry as a stream of chunks, checked when it ends.
//
// One EntryStream serves every entry of a run in turn: its output buffer
// and decompressor state are made once, so streaming an entry allocates
// nothing. Stored data is handed out in place, straight from the archive's
// bytes; Deflate data passes through a fixed-size buffer. No entry is ever
// held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "utils/base/err.hpp"
#include "utils/zip/inflate.hpp"
#include "utils/zip/reader.hpp"

namespace corvix::zip {

class EntryStream {
 public:
  // Chunks are at most this long.
  static constexpr std::size_t kChunk = 256 * 1024;

  // Decompresses with the given kind of inflater (see inflate.hpp).
  explicit EntryStream(InflaterKind kind = DefaultInflater());
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // Starts reading entry of reader, which must outlive the stream's use of
  // it. Fails with "zip: not a valid zip file" when the local header lacks
  // its signature, "unexpected EOF" when the data ends inside it, and
  // "zip: unsupported compression algorithm" for a method other than 0 and 8.
  Err Open(const Reader& reader, const Entry& entry);

  // The next chunk of data, valid until the next call; an empty chunk at the
  // end. The size, the data descriptor and the CRC-32 are checked when the
  // data ends, so a failure of theirs comes after the last chunk. Data beyond
  // the recorded size is never handed out. Whatever inflater decodes, the
  // failures are zlib's: when another fails, zlib decodes the entry again
  // and continues after what was handed out. After a failure every call
  // returns the same failure.
  Result<std::span<const std::uint8_t>> Read();

  // Ends the entry; the stream can open the next one.
  void Close();

 private:
  Result<std::span<const std::uint8_t>> ReadDeflated();
  // Hands out chunk, cut at the recorded size.
  Result<std::span<const std::uint8_t>> Deliver(std::span<const std::uint8_t> chunk);
  // The checks at the end of the data.
  Err Finish();
  Err Fail(Err err);
  // Starts decoding the entry again with zlib after another inflater's
  // failure; false when zlib decoded it already or the entry is stored.
  bool Replay();

  std::unique_ptr<Inflater> inflater_;
  // zlib, which decides every failure of an entry when inflater_ is another
  // kind (made on first need).
  std::unique_ptr<Inflater> reference_;
  Inflater* active_ = nullptr;
  std::unique_ptr<std::uint8_t[]> buffer_;

  const Reader* reader_ = nullptr;
  const Entry* entry_ = nullptr;
  bool open_ = false;
  bool deflated_ = false;
  bool ended_ = false;      // the data is exhausted; Finish comes next
  bool truncated_ = false;  // the archive ends before the compressed data does
  Err failed_;
  Err pending_;                          // to report on the call after the chunk in hand
  std::span<const std::uint8_t> whole_;  // the entry's compressed data
  std::span<const std::uint8_t> in_;     // what is left of it
  std::uint64_t descriptor_ = 0;         // where the data descriptor starts
  std::uint64_t produced_ = 0;           // bytes handed out
  std::uint64_t skip_ = 0;               // output of the reference decoder handed out already
  std::uint32_t crc_ = 0;                // of stored data
};

}  // namespace corvix::zip
