// libFuzzer target: the input as raw Deflate data, decoded by every
// inflater the build has, in pieces whose sizes the input's first bytes
// choose. zlib is the reference. Where zlib decodes the stream to its end,
// every other inflater must either do the same, with the same bytes and the
// same CRC-32, or fail having delivered, before its failing call, only the
// start of zlib's output (extraction then lets zlib finish the entry). So on
// all data zlib accepts, every build extracts the same bytes.
//
// On data zlib refuses, ISA-L is known to be more lenient: it accepts some
// Huffman code sets that zlib calls invalid ("invalid distances set"). Such
// streams are counted and reported, not treated as failures.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "utils/zip/inflate.hpp"

namespace {

using namespace corvix::zip;

struct Outcome {
  std::vector<std::uint8_t> out;
  std::size_t before_last = 0;  // output delivered before the last call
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
    o.before_last = o.out.size();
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
  static long lenient = 0;
  for (auto& inflater : inflaters) {
    if (inflater->kind() == InflaterKind::kZlib) continue;
    const Outcome o = Decode(*inflater, stream, in_piece, out_piece);
    const char* wrong = nullptr;
    if (reference.status == InflateStatus::kEnd) {
      if (o.status == InflateStatus::kEnd) {
        if (o.out != reference.out || o.crc != reference.crc) wrong = "ends with other bytes";
      } else if (o.before_last > reference.out.size() ||
                 !std::equal(o.out.begin(), o.out.begin() + static_cast<long>(o.before_last),
                             reference.out.begin())) {
        wrong = "delivered bytes zlib does not make";
      }
    } else if (o.status == InflateStatus::kEnd &&
               std::has_single_bit(static_cast<unsigned long>(++lenient))) {
      std::fprintf(stderr, "inflate_diff_fuzz: %ld streams %s accepts and zlib does not\n", lenient,
                   std::string(Name(inflater->kind())).c_str());
    }
    if (wrong != nullptr) {
      std::fprintf(stderr, "inflate_diff_fuzz: %s %s: status %d with %zu bytes, zlib %d with %zu\n",
                   std::string(Name(inflater->kind())).c_str(), wrong, int(o.status), o.out.size(),
                   int(reference.status), reference.out.size());
      std::abort();
    }
  }
  return 0;
}
