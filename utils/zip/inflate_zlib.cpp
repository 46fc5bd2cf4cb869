// Inflater over zlib's inflate, in raw mode (no zlib or gzip wrapper).
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <new>

#include "utils/zip/crc32.hpp"
#include "utils/zip/inflate_impl.hpp"

namespace corvix::zip {
namespace {

// zlib counts in 32-bit units; larger spans are fed in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

class ZlibInflater final : public Inflater {
 public:
  ZlibInflater() {
    // Negative window bits: raw Deflate data with a 32 KiB window.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~ZlibInflater() override { inflateEnd(&z_); }
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  InflaterKind kind() const override { return InflaterKind::kZlib; }

  void Reset() override {
    inflateReset(&z_);
    crc_ = 0;
    total_in_ = 0;
  }

  InflateStep Inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    const auto in_len = static_cast<uInt>(std::min(in.size(), kMaxPiece));
    const auto out_len = static_cast<uInt>(std::min(out.size(), kMaxPiece));
    z_.next_in = in.data();
    z_.avail_in = in_len;
    z_.next_out = out.data();
    z_.avail_out = out_len;
    const int ret = inflate(&z_, Z_NO_FLUSH);
    InflateStep step;
    step.in_used = in_len - z_.avail_in;
    step.out_used = out_len - z_.avail_out;
    total_in_ += step.in_used;
    crc_ = Crc32(crc_, out.first(step.out_used));
    switch (ret) {
      case Z_STREAM_END:
        step.status = InflateStatus::kEnd;
        break;
      case Z_OK:
      case Z_BUF_ERROR:  // no progress possible: more input needed
        step.status = InflateStatus::kOk;
        break;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:  // Z_DATA_ERROR, and Z_NEED_DICT, which raw data cannot ask for
        step.status = InflateStatus::kCorrupt;
        break;
    }
    return step;
  }

  std::uint32_t Crc() const override { return crc_; }
  std::uint64_t CorruptOffset() const override { return total_in_; }

 private:
  z_stream z_{};
  std::uint32_t crc_ = 0;
  std::uint64_t total_in_ = 0;  // z_stream's counter is 32 bits on Windows
};

}  // namespace

std::unique_ptr<Inflater> NewZlibInflater() { return std::make_unique<ZlibInflater>(); }

}  // namespace corvix::zip
