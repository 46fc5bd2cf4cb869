#include "utils/codec/toml_member_index.hpp"

#include <algorithm>
#include <atomic>

#include "utils/codec/toml_document.hpp"

namespace corvix::codec::toml::internal {
namespace {

// Slots of a member index visited by all readers so far.
std::atomic<std::uint64_t> g_index_probes{0};

}  // namespace

MemberIndex::~MemberIndex() { g_index_probes.fetch_add(probes_, std::memory_order_relaxed); }

void MemberIndex::Insert(std::uint32_t table, std::uint32_t entry) {
  // At most half full, so every probe sequence ends soon at an empty slot.
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2), Slot{0, 0});
    old.swap(slots_);
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.entry != 0) Place(slot);
    }
  }
  Place(Slot{entry, table});
}

std::uint32_t MemberIndex::Find(std::uint32_t table, std::string_view key) const {
  if (slots_.empty()) return 0;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t h = Hash(table, key) & mask;; h = (h + 1) & mask) {
    ++probes_;
    const Slot& slot = slots_[h];
    if (slot.entry == 0) return 0;
    if (slot.table == table && tree_.Key(tree_.entries[slot.entry]) == key) return slot.entry;
  }
}

void MemberIndex::Clear() {
  std::vector<Slot>().swap(slots_);
  used_ = 0;
}

std::size_t MemberIndex::Hash(std::uint32_t table, std::string_view key) const {
  return static_cast<std::size_t>(SipHash24(key_, key) + table * 0x9E3779B97F4A7C15ull);
}

void MemberIndex::Place(const Slot& slot) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t h = Hash(slot.table, tree_.Key(tree_.entries[slot.entry])) & mask;
  for (++probes_; slots_[h].entry != 0; ++probes_) h = (h + 1) & mask;
  slots_[h] = slot;
  ++used_;
}

std::uint64_t IndexProbes() { return g_index_probes.load(std::memory_order_relaxed); }

}  // namespace corvix::codec::toml::internal
