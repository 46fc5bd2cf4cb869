#include "utils/zip/extents.hpp"

#include <algorithm>

#include "utils/zip/format.hpp"

namespace corvix::zip {

Extents::Added Extents::Add(const Extent& extent) {
  const std::uint64_t begin = extent.begin;
  const std::uint64_t end = std::max(extent.end, extent.begin + 1);
  // The first span that ends after begin is the only one that can overlap.
  auto next = std::upper_bound(spans_.begin(), spans_.end(), begin,
                               [](std::uint64_t b, const Span& s) { return b < s.end; });
  if (next != spans_.end() && next->begin < end) return Added::kOverlaps;
  // Joins the span before when the gap between them is narrow, and the one
  // after likewise.
  const bool join_prev = next != spans_.begin() && begin - std::prev(next)->end < kLocalHeaderLen;
  const bool join_next = next != spans_.end() && next->begin - end < kLocalHeaderLen;
  if (join_prev && join_next) {
    std::prev(next)->end = next->end;
    spans_.erase(next);
  } else if (join_prev) {
    std::prev(next)->end = end;
  } else if (join_next) {
    next->begin = begin;
  } else {
    if (spans_.size() >= kMaxKept) return Added::kTooMany;
    spans_.insert(next, Span{begin, end});
  }
  return Added::kAdded;
}

}  // namespace corvix::zip
