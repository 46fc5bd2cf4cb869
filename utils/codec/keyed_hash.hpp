// A keyed hash for indexes whose keys come from input: SipHash-2-4 under a
// key drawn at random once per process, so that nobody who writes the input
// can choose keys that all land in one bucket of an index.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvix::codec {

struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-2-4 of bytes under key.
std::uint64_t SipHash24(const HashKey& key, std::string_view bytes);

// The key of this process's indexes: drawn from std::random_device the first
// time it is asked for.
HashKey ProcessHashKey();

// Makes key the process's key from now on, for tests that need a known one.
// Not to be called while another thread reads.
void SetProcessHashKey(const HashKey& key);

}  // namespace corvix::codec
