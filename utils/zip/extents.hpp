// The parts of an archive that the entries extracted so far occupy, to
// refuse an entry whose data overlaps another's: central records that share
// one local entry's data are how a small archive is made to expand without
// bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvix::zip {

// Where an entry lies in the archive: from its local header to the end of
// its data, [begin, end), the data starting at data.
struct Extent {
  std::uint64_t begin = 0;
  std::uint64_t data = 0;
  std::uint64_t end = 0;
};

class Extents {
 public:
  // Extents that lie closer than a local header's fixed part are kept as
  // one: no extent can start in such a gap without overlapping the extent
  // after it, so the answers stay exact while an archive written by a real
  // tool (entries one after another, with at most a data descriptor
  // between) takes one. An archive whose entries lie apart takes one per
  // entry, up to this many (16 bytes each).
  static constexpr std::size_t kMaxKept = 128 * 1024;

  enum class Added : unsigned char {
    kAdded,
    kOverlaps,  // the extent overlaps one added before; it was not added
    kTooMany,   // kMaxKept separate extents are kept; it was not added
  };

  Added Add(const Extent& extent);

 private:
  struct Span {
    std::uint64_t begin;
    std::uint64_t end;
  };
  std::vector<Span> spans_;  // ascending, disjoint, each gap kLocalHeaderLen or more
};

}  // namespace corvix::zip
