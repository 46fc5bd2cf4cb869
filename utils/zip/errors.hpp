// The failures of the ZIP reader, the entry stream and the inflaters. Their
// texts reach the log unchanged, so each is made in one place.
#pragma once

#include <cstdint>

#include "utils/base/err.hpp"

namespace corvix::zip {

// "zip: not a valid zip file": no end record, a central directory outside
// the data or with another number of entries than the end record's, a
// malformed ZIP64 record, or a local header without its signature.
Err ErrFormat();
// "zip: invalid comment length": the end record's comment runs past the data.
Err ErrCommentLength();
// "unexpected EOF": the data ends inside a record, an entry's data or its
// data descriptor, or an entry yields another size than recorded.
Err ErrUnexpectedEof();
// "zip: unsupported compression algorithm": a method other than 0 and 8.
Err ErrAlgorithm();
// "zip: checksum error": the CRC-32 of an entry's data differs from its record.
Err ErrChecksum();
// "flate: corrupt input before offset N": Deflate data that cannot be
// decoded, N counting the entry's compressed bytes the decoder had taken.
Err ErrCorrupt(std::uint64_t offset);

}  // namespace corvix::zip
