// The inflate interface, run for every implementation the build has, and
// the CRC-32 they share.
#include "utils/zip/inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "tests/zip/zip_fixtures.hpp"
#include "utils/zip/crc32.hpp"

namespace corvix::zip {
namespace {

using Buffer = std::vector<std::uint8_t>;

Buffer Text(std::string_view s) { return Buffer(s.begin(), s.end()); }

// Raw Deflate data made by zlib's deflate at the given level.
Buffer Deflate(const Buffer& data, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Buffer out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Buffer Sample(std::size_t size, bool compressible, unsigned seed) {
  std::mt19937 rnd(seed);
  Buffer b(size);
  for (auto& c : b) c = static_cast<std::uint8_t>(compressible ? "abcab \n"[rnd() % 7] : rnd());
  return b;
}

struct Outcome {
  Buffer out;
  std::size_t before_last = 0;                // output made before the last call
  InflateStatus status = InflateStatus::kOk;  // kOk here: the input ran out
  std::uint32_t crc = 0;
  std::uint64_t corrupt_offset = 0;
};

// Feeds in to inflater in pieces of in_piece bytes, with out_piece bytes of
// room each call, until the stream ends, fails or stops making progress.
Outcome Decode(Inflater& inflater, const Buffer& in, std::size_t in_piece, std::size_t out_piece) {
  Outcome o;
  inflater.Reset();
  std::size_t pos = 0;
  Buffer room(out_piece);
  for (;;) {
    const std::size_t n = std::min(in_piece, in.size() - pos);
    const InflateStep step = inflater.Inflate(std::span(in).subspan(pos, n), room);
    pos += step.in_used;
    o.before_last = o.out.size();
    o.out.insert(o.out.end(), room.begin(), room.begin() + static_cast<long>(step.out_used));
    if (step.status != InflateStatus::kOk) {
      o.status = step.status;
      break;
    }
    if (step.in_used == 0 && step.out_used == 0 && pos == in.size()) break;
  }
  o.crc = inflater.Crc();
  if (o.status == InflateStatus::kCorrupt) o.corrupt_offset = inflater.CorruptOffset();
  return o;
}

class InflateTest : public ::testing::TestWithParam<InflaterKind> {
 protected:
  std::unique_ptr<Inflater> inflater_ = NewInflater(GetParam());
};

TEST_P(InflateTest, RoundTripsWhateverThePieces) {
  ASSERT_NE(inflater_, nullptr);
  EXPECT_EQ(inflater_->kind(), GetParam());
  const struct {
    std::size_t size;
    bool compressible;
    int level;
  } kCases[] = {
      {0, true, 6},      {1, false, 6},     {1000, true, 0},    {70000, false, 0},
      {300000, true, 1}, {100000, true, 9}, {200000, false, 6}, {5 << 20, true, 1},
  };
  for (const auto& c : kCases) {
    const Buffer data = Sample(c.size, c.compressible, static_cast<unsigned>(c.size));
    const Buffer packed = Deflate(data, c.level);
    const std::uint32_t want_crc =
        static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    for (auto [in_piece, out_piece] : {std::pair<std::size_t, std::size_t>{packed.size(), 1 << 20},
                                       {7, 1000},
                                       {4096, 1},
                                       {1, 7}}) {
      // The smallest pieces only where they are quick.
      if ((in_piece == 7 && c.size > 300000) || (out_piece == 1 && c.size > 1000) ||
          (in_piece == 1 && c.size > 70000)) {
        continue;
      }
      const Outcome o = Decode(*inflater_, packed, in_piece, out_piece);
      SCOPED_TRACE(::testing::Message() << c.size << " bytes, level " << c.level << ", pieces "
                                        << in_piece << "/" << out_piece);
      EXPECT_EQ(o.status, InflateStatus::kEnd);
      EXPECT_TRUE(o.out == data);
      EXPECT_EQ(o.crc, want_crc);
    }
  }
}

TEST_P(InflateTest, IgnoresDataAfterTheFinalBlock) {
  const Buffer data = Sample(5000, true, 1);
  Buffer packed = Deflate(data, 6);
  packed.insert(packed.end(), 64, 0xee);
  const Outcome o = Decode(*inflater_, packed, packed.size(), 1 << 16);
  EXPECT_EQ(o.status, InflateStatus::kEnd);
  EXPECT_TRUE(o.out == data);
}

TEST_P(InflateTest, StreamCutShortNeedsMoreInput) {
  const Buffer data = Sample(100000, true, 2);
  Buffer packed = Deflate(data, 6);
  packed.resize(packed.size() / 2);
  const Outcome o = Decode(*inflater_, packed, packed.size(), 1 << 16);
  EXPECT_EQ(o.status, InflateStatus::kOk);
  EXPECT_LT(o.out.size(), data.size());
  EXPECT_TRUE(std::equal(o.out.begin(), o.out.end(), data.begin()));
}

TEST_P(InflateTest, CorruptData) {
  // 0x07: a final block of the reserved type 3.
  using std::string_view_literals::operator""sv;
  const Outcome reserved = Decode(*inflater_, Text("\x07garbage"sv), 8, 100);
  EXPECT_EQ(reserved.status, InflateStatus::kCorrupt);
  EXPECT_GE(reserved.corrupt_offset, 1u);
  EXPECT_LE(reserved.corrupt_offset, 8u);
  // A stored block whose length and its complement disagree.
  const Outcome stored = Decode(*inflater_, Text("\x01\x05\x00\x00\x00hello"sv), 10, 100);
  EXPECT_EQ(stored.status, InflateStatus::kCorrupt);
  EXPECT_LE(stored.corrupt_offset, 10u);
}

TEST_P(InflateTest, ResetStartsAFreshStream) {
  const Buffer a = Sample(40000, true, 3);
  const Buffer b = Sample(40000, false, 4);
  EXPECT_TRUE(Decode(*inflater_, Deflate(a, 6), 1000, 1 << 16).out == a);
  // Left in the middle of a stream, then reset.
  inflater_->Reset();
  Buffer room(100);
  (void)inflater_->Inflate(Deflate(a, 6), room);
  const Outcome o = Decode(*inflater_, Deflate(b, 6), 1000, 1 << 16);
  EXPECT_TRUE(o.out == b);
  EXPECT_EQ(o.crc, Crc32(0, b));
}

INSTANTIATE_TEST_SUITE_P(Inflaters, InflateTest, ::testing::ValuesIn(AvailableInflaters()),
                         ziptest::InflaterName);

TEST(InflateTest, ImplementationsAgreeOnDamagedStreams) {
  const std::vector<InflaterKind> kinds = AvailableInflaters();
  if (kinds.size() < 2) GTEST_SKIP() << "this build has only zlib";
  auto fast = NewInflater(kinds.front());
  auto reference = NewInflater(InflaterKind::kZlib);
  const Buffer data = Sample(60000, true, 5);
  const Buffer packed = Deflate(data, 6);
  std::mt19937 rnd(6);
  int compared = 0;
  for (int i = 0; i < 300; ++i) {
    Buffer bad = packed;
    bad[rnd() % bad.size()] ^= static_cast<std::uint8_t>(1 + rnd() % 255);
    const Outcome a = Decode(*fast, bad, bad.size(), 997);
    const Outcome b = Decode(*reference, bad, bad.size(), 1 << 20);
    // What extraction relies on, on every stream zlib decodes: the fast one
    // decodes it to the same bytes, or fails having made, before its failing
    // call, only the start of zlib's output (extraction drops that call's
    // output and lets zlib finish). On streams zlib refuses the fast one may
    // be more lenient; nothing is asked of it there.
    if (b.status != InflateStatus::kEnd) continue;
    ++compared;
    if (a.status == InflateStatus::kEnd) {
      ASSERT_TRUE(a.out == b.out) << i;
      ASSERT_EQ(a.crc, b.crc) << i;
    } else {
      ASSERT_LE(a.before_last, b.out.size()) << i;
      ASSERT_TRUE(std::equal(a.out.begin(), a.out.begin() + static_cast<long>(a.before_last),
                             b.out.begin()))
          << i;
    }
  }
  // Most changes still decode, to other bytes: the check above ran.
  EXPECT_GT(compared, 50);
}

TEST(Crc32Test, KnownSumsAndChaining) {
  EXPECT_EQ(Crc32(0, {}), 0u);
  EXPECT_EQ(Crc32(0, Text("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, Text("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
  const Buffer big = Sample(1 << 20, false, 7);
  const std::uint32_t whole = Crc32(0, big);
  EXPECT_EQ(Crc32(Crc32(0, std::span(big).first(12345)), std::span(big).subspan(12345)), whole);
  EXPECT_EQ(whole, static_cast<std::uint32_t>(crc32(0, big.data(), static_cast<uInt>(big.size()))));
}

}  // namespace
}  // namespace corvix::zip
