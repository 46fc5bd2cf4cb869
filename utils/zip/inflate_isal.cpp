// Inflater over ISA-L's streaming isal_inflate, which also keeps the CRC-32
// of its output, so no second pass over the data is needed.
#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "utils/zip/inflate_impl.hpp"

namespace corvix::zip {
namespace {

// ISA-L counts in 32-bit units; larger spans are fed in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

class IsalInflater final : public Inflater {
 public:
  IsalInflater() {
    isal_inflate_init(&state_);
    Reset();
  }

  InflaterKind kind() const override { return InflaterKind::kIsal; }

  void Reset() override {
    isal_inflate_reset(&state_);
    // Raw Deflate data with the gzip sum (the ZIP CRC-32) of the output kept
    // in state_.crc; "no header" also means no trailer is looked for.
    state_.crc_flag = ISAL_GZIP_NO_HDR;
    total_in_ = 0;
  }

  InflateStep Inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    const auto in_len = static_cast<std::uint32_t>(std::min(in.size(), kMaxPiece));
    const auto out_len = static_cast<std::uint32_t>(std::min(out.size(), kMaxPiece));
    // isal_inflate never writes through next_in.
    state_.next_in = const_cast<std::uint8_t*>(in.data());
    state_.avail_in = in_len;
    state_.next_out = out.data();
    state_.avail_out = out_len;
    const int ret = isal_inflate(&state_);
    InflateStep step;
    step.in_used = in_len - state_.avail_in;
    step.out_used = out_len - state_.avail_out;
    total_in_ += step.in_used;
    if (ret < 0) {
      step.status = InflateStatus::kCorrupt;
    } else if (state_.block_state == ISAL_BLOCK_FINISH) {
      step.status = InflateStatus::kEnd;
    }
    return step;
  }

  std::uint32_t Crc() const override { return state_.crc; }

  std::uint64_t CorruptOffset() const override {
    // Whole bytes still waiting in the bit buffer were not looked at.
    const auto unread = static_cast<std::uint64_t>(std::max(state_.read_in_length, 0) / 8);
    return total_in_ - std::min(total_in_, unread);
  }

 private:
  inflate_state state_{};
  std::uint64_t total_in_ = 0;
};

}  // namespace

std::unique_ptr<Inflater> NewIsalInflater() { return std::make_unique<IsalInflater>(); }

}  // namespace corvix::zip
