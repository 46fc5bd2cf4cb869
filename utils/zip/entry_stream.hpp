// The data of one archive entry as a stream of chunks, checked when it ends.
//
// One EntryStream serves every entry of a run in turn. It reads the archive
// through one window of fixed size, so the local headers, the data and the
// data descriptors of small entries that lie together come in one read, and
// decodes through one EntryInflater (see entry_inflater.hpp), whose buffers
// and decoder states are made once. No entry is ever held whole: a run holds
// the window, one output chunk and the decoders' states, and on damaged
// Deflate data zlib's state besides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "utils/base/err.hpp"
#include "utils/zip/entry_inflater.hpp"
#include "utils/zip/extents.hpp"
#include "utils/zip/inflate.hpp"
#include "utils/zip/reader.hpp"
#include "utils/zip/source.hpp"

namespace corvix::zip {

class EntryStream {
 public:
  // Chunks are at most this long.
  static constexpr std::size_t kChunk = EntryInflater::kChunk;
  // The window the archive is read through.
  static constexpr std::size_t kWindow = 512 * 1024;
  // The smallest window: room for a local header and a data descriptor.
  static constexpr std::size_t kMinWindow = 4 * 1024;

  // Decompresses with the given kind of inflater (see inflate.hpp),
  // reading the archive through a window of window bytes (at least
  // kMinWindow).
  explicit EntryStream(InflaterKind kind = DefaultInflater(), std::size_t window = kWindow);

  // Where entry of reader lies, from its local header; fails as Open does
  // for a missing signature or a header cut short.
  Result<Extent> Locate(const Reader& reader, const Entry& entry);

  // Starts reading entry of reader, which must outlive the stream's use of
  // it. Fails with "zip: not a valid zip file" when the local header lacks
  // its signature, "unexpected EOF" when the data ends inside it, and
  // "zip: unsupported compression algorithm" for a method other than 0 and 8.
  Err Open(const Reader& reader, const Entry& entry);

  // The next chunk of data, valid until the next call; an empty chunk at the
  // end. The size, the data descriptor and the CRC-32 are checked when the
  // data ends, so a failure of theirs comes after the last chunk. Data beyond
  // the recorded size is never handed out. After a failure every call
  // returns the same failure.
  Result<std::span<const std::uint8_t>> Read();

  // Ends the entry; the stream can open the next one.
  void Close() { open_ = false; }

 private:
  Window window_;
  EntryInflater inflater_;
  bool open_ = false;
};

}  // namespace corvix::zip
