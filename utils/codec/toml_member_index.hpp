// The hash index through which the TOML reader finds the members of tables
// that grow large: one open-addressing table for all of them, keyed by the
// table's entry and the member's key, hashed under the process's random key
// (keyed_hash.hpp) so that keys chosen to share a bucket under one key are
// spread under another.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "utils/codec/keyed_hash.hpp"
#include "utils/codec/toml_tree.hpp"

namespace corvix::codec::toml::internal {

class MemberIndex {
 public:
  // An index over the entries of tree, whose keys it reads as it needs them.
  explicit MemberIndex(const Tree& tree) : tree_(tree), key_(ProcessHashKey()) {}
  // Adds the probes made to the count IndexProbes reports.
  ~MemberIndex();
  MemberIndex(const MemberIndex&) = delete;
  MemberIndex& operator=(const MemberIndex&) = delete;

  // Files entry, a member of table, under its key.
  void Insert(std::uint32_t table, std::uint32_t entry);
  // The member of table under key, or 0 when the index holds none.
  std::uint32_t Find(std::uint32_t table, std::string_view key) const;
  // Frees the slots; the index is empty afterwards.
  void Clear();

 private:
  struct Slot {
    std::uint32_t entry;  // 0: empty
    std::uint32_t table;
  };

  std::size_t Hash(std::uint32_t table, std::string_view key) const;
  void Place(const Slot& slot);

  const Tree& tree_;
  HashKey key_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  mutable std::uint64_t probes_ = 0;  // slots visited, lookups included
};

}  // namespace corvix::codec::toml::internal
