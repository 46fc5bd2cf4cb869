#include "utils/codec/base64.hpp"

#include <array>

namespace corvix::codec::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet; kSkip for CR and LF, kPad for "=",
// kBad for everything else.
constexpr std::uint8_t kBad = 0xFF;
constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kPad = 0xFD;

constexpr std::array<std::uint8_t, 256> MakeTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  t['\r'] = kSkip;
  t['\n'] = kSkip;
  t['='] = kPad;
  return t;
}
constexpr std::array<std::uint8_t, 256> kTable = MakeTable();

Err Illegal(std::uint64_t offset) {
  return Err::Text("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

namespace {

// The decoding state machine shared by every entry point. `emit` receives
// each decoded byte.
template <class Emit>
Err Feed(std::span<const std::uint8_t> in, std::uint32_t& group, int& have, int& padding,
         bool& done, std::uint64_t& offset, Emit&& emit) {
  for (std::size_t i = 0; i < in.size(); ++i, ++offset) {
    const std::uint8_t v = kTable[in[i]];
    if (v == kSkip) continue;
    if (v == kBad || done) return Illegal(offset);
    if (v == kPad) {
      // "=" may only fill the third or fourth place of a group.
      if (have < 2) return Illegal(offset);
      ++padding;
      ++have;
      if (have == 4) done = true;
      continue;
    }
    if (padding > 0) return Illegal(offset);
    group = (group << 6) | v;
    if (++have == 4) {
      emit(static_cast<std::uint8_t>(group >> 16));
      emit(static_cast<std::uint8_t>(group >> 8));
      emit(static_cast<std::uint8_t>(group));
      group = 0;
      have = 0;
    }
  }
  return {};
}

// Ends the text: a group cut short is a failure; a padded group yields its bytes.
template <class Emit>
Err Close(std::uint32_t group, int have, int padding, std::uint64_t offset, Emit&& emit) {
  if (have == 0) return {};
  if (have < 4) return Illegal(offset);
  // have == 4 with one or two "=": 2 or 1 data bytes.
  const std::uint32_t bits = group << (6 * padding);
  emit(static_cast<std::uint8_t>(bits >> 16));
  if (padding == 1) emit(static_cast<std::uint8_t>(bits >> 8));
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> Decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int have = 0, padding = 0;
  bool done = false;
  std::uint64_t offset = 0;
  const auto emit = [&](std::uint8_t b) { out.push_back(b); };
  const std::span in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  Err err = Feed(in, group, have, padding, done, offset, emit);
  if (err.ok()) err = Close(group, done ? 4 : have, padding, offset, emit);
  if (!err.ok()) return {{}, err};
  return {std::move(out), {}};
}

Result<std::size_t> DecodeInPlace(std::span<std::uint8_t> buf) {
  // Four characters give at most three bytes, so writing never overtakes reading.
  std::size_t w = 0;
  std::uint32_t group = 0;
  int have = 0, padding = 0;
  bool done = false;
  std::uint64_t offset = 0;
  const auto emit = [&](std::uint8_t b) { buf[w++] = b; };
  Err err = Feed(buf, group, have, padding, done, offset, emit);
  if (err.ok()) err = Close(group, done ? 4 : have, padding, offset, emit);
  if (!err.ok()) return {0, err};
  return {w, {}};
}

Err StreamDecoder::Update(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& out) {
  const std::size_t before = out.size();
  out.resize(before + chunk.size() / 4 * 3 + 3);
  std::size_t w = before;
  const auto emit = [&](std::uint8_t b) { out[w++] = b; };
  // The emitted group may straddle chunks: it is held in group_ until whole.
  Err err = Feed(chunk, group_, have_, padding_, done_, offset_, emit);
  out.resize(w);
  return err;
}

Err StreamDecoder::Finish(std::vector<std::uint8_t>& out) {
  return Close(group_, done_ ? 4 : have_, padding_, offset_,
               [&](std::uint8_t b) { out.push_back(b); });
}

}  // namespace corvix::codec::base64
