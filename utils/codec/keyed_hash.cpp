#include "utils/codec/keyed_hash.hpp"

#include <chrono>
#include <random>

namespace corvix::codec {
namespace {

constexpr std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }

  void Absorb(std::uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

// Eight bytes as a little-endian number, whatever the machine's order.
std::uint64_t Load64(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

HashKey Draw() {
  HashKey key;
  try {
    std::random_device device;
    key.k0 = (std::uint64_t{device()} << 32) ^ device();
    key.k1 = (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
    // No source of randomness: the clock and an address, better than a
    // key known in advance.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    key.k0 = now * 0x9E3779B97F4A7C15ull;
    key.k1 = reinterpret_cast<std::uintptr_t>(&key) ^ Rotl(now, 29);
  }
  return key;
}

HashKey& Key() {
  static HashKey key = Draw();
  return key;
}

}  // namespace

std::uint64_t SipHash24(const HashKey& key, std::string_view bytes) {
  State s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
          key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.Absorb(Load64(p + i, 8));
  s.Absorb(Load64(p + whole, n % 8) | (std::uint64_t{n & 0xFF} << 56));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

HashKey ProcessHashKey() { return Key(); }

void SetProcessHashKey(const HashKey& key) { Key() = key; }

}  // namespace corvix::codec
