// libFuzzer target: the input as raw Deflate data, decoded by every
// inflater the build has, in pieces whose sizes the input's first bytes
// choose. zlib is the reference: where it decodes the stream to its end,
// every other inflater must too, with the same bytes and the same CRC-32;
// where zlib finds the data corrupt, so must the others. (Where the data
// simply runs out, the others may have made less output so far.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "utils/zip/inflate.hpp"

namespace {

using namespace corvix::zip;

struct Outcome {
  std::vector<std::uint8_t> out;
  InflateStatus status = InflateStatus::kOk;
  std::uint32_t crc = 0;
};

Outcome Decode(Inflater& inflater, std::span<const std::uint8_t> in, std::size_t in_piece,
               std::size_t out_piece) {
  Outcome o;
  inflater.Reset();
  std::vector<std::uint8_t> room(out_piece);
  for (;;) {
    const InflateStep step = inflater.Inflate(in.first(std::min(in_piece, in.size())), room);
    in = in.subspan(step.in_used);
    o.out.insert(o.out.end(), room.begin(), room.begin() + static_cast<long>(step.out_used));
    if (step.status != InflateStatus::kOk) {
      o.status = step.status;
      break;
    }
    if (step.in_used == 0 && step.out_used == 0) break;
    if (o.out.size() > (64u << 20)) break;  // a bomb; enough compared
  }
  o.crc = inflater.Crc();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static std::vector<std::unique_ptr<Inflater>> inflaters = [] {
    std::vector<std::unique_ptr<Inflater>> v;
    for (InflaterKind kind : AvailableInflaters()) v.push_back(NewInflater(kind));
    return v;
  }();
  const std::size_t in_piece = 1 + data[0] * 37u;
  const std::size_t out_piece = 1 + data[1] * 261u;
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  Outcome reference;
  for (auto& inflater : inflaters) {
    if (inflater->kind() == InflaterKind::kZlib)
      reference = Decode(*inflater, stream, in_piece, out_piece);
  }
  for (auto& inflater : inflaters) {
    if (inflater->kind() == InflaterKind::kZlib) continue;
    const Outcome o = Decode(*inflater, stream, in_piece, out_piece);
    const bool same_end =
        (o.status == InflateStatus::kEnd) == (reference.status == InflateStatus::kEnd);
    const bool same_corrupt =
        (o.status == InflateStatus::kCorrupt) == (reference.status == InflateStatus::kCorrupt);
    if (!same_corrupt || !same_end ||
        (o.status == InflateStatus::kEnd && (o.out != reference.out || o.crc != reference.crc))) {
      std::fprintf(stderr, "inflate_diff_fuzz: %s says %d with %zu bytes, zlib %d with %zu\n",
                   std::string(Name(inflater->kind())).c_str(), int(o.status), o.out.size(),
                   int(reference.status), reference.out.size());
      std::abort();
    }
  }
  return 0;
}
