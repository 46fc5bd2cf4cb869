// Raw Deflate decompression (RFC 1951) behind one small interface, with the
// CRC-32 of the output kept along the way.
//
// Two implementations: zlib's inflate, which every build has, and ISA-L's
// isal_inflate, which the build adds where CMake finds the library and which
// runs two to three times faster. zlib is the reference: whenever an entry
// decoded by another inflater fails, EntryInflater decodes it again with
// zlib and reports what zlib finds, so every build reports the same failures
// (see entry_inflater.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace corvix::zip {

enum class InflaterKind : unsigned char { kZlib, kIsal };

std::string_view Name(InflaterKind kind);

enum class InflateStatus : unsigned char {
  kOk,       // made what progress it could; call again with more input or room
  kEnd,      // the final block has been decoded and all its output delivered
  kCorrupt,  // the data is not valid Deflate; see CorruptOffset
};

struct InflateStep {
  std::size_t in_used = 0;
  std::size_t out_used = 0;
  InflateStatus status = InflateStatus::kOk;
};

// One decompression stream at a time, reused through Reset so that a run
// over many entries allocates its state once.
class Inflater {
 public:
  virtual ~Inflater() = default;

  virtual InflaterKind kind() const = 0;
  // Starts a new stream.
  virtual void Reset() = 0;
  // Decompresses from in into out. A call that uses no input and makes no
  // output while reporting kOk needs more input than in holds.
  virtual InflateStep Inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
  // The CRC-32 of all output since Reset.
  virtual std::uint32_t Crc() const = 0;
  // After kCorrupt: how many input bytes the decoder had taken when it gave
  // up, counted from the stream's start.
  virtual std::uint64_t CorruptOffset() const = 0;
};

// The implementations this build has, fastest first.
std::vector<InflaterKind> AvailableInflaters();
// A new inflater of that kind; null when the build lacks it.
std::unique_ptr<Inflater> NewInflater(InflaterKind kind);

// The kind extraction uses: the fastest available unless changed. Tests
// switch it to run the same archives through every implementation.
InflaterKind DefaultInflater();
void SetDefaultInflater(InflaterKind kind);

}  // namespace corvix::zip
